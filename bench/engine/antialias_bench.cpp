// Anti-aliasing and raster speed.
//
//  - The dense page of 100,000 random filled pentagons (tools/gen_pentagons.py)
//    at 16K with "-aa 3" (drawn at four times the frame and filtered) as a BKL
//    job onto the simulated recorder over SCSI, frame writing off, in a 64 MB
//    arena (and in an 8 MB one); by turns with it Ghostscript rendering the
//    same page from its PostScript form with -dGraphicsAlphaBits=4 at the
//    same pixel size.  The row carries the wall and CPU seconds of both and
//    "engine / gs", the engine's time over Ghostscript's (below 1: the
//    engine is faster).
//  - The filter alone over a 16K-wide band at each factor, in input Mpixel/s.
//  - The scaled blitters over 16384-pixel rows, in Mpixel/s, beside memcpy
//    of the same rows: a 1:1 copy through a table that changes nothing is
//    a plain copy.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/host_interface.h"
#include "core/job/job_driver.h"
#include "graphics/fixed_math.h"
#include "pentagon_page.h"
#include "render/antialias.h"
#include "render/raster_blit.h"
#include "simulator/simulator.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

pentagons::Page &ThePages() {
  static pentagons::Page p("aa-bench", 3);
  return p;
}

// Ghostscript and the engine by turns in one row, each iteration a pair.
void BM_Pentagons16KAA3(benchmark::State &state) {
  const int arenaKB = int(state.range(0));
  const pentagons::Page &p = ThePages();
  pentagons::PairedBenchmark(
      state, p, {"-dGraphicsAlphaBits=4"},
      {"-bk", "-f", (p.dir / "pentagons.bkl").string(), "-fr", "-umem", std::to_string(-arenaKB)},
      "16K, 100000 pentagons, -aa 3 (factor 4) against gs GraphicsAlphaBits=4");
  state.counters["arena MB"] = arenaKB / 1024.0;
}
BENCHMARK(BM_Pentagons16KAA3)->Arg(65536)->Arg(8192)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(2);

// The filter over bands of a 16K page: 64 input lines a call.
void BM_FilterBand16K(benchmark::State &state) {
  const int F = int(state.range(0)), W = 16384, wi = (W - 1) * F, rows = 64;
  const int rowBytes = wi + 8;
  std::vector<uint8_t> band(size_t(rowBytes) * (rows + 1));
  for (size_t i = 0; i < band.size(); ++i) band[i] = uint8_t(i * 7 / 5);
  std::vector<uint8_t> memory(size_t(4) * W * F + 64);
  AAPageSetupFor(F, W, 1 << 20);  // a page that never ends within the run
  char *start = reinterpret_cast<char *>(memory.data());
  int size = int(memory.size());
  void *filter = AABuffersAlloc(&start, &size);
  AAStart(
      filter,
      [](void *, uint8_t *first, int, int, int) {
        benchmark::DoNotOptimize(first);
        return 1;
      },
      nullptr, 0);
  std::vector<uint8_t> fresh(band);
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(band.data(), fresh.data(), band.size());  // the filter writes over its input
    state.ResumeTiming();
    AALineFilter(filter, band.data() + rowBytes, rowBytes, wi, rows);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(wi) * rows);
  state.SetLabel("factor " + std::to_string(F) + ", input pixels");
}
BENCHMARK(BM_FilterBand16K)->Arg(2)->Arg(3)->Arg(4);

// A blitter over 64 rows of 16384 destination pixels from sw source pixels.
void BlitRows(benchmark::State &state, BlitMember member, bool bits, bool masked, int sw, bool sameValues = false) {
  constexpr int kWidth = 16384, kRows = 64;
  std::vector<uint8_t> src(size_t(sw) + 8), dst(size_t(kWidth) * kRows), mask(kWidth);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 31 + 7);
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = (i / 64) % 3 ? 0xFF : 0;
  uint8_t values[256], keyed[256];
  for (int i = 0; i < 256; ++i) values[i] = uint8_t(sameValues ? i : 255 - i), keyed[i] = uint8_t(i % 9 == 0);
  BlitRowT row = {};
  row.src = src.data();
  row.step = FixedRatioCeil(kWidth, bits ? sw : sw);
  row.acc = -65536;
  row.count = kWidth;
  row.values = values;
  row.keyed = keyed;
  row.colour = 200;
  row.w = 0x8080;
  row.mask = masked ? mask.data() : nullptr;
  const BlitFn fn = BlitGet(member, bits, masked);
  for (auto _ : state) {
    for (int r = 0; r < kRows; ++r) {
      row.dst = dst.data() + size_t(r) * kWidth;
      fn(row);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kRows);
}
void BM_MemcpyRows(benchmark::State &state) {
  constexpr int kWidth = 16384, kRows = 64;
  std::vector<uint8_t> src(kWidth, 0x5A), dst(size_t(kWidth) * kRows);
  for (auto _ : state) {
    for (int r = 0; r < kRows; ++r) std::memcpy(dst.data() + size_t(r) * kWidth, src.data(), kWidth);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kRows);
}
void BM_BlitCopySame(benchmark::State &s) { BlitRows(s, BlitCopy, false, false, 16384); }
void BM_BlitCopySameValues(benchmark::State &s) { BlitRows(s, BlitCopy, false, false, 16384, true); }
void BM_BlitCopyUp2(benchmark::State &s) { BlitRows(s, BlitCopy, false, false, 8192); }
void BM_BlitCopyDown2(benchmark::State &s) { BlitRows(s, BlitCopy, false, false, 32768); }
void BM_BlitCopyMasked(benchmark::State &s) { BlitRows(s, BlitCopy, false, true, 16384); }
void BM_BlitBlend(benchmark::State &s) { BlitRows(s, BlitBlend, false, false, 16384); }
void BM_BlitXor(benchmark::State &s) { BlitRows(s, BlitXor, false, false, 16384); }
void BM_BlitKeyed(benchmark::State &s) { BlitRows(s, BlitKeyed, false, false, 16384); }
void BM_BlitZeroFill(benchmark::State &s) { BlitRows(s, BlitZeroFill, false, false, 16384); }
void BM_BlitCharCopy(benchmark::State &s) { BlitRows(s, BlitCopy, true, false, 16384); }
BENCHMARK(BM_MemcpyRows);
BENCHMARK(BM_BlitCopySame);
BENCHMARK(BM_BlitCopySameValues);
BENCHMARK(BM_BlitCopyUp2);
BENCHMARK(BM_BlitCopyDown2);
BENCHMARK(BM_BlitCopyMasked);
BENCHMARK(BM_BlitBlend);
BENCHMARK(BM_BlitXor);
BENCHMARK(BM_BlitKeyed);
BENCHMARK(BM_BlitZeroFill);
BENCHMARK(BM_BlitCharCopy);

}  // namespace
BENCHMARK_MAIN();
