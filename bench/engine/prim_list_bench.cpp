// The primitives writer joining thin segments into polylines, the swap walker
// over a big-endian block, and the gamma table builder.
#include <benchmark/benchmark.h>

#include <vector>

#include "device/lut_math.h"
#include "graphics/prim_list.h"
#include "graphics/prim_walk.h"
#include "support/bkl_fixture.h"

namespace {

// Times three separate things: appending lines to a primitive list, swapping the bytes of a
// finished list, and building gamma tables. WriteZigzag starts each segment where the last one
// ended, (0,0)-(1,50) then (1,50)-(2,0), so the writer can join them. The list benchmarks share
// the writer's global state, so PrimInit must point it at a buffer before anything is put.
void WriteZigzag(int segments) {
  for (int i = 0; i < segments; ++i) PrimPutLine(i, (i & 1) * 50, i + 1, ((i + 1) & 1) * 50, 0);
}

void BM_PrimPutLineJoined(benchmark::State &state) {
  std::vector<uint8_t> buf(1 << 20);
  for (auto _ : state) {
    PrimInit(buf.data(), int(buf.size()));
    WriteZigzag(int(state.range(0)));
    benchmark::DoNotOptimize(PrimUsed());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PrimPutLineJoined)->Arg(1000)->Arg(50000);

void BM_PrimListSwapBytes(benchmark::State &state) {
  std::vector<uint8_t> buf(1 << 20);
  PrimInit(buf.data(), int(buf.size()));
  for (int p = 0; p < 2000; ++p) {
    PrimPutPolyStart(p, p);
    for (int v = 1; v < 20; ++v) PrimPutPolyPoint(p + v, p + v * 3);
  }
  auto block = testsupport::PrimListToBigEndian(PrimBase(), size_t(PrimUsed()));
  std::vector<uint8_t> work(block.size());
  for (auto _ : state) {
    // The swap works in place, so each round needs a fresh big-endian copy; the copying is timed
    // too.
    work = block;
    PrimListSwapBytes(work.data(), int(work.size()));
    benchmark::DoNotOptimize(work.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}
BENCHMARK(BM_PrimListSwapBytes);

void BM_GammaTable(benchmark::State &state) {
  uint16_t t[256];
  int g = GammaMin;
  for (auto _ : state) {
    GammaTable(t, g);
    // Walks the gammas from GammaMin to GammaMax and wraps, so the time is averaged over the
    // range.
    g = g == GammaMax ? GammaMin : g + 1;
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_GammaTable);

}  // namespace

BENCHMARK_MAIN();
