// Raster drawing: every transfer mode and operation byte, plain and masked,
// against a bitwise oracle built from the operation byte and the published
// arithmetic of the QuickDraw modes; the 16.16 scaling counts; a picture
// made by ImageMagick drawn where its record says; raster characters; and
// records from hostile files.
#include "render/raster_blit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "core/arena.h"
#include "core/file_table.h"
#include "core/input_stream.h"
#include "core/job/job_driver.h"
#include "device_fixture.h"
#include "graphics/fixed_math.h"
#include "graphics/prim_list.h"
#include "graphics/raster_lines.h"
#include "render/clip_regions.h"
#include "render_test_util.h"

using devtest::InFrame;

namespace {

using Bytes = std::vector<uint8_t>;
using MR = PrimMacRasterT;
using RC = PrimRasterCharT;

// The result of a ternary raster operation byte with no pattern: bit i of
// the result is bit (2*s + d) of the byte's low nibble.
uint8_t Ternary(uint8_t rop, uint8_t s, uint8_t d) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) {
    const int sb = s >> i & 1, db = d >> i & 1;
    r = uint8_t(r | ((rop >> (2 * sb + db)) & 1) << i);
  }
  return r;
}

// The oracle of a Mac raster mode: d the band pixel, s the source index, v
// its value, v0 the value of index 0, w the op colour, key whether s is the
// key colour.
uint8_t Oracle(int mode, uint8_t d, uint8_t s, uint8_t v, uint8_t v0, int w, bool key) {
  const int P = w >> 8;
  if (mode >= 0x8000) {
    static const int kListed[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xDD, 0xEE};
    const int op = mode - 0x8000;
    if (op < 256 && std::find(std::begin(kListed), std::end(kListed), op) != std::end(kListed))
      return Ternary(uint8_t(op), v, d);
    return v;
  }
  switch (mode) {
    case 1:
    case 3: return s ? v : d;
    case 2: return Ternary(0x99, v, d);  // notSrcXor: the source's complement xor the band
    case 5:
    case 7: return s ? d : v0;
    case 6: return Ternary(0x66, v, d);                                // srcXor
    case 32: return uint8_t((d * (65535 - w) + v * w + 32768) >> 16);  // blend by the weight
    case 33: return uint8_t(std::min(d + v, P));                       // addPin
    case 34: return uint8_t((d + v) & 255);                            // addOver
    case 35: return uint8_t(std::max(d - v, P));                       // subPin
    case 36: return key ? d : v;                                       // transparent
    case 37: return std::max(d, v);                                    // adMax
    case 38: return uint8_t((d - v) & 255);                            // subOver
    case 39: return std::min(d, v);                                    // adMin
    default: return v;
  }
}

// Source pixel that covers destination pixel j: the largest s with
// floor(s * step / 65536) <= j.
int64_t SourceOf(int64_t j, int64_t step) { return ((j + 1) * 65536 + step - 1) / step - 1; }

std::vector<int> AllModes() {
  std::vector<int> modes;
  for (int m = 0; m <= 41; ++m) modes.push_back(m);
  for (int op : {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF})
    modes.push_back(0x8000 + op);
  modes.push_back(0x7FFF);
  return modes;
}

}  // namespace

TEST(RasterBlit, FixedRatioCeil) {
  EXPECT_EQ(FixedRatioCeil(250, 100), 163840);
  EXPECT_EQ(FixedRatioCeil(100, 250), 26215);  // 26214.4 rounded up
  EXPECT_EQ(FixedRatioCeil(5, 0), 0);
  // Widths of a 16K page at factor 4: beyond 16 and 31 bits in the product.
  EXPECT_EQ(FixedRatioCeil(65532, 1), int64_t(65532) * 65536);
  EXPECT_EQ(FixedRatioCeil(65532, 3), (int64_t(65532) * 65536 + 2) / 3);
}

