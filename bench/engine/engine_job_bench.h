// What the benchmarks that end on the simulated recorder share: the
// recorder that writes and keeps no frames, opened as the engine's current
// device for pages exposed directly; and the two rows of a whole-job
// benchmark, an outside program (Ghostscript, hp2xx) rendering the same page
// in the same run and the engine running the job through multmain, whose
// row carries the ratio of the two mean times (above 1: the engine is
// faster).
#pragma once
#include <benchmark/benchmark.h>
#include <stdlib.h>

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

// The engine's row: the job (multmain's options; "-par" and the port of the
// simulated recorder are put after them) run once an iteration, with the
// given folder as the system root and the recorder's film below it.  With
// programSeconds above 0 the row carries `ratio` = programSeconds / the
// engine's mean seconds.
inline void EngineJobBenchmark(benchmark::State &state, const std::filesystem::path &dir,
                               const std::vector<std::string> &job, double programSeconds, const std::string &ratio,
                               const std::string &label) {
  setenv("WINCORVAD_ROOT", dir.c_str(), 1);
  sim::SimulatorConfig cfg = QuietRecorder();
  cfg.recorder.outputDir = (dir / "film").string();
  sim::Simulator &s = sim::SimulatorInstall(cfg);
  std::vector<std::string> args = {"multmain"};
  args.insert(args.end(), job.begin(), job.end());
  args.insert(args.end(), {"-par", std::to_string(s.ScsiPortId())});
  double total = 0;
  for (auto _ : state) {
    std::vector<std::string> words = args;  // multmain may write into its words
    std::vector<char *> argv;
    for (std::string &a : words) argv.push_back(a.data());
    AbortState.store(kAbortRunning);
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = ErrorFrame([&] { return multmain(int(argv.size()), argv.data()); });
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) state.SkipWithError(("job failed with " + std::to_string(rc)).c_str());
  }
  const double seconds = total / double(state.iterations());
  if (seconds > 0 && programSeconds > 0) state.counters[ratio] = programSeconds / seconds;
  state.SetLabel(label);
  sim::SimulatorUninstall();
}

}  // namespace benchjob
