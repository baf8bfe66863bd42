// The font registry, the built-in font records, the outline byte code, the
// packed metric decoder, kerning and the sine of tenths of a degree.
#include "graphics/fonts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/small_heap.h"
#include "graphics/font_data.h"

namespace {

struct FontsTest : ::testing::Test {
  std::vector<uint32_t> heap = std::vector<uint32_t>(1 << 14);
  void SetUp() override {
    HeapInit(heap.data(), int(heap.size() * 4));
    ASSERT_EQ(FontListInit(), 1);
  }
  static const uint8_t *Vector() { return FontFind("\nHB"); }
};

int Le16(const uint8_t *p) { return int16_t(p[0] | p[1] << 8); }

TEST_F(FontsTest, RegistryNamesAndLookups) {
  EXPECT_EQ(FontCount(), 10);
  const char *names[] = {"!AIRP3L",  "!AIRP6L", "!COMP14M", "!GOTH5M",  "!GOTH10M",
                         "!GOTH18B", "!HL12Q",  "!HL24Q",   "!SHAD30B", "!SPART10L"};
  for (int i = 0; i < 10; ++i) ASSERT_STREQ(FontNameAt(i + 1), names[i]) << i;
  EXPECT_EQ(FontNameAt(0), nullptr);
  EXPECT_EQ(FontNameAt(11), nullptr);
  // The vector face is registered but never listed, and is found by exact name.
  ASSERT_NE(Vector(), nullptr);
  EXPECT_EQ(FontFind(nullptr), FontFind("!AIRP3L"));
  EXPECT_EQ(FontFindDevice("GOTH10M"), FontFind("!GOTH10M"));
  EXPECT_EQ(FontFindDevice("goth10m"), nullptr);
  EXPECT_EQ(FontFindDevice(nullptr), nullptr);
  EXPECT_EQ(FontCharHeight(FontFindDevice("AIRP3L")), 50);
  EXPECT_EQ(FontCharHeight(FontFindDevice("GOTH10M")), 160);
  // Handles are 1-based ordinals of the list.
  EXPECT_EQ(FontHandleOf(FontFind("!AIRP3L")), 1u);
  EXPECT_EQ(FontByHandle(11), Vector());
  EXPECT_EQ(FontByHandle(0), nullptr);
  EXPECT_EQ(FontByHandle(12), nullptr);
}

TEST_F(FontsTest, DeviceRecordLayout) {
  for (int n = 1; n <= 10; ++n) {
    const uint8_t *r = FontFind(FontNameAt(n));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Le16(r), 214);
    EXPECT_EQ(Le16(r + 2), 200);
    EXPECT_EQ(Le16(r + 4), 208);
    EXPECT_EQ(Le16(r + 6), 0);
    EXPECT_EQ(r[8], 126);
    EXPECT_EQ(r[9], 32);
    EXPECT_STREQ(reinterpret_cast<const char *>(r + 202), FontNameAt(n));
    EXPECT_EQ(FontCharWidth(r, 31), 0);
    EXPECT_EQ(FontCharWidth(r, 127), 0);
    // 'W' is wider than 'i' in every set but the monospaced ones.
    if (std::strstr(FontNameAt(n), "HL"))
      EXPECT_EQ(FontCharWidth(r, 'W'), FontCharWidth(r, 'i'));
    else
      EXPECT_GT(FontCharWidth(r, 'W'), FontCharWidth(r, 'i'));
  }
}

TEST_F(FontsTest, VectorHeaderHasTheFixedValues) {
  const uint8_t *v = Vector();
  ASSERT_NE(v, nullptr);
  const int want[26] = {13314, 50,  52, 1,  2197, 389, 4066, 100, 0, -524, 2057, 1661, 2197,
                        32,    126, 20, 26, 1620, 0,   0,    0,   0, 0,    0,    0,    0};
  for (int w = 0; w < 26; ++w) EXPECT_EQ(VectorWord(v, w), want[w]) << "word " << w;
  EXPECT_EQ(std::memcmp(v + 52, "\nHB", 4), 0);
  // The block is "FoNT", the one record, and the end mark.
  EXPECT_EQ(VectorFontBlockSize, 4 + 13314 + 2);
  EXPECT_EQ(v, VectorFontBlock + 4);
}

