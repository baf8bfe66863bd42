// KL commands.  Each handler reads its parameters with KLNextParam until the
// next command; a parameter error is reported and the handler goes on, so a
// command is carried out with whatever was read well.
#include "graphics/interp/kl_commands.h"

#include <cstring>

#include "core/debug_console.h"
#include "core/engine_error.h"
#include "core/hooks.h"
#include "core/host_interface.h"
#include "core/job_params.h"
#include "core/small_heap.h"
#include "graphics/device_text.h"
#include "graphics/draw_front.h"
#include "graphics/fixed_math.h"
#include "graphics/fonts.h"
#include "graphics/interp/kl_dict.h"
#include "graphics/interp/kl_lex.h"
#include "graphics/page_geometry.h"
#include "graphics/prim_list.h"
#include "graphics/transforms.h"
#include "graphics/vector_text.h"
#include "render/band_render.h"

// KLPrint multiplies the page multiplier, set by COP, by the job's own copies. KLDefaults puts
// both back.
int16_t KLPageMultiplier = 1, KLJobCopies = 1, KLResolution = 1;
KLHooksT KLHooks = {};

namespace {

// Keyword indexes.
enum : int {
  // The three colour models of a family must keep consecutive numbers in the order RGB, HSV, HLS,
  // because ColourModel works with the distance from the family's first keyword. The BC family
  // thus takes 13 to 15 and the CEC family 25 to 27.
  kC = 0,
  kH = 1,
  kM = 2,
  kV = 3,
  kX = 4,
  kY = 5,
  kEC = 6,
  kEH = 7,
  kEM = 8,
  kO = 9,
  kR = 10,
  kA = 11,
  kT = 12,
  kF = 16,
  kD = 17,
  kP = 18,
  kL = 19,
  kN = 20,
  kU = 21,
  kPR = 22,
  kS = 23,
  kBC = 13,
  kCEC = 25,
  kHT = 28,
  kLN = 29,
  kRY = 30,
  kW = 31,
  kRD = 32,
  kWL = 33,
  kHL = 34,
};

ColorSpecT PercentColour(int r, int g, int b) {
  return ColorSpecT{PrimKindColor, uint8_t(r), uint8_t(g), uint8_t(b), PrimModePercent, 0, 0, 0, 0, 0, 0,
                    PrimFillSolid, 0,          0,          nullptr};
}

// An edge colour not given: red 110, which no reader produces.
constexpr uint8_t kNoColour = 110;

// The fill colour keywords C, H, M and the edge colour keywords EC, EH, EM
// map onto the three readers.
typedef int (*ColourReaderFn)(ColorSpecT *);
// Indexed by the answer of ColourModel, so the order must match the keyword order within a family.
const ColourReaderFn kColourReaders[3] = {KLReadRGB, KLReadHSV, KLReadHLS};

// Answers 0 to 2 for a keyword of the family, else -1. Key 7 with base 6 gives 1, the HSV reader.
int ColourModel(int key, int base) { return key >= base && key < base + 3 ? key - base : -1; }

void SendBytes(const char *s, int n) {
  // Unless the echo is muted, the bytes appear once inside the trace text and then again bare. The
  // bare bytes go out in either case. The cast keeps bytes above 127 from turning negative.
  if (!KLEchoMuted) {
    TracePrint("\r{Send: \"");
    for (int i = 0; i < n; ++i) ConsolePutChar(uint8_t(s[i]));
    TracePrint("\"}\r");
  }
  for (int i = 0; i < n; ++i) ConsolePutChar(uint8_t(s[i]));
}

// ---------------------------------------------------------------------------
// SEN queries: answer 1 a new heap string (freed by the caller), 2 a fixed
// string, below 1 no answer.
typedef int (*QueryFn)(const char **out, int n);

// One buffer serves every numeric answer, so an answer must be used before the next query
// overwrites it.
char QueryNumber[16];
int Number(const char **out, int v) {
  // The digits are written backwards from the end of the buffer, so -45 is stored as 5, 4 and then
  // the sign.
  char *p = QueryNumber + sizeof QueryNumber - 1;
  *p = 0;
  const bool neg = v < 0;
  // Negating as unsigned keeps the smallest int, which has no positive counterpart, correct.
  unsigned u = neg ? 0u - unsigned(v) : unsigned(v);
  do {
    *--p = char('0' + u % 10);
    u /= 10;
  } while (u);
  if (neg) *--p = '-';
  *out = p;
  return 2;
}

const struct {
  const char *name;
  QueryFn answer;
} kQueryTable[] = {
    {"COMPR", [](const char **out, int) { return *out = "Y", 2; }},
    {"VERS", [](const char **out, int) { return *out = "P-06.56", 2; }},
    {"NFONTS", [](const char **out, int) { return Number(out, FontCount()); }},
    {"FONT",
     [](const char **out, int n) {
       const char *name = FontNameAt(n);
       // A font number without a name is no answer, so the query text is then sent as it stands.
       if (!name) return 0;
       *out = name;
       return 2;
     }},
    {"XMIN", [](const char **out, int) { return Number(out, PageGeometry.frameRoundX0); }},
    {"YMIN", [](const char **out, int) { return Number(out, PageGeometry.frameRoundY0); }},
    {"XMAX", [](const char **out, int) { return Number(out, PageGeometry.frameRoundX1); }},
    {"YMAX", [](const char **out, int) { return Number(out, PageGeometry.frameRoundY1); }},
    {"DEV", [](const char **out, int) { return *out = "", 2; }},
};

// A query at text[i] (just after "("): answers the text's length consumed
// through ")" and the answer, or 0 when it is no query.
int Query(const char *text, const char **answer) {
  int i = 0;
  char name[8];
  int n = 0;
  while (text[i] && text[i] != ')' && text[i] != ':') {
    // A name has at most seven characters besides its closing zero; a longer one cannot be a
    // query.
    if (n >= int(sizeof name) - 1) return 0;
    const char c = text[i++];
    name[n++] = char(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  name[n] = 0;
  int number = 0;
  if (text[i] == ':') {
    ++i;
    int digits = 0;
    while (text[i] >= '0' && text[i] <= '9') {
      number = number * 10 + (text[i++] - '0');
      // The limit is checked after each digit, which also keeps the next multiplication from
      // overflowing.
      if (number > 32759) return 0;
      ++digits;
    }
    if (!digits) return 0;
  }
  if (text[i] != ')') return 0;
  // The length counts the closing bracket: for "FONT:2)" the answer is 7. Names that use no number
  // accept one and ignore it.
  for (const auto &q : kQueryTable)
    if (std::strcmp(q.name, name) == 0) return q.answer(answer, number) >= 1 ? i + 1 : 0;
  return 0;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// ---------------------------------------------------------------------------
// Handlers.

// Reads a fill colour keyword into fill (C, H, M) or, with edge, an edge
// colour (EC, EH, EM); answers false for any other keyword.
bool ColourParam(int key, ColorSpecT *fill, ColorSpecT *edge) {
  // The answer tells whether the keyword was a colour, not whether the colour was read well. After
  // a bad value the target keeps its earlier colour. With a null edge the edge keywords are left
  // to the caller to refuse.
  int m = ColourModel(key, kC);
  if (m >= 0) {
    kColourReaders[m](fill);
    return true;
  }
  m = edge ? ColourModel(key, kEC) : -1;
  if (m >= 0) {
    kColourReaders[m](edge);
    return true;
  }
  return false;
}

void Ini() {
  if (KLGetChar() != ' ') InternalError(19);
  KLPushBack(KLGetChar());
  // A first walk looks for an entry whose free flag is 0 and ends with -17 if there is one, so INI
  // is refused before the dictionary is touched.
  const int busy = KLDictWalk([](const char *, const char *, int free) { return free ? 1 : -17; });
  if (busy < 1) {
    KLFailSkipCommand(busy);
    return;
  }
  if (KLDictWalk([](const char *, const char *, int) { return 2; }) < 1) InternalError(16);
  // The heap is compacted between the second walk and the rebuilding of the dictionary, and the
  // job's defaults are restored last.
  HeapCompact();
  if (KLDictInit() < 1) InternalError(22);
  KLDefaults();
}

void Era() {
  ColorSpecT colour = PercentColour(100, 100, 100);
  // All parameters are read before the page is painted, so the last valid colour counts, and white
  // is used when there is none.
  for (int k; (k = KLNextParam()) >= 0;)
    if (!ColourParam(k, &colour, nullptr)) KLUnexpectedParam();
  HookJobStart();
  DrawViewportFrame(&colour);
  HeapCompact();
}

void Res() {
  // INI reads no keyword parameters itself, so a colour given with RES is left for Era to read.
  Ini();
  Era();
}

void Vie() {
  // The default comes first, so VIE without parameters restores it, and later parameters replace
  // it in turn.
  ViewportDefault();
  const PageGeometryT &g = PageGeometry;
  for (int k; (k = KLNextParam()) >= 0;) {
    int16_t p[4];
    if (k == kV) {
      if (KLRead2Points(p) < 1) continue;
      // The two pairs are ranges, not corners: 0, 500, 0, 300 means x from 0 to 500 and y from 0
      // to 300.
      const int xmin = p[0], xmax = p[1], ymin = p[2], ymax = p[3];
      const bool wide = xmax - xmin >= 1 && ymax - ymin >= 1;
      if (wide && xmin >= g.frameRoundX0 && xmax <= g.frameRoundX1 && ymin >= g.frameRoundY0 &&
          ymax <= g.frameRoundY1) {
        ViewportSet(xmin, ymin, xmax, ymax);
      } else {
        KLFailSkipParam(-18);
        // A range outside the frame is reported, but its proportions are still used for a fitted
        // viewport. A range with no width or height leaves the viewport alone.
        if (wide) ViewportFitIsotropic(xmax - xmin, ymax - ymin);
      }
    } else if (k == kR) {
      if (KLRead1Point(p) < 1) continue;
      if (p[0] > 0 && p[1] > 0)
        ViewportFitIsotropic(p[0], p[1]);
      else
        KLFailSkipParam(-46);
    } else {
      KLUnexpectedParam();
    }
  }
}

void Win() {
  // Without parameters, WIN sets this square window. A refused range leaves the window set before
  // it.
  WindowSet(0, 0, 10000, 10000, 0);
  for (int k; (k = KLNextParam()) >= 0;) {
    if (k != kX && k != kY) {
      KLUnexpectedParam();
      continue;
    }
    int16_t p[4];
    if (KLRead2Points(p) < 1) continue;
    // As in VIE the pairs are ranges, and both must rise. WindowSet wants corners, hence the
    // changed order of the values. X and Y differ only in the last argument.
    if (p[0] < p[1] && p[2] < p[3])
      WindowSet(p[0], p[2], p[1], p[3], k == kY);
    else
      KLFailSkipParam(-19);
  }
}

void DrawPolygon(const ColorSpecT &fill, const ColorSpecT &edge, int thickness, PointNodeT *list) {
  // The impossible red value marks an edge that was not given, which is passed on as null. The
  // list is handed over here, and the callers neither use nor free it afterwards.
  if (FrontPolygon(&fill, edge.r == kNoColour ? nullptr : &edge, thickness, list) < 0) KLFailSkipCommand(0);
}

// LIN (colour, default black) and POL (fill, default white, and edge
// colour): a V point list and a PR thickness.
template <bool Polygon>
void LineOrPolygon() {
  // LIN and POL share this body. Only POL passes its edge colour to ColourParam, so the edge
  // keywords are unexpected parameters in LIN. A repeated V hands the points gathered so far back
  // to the reader.
  ColorSpecT colour = Polygon ? PercentColour(100, 100, 100) : PercentColour(0, 0, 0);
  ColorSpecT edge = PercentColour(kNoColour, 0, 0);
  PointNodeT *list = nullptr;
  int thickness = 0;
  for (int k; (k = KLNextParam()) >= 0;) {
    if (ColourParam(k, &colour, Polygon ? &edge : nullptr)) continue;
    if (k == kV)
      list = KLReadPoints(list);
    else if (k == kPR)
      thickness = KLReadThickness(thickness);
    else
      KLUnexpectedParam();
  }
  if (Polygon) {
    DrawPolygon(colour, edge, thickness, list);
  } else {
    // In contrast to the polygon, the polyline leaves the list with this function, which has to
    // free it.
    FrontPolyline(&colour, thickness, list);
    PointListFree(list);
  }
}

void Pie() {
  ColorSpecT fill = PercentColour(100, 100, 100), edge = PercentColour(kNoColour, 0, 0);
  // Angles are in tenths of a degree, so the default is a full circle, and 72 steps make sides of
  // 5 degrees.
  int16_t centre[2] = {0, 0}, angles[2] = {0, 3600}, r = 10000, ry = 0, steps = 72;
  bool ryGiven = false;
  int thickness = 0;
  for (int k; (k = KLNextParam()) >= 0;) {
    if (ColourParam(k, &fill, &edge)) continue;
    int16_t p[2];
    switch (k) {
      case kO: KLRead1Point(centre); break;
      case kR: KLReadInt(&r); break;
      case kRY:
        if (KLReadInt(&ry) == 1) ryGiven = true;
        break;
      case kA:
        if (KLRead1Point(p) < 1) break;
        // Start and end are taken together or not at all. The end may not lie before the start,
        // and the span may reach two full turns.
        if (p[0] <= p[1] && p[1] - p[0] <= 7200) {
          angles[0] = p[0];
          angles[1] = p[1];
        } else {
          KLFailSkipParam(-20);
        }
        break;
      case kF:
        if (KLReadInt(&p[0]) < 1) break;
        // Fewer than four steps are refused with -21, while more than 720 are cut to 720 without
        // an error.
        if (p[0] > 3)
          steps = p[0] > 720 ? int16_t(720) : p[0];
        else
          KLFailSkipParam(-21);
        break;
      case kPR: thickness = KLReadThickness(thickness); break;
      default: KLUnexpectedParam();
    }
  }
  // Applied after all parameters are read, so the vertical radius follows R wherever R stood in
  // the command.
  if (!ryGiven) ry = r;
  int start = angles[0], end = angles[1];
  // Whole turns are added or taken away until the start is not negative, with the end moved alike:
  // -900 to 900 becomes 2700 to 4500. Division rounds towards zero, so a negative start needs one
  // turn more.
  const int k = start / 3600 - (start < 0 ? 1 : 0);
  start -= k * 3600;
  end -= k * 3600;
  PointNodeT *outline = nullptr;
  // Each vertex goes in front of the list, which therefore runs backwards. A refused vertex leaves
  // the list unchanged.
  auto add = [&outline](int x, int y) {
    // Points are 16-bit: a vertex beyond that is refused, never wrapped.
    if (x < -32768 || x > 32767 || y < -32768 || y > 32767) return false;
    auto *n = static_cast<PointNodeT *>(HeapAlloc(sizeof(PointNodeT)));
    *n = {outline, int16_t(x), int16_t(y)};
    outline = n;
    return true;
  };
  bool ok = true;
  // A sector includes the centre, so its outline has two straight sides. An exact full circle
  // leaves it out, or a line to the centre would show.
  if (start != 0 || end != 3600) ok = add(centre[0], centre[1]);
  // Both angles are rounded to the nearest step. With 72 steps, 130 tenths gives (9360 + 1800) /
  // 3600 = 3, which is 150 tenths.
  const int first = (steps * start + 1800) / 3600, last = (steps * end + 1800) / 3600;
  for (int i = first; ok && i <= last; ++i) {
    const int a = i * 3600 / steps;
    // Sine and cosine are scaled by 32767, so the product is divided by that again, with rounding.
    ok = add(centre[0] + RoundDiv(CosTenths(a) * r, 32767), centre[1] + RoundDiv(SinTenths(a) * ry, 32767));
  }
  // One vertex out of range gives up the whole figure: the points so far are freed and nothing is
  // drawn.
  if (!ok) {
    PointListFree(outline);
    KLReportError(-36);
    return;
  }
  DrawPolygon(fill, edge, thickness, outline);
}

// ---------------------------------------------------------------------------
// The text commands.  Both read their parameters in any order; TXT sets a
// text in the outline face, TEX in the metrics of a device font.

// The colour families of a text: keyword base and role.
enum TextColour : int { kTextFill, kTextCharEdge, kTextBoxFill, kTextBoxEdge };
// Indexed by TextColour, so the order must follow that enum.
constexpr int kTextColourKeys[4] = {kC, kCEC, kBC, kEC};

// Holds what TXT and TEX have in common. It owns the text but has no destructor, so each command
// must call FreeText itself. A colour counts only when its given flag is set.
struct TextParamsT {
  ColorSpecT colour[4];
  bool given[4] = {};
  char *text = nullptr;  // heap string
  int16_t origin[2] = {0, 0};
  int P = 3, L = 0, thickness = 0;

  TextParamsT() {
    for (ColorSpecT &c : colour) c = PercentColour(0, 0, 0);
  }
  // Takes over a heap string and frees the one before, so the last text given in a command is the
  // one drawn.
  void SetText(char *t) {
    FreeText();
    text = t;
  }
  void FreeText() {
    if (text) HeapFree(text);
    text = nullptr;
  }
  // The colour defaults: black text when neither fill nor character edge
  // is given; a box given one colour gets the other (white fill, black edge).
  void Defaults() {
    // The constructor has already made every colour black, so setting the flag is enough.
    if (!given[kTextFill] && !given[kTextCharEdge]) given[kTextFill] = true;
    if (given[kTextBoxEdge] && !given[kTextBoxFill]) {
      colour[kTextBoxFill] = PercentColour(100, 100, 100);
      given[kTextBoxFill] = true;
    } else if (given[kTextBoxFill] && !given[kTextBoxEdge]) {
      colour[kTextBoxEdge] = PercentColour(0, 0, 0);
      given[kTextBoxEdge] = true;
    }
  }
  // The pointer leads into this struct and must not outlive it.
  const ColorSpecT *Colour(int role) const { return given[role] ? &colour[role] : nullptr; }
};

// An integer parameter within lo..hi into *out; outside, the error code.
void ReadRanged(int *out, int lo, int hi, int code) {
  // An unreadable or refused value leaves the old one in place.
  int16_t v;
  if (KLReadInt(&v) < 1) return;
  if (v < lo || v > hi)
    KLFailSkipParam(code);
  else
    *out = v;
}

// The keywords both text commands share; false for any other.
bool TextParam(int k, TextParamsT *t, bool charEdge) {
  for (int role = 0; role < 4; ++role) {
    const int m = ColourModel(k, kTextColourKeys[role]);
    // TEX has no character edge, so for it the CEC family matches no role and ends as an
    // unexpected parameter.
    if (m < 0 || (role == kTextCharEdge && !charEdge)) continue;
    // The keyword is used up even when its values are bad, but the role then stays not given and
    // may still get a default.
    if (kColourReaders[m](&t->colour[role]) == 1) t->given[role] = true;
    return true;
  }
  char *text;
  switch (k) {
    case kT:
      if (KLReadText(&text) == 1) t->SetText(text);
      return true;
    case kO: KLRead1Point(t->origin); return true;
    case kP: ReadRanged(&t->P, 0, 15, -29); return true;
    case kL: ReadRanged(&t->L, 0, 1, -30); return true;
    case kPR: t->thickness = KLReadThickness(t->thickness); return true;
    default: return false;
  }
}

// A V point list as a text: its values 1..255 in reading order.
char *PointsText(PointNodeT *list) {
  // The reader delivers the newest point first, so the list is turned round before its values
  // become characters.
  list = PointListReverse(list);
  int n = 0;
  // Two characters a point is the upper bound; dropped values only leave room unused. Zero is
  // among the dropped values, so it cannot end the text early.
  for (const PointNodeT *p = list; p; p = p->next) n += 2;
  char *text = static_cast<char *>(HeapAlloc(n + 1));
  n = 0;
  for (const PointNodeT *p = list; p; p = p->next)
    for (int v : {p->x, p->y})
      if (v >= 1 && v <= 255) text[n++] = char(v);
  text[n] = 0;
  PointListFree(list);
  return text;
}

// Reads a size above 0, clearing its alternative; else the error code.
void ReadSize(int *size, int *other, int code) {
  int16_t v;
  if (KLReadInt(&v) < 1) return;
  // Of two alternative sizes the last valid one counts: a valid HL sets HT to -1, and the other
  // way round. A refused size changes neither.
  if (v < 1) {
    KLFailSkipParam(code);
    return;
  }
  *size = v;
  *other = -1;
}

void Txt() {
  TextParamsT t;
  // -1 marks a size as not given. Character height is preset through HT, so HL stays unset until a
  // command supplies it.
  int R = 0, D = 0, F = 2, HT = 300, HL = -1, W = -1, WL = -1, LN = 0, S = 0;
  for (int k; (k = KLNextParam()) >= 0;) {
    if (TextParam(k, &t, true)) continue;
    int16_t v;
    switch (k) {
      case kV: t.SetText(PointsText(KLReadPoints(nullptr))); break;
      case kR:
        if (KLReadInt(&v) == 1) R = v;
        break;
      case kD:
        if (KLReadInt(&v) == 1) D = v;
        break;
      case kRD:
        // RD sets both rotations at once, and a later R or D can still change one of them.
        if (KLReadInt(&v) == 1) R = D = v;
        break;
      case kF:
        if (KLReadInt(&v) == 1) F = v;
        break;
      case kHT: ReadSize(&HT, &HL, -84); break;
      case kHL: ReadSize(&HL, &HT, -84); break;
      case kW: ReadSize(&W, &WL, -89); break;
      case kWL: ReadSize(&WL, &W, -89); break;
      case kLN: ReadRanged(&LN, 0, 32767, -83); break;
      case kS: ReadRanged(&S, -800, 800, -90); break;
      default: KLUnexpectedParam();
    }
  }
  // Without text there is nothing to draw and nothing to free.
  if (!t.text) return;
  // When no width is given, it follows the height in the same kind of measure: HT goes to W, HL to
  // WL. With the presets W becomes 300.
  if (W < 1 && WL < 1) {
    if (HT > 0)
      W = HT;
    else
      WL = HL;
  }
  t.Defaults();
  VectorTextT v = {};
  // The F value is offset by 20, so the preset 2 selects font number 22.
  v.fontNumber = F + 20;
  v.text = t.text;
  v.x = t.origin[0];
  v.y = t.origin[1];
  v.R = R;
  v.D = D;
  v.L = t.L;
  v.P = t.P;
  v.HT = HT;
  v.W = W;
  v.HL = HL;
  v.WL = WL;
  v.LN = LN;
  // These pointers lead into t, and the text belongs to t as well, so t may be freed only after
  // VectorText has returned.
  v.fill = t.Colour(kTextFill);
  v.charEdge = t.Colour(kTextCharEdge);
  v.boxFill = t.Colour(kTextBoxFill);
  v.boxEdge = t.Colour(kTextBoxEdge);
  v.thickness = t.thickness;
  v.slant = S;
  const int r = VectorText(&v);
  t.FreeText();
  if (r < 1) KLReportError(r);
}

void Tex() {
  TextParamsT t;
  char *font = nullptr;
  int R = 0, D = 0;
  for (int k; (k = KLNextParam()) >= 0;) {
    if (TextParam(k, &t, false)) continue;
    char *name;
    switch (k) {
      case kF:
        if (KLReadText(&name) == 1) {
          // A repeated F replaces the earlier font name, which would otherwise stay on the heap.
          if (font) HeapFree(font);
          font = name;
        }
        break;
      case kR: ReadRanged(&R, 0, 3, -27); break;
      case kD: ReadRanged(&D, 0, 3, -28); break;
      default: KLUnexpectedParam();
    }
  }
  // TEX without text draws nothing, but a font name may still have been read and is freed below in
  // both cases.
  if (t.text) {
    t.Defaults();
    const int r = DeviceText(font, t.text, t.origin[0], t.origin[1], R, D, t.L, t.P, t.Colour(kTextFill),
                             t.Colour(kTextBoxFill), t.Colour(kTextBoxEdge), t.thickness);
    t.FreeText();
    if (r < 1) KLReportError(r);
  }
  if (font) HeapFree(font);
}

void Pri() { KLPrint(); }

// Tells names a user may define freely from names that stand for an existing command or keyword.
// An empty string passes as well.
bool LettersOnly(const char *s) {
  for (; *s; ++s)
    if (!((*s >= 'A' && *s <= 'Z') || (*s >= 'a' && *s <= 'z'))) return false;
  return true;
}

// A command or keyword given a text of its own: its value becomes {127,
// code} and the text.
void Redefine(char *name, const char *text) {
  // Takes over the name and frees it; the text stays with the caller. The lookup key is at most
  // the first four characters, in capitals.
  char key[5];
  int n = 0;
  for (; name[n] && n < 4; ++n) key[n] = char(name[n] >= 'a' && name[n] <= 'z' ? name[n] - 32 : name[n]);
  key[n] = 0;
  HeapFree(name);
  const char *old;
  if (KLDictGet(key, &old) < 1) {
    KLReportError(-25);
    return;
  }
  // An entry found under such a name must carry the prefix byte, since its code is read from the
  // byte after it.
  if (uint8_t(old[0]) != kKLPreCoded) InternalError(21);
  const uint8_t code = uint8_t(old[1]);
  // The entries with codes 1 and 3 cannot be redefined.
  if (code == 1 || code == 3) {
    KLReportError(-44);
    return;
  }
  const int len = int(std::strlen(text));
  // Room for the two prefix bytes, the text and its closing zero. The code is kept, so the entry
  // still stands for the same command or keyword.
  char *value = static_cast<char *>(HeapAlloc(len + 3));
  value[0] = char(kKLPreCoded);
  value[1] = char(code);
  std::memcpy(value + 2, text, size_t(len) + 1);
  const int r = KLDictDefine(KLHeapString(key, n), value);
  if (r < 1) KLReportError(r);
}

void Def() {
  for (int k; (k = KLNextParam()) >= 0;) {
    char *name = nullptr, *value = nullptr;
    if (k == kM) {
      if (KLReadText(&name) < 1) continue;
      // The name is already on the heap when the second text fails, so it has to be freed here.
      if (KLReadText(&value) < 1) {
        HeapFree(name);
        continue;
      }
      if (LettersOnly(name)) {
        // Name and value are handed to the dictionary and not freed here. Redefine, by contrast,
        // copies the text, so the value is freed after it.
        const int r = KLDictDefine(name, value);
        if (r < 1) KLReportError(r);
      } else {
        Redefine(name, value);
        HeapFree(value);
      }
    } else if (k == kU) {
      if (KLReadText(&name) < 1) continue;
      if (LettersOnly(name)) {
        const int r = KLDictRemove(name);
        HeapFree(name);
        if (r < 1) KLReportError(r);
      } else {
        // An empty text leaves just the prefix and the code, which removes a text given earlier.
        Redefine(name, "");
      }
    } else {
      KLUnexpectedParam();
    }
  }
}

void Cop() {
  for (int k; (k = KLNextParam()) >= 0;) {
    int16_t v;
    if (k == kN) {
      if (KLReadInt(&v) < 1) continue;
      // Zero is accepted, and KLPrint then asks for zero copies.
      if (v >= 0)
        KLPageMultiplier = v;
      else
        KLFailSkipParam(-22);
    } else if (k == kR) {
      // The value of R is checked and has no further effect.
      if (KLReadInt(&v) == 1 && v < 1) KLFailSkipParam(-45);
    } else {
      KLUnexpectedParam();
    }
  }
}

void Nothing() {}
void Dkl() {
  KLSkipFlag = KLSavedSkip;
  KLEchoMuted = 1;
}
void Mut() { KLEchoMuted = 1; }
void Unm() { KLEchoMuted = 0; }

void Sen() {
  for (int k; (k = KLNextParam()) >= 0;) {
    int16_t v;
    if (k == kT) {
      char *text;
      if (KLReadText(&text) < 1) continue;
      // The expansion is measured first, so that it takes no more heap than
      // it needs.
      int n = 0;
      // With a null buffer the expansion only counts. The second call writes into a buffer of that
      // size, and a failed allocation gives 0, which is reported like other errors.
      int r = KLSendExpand(text, nullptr, 0, &n);
      char *out = nullptr;
      if (r == 1) {
        out = static_cast<char *>(HeapAlloc(n + 1));
        r = out ? KLSendExpand(text, out, n, &n) : 0;
      }
      HeapFree(text);
      if (r < 1)
        KLFailSkipParam(r);
      else
        SendBytes(out, n);
      HeapFreeChecked(out);
    } else if (k == kN) {
      if (KLReadInt(&v) < 1) continue;
      // Only the low byte is sent: 321 goes out as 65, the letter A.
      const char c = char(v & 0xFF);
      SendBytes(&c, 1);
    } else if (k == kD) {
      if (KLReadInt(&v) == 1 && v < 0) KLFailSkipParam(-43);
    } else {
      KLUnexpectedParam();
    }
  }
}

void Enc() {
  bool given = false;
  for (int k; (k = KLNextParam()) >= 0;) {
    int16_t p[4];
    if (k != kV) {
      KLUnexpectedParam();
      continue;
    }
    // Set before the values are read, so a V that cannot be read leaves the widths alone, while
    // ENC without any V restores the defaults.
    given = true;
    if (KLRead2Points(p) == 1) {
      const int r = KLSetEncWidths(p[0], p[1], p[2], p[3]);
      if (r < 1) KLFailSkipParam(r);
    }
  }
  if (!given) KLSetEncWidths(12, 6, 12, 6);
}

// The parameters of RLU are read and dropped. The point list still has to be freed.
void Rlu() {
  for (int k; (k = KLNextParam()) >= 0;) {
    int16_t p[2];
    if (k == kR)
      KLRead1Point(p);
    else if (k == kL)
      PointListFree(KLReadPoints(nullptr));
    else if (k == kN)
      KLReadInt(p);
    else
      KLUnexpectedParam();
  }
}

void Ras() {
  bool data = false;
  for (int k; (k = KLNextParam()) >= 0;) {
    int16_t p[2];
    if (k == kO || k == kN || k == kS) {
      // O, N and S must come before the data. Once an R has been seen they are refused with -76,
      // and their values are not read here.
      if (data)
        KLFailSkipParam(-76);
      else
        KLRead1Point(p);
    } else if (k == kR) {
      data = true;
      PointListFree(KLReadPoints(nullptr));
    } else {
      KLUnexpectedParam();
    }
  }
}

// Reads n points; answers the list in reading order into out.
int ReadExactPoints(int n, int16_t *out, int code) {
  PointNodeT *list = KLReadPoints(nullptr);
  int count = 0;
  for (const PointNodeT *p = list; p; p = p->next) ++count;
  // A wrong number of points frees the list, reports the caller's code and leaves the output
  // untouched.
  if (count != n) {
    PointListFree(list);
    KLFailSkipParam(code);
    return -1;
  }
  // The newest point comes first in the list, so the output is filled from its end: with two
  // points the first node goes to out[2] and out[3].
  int i = n;
  for (const PointNodeT *p = list; p; p = p->next) {
    --i;
    out[2 * i] = p->x;
    out[2 * i + 1] = p->y;
  }
  PointListFree(list);
  return 1;
}

constexpr KLHandlerFn Lin = LineOrPolygon<false>, Pol = LineOrPolygon<true>;

}  // namespace

// Indexed by the answer of KLNextCommand, so the order must match the command numbers. Commands
// without an action of their own keep their place with Nothing.
const KLHandlerFn KLHandlerTable[kKLCommandCount] = {Ini, Era,     Res, Vie, Win,     Lin, Pol,    Pie,
                                                     Tex, Pri,     Def, Cop, Nothing, Dkl, Mut,    Unm,
                                                     Sen, Nothing, Enc, Rlu, Ras,     Txt, Nothing};

// Runs at the start of interpretation and again for INI. The widths are the same ones
// KLSetEncWidths falls back to.
void KLDefaults() {
  KLEncWidths[0] = 12;
  KLEncWidths[1] = 6;
  KLEncWidths[2] = 12;
  KLEncWidths[3] = 6;
  KLJobCopies = int16_t(GetParam(kParamCop));
  KLResolution = int16_t(GetParam(kParamResolution));
  KLPageMultiplier = 1;
  ViewportDefault();
  WindowDefault();
}

void KLInterpret() {
  HookJobStart();
  KLDefaults();
  const ColorSpecT white = PercentColour(100, 100, 100);
  DrawViewportFrame(&white);
  // The loop has no exit of its own. The index is checked before it reaches the handler table.
  for (;;) {
    PollPoint();
    const int index = KLNextCommand();
    if (index < 0 || index >= kKLCommandCount) InternalError(11);
    KLHandlerTable[index]();
  }
}

int KLPrint(bool skip) {
  // Drops a band status left from before, so the one taken after the output belongs to this page.
  BandStatusTake();
  HeapCompact();
  // A multiplier of 3 with 2 job copies asks for 6 copies.
  const int copies = KLPageMultiplier * KLJobCopies;
  const int r = KLHooks.pageOut ? KLHooks.pageOut(copies, KLResolution) : 0;
  const int band = BandStatusTake();
  // Page output and bands can fail independently, so both codes are reported. The page's failure
  // takes precedence in the answer. Without an output hook the result is 0, which counts as a
  // failure.
  for (int code : {r, band}) {
    if (code >= 1) continue;
    if (skip)
      KLFailSkipCommand(code);
    else
      KLReportError(code);
  }
  return r < 1 ? r : band;
}

// ---------------------------------------------------------------------------
// Colours.  The hue ramp g rises from 0 to 60 over the first 60 degrees,
// holds, falls back from 180 to 240 and stays 0.
static int HueRamp(int a) {
  // Adds enough whole turns to make the angle non-negative: -1 becomes 359.
  if (a < 0) a += ((-a + 359) / 360) * 360;
  a %= 360;
  if (a < 60) return a;
  if (a < 180) return 60;
  if (a < 240) return 240 - a;
  return 0;
}

void KLHSVToRGB(int h, int s, int v, int rgb[3]) {
  // The three channels use the same ramp, shifted by 120, 0 and 240 degrees. Hue 0 with s and v at
  // 100 gives 100, 0, 0, pure red. Adding 3000 before the division rounds to the nearest percent.
  auto F = [s, v](int a) { return (((HueRamp(a) - 60) * s + 6000) * v + 3000) / 6000; };
  rgb[0] = F(h + 120);
  rgb[1] = F(h);
  rgb[2] = F(h + 240);
}

void KLHLSToRGB(int h, int s, int l, int rgb[3]) {
  // Here hue 0 is blue: with s = 100 and l = 50, red and green come out as 0 and blue as 100.
  auto Q = [s](int a, int k) { return ((((HueRamp(a) - 30) * s + 3000) * k) * 2 + 3000) / 6000; };
  // Above half lightness the spread shrinks again and the base rises, so l = 100 gives white for
  // every hue.
  auto G = [&](int a) { return l < 50 ? Q(a, l) : Q(a, 100 - l) + 2 * l - 100; };
  rgb[0] = G(h + 360);
  rgb[1] = G(h + 240);
  rgb[2] = G(h + 480);
}

// Three integers within their ranges, or error 24 and the colour unchanged.
static int ReadThree(const int hi[3], int16_t v[3]) {
  // All three values are read before their ranges are checked, so a value out of range is reported
  // only once.
  for (int i = 0; i < 3; ++i)
    if (KLReadInt(&v[i]) < 1) return -1;
  for (int i = 0; i < 3; ++i) {
    if (v[i] < 0 || v[i] > hi[i]) {
      KLFailSkipParam(-24);
      return -1;
    }
  }
  return 1;
}

static void SetPercent(ColorSpecT *c, const int rgb[3]) {
  c->r = uint8_t(rgb[0]);
  c->g = uint8_t(rgb[1]);
  c->b = uint8_t(rgb[2]);
  c->mode = PrimModePercent;
}

// One reader a colour model: three integers within the model's ranges,
// turned into percent red, green and blue.
static void PercentRGB(int r, int g, int b, int rgb[3]) {
  rgb[0] = r;
  rgb[1] = g;
  rgb[2] = b;
}

// The models differ in their conversion and in the limit of the first value, 100 or 360. The
// colour is written only after all three values have passed.
template <void (*Model)(int, int, int, int *), int FirstMax>
static int ReadColour(ColorSpecT *colour) {
  static const int hi[3] = {FirstMax, 100, 100};
  int16_t v[3];
  if (ReadThree(hi, v) < 1) return -1;
  int rgb[3];
  Model(v[0], v[1], v[2], rgb);
  SetPercent(colour, rgb);
  return 1;
}

int KLReadRGB(ColorSpecT *colour) { return ReadColour<PercentRGB, 100>(colour); }
int KLReadHSV(ColorSpecT *colour) { return ReadColour<KLHSVToRGB, 360>(colour); }
int KLReadHLS(ColorSpecT *colour) { return ReadColour<KLHLSToRGB, 360>(colour); }

int KLRead2Points(int16_t out[4]) { return ReadExactPoints(2, out, -40); }
int KLRead1Point(int16_t out[2]) { return ReadExactPoints(1, out, -41); }

// The answer is the old thickness when the value is unreadable or outside 0 to 255, so callers can
// assign it directly.
int KLReadThickness(int old) {
  int16_t v;
  if (KLReadInt(&v) < 1) return old;
  if (v < 0 || v > 255) {
    KLFailSkipParam(-47);
    return old;
  }
  return v;
}

int KLSetEncWidths(int ax, int rx, int ay, int ry) {
  int r = 1;
  if (ax < 3 || ax > 16 || ay < 3 || ay > 16)
    r = -34;
  else if (rx < 3 || rx > 16 || ry < 3 || ry > 16)
    r = -35;
  else if (rx > ax || ry > ay)
    r = -42;
  // The four widths are taken together. After an error all of them return to 12, 6, 12, 6, not to
  // their earlier values: 8, 4, 10, 12 fails with -42 because 12 exceeds 10.
  const int16_t w[4] = {int16_t(r == 1 ? ax : 12), int16_t(r == 1 ? rx : 6), int16_t(r == 1 ? ay : 12),
                        int16_t(r == 1 ? ry : 6)};
  std::memcpy(KLEncWidths, w, sizeof w);
  return r;
}

// Answers 1 on success, 0 when the buffer is too small and -7 for an escape too large. The length
// is set only on success, and no closing zero is written.
int KLSendExpand(const char *text, char *out, int size, int *length) {
  int n = 0;
  *length = 0;
  auto put = [&](char c) {
    if (out) {
      if (n >= size) return false;
      out[n] = c;
    }
    ++n;
    return true;
  };
  for (int i = 0; text[i];) {
    const char c = text[i];
    if (c == '\\') {
      const char d = text[i + 1];
      // The tests stop at the first character that is no octal digit, so a text ending inside an
      // escape is not read past its end. \101 gives 64 + 0 + 1 = 65, the letter A.
      if (IsOctal(d) && IsOctal(text[i + 2]) && IsOctal(text[i + 3])) {
        const int v = (d - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
        // A byte holds \377 at most: a larger escape is refused, never cut.
        if (v > 255) return -7;
        if (!put(char(v))) return 0;
        i += 4;
        continue;
      }
      // A backslash before a backslash or an opening bracket sends that character itself, so a
      // bracket can be sent without starting a query.
      if (d == '\\' || d == '(') {
        if (!put(d)) return 0;
        i += 2;
        continue;
      }
      // Any other backslash is sent as it is, and the character after it is handled in the next
      // round.
      if (!put(c)) return 0;
      ++i;
      continue;
    }
    if (c == '(') {
      const char *answer = nullptr;
      // The query starts after the bracket, and the used length includes the closing one, so the
      // position moves on by one more than that. Text that is no query is sent unchanged, bracket
      // included.
      const int used = Query(text + i + 1, &answer);
      if (used > 0) {
        // The answer is copied at once, before another query can reuse the number buffer.
        for (const char *a = answer; *a; ++a)
          if (!put(*a)) return 0;
        i += 1 + used;
        continue;
      }
    }
    if (!put(c)) return 0;
    ++i;
  }
  *length = n;
  return 1;
}
