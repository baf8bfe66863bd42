// The anti-aliasing filter: its output against ImageMagick's correlation of
// the supersampled plane with the same kernel, decimated; exactly H lines
// for any band split; the border cases; the end check; 16K pages at every
// factor drawn and filtered.
#include "render/antialias.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "core/host_interface.h"
#include "core/job/job_driver.h"
#include "device_fixture.h"
#include "graphics/page_geometry.h"
#include "graphics/prim_list.h"
#include "render/band_render.h"
#include "render/plane_ops.h"
#include "render_models.h"
#include "render_test_util.h"

using devtest::InFrame;

namespace {

using Bytes = std::vector<uint8_t>;

struct Collected {
  Bytes lines;  // output lines, top first, W bytes each
  int count = 0;
  int width = 0;
};

int Collect(void *ctx, uint8_t *first, int stride, int width, int count) {
  auto *c = static_cast<Collected *>(ctx);
  c->width = width;
  for (int j = 0; j < count; ++j)
    c->lines.insert(c->lines.end(), first + int64_t(j) * stride, first + int64_t(j) * stride + width);
  c->count += count;
  return 1;
}

// Filters a supersampled plane (top line first) given in bands of the
// listed heights, the way the exposure driver hands them on: the band's
// top line first with a negative stride.  The rows beside the band must
// stay as they were: the filter writes only inside the band.
Collected Filter(const Bytes &plane, int F, int W, int H, int bg, const std::vector<int> &bands, int *code = nullptr) {
  const int wi = (W - 1) * F, hi = (H - 1) * F;
  AAPageSetupFor(F, W, H);
  Bytes memory(size_t(4 * W * F + 256));
  char *start = reinterpret_cast<char *>(memory.data());
  int size = int(memory.size());
  void *filter = AABuffersAlloc(&start, &size);
  EXPECT_NE(filter, nullptr);
  Collected out;
  AAStart(filter, Collect, &out, bg);
  const int rowBytes = wi + 8;
  int y = 0;
  size_t b = 0;
  while (y < hi) {
    const int n = std::min(bands[b++ % bands.size()], hi - y);
    // Rows: [guard][band row 0 = bottom line] ... [band row n-1 = top line][guard].
    Bytes buf(size_t(rowBytes) * (n + 2), 0xA5);
    uint8_t *base = buf.data() + rowBytes;
    for (int j = 0; j < n; ++j) std::copy_n(plane.data() + size_t(y + j) * wi, wi, base + size_t(n - 1 - j) * rowBytes);
    AALineFilter(filter, base + size_t(n - 1) * rowBytes, -rowBytes, wi, n);
    for (size_t i = 0; i < size_t(rowBytes); ++i) {
      EXPECT_EQ(buf[i], 0xA5) << "below the band of " << n << " rows at input line " << y;
      EXPECT_EQ(buf[buf.size() - 1 - i], 0xA5) << "above the band of " << n << " rows at input line " << y;
    }
    y += n;
  }
  const int c = InFrame([&] {
    AAEndCheck(filter);
    return 0;
  });
  if (code) *code = c;
  return out;
}

std::string Kernel(int F) {
  std::vector<int> taps;
  for (int j = 0; j < F; ++j) taps.push_back(2 * j + 1);
  for (int j = F - 1; j >= 0; --j) taps.push_back(2 * j + 1);
  const double sum = F == 2 ? 8 : F == 3 ? 18 : 32;
  std::ostringstream k;
  k.precision(17);
  k << 2 * F << "x" << 2 * F << "+" << F << "+" << F << ":";
  for (int r = 0; r < 2 * F; ++r)
    for (int c = 0; c < 2 * F; ++c) k << (r || c ? "," : "") << taps[size_t(r)] * taps[size_t(c)] / (sum * sum);
  return k.str();
}

}  // namespace