// Every mode with a plane table and an all-zero one, plain and masked,
// upscaled and downscaled, against the oracle.
TEST(RasterBlit, EveryModePlainAndMaskedMatchesTheOracle) {
  std::mt19937 rng(7);
  for (auto [sw, dw] : {std::pair{23, 61}, std::pair{61, 23}, std::pair{40, 40}}) {
    for (int mode : AllModes()) {
      for (bool zeroPlane : {false, true}) {
        for (bool masked : {false, true}) {
          SCOPED_TRACE(testing::Message() << "mode 0x" << std::hex << mode << std::dec << " sw " << sw << " dw " << dw
                                          << " zero " << zeroPlane << " masked " << masked);
          Bytes src(static_cast<size_t>(sw)), dst(static_cast<size_t>(dw)), mask(static_cast<size_t>(dw));
          uint8_t values[256], keyed[256];
          for (auto &b : src) b = uint8_t(rng() % 6 == 0 ? 0 : rng());
          for (auto &b : dst) b = uint8_t(rng());
          for (auto &b : mask) b = uint8_t(rng() % 3 ? 0xFF : 0);
          for (int i = 0; i < 256; ++i) values[i] = zeroPlane ? 0 : uint8_t(rng());
          for (int i = 0; i < 256; ++i) keyed[i] = uint8_t(i % 5 == 0);
          const uint16_t w = uint16_t(rng());
          BlitRowT row = {};
          row.src = src.data();
          row.dst = dst.data();
          row.mask = masked ? mask.data() : nullptr;
          row.step = FixedRatioCeil(dw, sw);
          row.acc = -65536;
          row.count = dw;
          row.values = values;
          row.keyed = keyed;
          row.w = w;
          const Bytes before = dst;
          const BlitMember m = MacRasterMember(mode, zeroPlane);
          if (mode == 0x80AA) {
            EXPECT_EQ(m, BlitNothing);
          }
          BlitFn fn = BlitGet(m, false, masked);
          ASSERT_NE(fn, nullptr);
          fn(row);
          for (int j = 0; j < dw; ++j) {
            const uint8_t s = src[size_t(SourceOf(j, row.step))];
            uint8_t want = Oracle(mode, before[j], s, values[s], values[0], w, keyed[s]);
            if (masked && !mask[j]) want = before[j];
            ASSERT_EQ(dst[j], want) << "column " << j;
          }
        }
      }
    }
  }
}

// Rows at one source pixel a pixel, whatever the accumulator starts at (a
// start that skips sources, one that repeats the first): the same pixels
// as the accumulator stepped pixel by pixel, for a table that changes
// nothing (a plain copy) and one that does, plain and masked.
TEST(RasterBlit, OneToOneRowsMatchTheSteppedAccumulator) {
  std::mt19937 rng(19);
  for (int n : {40, 300, 5000}) {
    for (int64_t acc :
         {int64_t(-65536), int64_t(-65535), int64_t(-1), int64_t(-3 * 65536 + 7), int64_t(0), int64_t(2 * 65536 + 5)}) {
      for (bool identity : {true, false}) {
        for (bool masked : {false, true}) {
          for (BlitMember member : {BlitCopy, BlitMax}) {
            SCOPED_TRACE(testing::Message() << n << " acc " << acc << " identity " << identity << " masked " << masked
                                            << " member " << int(member));
            Bytes src(size_t(n) + 8), dst(static_cast<size_t>(n)), mask(static_cast<size_t>(n));
            uint8_t values[256];
            for (auto &b : src) b = uint8_t(rng());
            for (auto &b : dst) b = uint8_t(rng());
            for (auto &b : mask) b = uint8_t(rng() % 3 ? 0xFF : 0);
            for (int i = 0; i < 256; ++i) values[i] = identity ? uint8_t(i) : uint8_t(rng());
            Bytes want = dst;
            int64_t a = acc;
            for (size_t si = 0, j = 0; j < want.size(); ++si) {
              for (a += 65536; a >= 0 && j < want.size(); a -= 65536, ++j) {
                const uint8_t v = values[src[si]];
                if (!masked || mask[j]) want[j] = member == BlitCopy ? v : std::max(want[j], v);
              }
            }
            BlitRowT row = {};
            row.src = src.data();
            row.dst = dst.data();
            row.mask = masked ? mask.data() : nullptr;
            row.step = 65536;
            row.acc = acc;
            row.count = n;
            row.values = values;
            BlitGet(member, false, masked)(row);
            ASSERT_EQ(dst, want);
          }
        }
      }
    }
  }
}

