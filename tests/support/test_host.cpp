/*
 * Drives the engine library through its exports and records what it calls back. The constructor
 * resolves the exports and hands over the address of tick_; the job methods go through Run, which
 * brackets the export with callbacks and abort state. Callback logs each call, then lets the
 * observer and the answer function act on it. The log and both functions are guarded by lock_,
 * while the tick is atomic because the ticker thread may advance it during a job.
 */
#include "support/test_host.h"

#include <chrono>
#include <filesystem>
#include <random>

#include "platform/module.h"

namespace testsupport {

TestHost::TestHost(const std::string &libraryPath) {
  module_ = platform::ModuleOpen(libraryPath);
  if (!module_) {
    error_ = platform::ModuleError();
    return;
  }
  auto sym = [&](const char *name) {
    void *p = platform::ModuleSymbol(module_, name);
    // Missing names are gathered rather than stopping at the first, so Error() lists them
    // together.
    if (!p) error_ += std::string("missing export ") + name + "; ";
    return p;
  };
  multmain_ = reinterpret_cast<MultmainFn>(sym("Crvd32_multmain"));
  multrot_ = reinterpret_cast<MultmainFn>(sym("Crvd32_multrot"));
  capa_ = reinterpret_cast<MultmainFn>(sym("Crvd32_getCorvadCapa"));
  makeheader_ = reinterpret_cast<MakeheaderFn>(sym("Crvd32_makeheader"));
  getKCFInfo_ = reinterpret_cast<GetKCFInfoFn>(sym("Crvd32_GetKCFInfo"));
  setAbortState_ = reinterpret_cast<SetIntFn>(sym("Crvd32_SetAbortState"));
  setTimeout_ = reinterpret_cast<SetIntFn>(sym("Crvd32_SetTimeout"));
  setCallbacks_ = reinterpret_cast<SetCallbacksFn>(sym("Crvd32_SetNewCallbacks"));
  tickPointer_ = static_cast<uint32_t ***>(sym("Crvd32_lplpBIOSTick"));
  complete_ = error_.empty();
  // The host stores its counter's address once, before any job export.
  if (tickPointer_) **tickPointer_ = &tick_;
}

TestHost::~TestHost() {
  StopTicker();
  // The library holds the address of tick_, a member of this object, so it is taken back before
  // the object goes; the module must still be open for that.
  if (tickPointer_) **tickPointer_ = nullptr;
  if (setCallbacks_) setCallbacks_(nullptr, nullptr);
  platform::ModuleClose(module_);
}

// The host whose job is running.  The engine hands the registered context
// back with status and progress, but the preview kinds 11 to 14 carry the
// handle the host answered to kind 10 instead, so the context cannot name
// the host.
static TestHost *runningHost = nullptr;

intptr_t TestHost::Callback(void *ctx, int kind, intptr_t a, intptr_t b, intptr_t c) {
  // With no job running, the registered context is used, which Run sets to the host itself.
  auto *self = runningHost ? runningHost : static_cast<TestHost *>(ctx);
  HostCall call{ctx, kind, a, b, c};
  std::function<intptr_t(const HostCall &)> answer;
  std::function<void(const HostCall &)> observer;
  {
    // The functions are copied under the lock but called after its release, because lock_ is not
    // recursive: an observer that calls Calls() or SetAnswer() would otherwise deadlock.
    std::lock_guard<std::mutex> g(self->lock_);
    self->calls_.push_back(call);
    answer = self->answer_;
    observer = self->observer_;
  }
  if (observer) observer(call);
  return answer ? answer(call) : 0;
}

// runningHost is a single static, so jobs of two hosts in one process must not overlap.
int TestHost::Run(MultmainFn fn, const std::vector<std::string> &args, void *hostModule) {
  ArgVector v(args);
  runningHost = this;
  setCallbacks_(&TestHost::Callback, this);
  setAbortState_(1);
  int r = fn(hostModule, v.argc(), v.argv());
  setAbortState_(0);
  setCallbacks_(nullptr, nullptr);
  runningHost = nullptr;
  return r;
}

int TestHost::RunJob(const std::vector<std::string> &args, void *hostModule) {
  return Run(multmain_, args, hostModule);
}

int TestHost::RunRot(const std::vector<std::string> &args, void *hostModule) { return Run(multrot_, args, hostModule); }

int TestHost::RunCapa(const std::vector<std::string> &args, int timeoutTicks, void *hostModule) {
  // Zero leaves the library's timeout as it is.
  if (timeoutTicks) setTimeout_(timeoutTicks);
  return Run(capa_, args, hostModule);
}

int TestHost::MakeHeader(const char *calibration, int resolutionIndex, const std::vector<std::string> &args) {
  ArgVector v(args);
  return makeheader_(calibration, resolutionIndex, v.argc(), v.argv());
}

int TestHost::GetKCFInfo(const char *path, char title[48], uint16_t *mask) { return getKCFInfo_(path, title, mask); }

std::vector<HostCall> TestHost::Calls() const {
  std::lock_guard<std::mutex> g(lock_);
  return calls_;
}

void TestHost::ClearCalls() {
  std::lock_guard<std::mutex> g(lock_);
  calls_.clear();
}

void TestHost::SetAnswer(std::function<intptr_t(const HostCall &)> answer) {
  std::lock_guard<std::mutex> g(lock_);
  answer_ = std::move(answer);
}

void TestHost::SetObserver(std::function<void(const HostCall &)> observer) {
  std::lock_guard<std::mutex> g(lock_);
  observer_ = std::move(observer);
}

void TestHost::StartTicker() {
  // A second start returns here; assigning a new thread over a joinable one would end the program.
  if (tickerRun_.exchange(true)) return;
  ticker_ = std::thread([this] {
    auto next = std::chrono::steady_clock::now();
    while (tickerRun_.load()) {
      // Deadlines add up from the start, so late wake-ups do not accumulate: after waking at 58 ms
      // the next is due at 110, not 113.
      next += std::chrono::milliseconds(55);
      std::this_thread::sleep_until(next);
      AdvanceTick();
    }
  });
}

void TestHost::StopTicker() {
  // The exchange lets one caller through to the join, which may wait for the rest of a 55 ms
  // sleep.
  if (!tickerRun_.exchange(false)) return;
  if (ticker_.joinable()) ticker_.join();
}

ArgVector::ArgVector(const std::vector<std::string> &words) {
  store_.reserve(words.size());
  for (const std::string &w : words) {
    store_.emplace_back(w.begin(), w.end());
    store_.back().push_back('\0');
  }
  for (auto &s : store_) ptrs_.push_back(s.data());
  // The closing null is not counted by argc(): two words give three pointers and an argc of 2.
  ptrs_.push_back(nullptr);
}

}  // namespace testsupport
