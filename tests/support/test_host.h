// A host for engine tests: loads libcorvad32.so by its path, stores its tick
// counter's address through Crvd32_lplpBIOSTick, registers a callback that
// records every call, and runs jobs with argument vectors in the calling
// order the program uses.  Its tick is advanced by hand or, once started, by
// a thread every 55 ms.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace testsupport {

struct HostCall {
  void *ctx;
  int kind;
  intptr_t a, b, c;
};

class TestHost {
 public:
  using MultmainFn = int (*)(void *, int, char **);
  using MakeheaderFn = int (*)(const char *, int, int, char **);
  using GetKCFInfoFn = int (*)(const char *, char *, uint16_t *);
  using SetIntFn = void (*)(int);
  using CallbackFn = intptr_t (*)(void *, int, intptr_t, intptr_t, intptr_t);
  using SetCallbacksFn = void (*)(CallbackFn, void *);

  explicit TestHost(const std::string &libraryPath);
  ~TestHost();
  TestHost(const TestHost &) = delete;
  TestHost &operator=(const TestHost &) = delete;

  bool Loaded() const { return module_ != nullptr && complete_; }
  const std::string &Error() const { return error_; }
  void *Module() const { return module_; }

  // The job exports, called as the program calls them: callbacks, running
  // state, the export, idle state, callbacks removed.  hostModule is what the
  // export receives as the host module handle.
  int RunJob(const std::vector<std::string> &args, void *hostModule = nullptr);
  int RunRot(const std::vector<std::string> &args, void *hostModule = nullptr);
  int RunCapa(const std::vector<std::string> &args, int timeoutTicks = 0, void *hostModule = nullptr);
  int MakeHeader(const char *calibration, int resolutionIndex, const std::vector<std::string> &args);
  int GetKCFInfo(const char *path, char title[48], uint16_t *mask);
  void SetAbortState(int state) { setAbortState_(state); }
  void SetTimeout(int ticks) { setTimeout_(ticks); }

  // Recorded callback calls (copied under the lock).
  std::vector<HostCall> Calls() const;
  void ClearCalls();
  // Answer of the callback for a kind (default 0).
  void SetAnswer(std::function<intptr_t(const HostCall &)> answer);
  // Called on the job's thread for every callback, after recording.
  void SetObserver(std::function<void(const HostCall &)> observer);

  uint32_t Tick() const { return __atomic_load_n(&tick_, __ATOMIC_RELAXED); }
  void SetTick(uint32_t t) { __atomic_store_n(&tick_, t, __ATOMIC_RELAXED); }
  void AdvanceTick(uint32_t n = 1) { __atomic_fetch_add(&tick_, n, __ATOMIC_RELAXED); }
  void StartTicker();  // one tick every 55 ms
  void StopTicker();

 private:
  static intptr_t Callback(void *ctx, int kind, intptr_t a, intptr_t b, intptr_t c);
  int Run(MultmainFn fn, const std::vector<std::string> &args, void *hostModule);

  void *module_ = nullptr;
  bool complete_ = false;
  std::string error_;
  MultmainFn multmain_ = nullptr, multrot_ = nullptr, capa_ = nullptr;
  MakeheaderFn makeheader_ = nullptr;
  GetKCFInfoFn getKCFInfo_ = nullptr;
  SetIntFn setAbortState_ = nullptr, setTimeout_ = nullptr;
  SetCallbacksFn setCallbacks_ = nullptr;
  uint32_t ***tickPointer_ = nullptr;

  uint32_t tick_ = 1000;
  std::atomic<bool> tickerRun_{false};
  std::thread ticker_;

  mutable std::mutex lock_;
  std::vector<HostCall> calls_;
  std::function<intptr_t(const HostCall &)> answer_;
  std::function<void(const HostCall &)> observer_;
};

// Builds a writable argument vector (words copied) from strings.
class ArgVector {
 public:
  explicit ArgVector(const std::vector<std::string> &words);
  int argc() const { return int(ptrs_.size()) - 1; }
  char **argv() { return ptrs_.data(); }

 private:
  std::vector<std::vector<char>> store_;
  std::vector<char *> ptrs_;
};

}  // namespace testsupport