// The filter against ImageMagick: the plane bordered by the background,
// correlated with the outer product of the taps, sampled every F pixels.
TEST(AntiAlias, WithinOneUnitOfImageMagicksConvolution) {
  rtest::TempDir dir;
  std::mt19937 rng(3);
  for (int F : {2, 3, 4}) {
    for (int bg : {0, 255}) {
      SCOPED_TRACE(testing::Message() << "F " << F << " bg " << bg);
      const int W = 37, H = 23, wi = (W - 1) * F, hi = (H - 1) * F;
      Bytes plane(size_t(wi) * hi);
      for (int y = 0; y < hi; ++y)
        for (int x = 0; x < wi; ++x)
          plane[size_t(y) * wi + x] = uint8_t((x / 7 + y / 5) % 3 == 0 ? 255 : (x * x + 3 * y) % 7 == 0 ? rng() : 0);
      const std::string in = dir.File("in.pgm"), out = dir.File("out.pgm");
      rtest::WritePGM(in, wi, hi, plane.data(), wi);
      const std::string border = std::to_string(2 * F) + "x" + std::to_string(2 * F);
      ASSERT_EQ(rtest::RunProgram({"/usr/bin/convert", in, "-bordercolor", bg ? "white" : "black", "-border", border,
                                   "-morphology", "Correlate", Kernel(F), "-depth", "8", out}),
                0);
      int ow, oh;
      const Bytes im = rtest::ReadPGM(out, &ow, &oh);
      ASSERT_EQ(ow, wi + 4 * F);
      const Collected got = Filter(plane, F, W, H, bg, {int(5 + rng() % 9), 1, int(rng() % 30 + 1)});
      ASSERT_EQ(got.count, H);
      ASSERT_EQ(got.width, W);
      int worst = 0;
      for (int k = 0; k < H; ++k)
        for (int i = 0; i < W; ++i) {
          const int want = im[size_t(2 * F + F * k) * ow + 2 * F + F * i];
          worst = std::max(worst, std::abs(want - got.lines[size_t(k) * W + i]));
        }
      EXPECT_LE(worst, 1);
    }
  }
}

