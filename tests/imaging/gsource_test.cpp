// The image source core: fitting, resampling, turning and rectangle delivery,
// checked against ImageMagick's rotations and Pillow's reduction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "detect.h"
#include "support/fixtures.h"
#include "support/images.h"

using namespace testsupport;

namespace {

std::unique_ptr<CGSource> OpenTarga(const std::string &path) {
  return std::unique_ptr<CGSource>(CGSource::CreateGSourceObject(path, kFileTypeTarga));
}

// A top-down 24-bit Targa of the given RGB pixels.
std::string WriteTarga(const TempDir &dir, const std::string &name, int w, int h, const Bytes &rgb) {
  Bytes b(18, 0);
  b[2] = 2;
  b[12] = uint8_t(w), b[13] = uint8_t(w >> 8), b[14] = uint8_t(h), b[15] = uint8_t(h >> 8);
  b[16] = 24;
  b[17] = 0x20;
  for (size_t i = 0; i < rgb.size(); i += 3) b.insert(b.end(), {rgb[i + 2], rgb[i + 1], rgb[i]});
  std::string path = dir.File(name);
  WriteFile(path, b);
  return path;
}

TEST(GSource, RotationsMatchImageMagick) {
  TempDir dir;
  std::string png = MakePicture(dir, "pic.png", 23, 14);
  std::string tga = dir.File("pic.tga");
  PillowTarga(png, tga, "RGB", true, -1);
  auto src = OpenTarga(tga);
  // Our turns are counter-clockwise, ImageMagick's clockwise.
  const struct {
    int degrees;
    const char *magick;
  } turns[] = {{0, "0"}, {90, "-90"}, {180, "180"}, {270, "90"}};
  for (const auto &t : turns) {
    std::string turned = dir.File("turned.png");
    Convert({png, "-rotate", t.magick, turned});
    Image want = MagickDecode(turned);
    src->SetRotation(t.degrees);
    src->SetViewPort(CRect(0, 0, src->GetSize().cx, src->GetSize().cy));
    ASSERT_EQ(src->GetSize(), CSize(want.width, want.height)) << t.degrees;
    EXPECT_EQ(src->IsRotation(), t.degrees % 180 != 0);
    for (int band : {0, 1, 5}) EXPECT_EQ(Deliver(*src, band).rgb, want.rgb) << t.degrees << " band " << band;
  }
}

// A 2 x 1 image (P, Q) turned by 90 degrees is 1 wide and 2 high with Q on top.
TEST(GSource, QuarterTurnOfTwoPixels) {
  TempDir dir;
  auto src = OpenTarga(WriteTarga(dir, "pq.tga", 2, 1, {1, 2, 3, 4, 5, 6}));
  src->SetRotation(90);
  ASSERT_EQ(src->GetSize(), CSize(1, 2));
  src->SetViewPort(CRect(0, 0, 1, 2));
  EXPECT_EQ(Deliver(*src).rgb, (Bytes{4, 5, 6, 1, 2, 3}));
  src->SetRotation(270);
  EXPECT_EQ(Deliver(*src).rgb, (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(GSource, IntegerReductionMatchesPillowWithinOne) {
  TempDir dir;
  std::string png = MakePicture(dir, "pic.png", 60, 42);
  std::string tga = dir.File("pic.tga");
  PillowTarga(png, tga, "RGB", false, 1);
  const struct { int fx, fy, degrees; } cases[] = {{2, 2, 0}, {3, 3, 0}, {2, 3, 0}, {6, 7, 0}, {3, 2, 90}, {4, 6, 270}};
  for (const auto &k : cases) {
    Bytes out = Python(
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]).convert('RGB').reduce((int(sys.argv[2]), int(sys.argv[3])))\n"
        "im = im.rotate(int(sys.argv[4]), expand=True)\n"
        "sys.stdout.buffer.write(b'%d %d\\n' % im.size + im.tobytes())\n",
        {tga, std::to_string(k.fx), std::to_string(k.fy), std::to_string(k.degrees)});
    auto nl = std::find(out.begin(), out.end(), uint8_t('\n'));
    Bytes want(nl + 1, out.end());
    auto src = OpenTarga(tga);
    src->SetRotation(k.degrees);
    CSize reduced(60 / k.fx, 42 / k.fy);
    if (k.degrees % 180) std::swap(reduced.cx, reduced.cy);
    src->SetInterpolation(reduced);
    ASSERT_EQ(src->GetSize(), reduced);
    src->SetViewPort(CRect(0, 0, reduced.cx, reduced.cy));
    Image got = Deliver(*src, 3);
    ASSERT_EQ(got.rgb.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
      ASSERT_LE(std::abs(int(got.rgb[i]) - int(want[i])), 1) << k.fx << "x" << k.fy << " at " << i;
  }
}

namespace {

// The box filter written the straightforward way, every output value summed
// and divided on its own, horizontally and then vertically: what the
// delivery of a resampled image must give byte for byte.
Bytes ReferenceResample(const Bytes &rgb, int64_t sw, int64_t sh, int64_t dw, int64_t dh) {
  auto steps = [](int64_t s, int64_t d, int64_t &step, int64_t &window) {
    if (d > s)
      step = ((s - 1) * 65536) / (d - 1), window = 65536;
    else
      step = window = (s * 65536) / d;
  };
  // The value at position i of a line of n values read through at(k).
  auto filter = [](int64_t i, int64_t n, int64_t step, int64_t window, auto at) -> uint8_t {
    const int64_t x = i * step, j = std::min(x >> 16, n - 1), e = x + window, last = e >> 16;
    if (last == (x >> 16)) return at(j);
    const uint64_t w0 = uint64_t((65536 - (x & 0xFFFF)) >> 8);
    uint64_t sum = at(j) * w0, ws = w0;
    for (int64_t k = j + 1; k < last && k < n; ++k) sum += uint64_t(at(k)) * 256, ws += 256;
    const uint64_t wl = uint64_t((e >> 8) & 0xFF);
    if (wl && last < n) sum += at(last) * wl, ws += wl;
    if (ws == 0) return at(j);
    return uint8_t((sum + ws / 2) / ws);
  };
  int64_t stepH, winH, stepV, winV;
  steps(sw, dw, stepH, winH);
  steps(sh, dh, stepV, winV);
  Bytes across(size_t(dw * sh * 3));
  for (int64_t y = 0; y < sh; ++y)
    for (int64_t i = 0; i < dw; ++i)
      for (int64_t c = 0; c < 3; ++c)
        across[size_t((y * dw + i) * 3 + c)] =
            filter(i, sw, stepH, winH, [&](int64_t k) { return rgb[size_t((y * sw + k) * 3 + c)]; });
  Bytes out(size_t(dw * dh * 3));
  for (int64_t r = 0; r < dh; ++r)
    for (int64_t i = 0; i < dw; ++i)
      for (int64_t c = 0; c < 3; ++c)
        out[size_t((r * dw + i) * 3 + c)] =
            filter(r, sh, stepV, winV, [&](int64_t k) { return across[size_t((k * dw + i) * 3 + c)]; });
  return out;
}

}  // namespace

// Resampled deliveries, whole in bands and cut to odd rectangles, against the
// straightforward filter: enlarging, reducing (by small and by very large
// factors, where the weights sum past 4096), both at once, and sizes that do
// not change.
TEST(GSource, ResamplingMatchesTheStraightforwardFilter) {
  TempDir dir;
  const struct {
    int sw, sh;
    std::vector<CSize> to;
  } cases[] = {
      {37, 23, {{100, 61}, {20, 11}, {60, 9}, {37, 23}, {36, 24}, {1000, 5}}},
      {300, 3, {{1, 1}, {7, 2}, {299, 4}}},
      {5, 200, {{2, 1}, {13, 577}}},
  };
  uint32_t seed = 7;
  for (const auto &k : cases) {
    Bytes rgb(size_t(k.sw) * k.sh * 3);
    for (size_t i = 0; i < rgb.size(); ++i) {
      seed = seed * 1103515245 + 12345;
      // Ramps with noise, and the extremes, which sums must not overflow on.
      rgb[i] = (i / 3) % 17 == 0 ? 255 : uint8_t(i * 5 / 3 + (seed >> 27));
    }
    auto src = OpenTarga(WriteTarga(dir, "ref.tga", k.sw, k.sh, rgb));
    for (CSize to : k.to) {
      SCOPED_TRACE(testing::Message() << k.sw << "x" << k.sh << " to " << to.cx << "x" << to.cy);
      const Bytes want = ReferenceResample(rgb, k.sw, k.sh, to.cx, to.cy);
      src->SetInterpolation(to);
      src->SetViewPort(CRect(0, 0, to.cx, to.cy));
      for (int band : {0, 1, 7}) ASSERT_TRUE(Deliver(*src, band).rgb == want) << "band " << band;
      // A rectangle inside the image, away from its edges.
      const CRect cut(to.cx / 3, to.cy / 4, std::max<int>(to.cx / 3 + 1, to.cx * 3 / 4),
                      std::max<int>(to.cy / 4 + 1, to.cy - 1));
      Bytes part;
      for (int64_t y = cut.top; y < cut.bottom; ++y)
        part.insert(part.end(), want.begin() + (y * to.cx + cut.left) * 3, want.begin() + (y * to.cx + cut.right) * 3);
      ASSERT_TRUE(DeliverRect(*src, cut).rgb == part);
    }
  }
}

// Enlarging 3 pixels to 5 steps by half a pixel: the ends stay, the pixels
// between are the means of their neighbours.
TEST(GSource, EnlargingSpreadsTheEnds) {
  TempDir dir;
  auto src = OpenTarga(WriteTarga(dir, "three.tga", 3, 1, {0, 100, 200, 50, 101, 0, 250, 0, 10}));
  src->SetInterpolation(CSize(5, 1));
  src->SetViewPort(CRect(0, 0, 5, 1));
  Image got = Deliver(*src);
  EXPECT_EQ(got.rgb, (Bytes{0, 100, 200, 25, 101, 100, 50, 101, 0, 150, 51, 5, 250, 0, 10}));
  // Reducing 6 to 3 averages pairs.
  auto six = OpenTarga(
      WriteTarga(dir, "six.tga", 6, 1, {0, 0, 0, 10, 20, 30, 100, 100, 100, 101, 101, 101, 7, 7, 7, 9, 9, 9}));
  six->SetInterpolation(CSize(3, 1));
  six->SetViewPort(CRect(0, 0, 3, 1));
  EXPECT_EQ(Deliver(*six).rgb, (Bytes{5, 10, 15, 101, 101, 101, 8, 8, 8}));
}

TEST(GSource, BestFitAndFillFrame) {
  EXPECT_EQ(CGSource::GetBestFitRect(CSize(100, 50), CSize(400, 400)), CRect(0, 100, 400, 300));
  EXPECT_EQ(CGSource::GetFillFrameRect(CSize(100, 50), CSize(400, 400)), CRect(-200, 0, 600, 400));
  EXPECT_EQ(CGSource::GetBestFitRect(CSize(50, 100), CSize(400, 400)), CRect(100, 0, 300, 400));
  EXPECT_EQ(CGSource::GetFillFrameRect(CSize(50, 100), CSize(400, 400)), CRect(0, -200, 400, 600));
  // Zero sides divide nothing.
  EXPECT_TRUE(CGSource::GetBestFitRect(CSize(0, 50), CSize(400, 400)).IsEmpty());
  EXPECT_TRUE(CGSource::GetFillFrameRect(CSize(100, 50), CSize(400, 0)).IsEmpty());
  // Sides whose products pass 32 bits.
  EXPECT_EQ(CGSource::GetBestFitRect(CSize(60000, 40000), CSize(16384, 16384)), CRect(0, 2731, 16384, 13653));
  CRect thin = CGSource::GetFillFrameRect(CSize(1, 1000000), CSize(16384, 16384));
  EXPECT_EQ(thin.Width(), 16384);
  EXPECT_EQ(thin.Height(), CGSource::kMaxSide);
}

TEST(GSource, FilmRecorderOptionsPlaceTheImage) {
  TempDir dir;
  Bytes rgb(100 * 50 * 3, 77);
  auto src = OpenTarga(WriteTarga(dir, "w.tga", 100, 50, rgb));
  EXPECT_EQ(src->SetFilmRecorderOptions(false, 0, false, CSize(400, 400), MakeColorRef(10, 20, 30)), CSize(400, 400));
  EXPECT_EQ(src->GetViewPort(), CRect(0, 100, 400, 300));
  EXPECT_EQ(src->GetSize(), CSize(100, 50));
  src->SetFilmRecorderOptions(true, 90, true, CSize(400, 400), 0);
  EXPECT_EQ(src->GetSize(), CSize(400, 800));
  EXPECT_EQ(src->GetViewPort(), CRect(0, -200, 400, 600));
  // A frame with a zero side is the output size.
  CSize frame = src->SetFilmRecorderOptions(false, 0, false, CSize(0, 300), 0);
  EXPECT_EQ(frame, CSize(800, 400));
  EXPECT_EQ(frame, src->GetSize());
}

// Outside the viewport the background colour, in destination byte order.
TEST(GSource, BackgroundOutsideTheImage) {
  TempDir dir;
  Bytes rgb(4 * 2 * 3, 200);
  auto src = OpenTarga(WriteTarga(dir, "b.tga", 4, 2, rgb));
  src->SetFilmRecorderOptions(false, 0, false, CSize(8, 8), MakeColorRef(10, 20, 30));
  EXPECT_EQ(src->GetViewPort(), CRect(0, 2, 8, 6));
  Bytes frame(8 * 8 * 3);
  src->GetRectRGB(frame.data(), CRect(0, 0, 8, 8), 24);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint8_t *p = &frame[size_t(y * 8 + x) * 3];
      bool inside = y >= 2 && y < 6;
      EXPECT_EQ(p[0], inside ? 200 : 30) << x << "," << y;  // blue first
      EXPECT_EQ(p[1], inside ? 200 : 20);
      EXPECT_EQ(p[2], inside ? 200 : 10);
    }
  }
  // A rectangle wholly outside is all background; a default stride pads rows to 4 bytes.
  Bytes far(2 * 7 + 2, 0xEE);
  src->GetRectRGB(far.data(), CRect(100, 100, 102, 102), 0);
  EXPECT_EQ((Bytes(far.begin(), far.begin() + 6)), (Bytes{30, 20, 10, 30, 20, 10}));
  EXPECT_EQ(far[6], 0xEE);  // padding untouched
  EXPECT_EQ(far[8], 30);
  // Red, green, blue bytes when asked for.
  src->SetDstOrder(0, 1, 2);
  Bytes px(3);
  src->GetRectRGB(px.data(), CRect(0, 0, 1, 1), 3);
  EXPECT_EQ(px, (Bytes{10, 20, 30}));
  src->SetDstOrder(7, 1, 2);  // no permutation: ignored
  src->GetRectRGB(px.data(), CRect(0, 0, 1, 1), 3);
  EXPECT_EQ(px, (Bytes{10, 20, 30}));
}

// A picture of 17 x 13 pixels, each its own colour, placed in frames larger
// and smaller than itself, best fit and filling the frame, in every turn:
// the frame is Pillow's nearest-pixel resize of the turned picture into the
// viewport (both sample at pixel centres), with the background around it.
// Enlarged, every pixel of the picture covers its share of the viewport,
// the last row and column as much as the others.
TEST(GSource, EveryPixelOfASmallPictureGetsItsShareOfTheFrame) {
  TempDir dir;
  const int w = 17, h = 13;
  Bytes rgb;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      rgb.insert(rgb.end(), {uint8_t(10 + 14 * x), uint8_t(10 + 19 * y), uint8_t(7 * x + 11 * y)});
  const std::string tga = WriteTarga(dir, "cells.tga", w, h, rgb);
  auto src = OpenTarga(tga);
  for (int degrees : {0, 90, 180, 270}) {
    for (bool fill : {false, true}) {
      for (CSize frame : {CSize(171, 131), CSize(100, 70), CSize(37, 60), CSize(9, 7)}) {
        const std::string what = std::to_string(degrees) + (fill ? " fill " : " best fit ") + std::to_string(frame.cx) +
                                 "x" + std::to_string(frame.cy);
        src->SetFilmRecorderOptions(fill, degrees, false, frame, MakeColorRef(1, 2, 3));
        const CRect vp = src->GetViewPort();
        Image got = DeliverRect(*src, CRect(0, 0, frame.cx, frame.cy));
        // Pillow's turns are counter-clockwise as ours are.
        Bytes want = Python(
            "import sys\n"
            "from PIL import Image\n"
            "a = [int(v) for v in sys.argv[2:]]\n"
            "im = Image.open(sys.argv[1]).convert('RGB')\n"
            "ops = {90: Image.Transpose.ROTATE_90, 180: Image.Transpose.ROTATE_180, 270: Image.Transpose.ROTATE_270}\n"
            "if a[0]: im = im.transpose(ops[a[0]])\n"
            "im = im.resize((a[5] - a[3], a[6] - a[4]), Image.Resampling.NEAREST)\n"
            "out = Image.new('RGB', (a[1], a[2]), (1, 2, 3))\n"
            "out.paste(im, (a[3], a[4]))\n"
            "sys.stdout.buffer.write(out.tobytes())\n",
            {tga, std::to_string(degrees), std::to_string(frame.cx), std::to_string(frame.cy), std::to_string(vp.left),
             std::to_string(vp.top), std::to_string(vp.right), std::to_string(vp.bottom)});
        ASSERT_EQ(got.rgb.size(), want.size()) << what;
        EXPECT_TRUE(got.rgb == want) << what;
        if (fill || frame.cx < 17) continue;
        // Enlarged: along the middle row and column of the viewport, the runs
        // of equal pixels are the picture's columns and rows, each n / out
        // pixels long give or take one.
        const int across = degrees % 180 ? h : w, down = degrees % 180 ? w : h;
        auto runs = [&](bool row) {
          std::vector<int> lengths;
          const int64_t n = row ? vp.Width() : vp.Height();
          for (int64_t i = 0; i < n; ++i) {
            const int64_t x = row ? vp.left + i : vp.left + vp.Width() / 2;
            const int64_t y = row ? vp.top + vp.Height() / 2 : vp.top + i;
            const uint8_t *p = &got.rgb[size_t((y * frame.cx + x) * 3)];
            const uint8_t *before = i ? (row ? p - 3 : p - frame.cx * 3) : nullptr;
            if (before && std::equal(p, p + 3, before))
              ++lengths.back();
            else
              lengths.push_back(1);
          }
          return lengths;
        };
        for (bool row : {true, false}) {
          const std::vector<int> lengths = runs(row);
          ASSERT_EQ(int(lengths.size()), row ? across : down) << what;
          const int64_t n = row ? vp.Width() : vp.Height();
          for (int len : lengths) EXPECT_LE(std::abs(len * (row ? across : down) - n), row ? across : down) << what;
        }
      }
    }
  }
}

// Sources wider than 32768 pixels: the sampled positions of their columns
// pass 32 bits.  Each sampled column must still be the one under the centre
// of its frame pixel.
TEST(GSource, WideSourcesSampleTheRightColumns) {
  TempDir dir;
  const int w = 40000, h = 3;
  Bytes rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
      p[0] = uint8_t(x), p[1] = uint8_t(x >> 8), p[2] = uint8_t(y);
    }
  auto src = OpenTarga(WriteTarga(dir, "wide.tga", w, h, rgb));
  for (int degrees : {0, 180}) {
    src->SetRotation(degrees);
    src->SetViewPort(CRect(0, 0, 16384, 1));
    Image got = DeliverRect(*src, CRect(0, 0, 16384, 1));
    for (int64_t c = 0; c < 16384; ++c) {
      int x = got.rgb[size_t(c) * 3] | got.rgb[size_t(c) * 3 + 1] << 8;
      const int64_t centre = (2 * c + 1) * w / (2 * 16384);
      ASSERT_EQ(x, degrees ? w - 1 - centre : centre) << degrees << " at " << c;
    }
    // Enlarged to 50000 columns and back through the viewport.
    src->SetInterpolation(CSize(50000, 3));
    src->SetViewPort(CRect(0, 0, 50000, 3));
    Image row = DeliverRect(*src, CRect(49990, 0, 50000, 1));
    int last = row.rgb[9 * 3] | row.rgb[9 * 3 + 1] << 8;
    EXPECT_EQ(last, degrees ? 0 : w - 1);
    src->SetInterpolation(CSize(w, h));
  }
}