// 100 pixels drawn 250 wide: each source pixel covers 2 or 3; 250 drawn 100
// wide: some cover none; the row holds exactly the destination count.
TEST(RasterBlit, ScalingGivesExactCounts) {
  for (auto [sw, dw] : {std::pair{100, 250}, std::pair{250, 100}, std::pair{1, 65532}, std::pair{3, 7}}) {
    SCOPED_TRACE(testing::Message() << sw << " -> " << dw);
    std::vector<uint16_t> hits(static_cast<size_t>(sw), 0);
    Bytes src(static_cast<size_t>(sw)), dst(static_cast<size_t>(dw) + 8, 0xEE);
    uint8_t values[256];
    for (int i = 0; i < 256; ++i) values[i] = uint8_t(i);
    BlitRowT row = {};
    row.src = src.data();
    row.dst = dst.data();
    row.step = FixedRatioCeil(dw, sw);
    row.acc = -65536;
    row.count = dw;
    row.values = values;
    // Mark each source pixel by its own value, in pieces of 250.
    for (int base = 0; base < sw; base += 250) {
      for (int i = 0; i < sw; ++i) src[size_t(i)] = uint8_t(i - base >= 0 && i - base < 250 ? i - base : 255);
      std::fill(dst.begin(), dst.end(), 0xEE);
      BlitGet(BlitCopy, false, false)(row);
      for (int j = dw; j < dw + 8; ++j) ASSERT_EQ(dst[size_t(j)], 0xEE) << "written past the row";
      for (int j = 0; j < dw; ++j)
        if (dst[size_t(j)] != 255) ++hits[size_t(base + dst[size_t(j)])];
    }
    int total = 0, empty = 0;
    for (int n : hits) {
      total += n;
      empty += n == 0;
    }
    EXPECT_EQ(total, dw);
    if (sw == 100) {
      for (int n : hits) EXPECT_TRUE(n == 2 || n == 3) << n;
    }
    if (sw == 250) {
      EXPECT_GT(empty, 0);
    }
  }
}

// A destination clipped on the left starts where the unclipped row has it.
TEST(RasterBlit, ClippedStartMatchesTheWholeRow) {
  for (auto [sw, dw] : {std::pair{37, 100}, std::pair{100, 37}, std::pair{7, 7}}) {
    const int64_t step = FixedRatioCeil(dw, sw);
    for (int skip = 0; skip < dw; ++skip) {
      int64_t first, acc;
      BlitClipStart(step, skip, &first, &acc);
      EXPECT_EQ(first, SourceOf(skip, step)) << sw << "->" << dw << " skip " << skip;
      // First's step reaches pixel skip; the sources before it do not.
      EXPECT_GE(acc + step, 0);
      EXPECT_LT(acc, 0);
    }
  }
}

namespace {

// Records drawn into a band from a job raster file of unpacked 8-bit rows.
class RasterDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InFrame([] {
                RIPSpaceInit(-8192);
                StreamInit();
                return 0;
              }),
              0);
    for (auto &f : JobRasterFiles) f = {kRasterFileNone, 0, 0};
    JobState.serverOut = JobState.primsInFile = 0;
    NativeDevice = 0;
    RegionsReset();
  }
  void TearDown() override {
    FileCloseAll();
    RIPSpaceFree();
    CleanupList(kCleanupClear, nullptr);
    NativeDevice = 0;
    RegionsReset();
  }
  void UseFile(const Bytes &data) {
    devtest::WriteFileBytes(dir_.Path() / "raster.bin", data.data(), data.size());
    FileId id = 0;
    ASSERT_EQ(InFrame([&] {
                id = FileOpen((dir_.Path() / "raster.bin").c_str(), 0, 0);
                return 0;
              }),
              0);
    for (auto &f : JobRasterFiles) f = {id, 0, 0};
    JobRasterDataLength = uint32_t(data.size());
    char *window = static_cast<char *>(RIPSpaceGet(1 << 20));
    int len = 1 << 20;
    RLInit(&window, &len, 4096);
  }
  // A record of an unpacked 8-bit w x h picture drawn at the destination
  // rectangle.
  static Bytes Record(int w, int h, int xMin, int xMax, int yTop, int yBott, int mode = 0, bool flip = false) {
    Bytes r(MR::Size, 0);
    r[MR::Kind] = 51;
    r[MR::BitsPerPixel] = 8;
    PrimWr16(r.data(), MR::YTop, yTop);
    PrimWr16(r.data(), MR::YBott, yBott);
    PrimWr16(r.data(), MR::XMin, xMin);
    PrimWr16(r.data(), MR::XMax, xMax);
    PrimWr16(r.data(), MR::RXMin, 0);
    PrimWr16(r.data(), MR::RXMax, w - 1);
    PrimWr16(r.data(), MR::RYMin, flip ? h - 1 : 0);
    PrimWr16(r.data(), MR::RYMax, flip ? 0 : h - 1);
    PrimWr16(r.data(), MR::RowBytes, w);
    PrimWr16(r.data(), MR::Mode, mode);
    PrimWr16(r.data(), MR::PackType, 1);
    PrimWr16(r.data(), MR::CmpSize, 8);
    PrimWr16(r.data(), MR::CmpCount, 1);
    return r;
  }
  static Bytes Lut(const std::array<std::vector<uint8_t>, 3> &planes, int flags = 0) {
    const int n = int(planes[0].size());
    Bytes t(size_t(6 + 3 * n));
    t[0] = 52;
    t[1] = uint8_t(flags);
    PrimWr16(t.data(), PrimMacLUTT::NColors, n);
    PrimWr16(t.data(), PrimMacLUTT::Length, int(t.size()));
    for (int k = 0; k < 3; ++k) std::copy(planes[k].begin(), planes[k].end(), t.begin() + 6 + k * n);
    return t;
  }
  int Draw(Bytes &rec, const Bytes *lut, int plane) {
    return InFrame([&] { return MacRasterDraw(rec.data(), lut ? lut->data() : nullptr, plane); });
  }
  rtest::TempDir dir_;
};

