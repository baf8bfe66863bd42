// Each glyph of the built-in outline face, decoded and filled by our scan
// converter, against FreeType's rendering of the same DejaVu Sans Bold glyph
// at the same size: the two ink areas must overlap almost wholly.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/fonts.h"
#include "render_test_util.h"

namespace {

constexpr int kEm = 192;  // pixels
constexpr int kSize = 400, kOrigin = 130;
// The thinnest glyph, "_", is 18 rows high here: a row lost to rounding at
// each edge costs it most; every other glyph stays above 0.9.
constexpr double kMinOverlap = 0.88;

std::vector<uint8_t> gInk;
int gRow = 0;
int SetRow(int row) {
  gRow = row;
  return 1;
}
void Span(int x0, int x1) {
  for (int x = std::max(x0, 0); x <= x1 && x < kSize; ++x)
    if (gRow >= 0 && gRow < kSize) gInk[size_t(gRow) * kSize + x] = 1;
}

// Our glyph at kEm pixels, origin (kOrigin, kOrigin), row index = y.
std::vector<uint8_t> Ours(const uint8_t *font, int code) {
  gInk.assign(kSize * kSize, 0);
  rtest::Band band(kSize, kSize);
  VectorGlyphT g;
  if (!VectorGlyph(font, code, &g)) return gInk;
  const int em = VectorWord(font, VecWordEm);
  OutlineReaderT r;
  OutlineBegin(&r, &g);
  int u, v, k, fx = 0, fy = 0;
  bool any = false;
  auto px = [&](int a) { return kOrigin + (a * kEm * 2 + em) / (2 * em); };
  while ((k = OutlineNext(&r, &u, &v)) > 0) {
    const int x = px(u), y = px(v);
    if (k == 2) {
      if (any) PolyEdgeAdd(fx, fy, kSize - 1);
      if (any)
        PolyMoveTo(x, y, kSize - 1);
      else
        PolyBegin(x, y);
      fx = x, fy = y, any = true;
    } else {
      PolyEdgeAdd(x, y, kSize - 1);
    }
  }
  if (any) {
    PolyEdgeAdd(fx, fy, kSize - 1);
    PolyFillEvenOdd(Span, SetRow, kSize - 1);
  }
  return gInk;
}

TEST(FontRaster, EveryGlyphOverlapsFreeTypesRendering) {
  std::vector<uint32_t> heap(1 << 14);
  HeapInit(heap.data(), int(heap.size() * 4));
  ASSERT_EQ(FontListInit(), 1);
  const uint8_t *font = FontFind("\nHB");
  ASSERT_NE(font, nullptr);

  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0, &face), 0)
      << "fonts-dejavu-core is needed (tools/install-deps.sh)";
  ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, kEm), 0);

  rtest::Heap edges;  // the scan converter's edges
  double worst = 1;
  int worstCode = 0;
  for (int code = 33; code <= 126; ++code) {
    const std::vector<uint8_t> ours = Ours(font, code);
    ASSERT_EQ(FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_NO_HINTING), 0);
    const FT_Bitmap &bm = face->glyph->bitmap;
    std::vector<uint8_t> theirs(kSize * kSize, 0);
    for (unsigned row = 0; row < bm.rows; ++row)
      for (unsigned col = 0; col < bm.width; ++col) {
        if (bm.buffer[row * bm.pitch + col] < 128) continue;
        const int x = kOrigin + face->glyph->bitmap_left + int(col);
        // A filled row r of our scan converter is the pixel below the line
        // y = r: FreeType's row is placed by its upper edge.
        const int y = kOrigin + face->glyph->bitmap_top - int(row);
        ASSERT_TRUE(x >= 0 && x < kSize && y >= 0 && y < kSize);
        theirs[size_t(y) * kSize + x] = 1;
      }
    long both = 0, either = 0;
    for (size_t i = 0; i < ours.size(); ++i) both += ours[i] & theirs[i], either += ours[i] | theirs[i];
    ASSERT_GT(either, 0) << code;
    const double overlap = double(both) / double(either);
    EXPECT_GE(overlap, kMinOverlap) << "glyph '" << char(code) << "'";
    if (overlap < worst) worst = overlap, worstCode = code;
  }
  RecordProperty("worst_overlap", std::to_string(worst));
  std::printf("worst overlap %.3f for '%c'\n", worst, worstCode);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

}  // namespace