// Degenerate sizes never divide by zero and never touch memory outside.
TEST(GSource, DegenerateSizes) {
  TempDir dir;
  Bytes rgb(1 * 200 * 3, 9);
  auto src = OpenTarga(WriteTarga(dir, "thin.tga", 1, 200, rgb));
  src->SetFilmRecorderOptions(false, 90, true, CSize(100, 100), MakeColorRef(1, 2, 3));
  EXPECT_GE(src->GetSize().cx, 1);
  EXPECT_GE(src->GetSize().cy, 1);
  Image all = DeliverRect(*src, CRect(0, 0, 100, 100));
  EXPECT_EQ(all.rgb.size(), 100u * 100 * 3);
  src->SetInterpolation(CSize(0, 0));
  EXPECT_EQ(src->GetSize(), CSize(1, 1));
  src->SetViewPort(CRect(5, 5, 5, 9));  // empty
  Image bg = DeliverRect(*src, CRect(0, 0, 10, 10));
  EXPECT_EQ(bg.rgb[0], 1);
  src->SetViewPort(CRect(0, 0, 1, 1));  // one pixel: the step is 0
  Image one = DeliverRect(*src, CRect(0, 0, 1, 1));
  EXPECT_EQ(one.rgb, (Bytes{9, 9, 9}));
  // A stride too small for the rectangle delivers nothing.
  Bytes small(6, 0xEE);
  src->GetRectRGB(small.data(), CRect(0, 0, 2, 1), 3);
  EXPECT_EQ(small, Bytes(6, 0xEE));
}

