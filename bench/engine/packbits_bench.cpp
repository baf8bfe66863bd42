// PackBits encoding (plain and joined) and decoding of 16384-byte lines
// beside memcpy of the same lines: flat, gradient and noise data, and a
// photograph's channel stretched to the line (a gradient with a little
// noise, 10000 pixels widened to 16384 by repeating some: short runs between
// short literals; or 5000 pixels: runs of three and four).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/packbits.h"

namespace {

constexpr int kLine = 16384;

std::vector<uint8_t> Line(int kind) {
  std::vector<uint8_t> v(kLine);
  std::mt19937 rng(7);
  if (kind >= 3) {
    std::vector<uint8_t> source(kind == 3 ? 10000 : 5000);
    for (size_t x = 0; x < source.size(); ++x) source[x] = uint8_t(x * 255 / source.size() + (rng() & 7));
    for (int i = 0; i < kLine; ++i) v[i] = source[size_t(i) * source.size() / kLine];
    return v;
  }
  for (int i = 0; i < kLine; ++i) v[i] = kind == 0 ? 0x40 : kind == 1 ? uint8_t(i / 64) : uint8_t(rng());
  return v;
}

// Source and destination of one case, page aligned and 2 KB apart modulo
// 4096: buffers whose distance lies just past a multiple of 4096 make the
// processor's store forwarding guess wrong, and memcpy falls to a small
// fraction of its speed, which would make the yardstick a poor one.
struct Buffers {
  static constexpr size_t kRoom = size_t(PackBitsMaxPacked(kLine) + 4095) / 4096 * 4096;
  std::unique_ptr<uint8_t, decltype(&std::free)> block{
      static_cast<uint8_t *>(std::aligned_alloc(4096, 2 * kRoom + 4096)), &std::free};
  uint8_t *src = block.get();
  uint8_t *dst = block.get() + kRoom + 2048;
  explicit Buffers(const std::vector<uint8_t> &line) { std::memcpy(src, line.data(), line.size()); }
};

const char *Name(int kind) {
  static const char *const names[] = {"flat", "gradient", "noise", "stretched photo", "photo stretched more"};
  return names[kind];
}

void BM_Memcpy(benchmark::State &st) {
  Buffers b(Line(int(st.range(0))));
  for (auto _ : st) {
    std::memcpy(b.dst, b.src, kLine);
    benchmark::DoNotOptimize(b.dst);
    benchmark::ClobberMemory();
  }
  st.SetLabel(Name(int(st.range(0))));
  st.SetBytesProcessed(int64_t(st.iterations()) * kLine);
}

// The packing of st.range(0)'s line; st.range(1): 1 the joined packing, else
// the plain one.
void Encode(int joined, const uint8_t **s, uint8_t **d, int n) {
  if (joined == 1)
    PackBitsEncodeJoined(s, d, n);
  else
    PackBitsEncode(s, d, n);
}
std::string Label(benchmark::State &st) {
  return std::string(Name(int(st.range(0)))) + (st.range(1) == 1 ? ", joined" : "");
}

void BM_PackBitsEncode(benchmark::State &st) {
  Buffers b(Line(int(st.range(0))));
  long packed = 0;
  for (auto _ : st) {
    const uint8_t *s = b.src;
    uint8_t *d = b.dst;
    Encode(int(st.range(1)), &s, &d, kLine);
    packed = d - b.dst;
    benchmark::DoNotOptimize(d);
    benchmark::ClobberMemory();
  }
  st.SetLabel(Label(st) + " packed " + std::to_string(packed));
  st.SetBytesProcessed(int64_t(st.iterations()) * kLine);
}

// The packed line in the source buffer, decoded into the destination.
void BM_PackBitsDecode(benchmark::State &st) {
  const auto line = Line(int(st.range(0)));
  Buffers b(line);
  const uint8_t *s = line.data();
  uint8_t *d = b.src;
  Encode(int(st.range(1)), &s, &d, kLine);
  for (auto _ : st) {
    const uint8_t *p = b.src;
    uint8_t *o = b.dst;
    PackBitsDecode(&p, &o, kLine);
    benchmark::DoNotOptimize(o);
    benchmark::ClobberMemory();
  }
  st.SetLabel(Label(st));
  st.SetBytesProcessed(int64_t(st.iterations()) * kLine);
}

BENCHMARK(BM_Memcpy)->DenseRange(0, 4);
BENCHMARK(BM_PackBitsEncode)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}});
BENCHMARK(BM_PackBitsDecode)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
