// The engine's face to its host: host binding, status and progress reports,
// the abort and time-out control that every long loop polls, the cleanup list
// that releases what a job holds, fatal-error unwinding and the trace printers.
//
// One job export runs at a time (the host serialises its calls); the only
// values another thread writes while a job runs are the abort state, the
// pending time-out and the host's tick counter.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/exports.h"

// ---------------------------------------------------------------------------
// Engine error codes.  The low 12 bits are a message number whose text lives
// in the language library; 0x8000 marks a hard failure, 0x4000 an error of the
// recorder's server, 0x2000 a recoverable one.  99 and 7000 + n lie outside.
enum EngineError : int {
  kEngineOk = 0,
  kErrOpenRead = 11,        // open for reading failed
  kErrRead = 12,            // read, seek, tell, size failed; bad BKL content
  kErrClose = 13,
  kErrIncompatible = 28,    // incompatible input or option combination
  kErrWriteInput = 29,
  kErrCreate = 30,
  kErrHeapExhausted = 40,
  kErrRasterizer = 73,
  kErrTooComplex = 75,
  kErrStopped = 99,         // stopped by the host, or the time-out expired
  kErrCalibrationBad = 153,
  kErrCalibrationRes = 154,
  kErrArena = 0x8001,       // arena not created or exhausted
  kErrNoDevice = 0x8024,    // device id not in the registry
  kErrRotIndex = 0x8049,
  kErrCreateHard = 0x808A,
  kErrWriteHard = 0x808B,
  kErrCloseHard = 0x808C,
  kErrInternalBase = 7000,  // InternalError(n) ends the job with 7000 + n
};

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
extern uint32_t Deadline;                 // 0 = none
extern std::atomic<int> PendingTimeout;   // ticks, 0 = none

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
// Cleanup list.  A node is owned by whoever pushes it (further fields of the
// owner follow the two managed ones: derive from CleanupNodeT).
struct CleanupNodeT;
typedef void (*CleanupHandlerT)(CleanupNodeT *node, int code);
struct CleanupNodeT {
  CleanupHandlerT handler = nullptr;
  CleanupNodeT *next = nullptr;
};

enum CleanupOp : int {
  kCleanupClear = 0,       // empty without calling; 1 when it was not empty
  kCleanupPush = 1,        // at the front; 0 for null, no handler, listed
  kCleanupRemoveCall = 2,  // unlink and call handler(node, 0)
  kCleanupRunAll = 3,      // argument: the code
  kCleanupRemove = 4,      // unlink without calling
};

int CleanupList(int op, CleanupNodeT *node);
int CleanupList(int op, int code);
bool CleanupRunning();
bool CleanupListed(const CleanupNodeT *node);

// ---------------------------------------------------------------------------
// Fatal errors.  SystemError with kind 1 runs the cleanup list with the code
// and throws EngineFault, which the export's error frame turns into its
// result.  While a cleanup run is in progress it returns to its caller, and
// every caller then gives a defined, safe result of its own.
struct EngineFault {
  int code;
};

void SystemError(const char *message, int kind, int code);
void InternalError(int n);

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

// ---------------------------------------------------------------------------
// Trace printers (through the debug console, silent unless it is on).
void TracePrint(const char *s);
void TracePrintPStr(const unsigned char *s);  // length-prefixed
void TracePrintDec(int v);
void TracePrintHex(uint32_t v);
void TracePrintAddr(uint32_t v);
