// Span writers against a scalar model of the transfer-mode table, against
// ImageMagick's compose and evaluate operators where they define the same
// operation, and on the pattern addressing and line rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>

#include "core/job/job_driver.h"
#include "core/job_params.h"
#include "render/thick_lines.h"
#include "render_models.h"
#include "render_test_util.h"

namespace {

// The pattern of a colour as the test models it, independently of the
// writers: 8x8 rows from the eight bytes in the order 2, 3, 0, 1, 6, 7, 4, 5;
// variable patterns byte by byte.
struct Source {
  int kind;         // 0 8x8, 1 variable, 2 solid
  uint8_t c, b, P;  // colour, background, op colour
  uint8_t pat8[8];
  std::vector<uint8_t> var;
  int varRowBytes = 0, varRows = 0;
  int scale = 1;

  // Source value and pattern bit of page pixel (x, pageRow).
  void At(int x, int pageRow, uint8_t *s, int *bit) const {
    if (kind == 2) {
      *s = c;
      *bit = 1;
    } else if (kind == 0) {
      static const int order[8] = {2, 3, 0, 1, 6, 7, 4, 5};
      int row = (pageRow % (8 * scale)) / scale;
      int col = (x % (8 * scale)) / scale;
      *bit = (pat8[order[row]] >> (7 - col)) & 1;
      *s = *bit ? c : b;
    } else {
      int row = (pageRow % (varRows * scale)) / scale;
      int col = (x % (varRowBytes * scale)) / scale;
      *s = var[(size_t)row * varRowBytes + col];
      *bit = 1;
    }
  }
};

// The transfer-mode table as a scalar model: the new pixel, or nothing when
// the mode paints nothing for this fill kind, or "no pair" (keeps the
// previous writers).
enum class Effect { kPaint, kNothing, kNoPair };

Effect Model(int mode, int kind, uint8_t d, uint8_t s, int bit, const Source &src, uint8_t *out) {
  const int P = src.P;
  const int w = src.P * 257;
  if (kind == 1) {
    static const int map[][2] = {{9, 1}, {10, 2}, {11, 1}, {12, 0}, {13, 5}, {14, 2}, {15, 5}, {64, 0}};
    for (auto &m : map)
      if (mode == m[0]) mode = m[1];
  }
  static const int listed[] = {0, 1, 2, 3, 5, 32, 33, 34, 35, 36, 37, 38, 39, 40, 50, 51, 52, 53, 54, 55, 56};
  bool known = false;
  for (int m : listed) known |= m == mode;
  if (!known) mode = 0;
  int r = d;
  switch (mode) {
    case 0: r = s; break;
    case 1:
      if (kind == 2) return Effect::kNoPair;
      r = kind == 0 ? (bit ? src.c : d) : (s == 255 ? d : s);
      break;
    case 2:
      if (kind == 2)
        r = ((255 - d) * 256 * src.c + (65535 - 256 * src.c) * d + 32768) >> 16;
      else if (kind == 0)
        r = bit ? (uint8_t)~d : d;
      else
        r = (uint8_t) ~(d ^ s);
      break;
    case 3:
      if (kind != 0) return Effect::kNoPair;
      r = bit ? src.b : d;
      break;
    case 5:
      if (kind != 1) return Effect::kNoPair;
      r = s == 0 ? d : s;
      break;
    case 32: r = (d * (65535 - w) + s * w + 32768) >> 16; break;
    case 33: r = d + s < P ? d + s : P; break;
    case 34: r = (d + s) & 255; break;
    case 35: r = d - s > P ? d - s : P; break;
    case 36:
      if (kind != 1) return Effect::kNothing;
      r = s == P ? d : s;
      break;
    case 37: r = d > s ? d : s; break;
    case 38: r = (d - s) & 255; break;
    case 39: r = d < s ? d : s; break;
    case 40: return Effect::kNothing;
    case 50: r = d | s; break;
    case 51: r = (uint8_t)~d | s; break;
    case 52: r = d & s; break;
    case 53: r = (uint8_t)~d & s; break;
    case 54: r = d ^ s; break;
    case 55: r = (uint8_t)~d ^ s; break;
    case 56: r = (uint8_t)~d; break;
  }
  *out = (uint8_t)r;
  return Effect::kPaint;
}

void Select(const Source &src, int mode) {
  JobParams.PatF = src.scale;
  uint8_t pat[8];
  memcpy(pat, src.pat8, 8);
  SpanWritersSelect(src.c, (uint8_t)mode, (uint16_t)(src.P * 257), (uint8_t)src.kind, src.b, (uint16_t)src.varRowBytes,
                    (uint16_t)src.varRows,
                    src.kind == 1   ? src.var.data()
                    : src.kind == 0 ? src.pat8
                                    : nullptr,
                    0);
}

Source RandomSource(std::mt19937 &rng, int kind) {
  Source s;
  s.kind = kind;
  s.c = (uint8_t)rng();
  s.b = (uint8_t)rng();
  s.P = (uint8_t)rng();
  for (auto &p : s.pat8) p = (uint8_t)rng();
  s.varRowBytes = 1 + rng() % 5;
  s.varRows = 1 + rng() % 4;
  s.var.resize((size_t)s.varRowBytes * s.varRows);
  for (auto &v : s.var) {
    int pick = rng() % 5;  // bring in the special values 0, 255 and P often
    v = pick == 0 ? 0 : pick == 1 ? 255 : pick == 2 ? s.P : (uint8_t)rng();
  }
  s.scale = 1 + rng() % 4;
  return s;
}

}  // namespace