// However a frame is cut into rectangles, the pixels are the same: turns,
// resampling up and down, best fit and fill, over readers that decode only
// the columns asked for (plain Targa), that decode rows out of order (packed
// Targa, PackBits PSD) and one that must restart its stream (the compressed
// raster).
TEST(GSource, AnyCutOfTheFrameGivesTheSamePixels) {
  TempDir dir;
  std::string png = MakePicture(dir, "pic.png", 45, 31);
  std::string tga = dir.File("p.tga"), raw = dir.File("raw.tga"), psd = dir.File("p.psd"), bkl = dir.File("p.bkl");
  PillowTarga(png, tga, "RGB", true, -1);
  PillowTarga(png, raw, "RGB", false, -1);
  Convert({png, "-depth", "8", "-compress", "RLE", psd});
  {
    std::string top = dir.File("top.tga");
    PillowTarga(png, top, "RGB", true, 1);
    Bytes t = ReadFileOrThrow(top);
    WriteFile(bkl, RasterJob(5, CompressedBlock(45, 31, Bytes(t.begin() + 18 + t[0], t.end()))));
  }
  const struct {
    std::string path;
    int type;
  } sources[] = {{tga, kFileTypeTarga}, {raw, kFileTypeTarga}, {psd, kFileTypePSD}, {bkl, kFileTypeBKLCompressed}};
  // The four files hold the same pixels, so each configuration must give the
  // same frame from each of them.
  std::vector<Bytes> frames;
  for (const auto &source : sources) {
    std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(source.path, source.type));
    size_t config = 0;
    for (int degrees : {0, 90, 180, 270}) {
      for (bool interpolate : {false, true}) {
        for (bool fill : {false, true}) {
          for (CSize frame : {CSize(100, 70), CSize(20, 16)}) {
            src->SetFilmRecorderOptions(fill, degrees, interpolate, frame, MakeColorRef(5, 6, 7));
            std::string what = std::to_string(degrees) + (interpolate ? " interpolated" : "") + (fill ? " fill" : "") +
                               " " + std::to_string(frame.cx) + " " + source.path;
            Image whole = DeliverRect(*src, CRect(0, 0, frame.cx, frame.cy));
            if (frames.size() <= config) frames.push_back(whole.rgb);
            EXPECT_EQ(whole.rgb, frames[config++]) << what;
            Bytes rows;
            for (int y = 0; y < frame.cy; y += 3) {
              Image part = DeliverRect(*src, CRect(0, y, frame.cx, std::min<int>(y + 3, frame.cy)));
              rows.insert(rows.end(), part.rgb.begin(), part.rgb.end());
            }
            EXPECT_EQ(rows, whole.rgb) << what;
            // A window inside, reaching out over the left edge.
            Image window = DeliverRect(*src, CRect(-4, 5, 11, 9));
            for (int y = 0; y < 4; ++y)
              for (int x = 4; x < 15; ++x)
                for (int c = 0; c < 3; ++c)
                  ASSERT_EQ(window.rgb[size_t(y * 15 + x) * 3 + c],
                            whole.rgb[size_t((y + 5) * frame.cx + x - 4) * 3 + c])
                      << what;
          }
        }
      }
    }
  }
}

