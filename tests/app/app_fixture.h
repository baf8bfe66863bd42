// Support for the queue manager's tests: a fresh system root per test, an
// engine stand-in that records what the program hands it and answers from
// a script, and the application run on a message queue the test pumps.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_messages.h"
#include "detect.h"
#include "engine_api.h"
#include "queue_doc.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "wincorvd_app.h"

// The job list itself, for tests that set up states only a run or a
// damaged file would give.
struct QueueDocAccess {
  static std::list<CJob> &Jobs(CWinCorvdDoc &doc) { return doc.m_jobs; }
  // A job put into a state only a run reaches; the views are told.
  static void SetStatus(CWinCorvdDoc &doc, int id, int status) {
    {
      std::lock_guard<std::recursive_timed_mutex> g(doc.m_mutex);
      for (CJob &j : doc.m_jobs)
        if (j.m_nId == id) j.m_nStatus = status;
    }
    doc.UpdateAllViews(0);
  }
};

namespace apptest {

// A temporary system root (WINCORVAD_ROOT) for one test.
using testsupport::TempRoot;

// One call of Crvd32_multmain as the stand-in saw it.
struct EngineCall {
  std::vector<std::string> argv;
  int abortStateAtCall = -1;
  bool callbacksSet = false;
};

// The engine stand-in: one process-wide instance behind plain functions.
class FakeEngine {
 public:
  static FakeEngine &Get();
  EngineApi Api();
  void Reset();

  // What a call does: run on the runner's thread with the installed callback
  // (report copies, ask for lines); answers the engine result.
  using Script = std::function<int(FakeEngine &)>;
  void Push(Script s);
  intptr_t Callback(int kind, intptr_t a, intptr_t b = 0, intptr_t c = 0);
  intptr_t RasterLine(int op);
  int AbortState() const { return abort_.load(); }
  // Blocks the calling (engine) thread until Release or an abort state >= 2.
  void WaitForRelease();
  void Release();

  std::vector<EngineCall> Calls();

 private:
  friend struct FakeEngineEntries;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<Script> scripts_;
  std::vector<EngineCall> calls_;
  std::atomic<int> abort_{0};
  EngineApi::HostCallback cb_ = nullptr;
  void *ctx_ = nullptr;
  EngineApi::GSCallback gs_ = nullptr;
  void *gsCtx_ = nullptr;
};

// The application on a message queue, started with the engine stand-in (or
// the real engine) and ticks driven by the test.
class AppHarness {
 public:
  explicit AppHarness(bool realEngine = false);
  ~AppHarness();
  bool Start(std::vector<std::string> args = {}, bool checkInstallation = false);
  CWinCorvdApp &App() { return *app_; }
  // A queue on the simulated recorder's SCSI address, drop box made.
  CWinCorvdDoc *NewQueue(int model = 14);
  // Started, with one queue that takes jobs and stays stopped (and nothing
  // starts by itself); null when that failed.
  CWinCorvdDoc *StoppedQueue();
  // Runs the thread messages for ms milliseconds, or until done() holds.
  bool Pump(int ms, const std::function<bool()> &done = nullptr);
  // One drop-box scan of every queue, as the tick thread asks for it.
  void Scan() { app_->OnThreadMessage(WM_PERIODIC, 0, 0); }

  MessageQueue ui;

 private:
  std::unique_ptr<CWinCorvdApp> app_;
  bool realEngine_;
};

// Changes every defaults record of the queue the same way.
void EditAllDefaults(CWinCorvdDoc &doc, const std::function<void(CSettings &)> &edit);

// Runs /usr/bin/python3 with the arguments (no shell) and answers its output;
// a run that fails answers "failed: ", the script and its error output too.
std::string Python(const std::vector<std::string> &args);

// A Targa picture of w x h pixels of one colour.
std::string Targa(int w, int h, uint8_t r, uint8_t g, uint8_t b);

// Whole files, from the test-support library.
using testsupport::ReadFile;
using testsupport::WriteFile;

}  // namespace apptest
