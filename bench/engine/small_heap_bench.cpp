// The small-block heap under the interpreters' typical load: many small
// point and string blocks allocated and freed in bursts.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/small_heap.h"

namespace {

void BM_SmallBlocks(benchmark::State &state) {
  std::vector<uint32_t> block(60000 / 4);
  HeapInit(block.data(), 60000);
  std::vector<void *> live;
  live.reserve(4096);
  std::mt19937 rng(1);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      // benchmark::DoNotOptimize on a pointer loses its value with g++ 12
      // under the sanitizers; the blocks are kept live in the vector instead.
      live.push_back(HeapAlloc(int(rng() % 28) + 1));
    }
    for (void *p : live) HeapFree(p);
    live.clear();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SmallBlocks);

void BM_MixedWithCompact(benchmark::State &state) {
  std::vector<uint32_t> block(60000 / 4);
  HeapInit(block.data(), 60000);
  std::vector<void *> live;
  std::mt19937 rng(2);
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) live.push_back(HeapAlloc(int(rng() % 200) + 1));
    for (size_t i = 0; i < live.size(); i += 2) HeapFree(live[i]);
    for (size_t i = 1; i < live.size(); i += 2) HeapFree(live[i]);
    live.clear();
    HeapCompact();
  }
}
BENCHMARK(BM_MixedWithCompact);

}  // namespace

BENCHMARK_MAIN();