// A turned delivery needs every sampled source row for every band, and a
// stream reader (JPEG, LZW TIFF) decodes its rows in order only: the rows
// are decoded once into a bounded cache.  A small bound costs one decode per
// bound's worth of pixels, no cache one decode per band; the pixels are the
// same every way, and the LZW file's the same as the uncompressed file's.
TEST(GSource, TurnedStreamSourcesDecodeOnce) {
  TempDir dir;
  const int w = 120, h = 80;
  std::string png = MakePicture(dir, "pic.png", w, h);
  std::string jpg = dir.File("p.jpg"), lzw = dir.File("lzw.tif"), raw = dir.File("raw.tif");
  Convert({png, "-quality", "90", jpg});
  Convert({png, "-compress", "LZW", lzw});
  Convert({png, "-compress", "None", raw});
  const CSize frame(480, 320);
  // The frame in bands of 8 rows, and the source rows that took.
  auto deliver = [&](CGSource &src, int degrees, bool interpolate, uint64_t *rows) {
    src.SetFilmRecorderOptions(false, degrees, interpolate, frame, MakeColorRef(1, 2, 3));
    const uint64_t before = src.SourceRowsRead();
    Bytes all;
    for (int y = 0; y < frame.cy; y += 8) {
      Image part = DeliverRect(src, CRect(0, y, frame.cx, std::min<int>(y + 8, frame.cy)));
      all.insert(all.end(), part.rgb.begin(), part.rgb.end());
    }
    *rows = src.SourceRowsRead() - before;
    return all;
  };
  // Unturned, a band may start on the row the last one ended on: the
  // reader gives it again without decoding anew, and the same pixels.
  {
    std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(jpg, kFileTypeJPEG));
    uint64_t rows = 0;
    const Bytes banded = deliver(*src, 0, false, &rows);
    EXPECT_EQ(banded, DeliverRect(*src, CRect(0, 0, frame.cx, frame.cy)).rgb);
  }
  for (int degrees : {90, 270}) {
    for (bool interpolate : {false, true}) {
      const std::string what = std::to_string(degrees) + (interpolate ? " interpolated" : "");
      uint64_t rows = 0;
      std::unique_ptr<CGSource> plain(CGSource::CreateGSourceObject(raw, kFileTypeTIFF));
      const Bytes want = deliver(*plain, degrees, interpolate, &rows);
      for (const auto &[path, type] : {std::pair{lzw, kFileTypeTIFF}, std::pair{jpg, kFileTypeJPEG}}) {
        std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, type));
        const Bytes once = deliver(*src, degrees, interpolate, &rows);
        EXPECT_LE(rows, uint64_t(h)) << what << " " << path;
        EXPECT_GE(rows, uint64_t(h) - 2) << what << " " << path;
        if (type == kFileTypeTIFF) {
          EXPECT_EQ(once, want) << what;
        }

        src->SetStreamCacheBytes(0);
        EXPECT_EQ(deliver(*src, degrees, interpolate, &rows), once) << what << " " << path;
        EXPECT_GE(rows, uint64_t(h) * 20) << what << " " << path;  // 40 bands

        // Room for a quarter of the (resampled) image: four decodes, or five.
        const CSize size = src->GetSize();
        src->SetStreamCacheBytes(size_t(size.cx) * size_t(size.cy) * 3 / 4);
        EXPECT_EQ(deliver(*src, degrees, interpolate, &rows), once) << what << " " << path;
        EXPECT_GE(rows, uint64_t(h) * 3) << what << " " << path;
        EXPECT_LE(rows, uint64_t(h) * 6) << what << " " << path;
      }
    }
  }
}

