// The dense page of 100,000 random filled pentagons (tools/gen_pentagons.py)
// in its BKL, PostScript and KL forms, made once per benchmark run, and
// Ghostscript rendering its PostScript form at the 16K frame's pixel size.
#pragma once
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/host_interface.h"
#include "core/job_driver.h"
#include "simulator/simulator.h"
#include "support/raster_fixtures.h"
#include "support/run_program.h"

namespace pentagons {

struct Page {
  std::filesystem::path dir;
  bool ok = false;
  // level: the anti-aliasing level written into the BKL form.
  Page(const std::string &tag, int level) {
    dir = std::filesystem::temp_directory_path() / ("wincorvad-" + tag + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    ok = testsupport::RunProgram({"/usr/bin/python3", std::string(WINCORVAD_SOURCE_DIR) + "/tools/gen_pentagons.py",
                                  dir.string(), "--count", "100000", "--level", std::to_string(level)}) == 0;
  }
  ~Page() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Seconds Ghostscript takes for the page at 16384 x 10923, with its extra
// options; negative when it failed.
inline double GhostscriptSeconds(const Page &p, const std::vector<std::string> &extra) {
  std::vector<std::string> args = {"/usr/bin/gs",   "-q",  "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw",
                                   "-g16384x10923", "-r72"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"-sOutputFile=/dev/null", (p.dir / "pentagons.ps").string()});
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = testsupport::RunProgram(args);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return rc == 0 ? s : -1;
}

// The Ghostscript row of a benchmark: answers its mean seconds (0 when it
// did not run), for the engine's row to set its ratio against.
inline double GhostscriptBenchmark(benchmark::State &state, const Page &p, const std::vector<std::string> &extra,
                                   const std::string &label) {
  if (!p.ok) {
    state.SkipWithError("gen_pentagons.py failed");
    return 0;
  }
  double total = 0;
  for (auto _ : state) {
    const double s = GhostscriptSeconds(p, extra);
    if (s < 0) state.SkipWithError("gs failed");
    total += s;
  }
  state.SetLabel(label);
  return total / double(state.iterations());
}

// The engine's row: the job (its options; "-par" and the port of a simulated
// recorder that keeps and writes no frames are added) run through multmain
// in the given folder, with "gs / engine" against the Ghostscript row's
// seconds (none when 0).
inline void EngineJobBenchmark(benchmark::State &state, const std::filesystem::path &dir,
                               const std::vector<std::string> &job, double gsSeconds, const std::string &label) {
  setenv("WINCORVAD_ROOT", dir.c_str(), 1);
  sim::SimulatorConfig cfg;
  cfg.recorder.writePng = false;
  cfg.recorder.keepFrames = false;
  cfg.recorder.filmCount = 1000000;
  cfg.recorder.outputDir = (dir / "film").string();
  sim::Simulator &s = sim::SimulatorInstall(cfg);
  double total = 0;
  for (auto _ : state) {
    std::vector<std::string> args = {"multmain"};
    args.insert(args.end(), job.begin(), job.end());
    args.insert(args.end(), {"-par", std::to_string(s.ScsiPortId())});
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    AbortState.store(kAbortRunning);
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = ErrorFrame([&] { return multmain(int(argv.size()), argv.data()); });
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) state.SkipWithError(("job failed with " + std::to_string(rc)).c_str());
  }
  const double seconds = total / double(state.iterations());
  if (seconds > 0 && gsSeconds > 0) state.counters["gs / engine"] = gsSeconds / seconds;
  state.SetLabel(label);
  sim::SimulatorUninstall();
}

inline void EngineJobBenchmark(benchmark::State &state, const Page &p, const std::vector<std::string> &job,
                               double gsSeconds, const std::string &label) {
  if (!p.ok) return state.SkipWithError("gen_pentagons.py failed");
  EngineJobBenchmark(state, p.dir, job, gsSeconds, label);
}

}  // namespace pentagons
