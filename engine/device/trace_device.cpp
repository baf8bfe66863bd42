/*
 * Stands in for an output device by answering 1 to each call, printing most of them. The functions
 * are file-local, so callers reach them through the table at the end. Only the caller's copy count
 * and NativeDevice carry state onward.
 */
#include "device/trace_device.h"

#include <cstdint>

#include "core/debug_console.h"

namespace {

void Line(const char *s) {
  TracePrint(s);
  TracePrint("\r");
}

// Keeps the low 32 bits, so 0x7F0012345678 prints as 12345678: a label, not a usable pointer.
uint32_t Addr(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

int ICFRInit(uint32_t *) {
  Line("ICFRInit.");
  return 1;
}
int CFRInit() {
  Line("CFRInit.");
  return 1;
}
int CFRHRst() {
  Line("CFRHRst.");
  return 1;
}

int CFRSh(int mode, int, int *copiesLeft, void *, int, int *repeat) {
  *repeat = 1;
  TracePrint("CFRSh. ");
  TracePrint(mode == 1 ? "Open." : mode == 0 ? "Close." : "Continue.");
  TracePrint(" Copies = ");
  // Printed before the decrement: from 2 copies, Open and Continue both show 2, Close then shows 1
  // and leaves 0.
  TracePrintDec(*copiesLeft);
  TracePrint("\r");
  // Close and continue each end a copy; the driver loops while copies are
  // left, so a device that repeats must count its repeats too.
  if (mode != 1) --*copiesLeft;
  return 1;
}

int CFRPrepare(int) { return 1; }

int CFR2StPass(int resolution, int colour) {
  TracePrint("CFR2StPass F4K=");
  TracePrintDec(resolution);
  TracePrint(" col=");
  TracePrintDec(colour);
  TracePrint("\r");
  NativeDevice = 1;
  return 1;
}

// Only the raster addresses are printed; the pixels are never read.
int CFRSlice(uint8_t *rast, int stride, int bytesPerLine, int lines, int *, uint8_t *rast2, uint8_t *rast3) {
  TracePrint("CFRSlice pRast=0x");
  TracePrintAddr(Addr(rast));
  TracePrint(" DeltaBPL=");
  TracePrintDec(stride);
  TracePrint(" ActiveBPL=");
  TracePrintDec(bytesPerLine);
  TracePrint(" NLines=");
  TracePrintDec(lines);
  TracePrint(" pRast2=0x");
  TracePrintAddr(Addr(rast2));
  TracePrint(" pRast3=0x");
  TracePrintAddr(Addr(rast3));
  TracePrint("\r");
  return 1;
}

int CFRStartUp() {
  Line("CFRStartUp.");
  return 1;
}
int CFRShutDown() {
  Line("CFRShutDown.");
  return 1;
}
int CFREndPass(int) {
  Line("CFREndPass.");
  return 1;
}

}  // namespace

// Entries go by position, and several share a signature, so a swapped pair would still compile.
const OutputDeviceT TraceDevice = {ICFRInit,   CFRInit,  CFRHRst,    CFRSh,       CFRPrepare,
                                   CFR2StPass, CFRSlice, CFRStartUp, CFRShutDown, CFREndPass};