TEST(SpanWriters, EveryModeAndFillKindMatchesTheScalarModel) {
  std::mt19937 rng(2024);
  const int width = 77, rows = 6, firstLine = 13;
  for (int mode = 0; mode < 128; ++mode) {
    for (int kind = 0; kind < 3; ++kind) {
      for (int masked = 0; masked < 2; ++masked) {
        for (int trial = 0; trial < 3; ++trial) {
          rtest::Band band(width, rows, firstLine);
          for (auto &v : band.buf) v = (uint8_t)rng();
          std::vector<uint8_t> mask(width);
          for (auto &m : mask) m = rng() % 3 ? 0xFF : 0;
          BandState.regionSpan = mask.data();
          BandState.regionSpanSize = width;
          Source src = RandomSource(rng, kind);
          SpanState.span = SpanState.masked = SpanNone;
          Select(src, mode);
          const int row = rng() % rows;
          ASSERT_EQ(SpanState.rowSetter(row), 1);
          const std::vector<uint8_t> before = band.buf;
          // Spans reach past both ends of the band: the writer clips.
          int x0 = (int)(rng() % (width + 20)) - 10, x1 = (int)(rng() % (width + 20)) - 10;
          (masked ? SpanState.masked : SpanState.span)(x0, x1);
          for (int x = 0; x < band.rowBytes; ++x) {
            uint8_t d = before[(size_t)row * band.rowBytes + x], want = d;
            if (x >= x0 && x <= x1 && x < width && (!masked || mask[x])) {
              uint8_t s;
              int bit;
              src.At(x, firstLine + row, &s, &bit);
              uint8_t r;
              Effect e = Model(mode, kind, d, s, bit, src, &r);
              if (e == Effect::kNoPair) Model(0, kind, d, s, bit, src, &r);
              if (e != Effect::kNothing) want = r;
            }
            ASSERT_EQ(band.At(x, row), want) << "mode " << mode << " kind " << kind << " masked " << masked << " x "
                                             << x << " span " << x0 << ".." << x1 << " scale " << src.scale;
          }
          // No other row changes.
          for (int r = 0; r < rows; ++r) {
            if (r == row) continue;
            ASSERT_EQ(0,
                      memcmp(&band.buf[(size_t)r * band.rowBytes], &before[(size_t)r * band.rowBytes], band.rowBytes));
          }
        }
      }
    }
  }
  BandState.regionSpan = nullptr;
  BandState.regionSpanSize = 0;
}

