// Differential fuzz target of the anti-aliasing filter: a supersampled plane
// of the input's size, factor, background and pixels is handed to the filter
// in bands of the input's heights, as the exposure driver hands them on
// (top line first, negative stride), and the device lines that come out must
// be exactly those of the filter's definition summed tap by tap
// (render_models.h).  The rows beside each band must stay as they were.
// Widths run across the eight-pixel steps of the SIMD kernels and their
// scalar remainders.  Any difference aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/host_interface.h"
#include "render/antialias.h"
#include "render_models.h"

namespace {

struct Input {
  const uint8_t *p, *end;
  uint8_t Byte() { return p < end ? *p++ : 0; }
};

struct Collected {
  std::vector<uint8_t> lines;
  int count = 0;
};

int Collect(void *ctx, uint8_t *first, int stride, int width, int count) {
  auto *c = static_cast<Collected *>(ctx);
  for (int j = 0; j < count; ++j)
    c->lines.insert(c->lines.end(), first + int64_t(j) * stride, first + int64_t(j) * stride + width);
  c->count += count;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 6) return 0;
  Input in{data, data + size};
  const int F = 2 + in.Byte() % 3;
  const int W = 1 + in.Byte() % 48, H = 2 + in.Byte() % 12;
  const int bg = in.Byte();
  const int fill = in.Byte();  // what the pixels the input does not give hold
  const int wi = (W - 1) * F, hi = (H - 1) * F;
  std::vector<uint8_t> plane(size_t(wi) * size_t(hi));
  for (uint8_t &v : plane) v = in.p < in.end ? in.Byte() : uint8_t(fill);
  std::vector<int> bands;
  for (int i = 0; i < 6; ++i) bands.push_back(1 + data[(size_t(i) * 7) % size] % 9);

  AAPageSetupFor(F, W, H);
  std::vector<uint8_t> memory(size_t(4 * W * F + 64));
  char *start = reinterpret_cast<char *>(memory.data());
  int room = int(memory.size());
  void *filter = AABuffersAlloc(&start, &room);
  if (!filter) abort();
  Collected out;
  AAStart(filter, Collect, &out, bg);
  const int rowBytes = wi + 8;
  for (int y = 0, b = 0; y < hi; ++b) {
    const int n = std::min(bands[size_t(b) % bands.size()], hi - y);
    // [guard][band row 0 = bottom line] ... [band row n-1 = top line][guard]
    std::vector<uint8_t> buf(size_t(rowBytes) * size_t(n + 2), 0xA5);
    uint8_t *base = buf.data() + rowBytes;
    for (int j = 0; j < n && wi > 0; ++j)
      std::memcpy(base + size_t(n - 1 - j) * rowBytes, plane.data() + size_t(y + j) * wi, size_t(wi));
    AALineFilter(filter, base + size_t(n - 1) * rowBytes, -rowBytes, wi, n);
    for (int i = 0; i < rowBytes; ++i)
      if (buf[size_t(i)] != 0xA5 || buf[buf.size() - 1 - size_t(i)] != 0xA5) abort();
    y += n;
  }
  if (ErrorFrame([&] {
        AAEndCheck(filter);
        return 0;
      }) != 0)
    abort();
  if (out.count != H || out.lines != rmodel::AAReference(plane.data(), F, W, H, bg)) abort();
  return 0;
}
