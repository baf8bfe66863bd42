// The dense page of 100,000 random filled pentagons (tools/gen_pentagons.py)
// in its BKL, PostScript and KL forms, made once per benchmark run, and
// Ghostscript rendering its PostScript form at the 16K frame's pixel size.
#pragma once
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_job_bench.h"
#include "support/raster_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace pentagons {

struct Page {
  testsupport::TempDir folder;
  std::filesystem::path dir = folder.Path();
  bool ok = false;
  // level: the anti-aliasing level written into the BKL form.
  Page(const std::string &tag, int level) : folder(tag) {
    ok = testsupport::RunProgram({"/usr/bin/python3", std::string(WINCORVAD_SOURCE_DIR) + "/tools/gen_pentagons.py",
                                  dir.string(), "--count", "100000", "--level", std::to_string(level)}) == 0;
  }
};

// Ghostscript rendering the page's PostScript form at 16384 x 10923, with its
// extra options.
inline std::vector<std::string> GhostscriptArgs(const Page &p, const std::vector<std::string> &extra) {
  std::vector<std::string> args = {"/usr/bin/gs",   "-q",  "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw",
                                   "-g16384x10923", "-r72"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"-sOutputFile=/dev/null", (p.dir / "pentagons.ps").string()});
  return args;
}

// The Ghostscript row of a benchmark: answers its mean seconds (0 when it
// did not run), for the engine's row to set its ratio against.
inline double GhostscriptBenchmark(benchmark::State &state, const Page &p, const std::vector<std::string> &extra,
                                   const std::string &label) {
  if (!p.ok) {
    state.SkipWithError("gen_pentagons.py failed");
    return 0;
  }
  return benchjob::OutsideProgramBenchmark(state, GhostscriptArgs(p, extra), label);
}

// The engine's row of a job in the given folder, with "gs / engine" against
// the Ghostscript row's seconds (none when 0).
inline void EngineJobBenchmark(benchmark::State &state, const std::filesystem::path &dir,
                               const std::vector<std::string> &job, double gsSeconds, const std::string &label) {
  benchjob::EngineJobBenchmark(state, dir, job, gsSeconds, "gs / engine", label);
}

inline void EngineJobBenchmark(benchmark::State &state, const Page &p, const std::vector<std::string> &job,
                               double gsSeconds, const std::string &label) {
  if (!p.ok) return state.SkipWithError("gen_pentagons.py failed");
  EngineJobBenchmark(state, p.dir, job, gsSeconds, label);
}

// The paired row: Ghostscript (with its extra options) and the engine's job
// by turns, wall and CPU time of both and "engine / gs" (below 1: the engine
// is faster).
inline void PairedBenchmark(benchmark::State &state, const Page &p, const std::vector<std::string> &gsExtra,
                            const std::vector<std::string> &job, const std::string &label) {
  if (!p.ok) return state.SkipWithError("gen_pentagons.py failed");
  benchjob::PairedJobBenchmark(state, "gs", GhostscriptArgs(p, gsExtra), p.dir, job, label);
}

}  // namespace pentagons