TEST(SpanWriters, CombinationsWithoutPairPaintAsCopy) {
  rtest::Band band(16, 1);
  Source solid;
  solid.kind = 2;
  solid.c = 9;
  solid.P = 0;
  Select(solid, 37);  // max
  Source other = solid;
  other.c = 200;
  Select(other, 1);  // mode 1 has no solid writers: copy, whatever came before
  SpanState.rowSetter(0);
  band.At(3, 0) = 250;
  SpanState.span(3, 3);
  EXPECT_EQ(band.At(3, 0), 200);
  SpanFn plain, masked, plain1, masked1;
  EXPECT_FALSE(SpanWriterPairGet(1, kFillSolid, &plain, &masked));
  EXPECT_FALSE(SpanWriterPairGet(3, kFillVariable, &plain, &masked));
  EXPECT_FALSE(SpanWriterPairGet(5, kFill8x8, &plain, &masked));
  // Mode 11 is mode 1 for a variable pattern and copy for a solid colour.
  ASSERT_TRUE(SpanWriterPairGet(11, kFillVariable, &plain, &masked));
  ASSERT_TRUE(SpanWriterPairGet(1, kFillVariable, &plain1, &masked1));
  EXPECT_EQ(plain, plain1);
  ASSERT_TRUE(SpanWriterPairGet(11, kFillSolid, &plain, &masked));
  ASSERT_TRUE(SpanWriterPairGet(0, kFillSolid, &plain1, &masked1));
  EXPECT_EQ(plain, plain1);
}

TEST(SpanWriters, PatternAddressing) {
  struct Case {
    int scale, x0, x1, firstLine, row;
    uint8_t bytes[8];
    const char *want;  // C colour, b background per pixel from x = 0
  } cases[] = {
      // 0xAA rows: even x colour, odd x background, wherever the span starts.
      {1, 3, 11, 0, 0, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, "...bCbCbCbCb"},
      {1, 0, 7, 5, 2, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, "CbCbCbCb"},
      // Scale 2: x = 0, 1 colour, 2, 3 background.
      {2, 0, 9, 0, 0, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, "CCbbCCbbCC"},
      // Scale 4, span from x = 5: three pixels of column 1, then 4 per column.
      {4, 5, 16, 0, 0, {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}, ".....CCCbbbbCCCCC"},
  };
  for (auto &c : cases) {
    rtest::Band band(40, 4, c.firstLine, '.');
    JobParams.PatF = c.scale;
    SpanState.span = SpanNone;
    SpanWritersSelect('C', 0, 0, kFill8x8, 'b', 0, 0, c.bytes, 0);
    ASSERT_EQ(SpanState.rowSetter(c.row), 1);
    SpanState.span(c.x0, c.x1);
    std::string got(reinterpret_cast<char *>(&band.At(0, c.row)), strlen(c.want));
    EXPECT_EQ(got, c.want) << "scale " << c.scale;
  }
  // Pattern bytes 1..8: page rows 0..7 show rows 3, 4, 1, 2, 7, 8, 5, 6; with
  // scale 2 each pattern row covers two band rows.
  for (int scale : {1, 2}) {
    rtest::Band band(16, 16, 0);
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    JobParams.PatF = scale;
    SpanWritersSelect(255, 0, 0, kFill8x8, 0, 0, 0, bytes, 0);
    const int wantRows[8] = {3, 4, 1, 2, 7, 8, 5, 6};
    for (int r = 0; r < 8 * scale; ++r) {
      SpanState.rowSetter(r);
      SpanState.span(0, 8 * scale - 1);
      uint8_t bits = 0;
      for (int x = 0; x < 8; ++x) bits |= (band.At(x * scale, r) ? 1 : 0) << (7 - x);
      EXPECT_EQ(bits, wantRows[r / scale]) << "row " << r << " scale " << scale;
    }
  }
}

