// Device-font text through the vector face.
#include "graphics/device_text.h"

#include <cstring>

#include "core/hooks.h"
#include "graphics/fonts.h"
#include "graphics/transforms.h"
#include "graphics/vector_text.h"

namespace {

// Per-font height corrections: these character sets are drawn smaller than
// their cell height says.
int CorrectedSize(const char *name, int size) {
  static const char *const kTenEighteenths[] = {"HL12Q", "HL24Q"};
  static const char *const kNineTenths[] = {"AIRP6L", "GOTH10M", "COMP14M"};
  for (const char *n : kTenEighteenths)
    if (std::strcmp(name, n) == 0) return (size * 10 + 9) / 18;
  for (const char *n : kNineTenths)
    if (std::strcmp(name, n) == 0) return (size * 9 + 5) / 10;
  return size;
}

// A page-unit vector into world units, through the window's quarter turn.
void ToWorld(int *x, int *y) {
  if (WindowViewport.turn) {
    const int t = *x;
    *x = *y;
    *y = -t;
  }
  PageVectorToWorld(x, y);
}

}  // namespace

int DeviceText(const char *fontName, const char *text, int x, int y, int R, int D, int L, int P, const ColorSpecT *fill,
               const ColorSpecT *boxFill, const ColorSpecT *boxEdge, int thickness) {
  // A font the host draws itself is the host's; this system's host draws none.
  if (fontName && HostFontAvailable(fontName)) return 1;
  int result = 1;
  const uint8_t *font = fontName && FontNamePrintable(fontName) ? FontFindDevice(fontName) : nullptr;
  const bool named = font != nullptr;
  if (!font) {
    if (fontName) result = -31;
    font = FontFindDevice("GOTH10M");
  }
  int size = font ? FontCharHeight(font) : 160;
  if (named) size = CorrectedSize(fontName, size);

  const int chars = text ? int(std::strlen(text)) : 0;
  int width = 0;
  if ((R - D) & 1) {
    width = chars * size;
  } else if (font) {
    for (int i = 0; i < chars; ++i) width += FontCharWidth(font, (uint8_t)text[i]);
  }
  int wx = D & 1 ? 0 : width, wy = D & 1 ? width : 0;
  ToWorld(&wx, &wy);
  int sx = size, sy = size;
  ToWorld(&sx, &sy);

  VectorTextT t = {};
  t.fontNumber = 2;
  t.text = text;
  t.x = x;
  t.y = y;
  t.R = R * 900;
  t.D = D * 900;
  t.L = L;
  t.P = P;
  t.W = R & 1 ? sy : sx;
  t.HT = R & 1 ? sx : sy;
  t.HL = t.WL = -1;
  t.LN = D & 1 ? wy : wx;
  t.fill = fill;
  t.boxFill = boxFill;
  t.boxEdge = boxEdge;
  t.thickness = thickness;
  const int r = VectorText(&t);
  return r < 1 ? r : result;
}
