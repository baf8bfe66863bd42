#include "app_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace apptest {

// The error output is dropped on success and appended to the answer on failure.
std::string Python(const std::vector<std::string> &args) {
  std::vector<std::string> argv{"/usr/bin/python3"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out, err;
  if (testsupport::RunProgram(argv, &out, &err) != 0)
    out = "failed: python3 " + (args.empty() ? std::string() : args[0]) + "\n" + out + err;
  return out;
}

// ---------------------------------------------------------------------------

namespace {
uint32_t *g_tick = nullptr;
uint32_t **g_tickPointer = &g_tick;
}  // namespace

// The engine table takes plain function pointers, so these static functions fetch the instance
// themselves; friendship lets them reach its private state.
struct FakeEngineEntries {
  static int Multmain(void *, int argc, char **argv) {
    FakeEngine &e = FakeEngine::Get();
    Script script;
    {
      // Held only while recording and taking the script. The script runs after the block because
      // Callback, RasterLine and WaitForRelease lock the same non-recursive mutex.
      std::lock_guard<std::mutex> g(e.mutex_);
      EngineCall call;
      for (int i = 0; i < argc; ++i) call.argv.push_back(argv[i]);
      call.abortStateAtCall = e.abort_.load();
      call.callbacksSet = e.cb_ != nullptr && e.gs_ != nullptr;
      e.calls_.push_back(call);
      // Scripts are used up in the order pushed, one per call.
      if (!e.scripts_.empty()) {
        script = e.scripts_.front();
        e.scripts_.erase(e.scripts_.begin());
      }
    }
    if (!script) {
      // A plain job: one copy of what was asked for, reported at once.
      e.Callback(2, 1, 1, 1);
      return 0;
    }
    return script(e);
  }
  using Script = FakeEngine::Script;
  static void SetAbort(int s) {
    FakeEngine &e = FakeEngine::Get();
    e.abort_ = s;
    // Makes a script blocked in WaitForRelease test the state again: 1 leaves it waiting, 2 or
    // more lets it go.
    e.cv_.notify_all();
  }
  static void SetCallbacks(EngineApi::HostCallback cb, void *ctx) {
    FakeEngine &e = FakeEngine::Get();
    std::lock_guard<std::mutex> g(e.mutex_);
    // Function and context change under one lock, so Callback cannot pair a new one with an old
    // one.
    e.cb_ = cb, e.ctx_ = ctx;
  }
  static void SetGs(EngineApi::GSCallback cb, void *ctx) {
    FakeEngine &e = FakeEngine::Get();
    std::lock_guard<std::mutex> g(e.mutex_);
    e.gs_ = cb, e.gsCtx_ = ctx;
  }
  static void SetTimeout(int) {}
};

FakeEngine &FakeEngine::Get() {
  static FakeEngine e;
  return e;
}

EngineApi FakeEngine::Api() {
  EngineApi api;
  api.multmain = &FakeEngineEntries::Multmain;
  api.setAbortState = &FakeEngineEntries::SetAbort;
  api.setNewCallbacks = &FakeEngineEntries::SetCallbacks;
  api.gsSetCallback = &FakeEngineEntries::SetGs;
  api.setTimeout = &FakeEngineEntries::SetTimeout;
  api.tickPointer = &g_tickPointer;
  return api;
}

// The installed callbacks are kept; only scripts, records, the release flag and the abort state
// start afresh.
void FakeEngine::Reset() {
  std::lock_guard<std::mutex> g(mutex_);
  scripts_.clear();
  calls_.clear();
  released_ = false;
  abort_ = 0;
}

void FakeEngine::Push(Script s) {
  std::lock_guard<std::mutex> g(mutex_);
  scripts_.push_back(std::move(s));
}

// Copies the pair under the lock and calls without it, so the callback may itself use the engine's
// entries. Answers 0 when none is installed.
intptr_t FakeEngine::Callback(int kind, intptr_t a, intptr_t b, intptr_t c) {
  EngineApi::HostCallback cb;
  void *ctx;
  {
    std::lock_guard<std::mutex> g(mutex_);
    cb = cb_, ctx = ctx_;
  }
  return cb ? cb(ctx, kind, a, b, c) : 0;
}

intptr_t FakeEngine::RasterLine(int op) {
  EngineApi::GSCallback cb;
  void *ctx;
  {
    std::lock_guard<std::mutex> g(mutex_);
    cb = gs_, ctx = gsCtx_;
  }
  return cb ? cb(ctx, op) : 0;
}

void FakeEngine::WaitForRelease() {
  std::unique_lock<std::mutex> g(mutex_);
  // The time limit keeps a test whose Release never comes from hanging.
  cv_.wait_for(g, std::chrono::seconds(20), [&] { return released_ || abort_.load() >= 2; });
  // Each wait uses up the flag. A Release that comes before the wait is kept, but two of them
  // count as one.
  released_ = false;
}

void FakeEngine::Release() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    released_ = true;
  }
  cv_.notify_all();
}

