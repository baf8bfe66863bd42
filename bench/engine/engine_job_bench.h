// What the benchmarks that end on the simulated recorder share: the
// recorder that writes and keeps no frames, opened as the engine's current
// device for pages exposed directly; and the two rows of a whole-job
// benchmark, an outside program (Ghostscript, hp2xx) rendering the same page
// in the same run and the engine running the job through multmain, whose
// row carries the ratio of the two mean times (above 1: the engine is
// faster); and the paired form of such a benchmark, which runs the outside
// program and the engine's job by turns in one row and reports the wall and
// CPU time of both, so that a load on the machine weighs on both alike.
#pragma once
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/host_interface.h"
#include "core/job/job_driver.h"
#include "core/job_params.h"
#include "device/channel.h"
#include "device/expose_image.h"
#include "device/film_recorder.h"
#include "device/port_select.h"
#include "simulator/simulator.h"
#include "support/run_program.h"

namespace benchjob {

// A simulated recorder that writes and keeps no frames and does not run out
// of film within a benchmark.
inline sim::SimulatorConfig QuietRecorder() {
  sim::SimulatorConfig cfg;
  cfg.recorder.writePng = false;
  cfg.recorder.keepFrames = false;
  cfg.recorder.filmCount = 1000000;
  return cfg;
}

// The installed simulator's recorder as the engine's current device, over
// SCSI, for pages exposed without a job; false when it does not answer.
inline bool OpenRecorderDevice(sim::Simulator &s) {
  PortSelect(reinterpret_cast<PortDescT *>(JobPortDescRoom), 0, s.ScsiPortId());
  JobParams.PrtrN = -1;
  CurrentDevice = &FilmRecorderDevice;
  return ErrorFrame([] { return DevInit() == 1 ? 0 : 1; }) == 0;
}

inline void CloseRecorderDevice() {
  ErrorFrame([] { return DevShutDown() == 1 ? 0 : 1; });
  CleanupList(kCleanupClear, nullptr);
}

// The outside program's row: runs argv (argv[0] a full path, no shell) once
// an iteration and answers its mean seconds; 0 when it failed, so that no
// ratio is set against it.
inline double OutsideProgramBenchmark(benchmark::State &state, const std::vector<std::string> &argv,
                                      const std::string &label) {
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = testsupport::RunProgram(argv);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) {
      state.SkipWithError((argv.front() + " failed").c_str());
      break;
    }
  }
  state.SetLabel(label);
  return state.error_occurred() ? 0 : total / double(state.iterations());
}

// Installs the quiet simulated recorder with its film below dir, dir as the
// system root, and gives multmain's words for the job on that recorder.
inline std::vector<std::string> InstallJobRecorder(const std::filesystem::path &dir,
                                                   const std::vector<std::string> &job) {
  setenv("WINCORVAD_ROOT", dir.c_str(), 1);
  sim::SimulatorConfig cfg = QuietRecorder();
  cfg.recorder.outputDir = (dir / "film").string();
  sim::Simulator &s = sim::SimulatorInstall(cfg);
  std::vector<std::string> args = {"multmain"};
  args.insert(args.end(), job.begin(), job.end());
  args.insert(args.end(), {"-par", std::to_string(s.ScsiPortId())});
  return args;
}

// One run of the job: its result code.
inline int RunEngineJob(const std::vector<std::string> &args) {
  std::vector<std::string> words = args;  // multmain may write into its words
  std::vector<char *> argv;
  for (std::string &a : words) argv.push_back(a.data());
  AbortState.store(kAbortRunning);
  return ErrorFrame([&] { return multmain(int(argv.size()), argv.data()); });
}

// The engine's row: the job (multmain's options; "-par" and the port of the
// simulated recorder are put after them) run once an iteration, with the
// given folder as the system root and the recorder's film below it.  With
// programSeconds above 0 the row carries `ratio` = programSeconds / the
// engine's mean seconds.
inline void EngineJobBenchmark(benchmark::State &state, const std::filesystem::path &dir,
                               const std::vector<std::string> &job, double programSeconds, const std::string &ratio,
                               const std::string &label) {
  const std::vector<std::string> args = InstallJobRecorder(dir, job);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = RunEngineJob(args);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) state.SkipWithError(("job failed with " + std::to_string(rc)).c_str());
  }
  const double seconds = total / double(state.iterations());
  if (seconds > 0 && programSeconds > 0) state.counters[ratio] = programSeconds / seconds;
  state.SetLabel(label);
  sim::SimulatorUninstall();
}

// Wall and CPU seconds of a stretch of work: CPU of this process, or of the
// children it waited for.
struct Times {
  double wall = 0, cpu = 0;
};
inline double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}
inline double ChildrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}
template <class Body>
Times Measure(bool children, Body body) {
  const auto cpu = [children] { return children ? ChildrenCpuSeconds() : ProcessCpuSeconds(); };
  const double c0 = cpu();
  const auto t0 = std::chrono::steady_clock::now();
  body();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), cpu() - c0};
}

// The paired row: each iteration runs the outside program (argv, argv[0] a
// full path; none when empty or not installed) and the engine's job (as
// EngineJobBenchmark) one after the other, in alternating order.  The row's
// time is the engine's wall time (use UseManualTime); the counters give the
// mean wall and CPU seconds of both and "engine / <name>", the engine's time
// over the program's, for wall and CPU (below 1: the engine is faster).  A
// missing or failing program only loses its own figures and the ratios.
inline void PairedJobBenchmark(benchmark::State &state, const std::string &name,
                               const std::vector<std::string> &program, const std::filesystem::path &dir,
                               const std::vector<std::string> &job, const std::string &label) {
  const std::vector<std::string> args = InstallJobRecorder(dir, job);
  bool programOk = !program.empty() && access(program.front().c_str(), X_OK) == 0;
  std::string note = programOk ? "" : ", " + name + " not installed: no ratio";
  Times engine, other;
  int n = 0;
  for (auto _ : state) {
    const auto runEngine = [&] {
      int rc = 0;
      const Times t = Measure(false, [&] { rc = RunEngineJob(args); });
      if (rc != 0) state.SkipWithError(("job failed with " + std::to_string(rc)).c_str());
      engine.wall += t.wall;
      engine.cpu += t.cpu;
      state.SetIterationTime(t.wall);
    };
    const auto runProgram = [&] {
      if (!programOk) return;
      int rc = 0;
      const Times t = Measure(true, [&] { rc = testsupport::RunProgram(program); });
      if (rc != 0) {
        programOk = false;
        note = ", " + name + " failed: no ratio";
        return;
      }
      other.wall += t.wall;
      other.cpu += t.cpu;
    };
    if (n++ % 2 == 0) {
      runProgram();
      runEngine();
    } else {
      runEngine();
      runProgram();
    }
  }
  if (n > 0) {
    state.counters["engine s"] = engine.wall / n;
    state.counters["engine cpu s"] = engine.cpu / n;
    if (programOk && other.wall > 0) {
      state.counters[name + " s"] = other.wall / n;
      state.counters[name + " cpu s"] = other.cpu / n;
      state.counters["engine / " + name] = engine.wall / other.wall;
      if (other.cpu > 0) state.counters["engine / " + name + " cpu"] = engine.cpu / other.cpu;
    }
  }
  state.SetLabel(label + note);
  sim::SimulatorUninstall();
}

}  // namespace benchjob