std::array<std::vector<uint8_t>, 3> IdentityPlanes() {
  std::array<std::vector<uint8_t>, 3> p;
  for (auto &v : p) {
    v.resize(256);
    for (int i = 0; i < 256; ++i) v[size_t(i)] = uint8_t(i);
  }
  return p;
}

}  // namespace

// A picture made by ImageMagick lands where its record says: one to one, a
// record with its rows bottom first, and twice the size (each pixel twice
// in both directions, as ImageMagick's pixel-replicating sample gives it).
TEST_F(RasterDraw, ImageMagickPictureLandsWhereTheRecordSays) {
  const std::string pgm = dir_.File("rose.pgm");
  ASSERT_EQ(rtest::RunProgram({"/usr/bin/convert", "rose:", "-colorspace", "gray", "-depth", "8", pgm}), 0);
  int w = 0, h = 0;
  const Bytes pic = rtest::ReadPGM(pgm, &w, &h);
  ASSERT_FALSE(pic.empty());
  const std::string flipped = dir_.File("flip.pgm"), twice = dir_.File("twice.pgm");
  ASSERT_EQ(rtest::RunProgram({"/usr/bin/convert", pgm, "-flip", flipped}), 0);
  ASSERT_EQ(rtest::RunProgram({"/usr/bin/convert", pgm, "-sample", "200%", twice}), 0);
  int fw, fh, tw, th;
  const Bytes flip = rtest::ReadPGM(flipped, &fw, &fh), big = rtest::ReadPGM(twice, &tw, &th);
  ASSERT_EQ(tw, 2 * w);
  UseFile(pic);
  const Bytes lut = Lut(IdentityPlanes());

  struct Case {
    const char *name;
    int x, y, dw, dh;
    bool flip;
    const Bytes *want;
    int ww;
  };
  for (const Case &c :
       {Case{"as is", 30, 200, w, h, false, &pic, w}, Case{"bottom first", 5, 150, w, h, true, &flip, w},
        Case{"twice", 2, 260, 2 * w, 2 * h, false, &big, tw}}) {
    SCOPED_TRACE(c.name);
    rtest::Band band(300, 300, 0, 0x11);
    Bytes rec = Record(w, h, c.x, c.x + c.dw - 1, c.y, c.y - c.dh + 1, 0, c.flip);
    ASSERT_EQ(Draw(rec, &lut, 1), 1);
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 300; ++x) {
        const int r = c.y - y, col = x - c.x;  // picture row from the top
        const bool in = r >= 0 && r < c.dh && col >= 0 && col < c.dw;
        const uint8_t want = in ? (*c.want)[size_t(r) * c.ww + col] : 0x11;
        ASSERT_EQ(band.At(x, y), want) << x << "," << y;
      }
  }
}

// The same record drawn in bands of any height gives the same page.
TEST_F(RasterDraw, BandsOfAnyHeightGiveTheSamePage) {
  const int w = 53, h = 31;
  Bytes pic(size_t(w * h));
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = uint8_t(i * 7 + i / 13);
  UseFile(pic);
  const Bytes lut = Lut(IdentityPlanes());
  auto page = [&](int bandHeight, bool flip) {
    const int W = 200, H = 120;
    Bytes out(size_t(BandRowBytesFor(W)) * H, 0);
    for (int first = 0; first < H; first += bandHeight) {
      const int rows = std::min(bandHeight, H - first);
      rtest::Band band(W, rows, first, 0);
      Bytes rec = Record(w, h, 10, 180, 100, 3, 0, flip);
      EXPECT_EQ(Draw(rec, &lut, 0), 1);
      std::copy(band.buf.begin(), band.buf.end(), out.begin() + ptrdiff_t(first) * band.rowBytes);
    }
    return out;
  };
  for (bool flip : {false, true}) {
    const Bytes whole = page(120, flip);
    for (int bh : {1, 7, 33}) EXPECT_EQ(page(bh, flip), whole) << "band " << bh << " flip " << flip;
  }
}

