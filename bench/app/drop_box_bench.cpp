// Drop-box intake at volume: n small Targa files dropped at once into a
// queue's drop box.
//   BM_Scan:      the scan alone (queue stopped): its cost per file, with the
//                 exclusive-use check, type detection, rename and job record.
//   BM_DropAndRun: scan plus the runs onto the simulated recorder at 2K with
//                 frame writing off, until every job is done and removed:
//                 jobs per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app_messages.h"
#include "platform/message_service.h"
#include "queue_doc.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "wincorvd_app.h"

namespace fs = std::filesystem;

namespace {

std::string SmallTarga() {
  std::string b(18, '\0');
  b[2] = 2, b[12] = 32, b[14] = 24, b[16] = 24;
  for (int i = 0; i < 32 * 24; ++i) b += {char(i), char(i * 3), char(i * 7)};
  return b;
}

// A system root with frame writing off and a calibration table, and the
// program started on it with one queue.
struct Rig {
  testsupport::TempRoot tempRoot{"drop-box-bench"};  // removed after the program has ended
  std::string root = tempRoot.Path().string();
  MessageQueue ui;
  std::unique_ptr<CWinCorvdApp> app;
  CWinCorvdDoc *doc = nullptr;

  Rig() {
    // The simulated recorder is built once a process from the first rig's
    // settings: its film must last for every case of the run, not the
    // default 1000 frames.
    std::ofstream(root + "/simulator.ini") << "[recorder]\nwrite_png = 0\nfilm = 1000000\n";
    fs::create_directories(root + "/KNDATA/kcf");
    if (testsupport::RunProgram({"/usr/bin/python3", WINCORVAD_SOURCE_DIR "/tools/make_calibration.py",
                                 root + "/KNDATA/kcf/O35EOF.KCF"}) != 0)
      std::fprintf(stderr, "calibration table not made\n");
    app = std::make_unique<CWinCorvdApp>(ui);
    app->newQueue = [] { return true; };
    CWinCorvdApp::StartOptions o;
    if (!app->InitInstance(o)) return;
    auto d = std::make_unique<CWinCorvdDoc>(*app);
    if (!d->CreateQueue(CPortAddress(0x1004, "SCSI 0, bus 0, ID 4"), 14, "Bench")) return;
    for (int t = 0; t < kQueueDefaults; ++t) {
      CSettings s = d->Defaults(t);
      s.m_nResolution = 0;
      d->SetDefaults(t, s);
    }
    doc = d.get();
    app->AddQueue(std::move(d));
  }
  ~Rig() {
    app->ExitInstance();
    app.reset();
  }
  void Drop(int n) {
    const std::string tga = SmallTarga();
    for (int i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/F%05d.TGA", i);
      std::ofstream(doc->m_strDropBox + name, std::ios::binary) << tga;
    }
  }
  // Runs the thread messages until every job is done and removed.
  bool RunUntilEmpty(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      ThreadMessage m;
      if (ui.Take(&m, 5)) {
        app->OnThreadMessage(m.message, m.wParam, m.lParam);
        continue;
      }
      if (doc->Jobs().empty() && !doc->m_runner.Running()) return true;
    }
    return false;
  }
};

void BM_Scan(benchmark::State &state) {
  Rig rig;
  if (!rig.doc) {
    state.SkipWithError("start-up failed");
    return;
  }
  rig.app->profile.autoStart = 0;
  rig.doc->m_nState = kQueueStopped;
  const int n = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    rig.Drop(n);
    // A file is taken once it has rested for a whole scan: the first scan
    // only notes the files.
    rig.doc->ScanDropBox();
    state.ResumeTiming();
    const int added = rig.doc->ScanDropBox();
    state.PauseTiming();
    if (added != n) state.SkipWithError("not every file was taken");
    std::vector<int> ids;
    for (const CJob &j : rig.doc->Jobs()) ids.push_back(j.m_nId);
    rig.doc->RemoveJobs(ids, true);
    state.ResumeTiming();
  }
  state.counters["files"] = n;
  // Seconds per file (shown with its SI prefix).
  state.counters["per_file"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Scan)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// A scan of a drop box where n files of no known type lie unchanged: what
// a waiting queue spends at every scan period beside them.
void BM_ScanBesideUnknownFiles(benchmark::State &state) {
  Rig rig;
  if (!rig.doc) {
    state.SkipWithError("start-up failed");
    return;
  }
  rig.doc->m_nState = kQueueStopped;
  const int n = int(state.range(0));
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/U%05d.DAT", i);
    std::ofstream(rig.doc->m_strDropBox + name, std::ios::binary) << "no known type " << i;
  }
  // Noted, then read once.
  rig.doc->ScanDropBox();
  rig.doc->ScanDropBox();
  for (auto _ : state)
    if (rig.doc->ScanDropBox() != 0) state.SkipWithError("a file of no known type was taken");
  state.counters["files"] = n;
}
BENCHMARK(BM_ScanBesideUnknownFiles)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DropAndRun(benchmark::State &state) {
  Rig rig;
  if (!rig.doc) {
    state.SkipWithError("start-up failed");
    return;
  }
  const int n = int(state.range(0));
  for (auto _ : state) {
    rig.Drop(n);
    rig.doc->ScanDropBox();  // notes the files
    rig.doc->ScanDropBox();  // takes them
    if (!rig.RunUntilEmpty(3600)) state.SkipWithError("jobs left");
  }
  for (const CJob &j : rig.doc->Jobs())
    if (j.m_nStatus == kJobFailed) state.SkipWithError(("a job failed: " + j.m_strMessage).c_str());
  state.counters["jobs_per_s"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DropAndRun)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
