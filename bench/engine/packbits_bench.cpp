// PackBits encoding and decoding of 16384-byte lines beside memcpy of the
// same lines: flat, gradient and noise data.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/packbits.h"

namespace {

constexpr int kLine = 16384;

std::vector<uint8_t> Line(int kind) {
  std::vector<uint8_t> v(kLine);
  std::mt19937 rng(7);
  for (int i = 0; i < kLine; ++i) v[i] = kind == 0 ? 0x40 : kind == 1 ? uint8_t(i / 64) : uint8_t(rng());
  return v;
}

const char *Name(int kind) { return kind == 0 ? "flat" : kind == 1 ? "gradient" : "noise"; }

void BM_Memcpy(benchmark::State &st) {
  auto src = Line(int(st.range(0)));
  std::vector<uint8_t> dst(kLine);
  for (auto _ : st) {
    std::memcpy(dst.data(), src.data(), kLine);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  st.SetLabel(Name(int(st.range(0))));
  st.SetBytesProcessed(int64_t(st.iterations()) * kLine);
}

void BM_PackBitsEncode(benchmark::State &st) {
  auto src = Line(int(st.range(0)));
  std::vector<uint8_t> dst(PackBitsMaxPacked(kLine));
  long packed = 0;
  for (auto _ : st) {
    const uint8_t *s = src.data();
    uint8_t *d = dst.data();
    PackBitsEncode(&s, &d, kLine);
    packed = d - dst.data();
    benchmark::DoNotOptimize(d);
    benchmark::ClobberMemory();
  }
  st.SetLabel(std::string(Name(int(st.range(0)))) + " packed " + std::to_string(packed));
  st.SetBytesProcessed(int64_t(st.iterations()) * kLine);
}

void BM_PackBitsDecode(benchmark::State &st) {
  auto src = Line(int(st.range(0)));
  std::vector<uint8_t> packed(PackBitsMaxPacked(kLine));
  const uint8_t *s = src.data();
  uint8_t *d = packed.data();
  PackBitsEncode(&s, &d, kLine);
  std::vector<uint8_t> out(kLine);
  for (auto _ : st) {
    const uint8_t *p = packed.data();
    uint8_t *o = out.data();
    PackBitsDecode(&p, &o, kLine);
    benchmark::DoNotOptimize(o);
    benchmark::ClobberMemory();
  }
  st.SetLabel(Name(int(st.range(0))));
  st.SetBytesProcessed(int64_t(st.iterations()) * kLine);
}

BENCHMARK(BM_Memcpy)->DenseRange(0, 2);
BENCHMARK(BM_PackBitsEncode)->DenseRange(0, 2);
BENCHMARK(BM_PackBitsDecode)->DenseRange(0, 2);

}  // namespace

BENCHMARK_MAIN();
