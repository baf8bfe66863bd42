// The exported entry points: each binds the host where it takes a module
// handle, runs its body inside the error frame and answers the code.
#include "core/job/exports.h"

#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/job/job_driver.h"
#include "core/job/job_header.h"
#include "device/diagnostics.h"
#include "device/kcf_table.h"
#include "raster/host_line_source.h"
#include "raster/rot_tool.h"

uint32_t **Crvd32_lplpBIOSTick = &lpBIOSTick;

CRVD_EXPORT int Crvd32_multmain(void *hostModule, int argc, char **argv) {
  BindHost(hostModule);
  return ErrorFrame([&] { return multmain(argc, argv); });
}

CRVD_EXPORT int Crvd32_multrot(void *hostModule, int argc, char **argv) {
  BindHost(hostModule);
  return ErrorFrame([&] { return multrot(argc, argv); });
}

CRVD_EXPORT int Crvd32_makeheader(const char *calibrationFile, int resolutionIndex, int argc, char **argv) {
  return ErrorFrame([&] {
    // A table left from an earlier job may point into its released arena.
    KCFTableClear();
    if (!calibrationFile) return MakeHeader(argc, argv);
    // The header writer stores the current table in file order; turn it
    // back afterwards, also when the writer fails.
    KCFTableLoad(calibrationFile, 0, 0, resolutionIndex);
    void *table = KCFTableGet();
    int length = KCFTableSize();
    if (table) KCFRecordSwap(table, length);
    int r = ErrorFrame([&] { return MakeHeader(argc, argv); });
    if (table) KCFRecordSwap(table, length);
    return r;
  });
}

CRVD_EXPORT int Crvd32_getCorvadCapa(void *hostModule, int argc, char **argv) {
  TimedOpBegin();
  BindHost(hostModule);
  int r = ErrorFrame([&] { return DiagDispatch(argc, argv); });
  TimedOpEnd();
  return r;
}

CRVD_EXPORT int Crvd32_GetKCFInfo(const char *path, char title[48], uint16_t *resolutionMask) {
  // May run on another thread while a job runs: reads through descriptors of
  // its own, never the engine's file table, and raises nothing.
  return KCFGetInfo(path, title, resolutionMask);
}

CRVD_EXPORT void Crvd32_SetAbortState(int state) { AbortState.store(state); }

CRVD_EXPORT void Crvd32_SetTimeout(int ticks) { PendingTimeout.store(ticks); }

CRVD_EXPORT void Crvd32_SetNewCallbacks(HostCallback cb, void *ctx) {
  HostCb = cb;
  HostCbContext = ctx;
}

CRVD_EXPORT void GS_SetCallback(GSCallback cb, void *ctx) {
  GSCallbackFn = cb;
  GSCallbackContext = ctx;
}
