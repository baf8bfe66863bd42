// HPGL speed.
//
//  - The interpreter alone: a large generated plot (many pens, lines,
//    circles, hatched and solid fills, labels) read through the plotter's
//    input channel and drawn through a counting seam, in bytes per second.
//  - The whole job: a smaller plot of the same kind as an HPGL job at 16K
//    ("-ry", three colour passes) onto the simulated recorder, frame writing
//    off; beside it hp2xx rendering the same plot to a PBM bitmap of the same
//    width (1600 dpi over the plot area's 259 mm, thin pens like the
//    engine's default line), in the same run.  The
//    engine's row carries "hp2xx / engine", the ratio of the two times (above
//    1: the engine is faster).
//  - The same pair on a line plot, the kind hp2xx is made for: 50,000
//    absolute segments in 2,500 polylines of 8 pens, with 125 labels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine_job_bench.h"
#include "graphics/hpgl_plotter.h"
#include "graphics/hpgl_reader.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

int64_t Drawn = 0;
const HPDrawOpsT kCounter = {
    [](int, int, int) {},
    [](int, int, int, int) { ++Drawn; },
    [](int, int) { ++Drawn; },
    [](int, int) { ++Drawn; },
    [] {},
    [] {},
    [](int) { return 1; },
    [](int, int, int) {},
};

// A plot of about size bytes.
const std::string &Plot(size_t size) {
  static std::map<size_t, std::string> plots;
  std::string &plot = plots[size];
  if (plot.empty())
    plot = [size] {
      std::string s = "IN;SC0,10000,0,10000;";
      char buf[256];
      unsigned seed = 12345;
      auto rnd = [&](int n) {
        seed = seed * 1103515245 + 12345;
        return int((seed >> 8) % unsigned(n));
      };
      while (s.size() < size) {
        std::snprintf(buf, sizeof buf, "SP%d;PU%d,%d;PD", 1 + rnd(8), rnd(10000), rnd(10000));
        s += buf;
        for (int k = 0; k < 40; ++k) {
          std::snprintf(buf, sizeof buf, "%s%d,%d", k ? "," : "", rnd(10000), rnd(10000));
          s += buf;
        }
        std::snprintf(buf, sizeof buf, ";PU;PA%d,%d;CI%d;FT%d,%d,%d;RA%d,%d;LT%d;ER%d,%d;LT;LBPlot %d\x03", rnd(9000),
                      rnd(9000), 50 + rnd(400), rnd(2) ? 1 : 3, 20 + rnd(80), rnd(180), rnd(10000), rnd(10000), rnd(7),
                      rnd(500), rnd(500), rnd(100000));
        s += buf;
      }
      return s;
    }();
  return plot;
}

void BM_HpglInterpret(benchmark::State &state) {
  const std::string &plot = Plot(size_t(state.range(0)) << 20);
  HPDrawOpsSet(&kCounter);
  for (auto _ : state) {
    HPMemorySourceSet(reinterpret_cast<const uint8_t *>(plot.data()), plot.size());
    HPPlotRun(HPRawReadMemory, 0, nullptr, 0, 1);
  }
  HPDrawOpsSet(nullptr);
  benchmark::DoNotOptimize(Drawn);
  state.SetBytesProcessed(state.iterations() * int64_t(plot.size()));
}
// Plot size in MB.
BENCHMARK(BM_HpglInterpret)->Arg(24)->Unit(benchmark::kMillisecond);

constexpr size_t kJobPlotSize = 32 << 10;

// The job's plot, written once a run into a folder of its own.
const testsupport::TempDir &JobFolder() {
  static const testsupport::TempDir dir("hpgl-bench");
  static const std::string plot = testsupport::WriteFile(dir / "plot.hp", Plot(kJobPlotSize));
  return dir;
}

// hp2xx's row for a plot in a folder: a 1600 dpi bitmap of the plot; its
// mean seconds.
double Hp2xxRow(benchmark::State &state, const testsupport::TempDir &dir, const std::string &label) {
  const std::string in = dir / "plot.hp", out = dir / "plot.pbm";
  const double seconds = benchjob::OutsideProgramBenchmark(
      state, {"/usr/bin/hp2xx", "-q", "-m", "pbm", "-d", "1600", "-p", "00000000", "-f", out, in}, label);
  std::remove(out.c_str());
  return seconds;
}

// The engine's row for the same plot: at 16K, three passes, onto the
// simulated recorder.
void EngineRow(benchmark::State &state, const testsupport::TempDir &dir, double hp2xxSeconds,
               const std::string &label) {
  benchjob::EngineJobBenchmark(state, dir.Path(), {"-hp", "-f", dir / "plot.hp", "-ry", "-fr", "-umem", "-65536"},
                               hp2xxSeconds, "hp2xx / engine", label);
}

double gHp2xxSeconds = 0;

void BM_Hp2xx16K(benchmark::State &state) {
  gHp2xxSeconds = Hp2xxRow(state, JobFolder(), "32 KB plot, 1600 dpi bitmap, thin pens");
}
BENCHMARK(BM_Hp2xx16K)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_EngineHpglJob16K(benchmark::State &state) {
  EngineRow(state, JobFolder(), gHp2xxSeconds, "32 KB plot at 16K, three passes, simulated recorder");
}
BENCHMARK(BM_EngineHpglJob16K)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// A line plot: random-walk polylines of 20 segments each in absolute
// plotter units over the whole plot area, a label every 20 polylines.
std::string LinePlot() {
  std::string s = "IN;";
  char buf[64];
  unsigned seed = 4242;
  auto rnd = [&](int n) {
    seed = seed * 1103515245 + 12345;
    return int((seed >> 8) % unsigned(n));
  };
  int x = 5000, y = 4000;
  auto step = [&] {
    x = std::clamp(x + rnd(801) - 400, 0, 10365);
    y = std::clamp(y + rnd(801) - 400, 0, 7962);
  };
  for (int line = 0; line < 2500; ++line) {
    if (line % 20 == 0) {
      std::snprintf(buf, sizeof buf, "PU;PA%d,%d;LBCurve %d\x03", rnd(9000), rnd(7500), line / 20);
      s += buf;
    }
    step();
    std::snprintf(buf, sizeof buf, "SP%d;PU;PA%d,%d;PD;PA", 1 + line % 8, x, y);
    s += buf;
    for (int k = 0; k < 20; ++k) {
      step();
      std::snprintf(buf, sizeof buf, "%s%d,%d", k ? "," : "", x, y);
      s += buf;
    }
    s += ";";
  }
  return s + "PU;SP0;";
}

const testsupport::TempDir &LinePlotFolder() {
  static const testsupport::TempDir dir("hpgl-line-bench");
  static const std::string plot = testsupport::WriteFile(dir / "plot.hp", LinePlot());
  return dir;
}

double gHp2xxLineSeconds = 0;

void BM_Hp2xxLinePlot16K(benchmark::State &state) {
  gHp2xxLineSeconds = Hp2xxRow(state, LinePlotFolder(), "line plot, 1600 dpi bitmap, thin pens");
}
BENCHMARK(BM_Hp2xxLinePlot16K)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

void BM_EngineHpglLinePlot16K(benchmark::State &state) {
  EngineRow(state, LinePlotFolder(), gHp2xxLineSeconds, "line plot at 16K, three passes, simulated recorder");
}
BENCHMARK(BM_EngineHpglLinePlot16K)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