TEST(SpanWriters, PatternScaleZeroAndLongPeriods) {
  // A scale of 0 (no PatF in the job) paints as scale 1 instead of dividing
  // by zero.
  rtest::Band band(32, 2);
  JobParams.PatF = 0;
  const uint8_t bytes[8] = {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0};
  SpanWritersSelect(7, 0, 0, kFill8x8, 1, 0, 0, bytes, 0);
  SpanState.rowSetter(0);
  SpanState.span(0, 15);
  EXPECT_EQ(band.At(0, 0), 7);
  EXPECT_EQ(band.At(4, 0), 1);
  EXPECT_EQ(band.At(8, 0), 7);
  // A variable pattern whose period is longer than the writer caches
  // (rowBytes x scale beyond 4096) paints the same as the model.
  std::mt19937 rng(8);
  Source src;
  src.kind = 1;
  src.P = 0;
  src.varRowBytes = 700;
  src.varRows = 3;
  src.scale = 9;
  src.var.resize(2100);
  for (auto &v : src.var) v = (uint8_t)rng();
  rtest::Band wide(9000, 3, 4);
  Select(src, 0);
  for (int r = 0; r < 3; ++r) {
    SpanState.rowSetter(r);
    SpanState.span(-5, 8999);
    for (int x = 0; x < 9000; x += 7) {
      uint8_t s;
      int bit;
      src.At(x, 4 + r, &s, &bit);
      ASSERT_EQ(wide.At(x, r), s) << x;
    }
  }
}

TEST(SpanWriters, SpanLimitsAndRowsOutsideTheBand) {
  rtest::Band band(10, 3);
  JobParams.PatF = 1;
  SpanWritersSelect(9, 0, 0, kFillSolid, 0, 0, 0, nullptr, 0);
  ASSERT_EQ(SpanState.rowSetter(1), 1);
  SpanState.span(5, 4);  // x1 < x0 paints nothing
  SpanState.span(6, 6);  // one pixel
  for (int x = 0; x < band.rowBytes; ++x) EXPECT_EQ(band.At(x, 1), x == 6 ? 9 : 0) << x;
  SpanState.span(-100000, 100000);  // clipped to the page width, not the row's padding
  for (int x = 0; x < band.rowBytes; ++x) EXPECT_EQ(band.At(x, 1), x < 10 ? 9 : 0) << x;
  // Rows outside the band are refused and spans after them paint nothing.
  EXPECT_EQ(SpanState.rowSetter(3), 0);
  EXPECT_EQ(SpanState.rowSetter(-1), 0);
  SpanState.span(0, 9);
  for (int x = 0; x < band.rowBytes; ++x) EXPECT_EQ(band.At(x, 0), 0);
  // The span filler of the region code: x1 exclusive, clipped.
  std::vector<uint8_t> line(16, 0);
  BandFillSpan(line.data(), 2, 5, 0xFFFFFFFF);
  BandFillSpan(line.data(), 7, 7, 0xFFFFFFFF);
  BandFillSpan(line.data(), -3, 1, 0xFFFFFFFF);
  BandFillSpan(line.data(), 9, 400, 0x11111111);
  const uint8_t want[16] = {255, 0, 255, 255, 255, 0, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(line.data(), want, 16));
}

TEST(SpanWriters, ThinLineRoutineFollowsColourAndPrinterMode) {
  SpanWritersSelect(69, 0, 0, kFillSolid, 0, 0, 0, nullptr, 0);
  EXPECT_EQ(SpanState.thinLineWidth, 4);
  SpanWritersSelect(70, 0, 0, kFillSolid, 0, 0, 0, nullptr, 0);
  EXPECT_EQ(SpanState.thinLineWidth, 2);
  SpanWritersSelect(0, 0, 0, kFillSolid, 0, 0, 0, nullptr, 1);
  EXPECT_EQ(SpanState.thinLineWidth, 2);
}

namespace {
std::vector<std::pair<int, int>> LinePixels(int x0, int y0, int x1, int y1, int lastRow, int width = 64) {
  rtest::Band band(width, lastRow + 1);
  SpanSetColor(1, 0);
  BandDrawLine(x0, y0, x1, y1, lastRow);
  std::vector<std::pair<int, int>> px;
  for (int r = 0; r <= lastRow; ++r)
    for (int x = 0; x < band.rowBytes; ++x)
      if (band.At(x, r)) px.push_back({x, r});
  return px;
}
}  // namespace

