// Character drawing of the band renderer from the outline face.
#include "render/glyph_draw.h"

#include <cstdint>

#include "graphics/fonts.h"
#include "graphics/page_geometry.h"
#include "render/plane_ops.h"

namespace {

// A vector font named directly by a character record has no cell height of
// its own: it is drawn at the size of the ten-point sets.
constexpr int kVectorCharHeight = 160;

int FontByte(const void *font) { return int(FontHandleOf(static_cast<const uint8_t *>(font)) & 0xFF); }

// Only a font in the packed-metric layout has glyph fields to decode: the
// device and vector records hold none and are never read that way.
bool GlyphBox(const void *font, int code, int *dx, int *dy, uint16_t *word, const uint8_t **glyph) {
  const auto *rec = static_cast<const uint8_t *>(font);
  const FontNodeT *node = FontNodeOf(rec);
  if (!node || node->kind != FontKindPacked) return false;
  return FontGlyphBox(rec, code, dx, dy, word, glyph);
}

const BandGlyphHooksT kHooks = {FontByte, GlyphBox, GlyphOutlineDraw};

// Pixels per page unit, 16.16, from the device's image frame over the page
// frame; 1 when no geometry is set.
int64_t PixelsPerUnit() {
  const PageGeometryT &g = PageGeometry;
  const int64_t fw = int64_t(g.frameX1) - g.frameX0;
  const int64_t pw = int64_t(g.imageXMax) - g.imageXMin;
  if (fw <= 0 || pw <= 0) return 65536;
  return pw * 65536 * 65536 / fw;
}

}  // namespace

void GlyphDrawInstall() { BandGlyphHooksSet(&kHooks); }

int GlyphOutlineDraw(const void *font, int code, int x, int y, int rotation) {
  const auto *rec = static_cast<const uint8_t *>(font);
  const FontNodeT *node = FontNodeOf(rec);
  if (!node || node->kind == FontKindPacked) return 0;
  int synth = 0;
  const uint8_t *face = VectorFontSelect(2, &synth);
  VectorGlyphT g;
  if (!face || !VectorGlyph(face, code, &g) || !g.outline) return 1;
  const int em = VectorWord(face, VecWordEm);
  const int units = node->kind == FontKindDevice ? FontCharHeight(rec) : kVectorCharHeight;
  if (em < 1 || units < 1) return 1;
  // Font units to pixels, 16.16.
  const int64_t scale = int64_t(units) * PixelsPerUnit() / em;
  OutlineReaderT r;
  OutlineBegin(&r, &g);
  int u, v, k, fx = 0, fy = 0, result = 1;
  bool any = false, open = false;
  while (result > 0 && (k = OutlineNext(&r, &u, &v)) > 0) {
    const int su = int(u * scale >> 16), sv = int(v * scale >> 16);
    static const int kTurn[4][4] = {{1, 0, 0, 1}, {0, -1, 1, 0}, {-1, 0, 0, -1}, {0, 1, -1, 0}};
    const int *m = kTurn[rotation & 3];
    const int px = x + m[0] * su + m[1] * sv, py = y + m[2] * su + m[3] * sv;
    if (k == 2) {
      if (open) result = PlanePolyLineTo(fx, fy);
      if (result <= 0) break;
      result = any ? PlanePolyMoveTo(px, py) : PlanePolyBegin(px, py);
      fx = px, fy = py, any = open = true;
    } else {
      result = PlanePolyLineTo(px, py);
    }
  }
  if (result > 0 && open) result = PlanePolyLineTo(fx, fy);
  if (result > 0 && any) result = PlanePolyFill(0);
  return result > 0 ? 1 : result;
}