// Mode 0x80AA draws nothing; 0x8033 over an all-zero plane writes 255; a key
// colour keeps its pixels in all three planes; blend with weight 0 keeps the
// band and with 65535 writes the value.
TEST_F(RasterDraw, ModeEdgeCases) {
  const int w = 8, h = 2;
  Bytes pic = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};
  UseFile(pic);
  auto planes = IdentityPlanes();
  for (auto &v : planes) v.resize(8);
  planes[0] = {10, 20, 30, 40, 50, 60, 70, 80};
  planes[1] = {11, 21, 31, 41, 51, 61, 71, 81};
  planes[2] = {0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes lut = Lut(planes, 4);  // blue marked all zero

  auto draw = [&](int mode, int plane, uint16_t op[3], uint8_t fill) {
    rtest::Band band(16, 4, 0, fill);
    Bytes rec = Record(w, h, 0, w - 1, 1, 0, mode);
    for (int k = 0; k < 3; ++k) PrimWr16(rec.data(), MR::OpColorR + 2 * k, op[k]);
    EXPECT_EQ(Draw(rec, &lut, plane), 1);
    return band;
  };
  uint16_t none[3] = {0, 0, 0};
  for (int plane = 0; plane < 3; ++plane) {
    rtest::Band b = draw(0x80AA, plane, none, 0x5A);
    EXPECT_TRUE(std::all_of(b.buf.begin(), b.buf.end(), [](uint8_t v) { return v == 0x5A; }));
  }
  rtest::Band ones = draw(0x8033, 2, none, 0x5A);
  for (int x = 0; x < w; ++x) EXPECT_EQ(ones.At(x, 0), 255);
  EXPECT_EQ(ones.At(w, 0), 0x5A);
  // Key: index 3 (40, 41, 0) is the op colours' high bytes.
  uint16_t key[3] = {40 << 8, 41 << 8, 0};
  for (int plane = 0; plane < 3; ++plane) {
    rtest::Band b = draw(36, plane, key, 0x99);
    EXPECT_EQ(b.At(3, 1), 0x99) << plane;  // top row, index 3
    EXPECT_EQ(b.At(4, 0), 0x99) << plane;  // bottom row, index 3
    EXPECT_EQ(b.At(2, 1), planes[size_t(plane)][2]) << plane;
  }
  uint16_t zero[3] = {0, 0, 0}, full[3] = {65535, 65535, 65535};
  rtest::Band keep = draw(32, 0, zero, 0x77);
  EXPECT_EQ(keep.At(5, 1), 0x77);
  rtest::Band all = draw(32, 0, full, 0x77);
  EXPECT_EQ(all.At(5, 1), (60 * 65535 + 32768) >> 16);
}

// Colour tables shorter than 256 entries give 0 beyond their colours, and
// hostile records stay inside the page and their buffers.
TEST_F(RasterDraw, HostileRecordsStayInsideThePageAndTheirBuffers) {
  const int w = 16, h = 4;
  Bytes pic(size_t(w * h), 200);
  UseFile(pic);
  std::array<std::vector<uint8_t>, 3> planes = {Bytes{1, 2}, Bytes{3, 4}, Bytes{5, 6}};
  const Bytes small = Lut(planes);
  {
    rtest::Band band(32, 8, 0, 9);
    Bytes rec = Record(w, h, 0, w - 1, 3, 0);
    EXPECT_EQ(Draw(rec, &small, 0), 1);
    EXPECT_EQ(band.At(0, 0), 0);  // index 200 beyond the two colours
  }
  // Destination columns far beyond the page, a source wider than its rows,
  // and columns that start left of the page through the hook's clamp.
  std::mt19937 rng(11);
  for (int i = 0; i < 300; ++i) {
    rtest::Band band(40, 6, int(rng() % 4), 0);
    Bytes rec = Record(w, h, 0, 0, 0, 0);
    for (int off : {MR::XMin, MR::XMax, MR::RXMin, MR::RXMax, MR::YTop, MR::YBott, MR::RYMin, MR::RYMax})
      PrimWr16(rec.data(), off, int(rng() % 4 == 0 ? rng() : rng() % 64));
    PrimWr16(rec.data(), MR::Mode, int(rng() % 2 ? rng() % 42 : 0x8000 + rng() % 256));
    const Bytes lut = Lut(IdentityPlanes(), int(rng() % 8));
    const int code = Draw(rec, &lut, int(rng() % 3));
    EXPECT_TRUE(code == 1 || code == 12) << code;  // rows beyond the file are a read error
    // The spare bytes of every row past the page width are untouched.
    for (int y = 0; y < 6; ++y)
      for (int x = 40; x < band.rowBytes; ++x) ASSERT_EQ(band.At(x, y), 0);
  }
}

