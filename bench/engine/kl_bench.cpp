// KL speed.
//
//  - The dense page of 100,000 random filled pentagons (tools/gen_pentagons.py)
//    as a KL job at 16K ("-ry": 16384 x 10923, three colour passes) onto the
//    simulated recorder over SCSI, frame writing off; beside it Ghostscript
//    rendering the same page from its PostScript form at the same pixel size,
//    in the same run.  The engine's row carries "gs / engine", the ratio of
//    the two times (above 1: the engine is faster).
//  - The KL reading alone: the same file through the interpreter onto a
//    primitives list, with no page output, in bytes per second; beside it
//    Ghostscript reading the page's PostScript form onto its null page
//    device, which draws nothing.  The reading row carries "gs / engine".
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/host_interface.h"
#include "core/job/job_driver.h"
#include "core/job_params.h"
#include "graphics/interp/kl_commands.h"
#include "graphics/prim_list.h"
#include "pentagon_page.h"
#include "simulator/simulator.h"
#include "support/kl_memory.h"

namespace {

pentagons::Page &ThePage() {
  static pentagons::Page p("kl-bench", 0);
  return p;
}

double gGhostscriptSeconds = 0;

void BM_GhostscriptPentagons16K(benchmark::State &state) {
  gGhostscriptSeconds = pentagons::GhostscriptBenchmark(state, ThePage(), {}, "16K, 100000 pentagons");
}
BENCHMARK(BM_GhostscriptPentagons16K)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_EngineKLPentagons16K(benchmark::State &state) {
  const pentagons::Page &p = ThePage();
  pentagons::EngineJobBenchmark(state, p,
                                {"-kl", "-f", (p.dir / "pentagons.kl").string(), "-ry", "-fr", "-umem", "-65536"},
                                gGhostscriptSeconds, "16K, 100000 pentagons in KL, three passes, simulated recorder");
}
BENCHMARK(BM_EngineKLPentagons16K)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

double gGhostscriptReadingSeconds = 0;

void BM_GhostscriptReadingNullPage(benchmark::State &state) {
  pentagons::Page &p = ThePage();
  if (!p.ok) return state.SkipWithError("gen_pentagons.py failed");
  gGhostscriptReadingSeconds = benchjob::OutsideProgramBenchmark(
      state,
      {"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", (p.dir / "pentagons.ps").string()},
      "100000 pentagons in PostScript, null page device");
}
BENCHMARK(BM_GhostscriptReadingNullPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_KLReading(benchmark::State &state) {
  pentagons::Page &p = ThePage();
  if (!p.ok) return state.SkipWithError("gen_pentagons.py failed");
  const std::string text = testsupport::ReadFile(p.dir / "pentagons.kl");
  std::vector<uint8_t> heap(kJobHeapBytes), prims(64 << 20);
  testsupport::DeviceGeometry(16384, 10923, 16384, 10923);
  JobParams.Cop = 1;
  JobParams.Resolution = 4;
  KLHooks = {};
  KLHooks.pageOut = [](int, int) { return 1; };
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    ErrorFrame([&] {
      PrimInit(prims.data(), int(prims.size()));
      testsupport::KLMemoryStart(heap.data(), int(heap.size()), reinterpret_cast<const uint8_t *>(text.data()),
                                 text.size());
      testsupport::KLMemoryRun();
      return 0;
    });
    benchmark::DoNotOptimize(PrimUsed());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(state.iterations());
  testsupport::KLMemoryEnd();
  if (gGhostscriptReadingSeconds > 0 && seconds > 0)
    state.counters["gs / engine"] = gGhostscriptReadingSeconds / seconds;
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
  state.SetLabel(std::to_string(text.size() / 1000) + " KB of KL onto the list");
}
BENCHMARK(BM_KLReading)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
