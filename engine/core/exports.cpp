// The exported entry points: each binds the host where it takes a module
// handle, runs its body inside the error frame and answers the code.
#include "core/exports.h"

#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/job_driver.h"
#include "core/pending_modules.h"

uint32_t **Crvd32_lplpBIOSTick = &lpBIOSTick;

CRVD_EXPORT int Crvd32_multmain(void *hostModule, int argc, char **argv) {
  BindHost(hostModule);
  return ErrorFrame([&] { return multmain(argc, argv); });
}

CRVD_EXPORT int Crvd32_multrot(void *hostModule, int argc, char **argv) {
  BindHost(hostModule);
  return ErrorFrame([&] { return multrot(argc, argv); });
}

CRVD_EXPORT int Crvd32_makeheader(const char *calibrationFile, int resolutionIndex, int argc,
                                  char **argv) {
  return ErrorFrame([&] {
    if (!calibrationFile) return MakeHeader(argc, argv);
    // The header writer stores the current table in file order; turn it
    // back afterwards, also when the writer fails.
    KCFTableLoad(calibrationFile, 0, 0, resolutionIndex);
    void *table = KCFTableGet();
    if (table) KCFRecordSwap(table);
    int r = ErrorFrame([&] { return MakeHeader(argc, argv); });
    if (table) KCFRecordSwap(table);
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
  // Raises nothing: every failure, including one the file calls raise,
  // answers 0.  Called outside any job, so the cleanup list is empty.
  FileId id = 0;
  int answer = ErrorFrame([&] {
    if (resolutionMask) *resolutionMask = 0;
    if (!path || !title || !resolutionMask) return 0;
    id = FileOpen(path, 0, 0);
    int titleBad = KCFReadTitle(id, title);
    int maskBad = KCFReadMask(id, resolutionMask);
    FileId f = id;
    id = 0;
    FileClose(f, kErrClose);
    return (titleBad && maskBad) ? 0 : 1;
  });
  if (id) {
    // A read raised while the file was open: close it quietly.
    ErrorFrame([&] {
      FileClose(id, kErrClose);
      return 0;
    });
    answer = 0;
  }
  return answer == 1 ? 1 : 0;
}

CRVD_EXPORT void Crvd32_SetAbortState(int state) { AbortState.store(state); }

CRVD_EXPORT void Crvd32_SetTimeout(int ticks) { PendingTimeout.store(ticks); }

CRVD_EXPORT void Crvd32_SetNewCallbacks(HostCallback cb, void *ctx) {
  HostCb = cb;
  HostCbContext = ctx;
}