namespace {

Bytes CharRecord(int charWidth, int rowBytes, int nRows, int xMin, int xMax, int yTop, int yBott, int mode,
                 std::array<uint8_t, 3> colour, const Bytes &bits) {
  Bytes r(size_t(RC::Size) + size_t(rowBytes) * nRows, 0);
  r[0] = 53;
  PrimWr16(r.data(), RC::YTop, yTop);
  PrimWr16(r.data(), RC::YBott, yBott);
  PrimWr16(r.data(), RC::XMin, xMin);
  PrimWr16(r.data(), RC::XMax, xMax);
  PrimWr16(r.data(), RC::RowBytes, rowBytes);
  PrimWr16(r.data(), RC::NRows, nRows);
  PrimWr16(r.data(), RC::CharWidth, charWidth);
  PrimWr16(r.data(), RC::Mode, mode);
  PrimWr32(r.data(), RC::Length, uint32_t(r.size()));
  for (int k = 0; k < 3; ++k) r[size_t(RC::ColorR + k)] = colour[size_t(k)];
  std::copy(bits.begin(), bits.end(), r.begin() + RC::Size);
  return r;
}

}  // namespace

// Raster characters: set bits take the mode with the colour, clear bits
// keep the band, every character mode against the oracle.
TEST_F(RasterDraw, RasterCharactersByMode) {
  // A 12 x 3 glyph, rows of two bytes.
  const Bytes bits = {0xF0, 0x30, 0x81, 0xC0, 0x0F, 0xF0};
  for (int mode : {0, 2, 32, 33, 34, 35, 36, 37, 38, 39}) {
    SCOPED_TRACE(mode);
    rtest::Band band(40, 6, 0, 0);
    for (size_t i = 0; i < band.buf.size(); ++i) band.buf[i] = uint8_t(i * 29);
    const Bytes before = band.buf;
    Bytes rec = CharRecord(12, 2, 3, 5, 16, 4, 2, mode, {90, 140, 250}, bits);
    PrimWr16(rec.data(), RC::OpColorG, 0x80FF);
    ASSERT_EQ(InFrame([&] { return RasterCharDraw(rec.data(), 1); }), 1);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 40; ++x) {
        const uint8_t d = before[size_t(y) * band.rowBytes + x];
        uint8_t want = d;
        if (y >= 2 && y <= 4 && x >= 5 && x <= 16) {
          const int row = 4 - y, col = x - 5;
          if (bits[size_t(row * 2 + col / 8)] >> (7 - col % 8) & 1)
            want = mode == 2 ? uint8_t(~d) : mode == 36 ? 140 : Oracle(mode, d, 1, 140, 0, 0x80FF, false);
        }
        ASSERT_EQ(band.At(x, y), want) << x << "," << y;
      }
  }
  // A glyph wider than its rows' bits reads only its record (the sanitizer
  // watches); the bits beyond are clear.
  rtest::Band band(64, 2, 0, 3);
  Bytes rec = CharRecord(50, 1, 1, 0, 49, 0, 0, 0, {7, 7, 7}, {0xFF});
  rec.shrink_to_fit();
  ASSERT_EQ(InFrame([&] { return RasterCharDraw(rec.data(), 0); }), 1);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(band.At(x, 0), 7);
  for (int x = 8; x < 64; ++x) EXPECT_EQ(band.At(x, 0), 3);
  // On a native device a glyph whose colour makes the mode a no-op is passed over.
  NativeDevice = 1;
  rtest::Band kept(64, 2, 0, 3);
  Bytes noop = CharRecord(8, 1, 1, 0, 7, 0, 0, 39, {255, 255, 255}, {0xFF});
  ASSERT_EQ(InFrame([&] { return RasterCharDraw(noop.data(), 0); }), 1);
  EXPECT_EQ(kept.At(0, 0), 3);
}
