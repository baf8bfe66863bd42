// Character records in the band: device-font characters fill the outline
// face at the font's height and turn with the font's rotation; the bitmap
// path is taken only by a font in the packed-metric layout, whose fields are
// never followed outside its record.
#include "render/glyph_draw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/engine_error.h"
#include "graphics/fonts.h"
#include "graphics/page_geometry.h"
#include "render/plane_ops.h"
#include "render_test_util.h"

namespace {

const ColorSpecT kInk = {PrimKindColor, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, PrimFillSolid, 0, 0, nullptr};

struct GlyphDrawTest : ::testing::Test {
  rtest::Heap heap;
  void SetUp() override {
    ASSERT_EQ(FontListInit(), 1);
    GlyphDrawInstall();
    // 1 pixel a page unit.
    PageGeometry = {};
    PageGeometry.frameX1 = 1000 << 16;
    PageGeometry.imageXMax = 1000;
  }
  void TearDown() override {
    BandGlyphHooksSet(nullptr);
    PageGeometry = {};
  }
  // Ink box of the band after drawing one character.
  struct Box {
    int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
    long count = 0;
  };
  Box Draw(const char *font, int rotation, int code, int x, int y) {
    rtest::Band band(400, 400);
    EXPECT_GE(PlaneOpsRed.opFirstColor(&kInk), 1);
    EXPECT_GE(PlaneOpsRed.opSetFont(FontHandleOf(FontFind(font)), rotation), 1);
    EXPECT_GE(PlaneOpsRed.opDrawChar(code, x, y), 1);
    Box b;
    for (int row = 0; row < 400; ++row)
      for (int px = 0; px < 400; ++px)
        if (band.At(px, row)) {
          b.x0 = std::min(b.x0, px), b.x1 = std::max(b.x1, px), b.y0 = std::min(b.y0, row), b.y1 = std::max(b.y1, row);
          ++b.count;
        }
    return b;
  }
};

TEST_F(GlyphDrawTest, DeviceCharactersFillTheOutlineAtTheFontsHeight) {
  const uint8_t *face = FontFind("\nHB");
  VectorGlyphT h;
  ASSERT_TRUE(VectorGlyph(face, 'H', &h));
  const int em = VectorWord(face, VecWordEm);
  // "!GOTH18B" is 288 units high: the em is 288 pixels.
  const Box b = Draw("!GOTH18B", 0, 'H', 50, 60);
  EXPECT_NEAR(b.x0, 50 + h.xmin * 288 / em, 1);
  EXPECT_NEAR(b.x1, 50 + h.xmax * 288 / em, 1);
  EXPECT_NEAR(b.y0, 60, 1);
  EXPECT_NEAR(b.y1, 60 + h.ymax * 288 / em, 1);
  // A quarter turn stands the glyph up: its width along y, its height to -x.
  const Box r = Draw("!GOTH18B", 1, 'H', 300, 60);
  EXPECT_NEAR(r.y0, 60 + h.xmin * 288 / em, 1);
  EXPECT_NEAR(r.x1, 300, 1);
  EXPECT_NEAR(r.x0, 300 - h.ymax * 288 / em, 1);
  EXPECT_NEAR(r.count, b.count, b.count / 50);
  // Smaller sets draw smaller; the blank draws nothing.
  EXPECT_LT(Draw("!AIRP3L", 0, 'H', 50, 60).count * 20, b.count);
  EXPECT_EQ(Draw("!GOTH18B", 0, ' ', 50, 60).count, 0);
}

// A font block read as the packed layout: the bitmap path decodes its fields
// and refuses a glyph image outside the record; device records never go
// there.
TEST_F(GlyphDrawTest, OnlyPackedRecordsTakeTheBitmapPath) {
  std::vector<uint8_t> block(4 + 64 + 2, 0);
  std::memcpy(block.data(), "FoNT", 4);
  uint8_t *r = &block[4];
  r[0] = 64, r[2] = 58, r[6] = 30, r[8] = 'Z', r[9] = 'A', r[21] = 4;
  const int8_t widths[] = {16, 16, 16, 16, 16, 16, 16, 16, '/'};  // eight 16-bit fields
  std::memcpy(&r[22], widths, 9);
  std::memcpy(&r[60], "P", 2);
  const FontRegionT region = {block.data(), int(block.size()), FontKindPacked};
  ASSERT_EQ(FontListInitFrom(&region, 1), 1);
  GlyphDrawInstall();
  ASSERT_EQ(GlyphOutlineDraw(FontFind("P"), 'A', 0, 0, 0), 0);  // not an outline font
  // Field 6 (the glyph image) of 'A' points past the record: no glyph.
  int w, h;
  uint16_t word;
  const uint8_t *glyph = nullptr;
  r[30 + 6 + 12] = 200;
  EXPECT_FALSE(FontGlyphBox(r, 'A', &w, &h, &word, &glyph));
  r[30 + 6 + 12] = 40;
  r[30 + 6 + 8] = 50;  // field 4: width 10
  ASSERT_TRUE(FontGlyphBox(r, 'A', &w, &h, &word, &glyph));
  EXPECT_EQ(glyph, r + 40);
  EXPECT_EQ(w, 10);
  // A character of the packed font draws through the bitmap hooks (which
  // paint nothing here) and succeeds.
  rtest::Band band(64, 64);
  EXPECT_GE(PlaneOpsRed.opFirstColor(&kInk), 1);
  EXPECT_GE(PlaneOpsRed.opSetFont(FontHandleOf(FontFind("P")), 0), 1);
  EXPECT_EQ(PlaneOpsRed.opDrawChar('A', 10, 10), 1);
}

}  // namespace
