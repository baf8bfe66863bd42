// HPGL interpretation speed: a large generated plot (many pens, lines,
// circles, hatched and solid fills, labels) read through the plotter's input
// channel and drawn through a counting seam, in MB of plot a second.  In the
// same run hp2xx renders the same plot to a bitmap, for a reference figure:
// it rasterizes as well, where this measures the interpreter alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "graphics/hpgl_plotter.h"
#include "graphics/hpgl_reader.h"
#include "support/hp2xx_tool.h"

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
// Plot sizes in MB: the small one is the plot hp2xx renders below.
BENCHMARK(BM_HpglInterpret)->Arg(2)->Arg(24)->Unit(benchmark::kMillisecond);

void BM_Hp2xxBitmap(benchmark::State &state) {
  const std::string &plot = Plot(size_t(state.range(0)) << 20);
  std::string in = "/tmp/hpgl_bench_plot.hp", out = "/tmp/hpgl_bench_plot.pbm";
  std::ofstream(in, std::ios::binary).write(plot.data(), std::streamsize(plot.size()));
  for (auto _ : state) {
    if (!RunHp2xx({"-q", "-m", "pbm", "-d", "300", "-f", out, in})) {
      state.SkipWithError("hp2xx did not run");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * int64_t(plot.size()));
  std::remove(in.c_str());
  std::remove(out.c_str());
}
BENCHMARK(BM_Hp2xxBitmap)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