TEST(SpanWriters, BandDrawLineTieRuleAndClipping) {
  using P = std::vector<std::pair<int, int>>;
  EXPECT_EQ(LinePixels(0, 0, 2, 1, 10), (P{{0, 0}, {1, 1}, {2, 1}}));
  EXPECT_EQ(LinePixels(2, 1, 0, 0, 10), (P{{0, 0}, {1, 1}, {2, 1}}));
  EXPECT_EQ(LinePixels(0, 0, 4, 1, 10), (P{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}));
  EXPECT_EQ(LinePixels(4, 1, 0, 0, 10), (P{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}));
  EXPECT_EQ(LinePixels(5, 5, 5, 5, 10), (P{{5, 5}}));
  // A line from y = -5 to y = 20 with last row 10 draws exactly rows 0..10
  // of the same line: compare with the line drawn in a band tall enough.
  for (auto [xa, xb] : {std::pair{3, 40}, std::pair{40, 3}, std::pair{7, 9}, std::pair{0, 60}}) {
    P clipped = LinePixels(xa, -5, xb, 20, 10);
    P full = LinePixels(xa, 0, xb, 25, 30);  // same line shifted up by 5 rows
    P want;
    for (auto [x, r] : full)
      if (r - 5 >= 0 && r - 5 <= 10) want.push_back({x, r - 5});
    std::sort(want.begin(), want.end(),
              [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
    EXPECT_EQ(clipped, want) << xa << "->" << xb;
  }
  // Columns outside the band are skipped, not written beside the row.
  P wide = LinePixels(-30, 0, 90, 8, 10, 64);
  for (auto [x, r] : wide) {
    EXPECT_GE(x, 0);
    EXPECT_LT(x, 64);
  }
  EXPECT_FALSE(wide.empty());
  EXPECT_TRUE(LinePixels(0, -9, 50, -1, 10).empty());
  EXPECT_TRUE(LinePixels(0, 11, 50, 30, 10).empty());
  // Far-away ends do not overflow.
  EXPECT_FALSE(LinePixels(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 10).empty());
}

using rmodel::ReferenceLine;

TEST(SpanWriters, BandDrawLineAgreesWithTheSteppedRule) {
  const int width = 97, lastRow = 40;
  struct Case {
    int x0, y0, x1, y1;
  };
  std::vector<Case> cases = {
      {0, 0, 96, 40},
      {96, 0, 0, 40},
      {-50, -30, 150, 70},
      {150, -30, -50, 70},
      {-1000, 20, 1000, 21},
      {48, -1000, 49, 1000},
      {-7, 3, 3, -7},
      {100, 41, -3, -2},
      {0, 41, 96, 41},
      {0, -1, 96, -1},
      {-1, 0, -1, 40},
      {97, 0, 97, 40},
      {-300000, -5, 300000, 45},
      {-5, -300000, 90, 300000},
      {5, 5, 5, 5},
      {30, 39, 31, 41},
  };
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int> near(-150, 250), far(-20000, 20000);
  for (int i = 0; i < 3000; ++i) {
    auto &d = i % 4 == 3 ? far : near;
    cases.push_back({d(rng), d(rng), d(rng), d(rng)});
  }
  for (const Case &c : cases) {
    const auto got = LinePixels(c.x0, c.y0, c.x1, c.y1, lastRow, width);
    ASSERT_EQ(got, ReferenceLine(c.x0, c.y0, c.x1, c.y1, lastRow, width))
        << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
  }
}

TEST(SpanWriters, PointHooks) {
  int x = -3, y = 7;
  AASetFactor(1)(&x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 7);
  EXPECT_EQ(AASetFactor(1), PointHookClamp);
  x = 5, y = -1;
  AASetFactor(2)(&x, &y);
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 0);
  x = 8, y = 9;
  PointHookFn h = AASetFactor(3);
  EXPECT_EQ(h, PointHookDivide);
  h(&x, &y);
  EXPECT_EQ(x, 2);
  EXPECT_EQ(y, 3);
  EXPECT_EQ(AAScaleUp(0), 0);
  EXPECT_EQ(AAScaleUp(5), 15);
  AASetFactor(1);
}

// ImageMagick's operators where they are the same operation: the writers
// paint a whole random image row by row, ImageMagick composes the same
// source image (the colour, or the pattern as the model lays it out) onto
// the same destination.
TEST(SpanWriters, AgreeWithImageMagickOperators) {
  rtest::TempDir dir;
  std::mt19937 rng(77);
  const int W = 53, H = 19;
  std::vector<uint8_t> dst((size_t)W * H);
  for (auto &v : dst) v = (uint8_t)rng();
  rtest::WritePGM(dir.File("dst.pgm"), W, H, dst.data(), W);

  struct Case {
    int mode, kind;
    std::vector<std::string> im;  // operator arguments after the inputs
    int tolerance;
  };
  const uint8_t c = 100, P = 64;
  const std::string c257 = std::to_string(c * 257);
  const std::string blendPct = std::to_string(P * 100.0 / 255.0);
  std::vector<Case> cases = {
      {0, 2, {"-compose", "Src", "-composite"}, 0},
      {0, 0, {"-compose", "Src", "-composite"}, 0},
      {37, 2, {"-compose", "Lighten", "-composite"}, 0},
      {37, 0, {"-compose", "Lighten", "-composite"}, 0},
      {39, 2, {"-compose", "Darken", "-composite"}, 0},
      {39, 1, {"-compose", "Darken", "-composite"}, 0},
      {34, 0, {"-compose", "ModulusAdd", "-composite"}, 1},
      {32, 2, {"-define", "compose:args=" + blendPct, "-compose", "Blend", "-composite"}, 1},
      {32, 1, {"-define", "compose:args=" + blendPct, "-compose", "Blend", "-composite"}, 1},
      {50, 2, {"-evaluate", "Or", c257}, 0},
      {52, 2, {"-evaluate", "And", c257}, 0},
      {54, 2, {"-evaluate", "Xor", c257}, 0},
      {51, 2, {"-negate", "-evaluate", "Or", c257}, 0},
      {53, 2, {"-negate", "-evaluate", "And", c257}, 0},
      {55, 2, {"-negate", "-evaluate", "Xor", c257}, 0},
      {56, 0, {"-negate"}, 0},
      {2, 2, {"-negate"}, 1},  // mode 2 with colour 255 inverts
  };
  for (const Case &k : cases) {
    Source src = RandomSource(rng, k.kind);
    src.c = k.mode == 2 ? 255 : c;
    src.P = P;
    std::vector<uint8_t> srcImg((size_t)W * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        int bit;
        src.At(x, y, &srcImg[(size_t)y * W + x], &bit);
      }
    rtest::WritePGM(dir.File("src.pgm"), W, H, srcImg.data(), W);
    const bool evaluate = k.im[0] != "-compose" && k.im[0] != "-define";
    std::vector<std::string> args = {"/usr/bin/convert", dir.File("dst.pgm")};
    if (!evaluate) args.push_back(dir.File("src.pgm"));
    args.insert(args.end(), k.im.begin(), k.im.end());
    args.insert(args.end(), {"-depth", "8", dir.File("out.pgm")});
    ASSERT_EQ(rtest::RunProgram(args), 0);
    int w = 0, h = 0;
    std::vector<uint8_t> want = rtest::ReadPGM(dir.File("out.pgm"), &w, &h);
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);

    rtest::Band band(W, H, 0);
    for (int y = 0; y < H; ++y) memcpy(&band.At(0, y), &dst[(size_t)y * W], W);
    Select(src, k.mode);
    for (int y = 0; y < H; ++y) {
      SpanState.rowSetter(y);
      SpanState.span(0, W - 1);
    }
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        ASSERT_NEAR(band.At(x, y), want[(size_t)y * W + x], k.tolerance)
            << "mode " << k.mode << " kind " << k.kind << " at " << x << "," << y << " d "
            << (int)dst[(size_t)y * W + x] << " s " << (int)srcImg[(size_t)y * W + x];
  }
}
