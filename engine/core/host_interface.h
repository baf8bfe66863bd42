// The engine's face to its host: host binding, the host's callbacks, status
// and progress reports, the abort and time-out control that every long loop
// polls, and the error frame that turns a fatal error (engine_error.h) into
// an export's result.
//
// One job export runs at a time (the host serialises its calls); the only
// values another thread writes while a job runs are the abort state, the
// pending time-out and the host's tick counter.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/engine_error.h"

// Status codes sent with ReportStatus (value -1 code: percentage of the pass).
enum EngineStatus : int {
  kStatusPassPercent = -1,
  kStatusInterpreting = 0,
  kStatusRedPass = 1,
  kStatusGreenPass = 2,
  kStatusBluePass = 3,
  kStatusWaitAppleTalk = 8,
  kStatusInitDevice = 9,
  kStatusWaitSend = 10,
  kStatusSending = 11,
  kStatusWaitBegin = 12,
  kStatusDownloading = 13,
  kStatusWaitCopy = 14,
  kStatusEstablishing = 15,
};

// Status callback: (context, kind, a, b, c).  Kind 10 answers a preview handle
// that later kinds receive in place of the context, so the answer is pointer wide.
typedef intptr_t (*HostCallback)(void *ctx, int kind, intptr_t a, intptr_t b, intptr_t c);

// Image-line callback of the host for raster jobs with "-rav" 6: (context,
// op).  ops: 0 pixels per line, 1 lines, 2 begin a colour pass (the host
// rewinds to its first line), 3 a pointer to the next line (width * 3 bytes,
// blue, green, red per pixel, valid until the next call), 4 end of the image
// (its answer becomes the source's result).  The answer is pointer wide.
typedef intptr_t (*GSCallback)(void *ctx, int op);
enum GSOp : int {
  kGSWidth = 0,
  kGSHeight = 1,
  kGSBeginPass = 2,
  kGSNextLine = 3,
  kGSEnd = 4,
};

// The kind argument of the host callback.
enum HostCallbackKind : int {
  kCbStatus = 1,
  kCbProgress = 2,
  kCbPreviewBegin = 10,
  kCbBandPlanes = 11,
  kCbBandGeometry = 12,
  kCbBandReady = 13,
  kCbImageEnd = 14,
};

// Messages of the legacy host procedure.
enum HostMsg : int {
  kHostMsgPoll = 1600,
  kHostMsgStatus = 1601,
  kHostMsgProgress = 1602,
};

// Abort states the host sets.
enum AbortStateValue : int {
  kAbortLegacy = 0,
  kAbortRunning = 1,
  kAbortStop = 2,
  kAbortNow = 3,
};

// The old-style host procedure, found by name in the host module.
typedef int (*LegacyHostProcT)(void *args, int msg);
inline constexpr const char *kLegacyHostProcName = "_C32_Proc16@8";

// Report routines as handed to the exposure driver and the raster sources.
typedef int (*StatusProc)(int code, int value);
typedef int (*ProgressProc)(int a, int b, int c);

// ---------------------------------------------------------------------------
// Host binding (kept from call to call).
extern void *HostModule;
extern LegacyHostProcT LegacyHostProc;
extern HostCallback HostCb;
extern void *HostCbContext;
extern std::atomic<int> AbortState;
// The host's 32-bit tick counter (55 ms a tick); Crvd32_lplpBIOSTick holds
// the address of this pointer.  Null until the host stores its counter.
extern uint32_t *lpBIOSTick;
inline constexpr int PollTicks = 2;
extern uint32_t LastPollTick;
extern int StopRaised;
extern uint32_t Deadline;                // 0 = none
extern std::atomic<int> PendingTimeout;  // ticks, 0 = none

void BindHost(void *module);
void TimedOpBegin();
void TimedOpEnd();

// The tick counter as the host last wrote it (0 while it has stored none).
uint32_t TickNow();

// The abort check: answers 1 when a stop or time-out is due and was not
// turned into an unwinding, else 0 (legacy polling answers the host's word).
int CheckAbort(int raise);

// Poll point of the long loops and device waits: runs the abort check when
// the tick counter moved past the last legacy poll by more than PollTicks, or
// went back (a wrapped or reset counter checks at every poll point).
inline void PollPoint() {
  uint32_t t = TickNow();
  if (t > LastPollTick + uint32_t(PollTicks) || t < LastPollTick) CheckAbort(1);
}

int ReportStatus(int code, int value);
int ReportProgress(int a, int b, int c);

// Calls the registered host callback with an explicit context (the preview
// device passes its preview handle in place of the context); 0 without one.
intptr_t HostCallbackSend(void *ctx, int kind, intptr_t a, intptr_t b, intptr_t c);

// ---------------------------------------------------------------------------
// The error frame of a job export: runs body() and answers its result, or the
// code of the fatal error that ended it.  Exceptions never leave it.
int ErrorFrameRun(int (*body)(void *), void *arg);
template <class F>
int ErrorFrame(F &&f) {
  return ErrorFrameRun([](void *p) { return (*static_cast<F *>(p))(); }, &f);
}
// True while an error frame is active.
bool ErrorFrameActive();

// Releases what the engine owns outside the cleanup list (the arena, files
// left open, buffers registered below).  Run after an abort-now cut the
// cleanup run short, so that the next job starts clean.
typedef void (*EngineReleaseFn)();
void EngineReleaseRegister(EngineReleaseFn fn);
void EngineReleaseAll();
// Set by the abort check when an abort-now dropped listed nodes.
extern bool CleanupCut;