std::vector<EngineCall> FakeEngine::Calls() {
  std::lock_guard<std::mutex> g(mutex_);
  return calls_;
}

// ---------------------------------------------------------------------------

AppHarness::AppHarness(bool realEngine) : realEngine_(realEngine) {
  if (!realEngine) FakeEngine::Get().Reset();
  app_ = std::make_unique<CWinCorvdApp>(ui);
}

AppHarness::~AppHarness() {
  if (app_) app_->ExitInstance();
}

bool AppHarness::Start(std::vector<std::string> args, bool checkInstallation) {
  CWinCorvdApp::StartOptions o;
  o.checkInstallation = checkInstallation;
  // Static, so the pointer given to the application stays good after Start returns.
  static EngineApi fake;
  if (!realEngine_) {
    fake = FakeEngine::Get().Api();
    o.engine = &fake;
  }
  o.arguments = std::move(args);
  o.startTicks = realEngine_;  // the real engine times its waits by the tick
  app_->newQueue = [] { return true; };
  return app_->InitInstance(o);
}

CWinCorvdDoc *AppHarness::NewQueue(int model) {
  auto doc = std::make_unique<CWinCorvdDoc>(*app_);
  if (!doc->CreateQueue(CPortAddress(0x1004, "SCSI 0, bus 0, ID 4, simulated"), model, "Test queue")) return nullptr;
  // Taken before the move, because the application owns the document afterwards.
  CWinCorvdDoc *d = doc.get();
  app_->AddQueue(std::move(doc));
  return d;
}

CWinCorvdDoc *AppHarness::StoppedQueue() {
  if (!Start()) return nullptr;
  app_->profile.autoStart = 0;
  CWinCorvdDoc *doc = NewQueue();
  if (doc) doc->m_nState = kQueueStopped;
  return doc;
}

std::string Targa(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  // The 18-byte header: type 2 is uncompressed true colour, sizes go low byte first (300 is 2Ch
  // 01h), and 24 bits per pixel means blue, green, red.
  std::string s(18, '\0');
  s[2] = 2;
  s[12] = char(w), s[13] = char(w >> 8), s[14] = char(h), s[15] = char(h >> 8), s[16] = 24;
  for (int i = 0; i < w * h; ++i) s += {char(b), char(g), char(r)};
  return s;
}

// The condition is tested before each message and once more after the time is up. Without one, the
// full time runs and the answer is true.
bool AppHarness::Pump(int ms, const std::function<bool()> &done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done && done()) return true;
    ThreadMessage m;
    if (ui.Take(&m, 10)) app_->OnThreadMessage(m.message, m.wParam, m.lParam);
  }
  return done ? done() : true;
}

void EditAllDefaults(CWinCorvdDoc &doc, const std::function<void(CSettings &)> &edit) {
  for (int t = 0; t < kQueueDefaults; ++t) {
    CSettings s = doc.Defaults(t);
    edit(s);
    doc.SetDefaults(t, s);
  }
}

}  // namespace apptest
