// The output-device contract: the ten routines every output device gives the
// exposure driver and the job phases, the description of the device's page,
// and the device the current job writes to.  The devices themselves live in
// device/; the job driver picks one from its registry.
#pragma once
#include <cstdint>

struct OutputDeviceT {
  int (*ICFRInit)(uint32_t *capabilityFlags);
  int (*CFRInit)();
  int (*CFRHRst)();
  // mode 1 open, 0 close, -1 continue the same image.
  int (*CFRSh)(int mode, int resolution, int *copiesLeft, void *work, int workSize, int *repeat);
  int (*CFRPrepare)(int zero);
  int (*CFR2StPass)(int resolution, int colour);
  // stride < 0: the next line lies lower in memory.  rast2/rast3 are the
  // green and blue planes for a one-pass description.
  int (*CFRSlice)(uint8_t *rast, int stride, int bytesPerLine, int lines, int *transfer, uint8_t *rast2,
                  uint8_t *rast3);
  int (*CFRStartUp)();
  int (*CFRShutDown)();
  int (*CFREndPass)(int colour);
};

// The description of the current output device.
struct DeviceDescT {
  uint8_t NCols;
  int8_t Cols[3];  // 1 red, 2 green, 3 blue, 0 grey, -1/-2 all in one pass, -3 as 0
  uint16_t BPL;
  uint16_t NLines;
  int16_t YMin, XMin, YMax, XMax;
  uint16_t LWd, LHt;
  uint8_t Background;  // non-zero: white page background
  uint8_t PixelUnits;  // non-zero: BPL counts 8-bit pixels; 0: bytes of 1-bit pixels
};

typedef DeviceDescT *(*DescGetter)();
typedef DescGetter (*DeviceParamsProc)(int deviceId);

// The current job's device and its description (null between jobs).
extern const OutputDeviceT *CurrentDevice;
extern DescGetter CurrentDescGetter;
// The recorder takes colour passes and lines natively (16-bit flag).
extern int16_t NativeDevice;