// The queue manager delivers a picture once per colour pass, setting the
// colour mask before each.  A stream reader (JPEG, LZW TIFF) keeps the rows
// it decoded in the first pass and the later passes read them back: one
// decode in all instead of one a pass, and the same bytes in every pass as
// the uncompressed file gives (for the JPEG: as a delivery without passes).
// Without a temp folder to keep them in, every pass decodes, as before.
TEST(GSource, LaterColourPassesReadTheKeptRowsAndGiveTheSameBytes) {
  TempDir dir;
  const int w = 150, h = 90;
  const std::string png = MakePicture(dir, "pic.png", w, h);
  const std::string jpg = dir.File("p.jpg"), raw = dir.File("raw.tif"), lzw = dir.File("lzw.tif"),
                    pred = dir.File("pred.tif");
  Convert({png, "-quality", "90", jpg});
  Convert({png, "-compress", "None", raw});
  ASSERT_EQ(RunProgram({"/usr/bin/tiffcp", "-c", "lzw", "-r", "8", raw, lzw}), 0);
  ASSERT_EQ(RunProgram({"/usr/bin/tiffcp", "-c", "lzw:2", "-r", "5", raw, pred}), 0);
  struct Case {
    std::string path, reference;  // the reference delivers the same pixels uncompressed
    int type;
    int degrees;
    bool interpolate;
    CSize frame;
  };
  const Case cases[] = {
      {lzw, raw, kFileTypeTIFF, 0, false, CSize(w, h)},       {lzw, raw, kFileTypeTIFF, 0, true, CSize(401, 233)},
      {pred, raw, kFileTypeTIFF, 90, false, CSize(300, 420)}, {pred, raw, kFileTypeTIFF, 270, true, CSize(97, 131)},
      {jpg, jpg, kFileTypeJPEG, 0, false, CSize(333, 200)},   {jpg, jpg, kFileTypeJPEG, 90, true, CSize(200, 333)},
  };
  // The frame in bands of 7 rows, as the engine session pulls them.
  auto deliver = [](CGSource &src, CSize frame) {
    Bytes all;
    for (int y = 0; y < frame.cy; y += 7) {
      Image part = DeliverRect(src, CRect(0, y, frame.cx, std::min<int>(y + 7, frame.cy)));
      all.insert(all.end(), part.rgb.begin(), part.rgb.end());
    }
    return all;
  };
  const char *oldTmp = std::getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  for (bool tempFolder : {true, false}) {
    if (tempFolder)
      setenv("TMPDIR", dir.Path().c_str(), 1);
    else
      setenv("TMPDIR", dir.File("no-such-folder").c_str(), 1);
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.path << " turned " << c.degrees << (c.interpolate ? " interpolated" : "")
                                      << (tempFolder ? "" : ", no temp folder"));
      std::unique_ptr<CGSource> ref(CGSource::CreateGSourceObject(c.reference, c.type));
      ref->SetFilmRecorderOptions(false, c.degrees, c.interpolate, c.frame, MakeColorRef(1, 2, 3));
      const Bytes want = deliver(*ref, c.frame);

      std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(c.path, c.type));
      src->SetFilmRecorderOptions(false, c.degrees, c.interpolate, c.frame, MakeColorRef(1, 2, 3));
      const uint64_t before = src->SourceRowsRead();
      for (int pass = 0; pass < 3; ++pass) {
        src->SetColorMask(pass == 0, pass == 1, pass == 2);
        EXPECT_EQ(deliver(*src, c.frame), want) << "pass " << pass;
      }
      const uint64_t decoded = src->SourceRowsRead() - before;
      EXPECT_GE(decoded, uint64_t(h) - 2);
      EXPECT_EQ(src->KeepsRows(), tempFolder);
      // A frame may sample all but the last row or two.
      if (tempFolder)
        EXPECT_LE(decoded, uint64_t(h));
      else
        EXPECT_GE(decoded, 3 * (uint64_t(h) - 2));
    }
  }
  if (oldTmp)
    setenv("TMPDIR", savedTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST(GSource, FactoryAndErrors) {
  TempDir dir;
  std::string tga = WriteTarga(dir, "a.tga", 2, 2, Bytes(12, 1));
  for (int code : {3, 4, 5, 6, 7, 13, 15, 16, -1, 99, 1000})
    EXPECT_EQ(CGSource::CreateGSourceObject(tga, code), nullptr) << code;
  try {
    CGSource::CreateGSourceObject(dir.File("none.tga"), kFileTypeTarga);
    FAIL() << "no exception";
  } catch (const platform::FileException &e) {
    EXPECT_EQ(e.m_cause, platform::FileException::accessDenied);
  }
  std::string empty = dir.File("empty.psd");
  WriteFile(empty, {});
  try {
    CGSource::CreateGSourceObject(empty, kFileTypePSD);
    FAIL() << "no exception";
  } catch (const CGSourceException &e) {
    EXPECT_EQ(e.m_nCode, 1);
    EXPECT_EQ(e.GetErrorMessage(), "File format error 1 in file " + empty + ".\nModule CPSDSource.");
    char buf[12];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_TRUE(e.GetErrorMessage(buf, 10));
    EXPECT_STREQ(buf, "File form");
    EXPECT_EQ(buf[10], 'x');
    EXPECT_FALSE(e.GetErrorMessage(buf, 0));
  }
  auto src = OpenTarga(tga);
  EXPECT_EQ(src->FileSize(), 18u + 12);
  BITMAPINFO info;
  std::memset(&info, 0xAB, sizeof info);
  CGSource::FillBITMAPINFO(&info, CSize(640, 480), 0);
  EXPECT_EQ(info.bmiHeader.biSize, 40u);
  EXPECT_EQ(info.bmiHeader.biWidth, 640);
  EXPECT_EQ(info.bmiHeader.biHeight, -480);
  EXPECT_EQ(info.bmiHeader.biPlanes, 1);
  EXPECT_EQ(info.bmiHeader.biBitCount, 24);
  EXPECT_EQ(info.bmiHeader.biCompression, 0u);
}

}  // namespace