// Exactly H lines for any band split, and the end check passes only then.
// Bands of one row, and a page whose last band is one row, finish the last
// line but one in that row; the page's last line still comes out, and the
// lines are those of the page drawn in one band.
TEST(AntiAlias, EveryBandSplitDeliversExactlyHLines) {
  std::mt19937 rng(9);
  for (int F : {2, 3, 4}) {
    for (int H : {2, 3, 17}) {
      const int W = 9, hi = (H - 1) * F;
      Bytes plane(size_t((W - 1) * F) * hi, 100);
      for (int trial = 0; trial < 5; ++trial) {
        int code = -1;
        const Collected c = Filter(plane, F, W, H, 100, {int(1 + rng() % 7), int(1 + rng() % 3)}, &code);
        EXPECT_EQ(c.count, H) << F << " " << H;
        EXPECT_EQ(code, 0);
        for (uint8_t v : c.lines) ASSERT_EQ(v, 100);
      }
      Bytes ramp(plane.size());
      for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i * 7 / 5);
      const Collected whole = Filter(ramp, F, W, H, 30, {hi});
      for (const std::vector<int> &bands : {std::vector<int>{1}, std::vector<int>{hi - 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "factor " << F << ", H " << H << ", first band " << bands[0]);
        int code = -1;
        const Collected c = Filter(ramp, F, W, H, 30, bands, &code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(c.count, H);
        EXPECT_EQ(c.lines, whole.lines);
      }
    }
  }
  // A page that ends before its last lines fails the end check.
  AAPageSetupFor(2, 5, 6);
  Bytes memory(4096);
  char *start = reinterpret_cast<char *>(memory.data());
  int size = int(memory.size());
  void *f = AABuffersAlloc(&start, &size);
  Collected out;
  AAStart(f, Collect, &out, 0);
  Bytes band(size_t(16) * 5, 0);
  AALineFilter(f, band.data(), 16, 8, 4);
  EXPECT_EQ(InFrame([&] {
              AAEndCheck(f);
              return 0;
            }),
            kErrInternalBase + 129);
  // Factor 1 passes bands on unchanged and always ends clean.
  AAPageSetupFor(1, 8, 6);
  start = reinterpret_cast<char *>(memory.data());
  size = int(memory.size());
  f = AABuffersAlloc(&start, &size);
  Collected pass;
  AAStart(f, Collect, &pass, 0);
  for (int i = 0; i < 16 * 5; ++i) band[size_t(i)] = uint8_t(i);
  AALineFilter(f, band.data(), 16, 8, 5);
  EXPECT_EQ(pass.count, 5);
  EXPECT_EQ(pass.lines[8], 16);
  EXPECT_EQ(InFrame([&] {
              AAEndCheck(f);
              return 0;
            }),
            0);
}

// The filter's lines against its definition summed tap by tap
// (render_models.h), exactly: every factor, widths about the kernels'
// eight-pixel steps, one-row and taller bands, any pixels and background.
TEST(AntiAlias, LinesEqualTheDefinitionSummedTapByTap) {
  std::mt19937 rng(33);
  for (int F : {2, 3, 4})
    for (int W : {1, 2, 8, 9, 10, 17, 18, 41})
      for (int H : {2, 5})
        for (const std::vector<int> &bands : {std::vector<int>{1}, std::vector<int>{3, 5}}) {
          SCOPED_TRACE(testing::Message() << "factor " << F << ", W " << W << ", H " << H << ", band " << bands[0]);
          Bytes plane(size_t((W - 1) * F) * (H - 1) * F);
          for (auto &v : plane) v = uint8_t(rng() % 3 ? rng() : (rng() % 2) * 255);
          const int bg = int(rng() % 256);
          const Collected c = Filter(plane, F, W, H, bg, bands);
          EXPECT_EQ(c.lines, rmodel::AAReference(plane.data(), F, W, H, bg));
        }
}

// The accumulate kernel of each factor against the sums written out tap by
// tap: every line of a group, widths around the kernels' eight-pixel steps,
// any pixel values and any accumulator contents (which wrap at 16 bits).
TEST(AntiAlias, AccumulateMatchesTheTapByTapSums) {
  std::mt19937 rng(21);
  for (int F : {2, 3, 4}) {
    const AAKernelTable *k = AAKernelsFor(F);
    const int shift = F == 2 ? 0 : F == 3 ? 1 : 2, half = F * F;
    for (int n : {0, 1, 2, 7, 8, 9, 15, 16, 17, 40, 333}) {
      for (int line = 0; line < F; ++line) {
        SCOPED_TRACE(testing::Message() << "factor " << F << ", n " << n << ", line " << line);
        const int bg = int(rng() % 256);
        Bytes in(size_t(n) * F);
        for (auto &v : in) v = uint8_t(rng() % 4 ? rng() : (rng() % 2) * 255);
        std::vector<uint16_t> A(size_t(n) + 1), B(size_t(n) + 1);
        for (auto &v : A) v = uint16_t(rng());
        for (auto &v : B) v = uint16_t(rng());
        std::vector<uint16_t> wantA = A, wantB = B;
        // Input pixel x, the background outside the line.
        auto px = [&](int64_t x) { return x < 0 || x >= int64_t(n) * F ? bg : int(in[size_t(x)]); };
        for (int i = 0; i <= n; ++i) {
          uint32_t s = 0;
          if (n == 0) {
            s = uint32_t(2 * half * bg);
          } else {
            for (int j = 0; j < F; ++j) s += uint32_t((2 * j + 1) * px(int64_t(F) * (i - 1) + j));
            for (int j = 0; j < F; ++j) s += uint32_t((2 * (F - j) - 1) * px(int64_t(F) * i + j));
          }
          s >>= shift;
          const uint32_t up = 2 * (F - line) - 1, down = 2 * line + 1;
          wantA[size_t(i)] = uint16_t(wantA[size_t(i)] + up * s);
          wantB[size_t(i)] = uint16_t(line == 0 ? s : wantB[size_t(i)] + down * s);
        }
        k->accumulate(n, bg, in.data(), A.data(), B.data(), line);
        ASSERT_EQ(A, wantA);
        ASSERT_EQ(B, wantB);
      }
    }
  }
}

// The border cases: a uniform plane on its own background stays uniform;
// one white pixel spreads by the taps; a black plane on a white background
// gets half the vertical weight from above on its first line.
TEST(AntiAlias, BorderCases) {
  for (int F : {2, 3, 4})
    for (int v : {0, 77, 255}) {
      const int W = 11, H = 9;
      Bytes plane(size_t((W - 1) * F) * (H - 1) * F, uint8_t(v));
      const Collected c = Filter(plane, F, W, H, v, {4});
      for (uint8_t p : c.lines) ASSERT_EQ(p, v) << F << " " << v;
    }
  const int W = 8, H = 8, F = 2, wi = (W - 1) * F;
  Bytes plane(size_t(wi) * (H - 1) * F, 0);
  plane[size_t(6) * wi + 6] = 255;  // input (6, 6): output pixels 3 and 4 of lines 3 and 4
  const Collected c = Filter(plane, F, W, H, 0, {3});
  auto at = [&](int i, int k) { return int(c.lines[size_t(k) * W + i]); };
  EXPECT_EQ(at(3, 3), 9 * 255 / 64);
  EXPECT_EQ(at(4, 3), 3 * 255 / 64);
  EXPECT_EQ(at(3, 4), 3 * 255 / 64);
  EXPECT_EQ(at(4, 4), 255 / 64);
  EXPECT_EQ(at(2, 3), 0);
  Bytes black(size_t(wi) * (H - 1) * F, 0);
  const Collected b = Filter(black, F, W, H, 255, {5});
  for (int i = 1; i < W - 1; ++i) EXPECT_EQ(b.lines[size_t(i)], 127) << i;
}

// 16K pages at factors 2, 3 and 4: the list drawn at the supersampled size
// (columns up to 65531) and filtered in bands gives H lines of the device
// width, with the shape where it lies on the device page.
TEST(AntiAlias, SixteenKPagesAtEveryFactor) {
  DeviceDescT d = {};
  d.BPL = 16384;
  d.NLines = 6;
  d.PixelUnits = 1;
  d.LWd = 10000;
  d.LHt = 6667;
  for (int F : {2, 3, 4}) {
    SCOPED_TRACE(F);
    int W, H;
    PageGeometryFrom(&d, F, &W, &H);
    const int wi = PageGeometry.xmax + 1, hi = PageGeometry.ymax + 1;
    ASSERT_EQ(wi, (W - 1) * F);
    // A rectangle over device columns 12000 .. 16382 and lines 1 .. 4.
    Bytes list = {33, 0, 0, 0, 33, 200, 200, 200, 4, 255, 0, 0, 0, 0, 0, 0};
    PrimWr16(list.data() + 8, 2, 4);
    PrimWr16(list.data() + 8, 4, 4 * F);
    PrimWr16(list.data() + 8, 6, 1 * F);
    for (auto [x, y] : {std::pair{12000 * F, F}, std::pair{wi, F}, std::pair{wi, 4 * F}, std::pair{12000 * F, 4 * F}}) {
      const size_t at = list.size();
      list.resize(at + 4);
      PrimWr16(list.data() + at, 0, y);
      PrimWr16(list.data() + at, 2, x);
    }
    rtest::Heap heap;
    Bytes plane(size_t(wi) * hi, 0);
    const int bandRows = 5;
    for (int first = 0; first < hi; first += bandRows) {
      const int rows = std::min(bandRows, hi - first);
      rtest::Band band(wi, rows, first, 0);
      ASSERT_EQ(InFrame([&] {
                  return BandRenderList(list.data(), list.data() + list.size(), first - 2, first + rows + 1,
                                        &PlaneOpsRed);
                }),
                1);
      for (int r = 0; r < rows; ++r) std::copy_n(&band.At(0, r), wi, &plane[size_t(hi - 1 - (first + r)) * wi]);
    }
    const Collected c = Filter(plane, F, W, H, 0, {7, 2});
    ASSERT_EQ(c.count, H);
    ASSERT_EQ(c.width, 16384);
    // Device line k from the top is page line H - 1 - k.
    auto at = [&](int x, int line) { return int(c.lines[size_t(H - 1 - line) * W + x]); };
    EXPECT_EQ(at(14000, 3), 200);
    EXPECT_EQ(at(16382, 3), 200);
    EXPECT_EQ(at(11000, 3), 0);
    EXPECT_EQ(at(14000, 0), 0);
    EXPECT_GT(at(12000, 3), 0);
    EXPECT_LT(at(12000, 3), 200);
  }
}