// Every outline decodes to its end mark inside the record, its contours have
// at least three points, and the decoded points span the entry's box.
TEST_F(FontsTest, EveryOutlineDecodesAndClosesWithinItsRecord) {
  const uint8_t *v = Vector();
  int withOutline = 0;
  for (int code = 32; code <= 126; ++code) {
    VectorGlyphT g;
    ASSERT_TRUE(VectorGlyph(v, code, &g)) << code;
    if (!g.outline) {
      EXPECT_EQ(code, ' ');
      continue;
    }
    ++withOutline;
    OutlineReaderT r;
    OutlineBegin(&r, &g);
    int x, y, k, points = 0, contours = 0, run = 0;
    int xmin = 1 << 20, ymin = 1 << 20, xmax = -(1 << 20), ymax = -(1 << 20);
    while ((k = OutlineNext(&r, &x, &y)) > 0) {
      if (k == 2) {
        if (contours) {
          EXPECT_GE(run, 3) << code;
        }
        ++contours;
        run = 0;
      }
      ++run;
      ++points;
      xmin = std::min(xmin, x), xmax = std::max(xmax, x), ymin = std::min(ymin, y), ymax = std::max(ymax, y);
    }
    EXPECT_EQ(k, 0) << "outline of " << code << " runs off its record";
    EXPECT_GE(run, 3) << code;
    EXPECT_GE(contours, 1);
    EXPECT_EQ(xmin, g.xmin) << code;
    EXPECT_EQ(xmax, g.xmax) << code;
    EXPECT_EQ(ymin, g.ymin) << code;
    EXPECT_EQ(ymax, g.ymax) << code;
    EXPECT_GT(g.advance, 0);
  }
  EXPECT_EQ(withOutline, 94);
  // Holes come as contours of their own.
  VectorGlyphT o;
  ASSERT_TRUE(VectorGlyph(v, 'O', &o));
  OutlineReaderT r;
  OutlineBegin(&r, &o);
  int x, y, k, starts = 0;
  while ((k = OutlineNext(&r, &x, &y)) > 0) starts += k == 2;
  EXPECT_EQ(starts, 2);
}

TEST_F(FontsTest, GlyphFallbackAndKerning) {
  const uint8_t *v = Vector();
  VectorGlyphT blank, g;
  ASSERT_TRUE(VectorGlyph(v, ' ', &blank));
  for (int code : {31, 127, 200, -5}) {
    ASSERT_TRUE(VectorGlyph(v, code, &g));
    EXPECT_EQ(g.advance, blank.advance);
    EXPECT_EQ(g.outline, nullptr);
  }
  // The kerning is the smallest zone sum in gap units of 4066/100 font units.
  auto expected = [&](int a, int b) {
    VectorGlyphT ga, gb;
    VectorGlyph(v, a, &ga);
    VectorGlyph(v, b, &gb);
    int k = 1000;
    for (int z = 0; z < 4; ++z) k = std::min(k, ga.rightGap[z] + gb.leftGap[z]);
    return ga.advance - k * 4066 / 100;
  };
  VectorGlyph(v, 'H', &g);
  EXPECT_EQ(VectorKernAdvance(v, 'H', 'H'), g.advance);  // straight sides: no zone has room
  int kerned = 0;
  for (const char *pair : {"AV", "VA", "T.", "LT", "Yo", "To", "AT"}) {
    VectorGlyph(v, pair[0], &g);
    EXPECT_EQ(VectorKernAdvance(v, pair[0], pair[1]), expected(pair[0], pair[1])) << pair;
    kerned += VectorKernAdvance(v, pair[0], pair[1]) < g.advance;
  }
  EXPECT_GE(kerned, 5) << "the classic pairs should come closer";
}

TEST_F(FontsTest, FontNumbersSelectThroughTheFallbackTables) {
  for (int n = 0; n < 30; ++n) {
    int slant = -1;
    EXPECT_EQ(VectorFontSelect(n, &slant), Vector()) << n;
    EXPECT_EQ(slant, n % 2 ? 120 : 0) << n;
  }
  int slant = 7;
  EXPECT_EQ(VectorFontSelect(30, &slant), nullptr);
  EXPECT_EQ(VectorFontSelect(-1, &slant), nullptr);

  // With an italic face present, the odd numbers take it unslanted, in the
  // order of the style table: family T bold italic asked, T has "BI".
  std::vector<uint8_t> block = {'F', 'o', 'N', 'T'};
  auto record = [&](const char *name) {
    const size_t at = block.size();
    const int len = int(VectorHeaderBytes + std::strlen(name) + 1);
    block.resize(at + len, 0);
    block[at] = uint8_t(len);
    block[at + 2] = uint8_t(VectorHeaderBytes - 2);
    std::memcpy(&block[at + VectorHeaderBytes], name, std::strlen(name));
  };
  record("\nTBI");
  record("\nHR");
  block.resize(block.size() + 2, 0);
  const FontRegionT region = {block.data(), int(block.size()), FontKindVector};
  ASSERT_EQ(FontListInitFrom(&region, 1), 1);
  EXPECT_EQ(VectorFontSelect(13, &slant), FontFind("\nTBI"));
  EXPECT_EQ(slant, 0);
  EXPECT_EQ(VectorFontSelect(2, &slant), FontFind("\nHR"));  // H first, then R after B, EB
  EXPECT_EQ(slant, 0);
  EXPECT_EQ(VectorFontSelect(3, &slant), FontFind("\nHR"));  // H's BI, EBI, RI, LI missing: then B ... R
  EXPECT_EQ(slant, 120);
  EXPECT_EQ(VectorFontSelect(12, &slant), FontFind("\nTBI"));  // T has only BI: B, EB, R, L fall to BI
  EXPECT_EQ(slant, 0);
}

