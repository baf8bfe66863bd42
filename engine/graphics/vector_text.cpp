// Vector text layout and drawing.
#include "graphics/vector_text.h"

#include <algorithm>
#include <cstdlib>

#include "core/small_heap.h"
#include "graphics/fixed_math.h"
#include "graphics/fonts.h"
#include "graphics/transforms.h"

namespace {

// The primitives list holds 16-bit coordinates: a point beyond them is
// pinned to the edge rather than wrapped to the far side of the page.
int Pin(int v) { return std::clamp(v, -32767, 32767); }

// Layout positions and the text box stay within these bounds, so that no sum
// of a position, an offset and a transformed point leaves 32 bits whatever
// sizes and font data come in.
constexpr int64_t kPosLimit = int64_t(1) << 26;
int32_t Bound(int64_t v, int64_t limit = kPosLimit) { return int32_t(std::clamp(v, -limit, limit)); }

void PrimColor(const ColorSpecT *c) { PrimPutColor(c); }
void PrimPolyStart(int x, int y) { PrimPutPolyStart(Pin(x), Pin(y)); }
void PrimPolyNext(int x, int y, int) { PrimPutPolyPoint(Pin(x), Pin(y)); }
void PrimLine(int x0, int y0, int x1, int y1) { PrimPutLine(Pin(x0), Pin(y0), Pin(x1), Pin(y1), 0); }
const TextDrawOpsT kPrimOps = {PrimColor,     PrimPutSubPolyStart, PrimPutSubPolyEnd,
                               PrimPolyStart, PrimPolyNext,        PrimLine};
const TextDrawOpsT *gOps = &kPrimOps;

int64_t FloorDiv(int64_t a, int64_t b) {
  if (b == 0) return 0;
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int32_t Coef(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// floor(a b c / q) as a coefficient; 128-bit inside, since a size, the
// device scale and the sine together exceed 64 bits.
int32_t CoefOf(int64_t a, int64_t b, int64_t c, int64_t q) {
  if (q == 0) return 0;
  const __int128 p = __int128(a) * b * c;
  __int128 r = p / q;
  if (p % q != 0 && ((p < 0) != (q < 0))) --r;
  return int32_t(r < INT32_MIN ? INT32_MIN : r > INT32_MAX ? INT32_MAX : int64_t(r));
}

// The shear tan(slant) + tan(synthSlant) as sin(sum) / (cos cos), times
// 32768: the ratio itself is below 1 for most slants, so it is carried as a
// fixed-point factor.
int64_t ShearFactor(int slant, int synthSlant) {
  const int64_t den = int64_t(CosTenths(slant)) * CosTenths(synthSlant);
  return FloorDiv(int64_t(SinTenths(slant + synthSlant)) * 32768 * 32767, den);
}

void Shear(TextMatrixT *m, int slant, int synthSlant) {
  if (slant + synthSlant == 0) return;
  const int64_t k = ShearFactor(slant, synthSlant);
  m->b = Coef(m->b + FloorDiv(int64_t(m->a) * k, 32768));
  m->d = Coef(m->d + FloorDiv(int64_t(m->c) * k, 32768));
}

// Scale of the window-to-device transform: numerator and denominator per
// device axis, and whether the window is turned against the device.
struct DeviceScale {
  int64_t nx, dx, ny, dy;
  bool crossed;
};
DeviceScale Scale() {
  const WindowViewportT &v = WindowViewport;
  if (!v.transform || v.denomX == 0 || v.denomY == 0) return {1, 1, 1, 1, false};
  return {v.numerX, v.denomX, v.numerY, v.denomY, v.transform == PointToDeviceCrossed};
}

// Columns u and v scaled by su and sv over the em, turned by angle.
void DeviceMatrix(int su, int sv, int em, int angle, TextMatrixT *m) {
  const DeviceScale s = Scale();
  const int64_t c = CosTenths(angle), n = SinTenths(angle);
  const int64_t kx = 8 * s.nx, ky = 8 * s.ny, qx = s.dx * em, qy = s.dy * em;
  if (!s.crossed) {
    m->a = CoefOf(c, su, kx, qx);
    m->b = CoefOf(-n, sv, kx, qx);
    m->c = CoefOf(n, su, ky, qy);
    m->d = CoefOf(c, sv, ky, qy);
  } else {
    m->a = CoefOf(n, su, kx, qx);
    m->b = CoefOf(c, sv, kx, qx);
    m->c = CoefOf(c, su, ky, qy);
    m->d = CoefOf(-n, sv, ky, qy);
  }
}

// From the small-block heap (4-byte aligned blocks).
#pragma pack(push, 4)
struct GlyphNodeT {
  GlyphNodeT *next;
  int32_t x, y, index;
  uint8_t code;
};
#pragma pack(pop)

void FreeNodes(GlyphNodeT *n) {
  while (n) {
    GlyphNodeT *next = n->next;
    HeapFree(n);
    n = next;
  }
}

// Everything the layout needs of one call.
struct LayoutT {
  const uint8_t *font;
  int W, HT, rel, t, slant, synth, L;
  GlyphNodeT *nodes = nullptr;
  int longest = 0, longestCount = 0;
};

// The step to the next glyph and whether glyphs are centred in their cells.
int64_t Advance(const LayoutT &l, const uint8_t *s, const uint8_t *text, bool *centre) {
  const int rel = l.rel;
  *centre = true;
  if (rel == 0) return int64_t(VectorKernAdvance(l.font, s[0], s[1])) * l.W / l.HT;
  if (rel == 1800) return int64_t(VectorKernAdvance(l.font, s[0], s > text ? s[-1] : ' ')) * l.W / l.HT;
  VectorGlyphT g;
  const int adv = VectorGlyph(l.font, s[0], &g) ? g.advance : 0;
  const int64_t scaled = int64_t(adv) * l.W / l.HT;
  const int c = CosTenths(rel);
  if ((rel < l.t || rel > 3600 - l.t) && c != 0) return Bound(scaled * 32767 / c);
  if (rel > 1800 - l.t && rel < 1800 + l.t && c != 0) return Bound(scaled * -32767 / c);
  *centre = false;
  const int sn = std::abs(SinTenths(rel));
  return sn ? Bound(int64_t(VectorWord(l.font, VecWordLineDistance)) * 32767 / sn) : 0;
}

// Lays the text out into nodes (positions in font units of the height);
// false when the heap ran out.
bool Layout(LayoutT *l, const uint8_t *text) {
  const int lineDistance = VectorWord(l->font, VecWordLineDistance);
  GlyphNodeT *last = nullptr;
  int64_t x = 0, y = 0, ox = 0, oy = 0;
  int index = 0;
  bool fixed = false;
  auto lineEnd = [&] {
    if (x > l->longest) {
      l->longest = Bound(x);
      l->longestCount = index;
    }
  };
  for (const uint8_t *s = text;; ++s) {
    if (*s == '\n' || *s == '\r' || *s == 0) {
      if (!fixed) {
        ox = x;
        oy = y;
        fixed = true;
      }
      if (*s == '\n') {
        y -= lineDistance;  // the next line goes under this one: y grows upward
        continue;
      }
      lineEnd();
      if (*s == 0) break;
      x = 0;
      index = 0;
      continue;
    }
    auto *n = static_cast<GlyphNodeT *>(HeapAlloc(sizeof(GlyphNodeT)));
    if (!n) return false;
    bool centre = false;
    const int64_t adv = Advance(*l, s, text, &centre);
    n->next = nullptr;
    n->y = Bound(y);
    n->index = index++;
    n->code = *s;
    if (l->rel < 900 || l->rel >= 2700) {
      n->x = Bound(x);
      x += adv;
    } else {
      x += adv;
      n->x = Bound(x);
    }
    if (!fixed) {
      ox = n->x;
      oy = n->y;
      fixed = true;
    }
    if (l->L == 1) {
      VectorGlyphT g;
      if (VectorGlyph(l->font, *s, &g)) {
        int xmin = g.xmin, xmax = g.xmax;
        if (l->slant + l->synth != 0) {
          const int64_t k = ShearFactor(l->slant, l->synth);
          const int lo = l->slant + l->synth > 0 ? g.ymin : g.ymax, hi = lo == g.ymin ? g.ymax : g.ymin;
          xmax += int(int64_t(hi) * k / 32768);
          xmin += int(int64_t(lo) * k / 32768);
        }
        const int64_t c = int64_t((xmin + xmax) / 2) * l->W / l->HT;
        n->x = Bound(n->x - CosTenths(l->rel) * c / 32767 + (centre ? adv / 2 : 0));
        n->y = Bound(n->y - SinTenths(l->rel) * c / 32767);
      }
    }
    if (last)
      last->next = n;
    else
      l->nodes = n;
    last = n;
  }
  for (GlyphNodeT *n = l->nodes; n; n = n->next) {
    n->x = Bound(n->x - ox);
    n->y = Bound(n->y - oy);
  }
  return true;
}

void Origin(int wx, int wy, int *dx, int *dy) {
  if (WindowViewport.transform)
    WindowViewport.transform(wx, wy, dx, dy);
  else
    *dx = wx, *dy = wy;
}

// Draws one glyph's outline at device position (px, py).
void DrawGlyph(const VectorGlyphT &g, const TextMatrixT &m, int px, int py, const VectorTextT &t) {
  for (int pass = 0; pass < 2; ++pass) {
    const ColorSpecT *colour = pass == 0 ? t.fill : t.charEdge;
    if (!colour) continue;
    gOps->color(colour);
    if (pass == 0) gOps->subPolyStart();
    OutlineReaderT r;
    OutlineBegin(&r, &g);
    int fx = 0, fy = 0, lx = 0, ly = 0, u, v, k;
    bool open = false;
    auto close = [&] {
      if (!open) return;
      if (pass == 0)
        gOps->polyNext(fx, fy, 1);
      else
        gOps->line(lx, ly, fx, fy);
      open = false;
    };
    while ((k = OutlineNext(&r, &u, &v)) > 0) {
      int dx, dy;
      TextMatrixApply(&m, u, v, &dx, &dy);
      dx = Bound(int64_t(dx) + px, kPosLimit << 4);
      dy = Bound(int64_t(dy) + py, kPosLimit << 4);
      if (k == 2) {
        close();
        fx = dx, fy = dy, open = true;
        if (pass == 0) gOps->polyStart(dx, dy);
      } else if (pass == 0) {
        gOps->polyNext(dx, dy, 0);
      } else {
        gOps->line(lx, ly, dx, dy);
      }
      lx = dx, ly = dy;
    }
    close();
    if (pass == 0) gOps->subPolyEnd();
  }
}

}  // namespace

void TextDrawOpsSet(const TextDrawOpsT *ops) { gOps = ops ? ops : &kPrimOps; }

void TextMatrixApply(const TextMatrixT *m, int u, int v, int *x, int *y) {
  *x = Bound((int64_t(u) * m->a + int64_t(v) * m->b) >> 18, kPosLimit << 2);
  *y = Bound((int64_t(u) * m->c + int64_t(v) * m->d) >> 18, kPosLimit << 2);
}

void TextMetricTransform(int HT, int W, int angle, int slant, int synthSlant, TextMatrixT *m) {
  const int64_t c = CosTenths(angle), s = SinTenths(angle);
  m->a = Coef(FloorDiv(int64_t(W) * 8 * c, HT));
  m->c = Coef(FloorDiv(int64_t(W) * 8 * s, HT));
  m->b = Coef(-8 * s);
  m->d = Coef(8 * c);
  Shear(m, slant, synthSlant);
}

void TextLineTransform(int HT, int em, int D, TextMatrixT *m) { DeviceMatrix(HT, HT, em, D, m); }

void TextOutlineTransform(int HT, int W, int em, int R, int slant, int synthSlant, TextMatrixT *m) {
  DeviceMatrix(W, HT, em, R, m);
  Shear(m, slant, synthSlant);
}

int VectorText(const VectorTextT *t) {
  int synth = 0;
  const uint8_t *font = VectorFontSelect(t->fontNumber, &synth);
  if (!font || !t->text) return 1;
  const int slant = std::clamp(t->slant, -800, 800);
  synth = std::clamp(synth, -800, 800);
  const int em = VectorWord(font, VecWordEm), ref = VectorWord(font, VecWordRefHeight);
  if ((t->HT < 1 && t->HL < 1) || (t->W < 1 && t->WL < 1) || em < 1 || ref < 1) return 1;
  const int HT = t->HT == -1 ? int(int64_t(em) * t->HL / ref) : t->HT;
  const int W = t->W == -1 ? int(int64_t(em) * t->WL / ref) : t->W;
  if (HT < 1 || W < 1) return 1;

  int ox, oy;
  Origin(t->x, t->y, &ox, &oy);
  int rel = (t->R - t->D) % 3600;
  if (rel < 0) rel += 3600;
  int D = t->D % 3600;
  if (D < 0) D += 3600;
  const int64_t target = t->LN > 0 ? int64_t(em) * t->LN / HT : -1;

  LayoutT l;
  l.font = font;
  l.W = W;
  l.HT = HT;
  l.rel = rel;
  l.slant = slant;
  l.synth = synth;
  l.L = t->L;
  const int t0 = VectorWord(font, VecWordThreshold);
  if (W == HT && slant + synth == 0) {
    l.t = t0;
  } else {
    // Scaled down together so the products stay in 32 bits.
    int64_t ax = int64_t(CosTenths(t0)) * W, ay = int64_t(SinTenths(t0)) * HT;
    while (std::abs(ax) > INT32_MAX / 2 || std::abs(ay) > INT32_MAX / 2) ax /= 2, ay /= 2;
    l.t = Atan2Tenths(int(ax), int(ay));
  }
  if (!Layout(&l, reinterpret_cast<const uint8_t *>(t->text))) {
    FreeNodes(l.nodes);
    return 0;
  }
  if (target >= 0 && l.longestCount >= 2) {
    const int64_t extra = target - l.longest;
    for (GlyphNodeT *n = l.nodes; n; n = n->next) n->x = Bound(n->x + n->index * extra / l.longestCount);
  }

  // The text box in font units of the height, from every glyph box turned
  // against the line.
  TextMatrixT mm;
  TextMetricTransform(HT, W, rel, slant, synth, &mm);
  int x0 = 32767, y0 = 32767, x1 = -32767, y1 = -32767, count = 0;
  for (GlyphNodeT *n = l.nodes; n; n = n->next, ++count) {
    VectorGlyphT g;
    if (!VectorGlyph(font, n->code, &g)) continue;
    const int cx[4] = {g.xmin, g.xmin, g.xmax, g.xmax}, cy[4] = {g.ymin, g.ymax, g.ymin, g.ymax};
    for (int i = 0; i < 4; ++i) {
      int bx, by;
      TextMatrixApply(&mm, cx[i], cy[i], &bx, &by);
      x0 = std::min(x0, bx + n->x);
      x1 = std::max(x1, bx + n->x);
      y0 = std::min(y0, by + n->y);
      y1 = std::max(y1, by + n->y);
    }
  }
  auto align = [](int lo, int hi, bool far, bool part) {
    return far ? (part ? -hi : -lo) : (part ? -(lo + hi) / 2 : 0);
  };
  const int offX = align(x0, x1, t->P & 4, t->P & 1), offY = align(y0, y1, t->P & 8, t->P & 2);

  TextMatrixT ml;
  TextLineTransform(HT, em, D, &ml);
  auto place = [&](int u, int v, int *dx, int *dy) {
    TextMatrixApply(&ml, u + offX, v + offY, dx, dy);
    *dx = Bound(int64_t(*dx) + ox, kPosLimit << 3);
    *dy = Bound(int64_t(*dy) + oy, kPosLimit << 3);
  };
  if (count && (t->boxFill || t->boxEdge)) {
    const int m = VectorWord(font, VecWordLineDistance) * 40 / 100;
    int px[4], py[4];
    place(x0 - m, y0 - m, &px[0], &py[0]);
    place(x0 - m, y1 + m, &px[1], &py[1]);
    place(x1 + m, y1 + m, &px[2], &py[2]);
    place(x1 + m, y0 - m, &px[3], &py[3]);
    if (t->boxFill) {
      gOps->color(t->boxFill);
      gOps->polyStart(px[0], py[0]);
      for (int i = 1; i < 4; ++i) gOps->polyNext(px[i], py[i], 0);
      gOps->polyNext(px[0], py[0], 1);
    }
    if (t->boxEdge) {
      gOps->color(t->boxEdge);
      for (int i = 0; i < 4; ++i) gOps->line(px[i], py[i], px[(i + 1) % 4], py[(i + 1) % 4]);
    }
  }

  TextMatrixT mo;
  TextOutlineTransform(HT, W, em, t->R, slant, synth, &mo);
  for (GlyphNodeT *n = l.nodes; n; n = n->next) {
    VectorGlyphT g;
    if (!VectorGlyph(font, n->code, &g) || !g.outline) continue;
    int px, py;
    place(n->x, n->y, &px, &py);
    DrawGlyph(g, mo, px, py, *t);
  }
  FreeNodes(l.nodes);
  return 1;
}
