#include "core/host_interface.h"

#include <exception>
#include <new>

#include "core/arena.h"
#include "core/char_reader.h"
#include "core/debug_console.h"
#include "core/file_table.h"
#include "platform/module.h"

void *HostModule = nullptr;
LegacyHostProcT LegacyHostProc = nullptr;
HostCallback HostCb = nullptr;
void *HostCbContext = nullptr;
std::atomic<int> AbortState{0};
uint32_t *lpBIOSTick = nullptr;
uint32_t LastPollTick = 0;
int StopRaised = 0;
uint32_t Deadline = 0;
std::atomic<int> PendingTimeout{0};
bool CleanupCut = false;

namespace {

int frameDepth = 0;

constexpr int kMaxReleaseFns = 16;
EngineReleaseFn releaseFns[kMaxReleaseFns];
int releaseCount = 0;

// The host writes its counter from its tick thread; read it as one 32-bit
// value without tearing.
uint32_t ReadTick(const uint32_t *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }

}  // namespace

uint32_t TickNow() {
  uint32_t *p = __atomic_load_n(&lpBIOSTick, __ATOMIC_ACQUIRE);
  // Before the host stores its counter the engine reads a counter of its own
  // that never advances.
  return p ? ReadTick(p) : 0;
}

void BindHost(void *module) {
  if (module != HostModule || !LegacyHostProc) {
    HostModule = module;
    LegacyHostProc =
        reinterpret_cast<LegacyHostProcT>(module ? platform::ModuleProcedure(module, kLegacyHostProcName) : nullptr);
  }
}

void TimedOpBegin() {
  int t = PendingTimeout.exchange(0);
  Deadline = t ? TickNow() + uint32_t(t) : 0;
}

void TimedOpEnd() { Deadline = 0; }

// Abort-now: run the list with 99, or, when the check was called from inside
// a cleanup handler, drop what is still listed; then unwind at once.
[[noreturn]] static void AbortNow() {
  StopRaised = 0;
  if (CleanupRunning()) {
    if (CleanupAbandon()) CleanupCut = true;
  } else {
    CleanupList(kCleanupRunAll, kErrStopped);
  }
  throw EngineFault{kErrStopped};
}

int CheckAbort(int raise) {
  int state = AbortState.load();
  if (state <= kAbortLegacy) {
    int answer = 0;
    if (LegacyHostProc) answer = LegacyHostProc(&raise, kHostMsgPoll);
    LastPollTick = TickNow();
    if (answer == -2) AbortNow();
    if (answer == -1) {
      if (!StopRaised) {
        StopRaised = 1;
        EngineRaiseOrReturn(kErrStopped);
      }
      return -1;
    }
    StopRaised = 0;
    return answer;
  }
  int stop = 0;
  if (state == kAbortRunning) {
    StopRaised = 0;
  } else if (state == kAbortNow) {
    AbortNow();
  } else if (state == kAbortStop) {
    stop = 1;
  }
  if (Deadline != 0 && TickNow() >= Deadline) stop = 1;
  if (stop && raise && !StopRaised) {
    StopRaised = 1;
    EngineRaiseOrReturn(kErrStopped);
  }
  return stop;
}

int ReportStatus(int code, int value) {
  if (HostCb) return int(HostCb(HostCbContext, kCbStatus, code, value, 0));
  if (LegacyHostProc) {
    int args[2] = {code, value};
    return LegacyHostProc(args, kHostMsgStatus);
  }
  return 0;
}

int ReportProgress(int a, int b, int c) {
  if (HostCb) return int(HostCb(HostCbContext, kCbProgress, a, b, c));
  if (LegacyHostProc) {
    int args[3] = {a, b, c};
    return LegacyHostProc(args, kHostMsgProgress);
  }
  return 0;
}

intptr_t HostCallbackSend(void *ctx, int kind, intptr_t a, intptr_t b, intptr_t c) {
  return HostCb ? HostCb(ctx, kind, a, b, c) : 0;
}

bool ErrorFrameActive() { return frameDepth > 0; }

int ErrorFrameRun(int (*body)(void *), void *arg) {
  struct Depth {
    Depth() { ++frameDepth; }
    ~Depth() { --frameDepth; }
  } depth;
  int result;
  bool faulted = true;
  try {
    result = body(arg);
    faulted = false;
  } catch (const EngineFault &f) {
    result = f.code;
  } catch (const InputEndSignal &) {
    // The end of input outside a Go phase: nothing was set up to take it.
    CleanupList(kCleanupRunAll, kErrRead);
    result = kErrRead;
  } catch (const std::bad_alloc &) {
    CleanupList(kCleanupRunAll, kErrArena);
    result = kErrArena;
  } catch (...) {
    // Nothing else is thrown inside the engine; report it as its own failure.
    CleanupList(kCleanupRunAll, kErrRasterizer);
    result = kErrRasterizer;
  }
  if (faulted && frameDepth == 1) {
    // An abort-now may have dropped listed nodes: release what the engine
    // owns so that the next job starts clean.
    if (CleanupList(kCleanupClear, nullptr) || CleanupCut) {
      EngineReleaseAll();
      CleanupCut = false;
    }
  }
  return result;
}

void EngineReleaseRegister(EngineReleaseFn fn) {
  for (int i = 0; i < releaseCount; ++i)
    if (releaseFns[i] == fn) return;
  if (releaseCount < kMaxReleaseFns) releaseFns[releaseCount++] = fn;
}

void EngineReleaseAll() {
  for (int i = 0; i < releaseCount; ++i) releaseFns[i]();
  RIPSpaceFree();
  FileCloseAll();
}