TEST_F(FontsTest, SineOfTenths) {
  EXPECT_EQ(SinTenths(900), 32767);
  EXPECT_EQ(SinTenths(2700), -32767);
  EXPECT_EQ(SinTenths(-900), SinTenths(2700));
  EXPECT_EQ(SinTenths(0), 0);
  EXPECT_EQ(CosTenths(0), 32767);
  EXPECT_EQ(CosTenths(1800), -32767);
  for (int a = -3600; a <= 7200; a += 7) {
    const double want = 32767 * std::sin(a * M_PI / 1800);
    ASSERT_NEAR(SinTenths(a), want, 32767 * std::sin(0.25 * M_PI / 180) + 1) << a;
    ASSERT_NEAR(CosTenths(a), 32767 * std::cos(a * M_PI / 1800), 32767 * std::sin(0.25 * M_PI / 180) + 1) << a;
  }
}

// The registry walks only what lies inside its region: fillers, cut records,
// names outside their record and repeated names.
TEST_F(FontsTest, RegistryStaysInsideItsRegion) {
  std::vector<uint8_t> b = {'F', 'o', 'N', 'T', 0xFF, 0xFF};
  auto put = [&](int len, int nameOff, const char *name) {
    const size_t at = b.size();
    b.resize(at + len, 0);
    b[at] = uint8_t(len), b[at + 1] = uint8_t(len >> 8);
    b[at + 2] = uint8_t(nameOff), b[at + 3] = uint8_t(nameOff >> 8);
    if (name) std::memcpy(&b[at + 2 + nameOff], name, std::strlen(name) + 1);
  };
  put(16, 2, "!ONE");
  put(16, 2, "!ONE");     // a repeat: registered once
  put(16, 40, nullptr);   // name beyond the record
  put(16, -10, nullptr);  // name before the record
  put(12, 2, nullptr);
  std::memset(&b[b.size() - 8], 'x', 8);  // a name with no NUL inside its record
  put(16, 2, "!TWO");
  put(400, 2, "!CUT");  // longer than what is left: the block ends
  b.resize(b.size() - 380);
  const FontRegionT region = {b.data(), int(b.size()), FontKindDevice};
  ASSERT_EQ(FontListInitFrom(&region, 1), 1);
  EXPECT_EQ(FontCount(), 2);
  EXPECT_STREQ(FontNameAt(1), "!ONE");
  EXPECT_STREQ(FontNameAt(2), "!TWO");
  EXPECT_EQ(FontFind("!CUT"), nullptr);
  // Short device records answer nothing rather than reading past them.
  EXPECT_EQ(FontCharWidth(FontFind("!ONE"), 40), 0);
  EXPECT_EQ(FontCharHeight(FontFind("!ONE")), 0);
}

// A packed metric record made by hand: fields of 5, -3, 16 and 4 bits.
TEST_F(FontsTest, PackedMetricsDecodeLeastSignificantBitFirst) {
  std::vector<uint8_t> r(64, 0);
  r[0] = 64;
  r[2] = 26;  // name at 28
  r[6] = 30;  // metric table at byte 30
  r[8] = 'B', r[9] = 'A';
  r[21] = 10;  // bytes per entry
  const int8_t widths[] = {5, -3, 16, 4, '/'};
  std::memcpy(&r[22], widths, sizeof widths);
  std::memcpy(&r[28], "!P", 3);
  // Entry of 'B' at 30 + 10; its fields start 6 bytes in, at 46.
  // bits: 5 = 0b10110 (22), -3 = 0b101 (-3), 16 = 0xBEEF, 4 = 0b0111.
  uint64_t bits = 22 | 5ull << 5 | 0xBEEFull << 8 | 7ull << 24;
  for (int i = 0; i < 4; ++i) r[46 + i] = uint8_t(bits >> (8 * i));
  int f[8] = {};
  ASSERT_EQ(FontGlyphMetrics(r.data(), 'B', f, 8), 4);
  EXPECT_EQ(f[0], 22);
  EXPECT_EQ(f[1], -3);
  EXPECT_EQ(f[2], int16_t(0xBEEF));
  EXPECT_EQ(f[3], 7);
  EXPECT_EQ(FontGlyphMetrics(r.data(), 'C', f, 8), 0);
  EXPECT_EQ(FontGlyphMetrics(r.data(), '@', f, 8), 0);
  // An entry that would lie past the record decodes nothing.
  r[6] = 60;
  EXPECT_EQ(FontGlyphMetrics(r.data(), 'B', f, 8), 0);
  // A width list with no end mark stops at the record's end.
  r[6] = 30;
  for (int i = 22; i < 64; ++i) r[i] = 3;
  int many[64] = {};
  EXPECT_EQ(FontGlyphMetrics(r.data(), 'A', many, 64), 64 - 22);
  // Too few fields for a glyph box: none.
  int w, h;
  uint16_t word;
  const uint8_t *glyph;
  std::memcpy(&r[22], widths, sizeof widths);
  EXPECT_FALSE(FontGlyphBox(r.data(), 'B', &w, &h, &word, &glyph));
}

}  // namespace
