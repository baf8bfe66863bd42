// The font registry, the record readers and the sine of tenths of a degree.
#include "graphics/fonts.h"

#include <cstring>

#include "core/small_heap.h"
#include "graphics/fixed_math.h"
#include "graphics/font_data.h"
#include "graphics/prim_list.h"

// Scans memory regions for font blocks, links the usable records into one list, and answers
// lookups by name, ordinal or address by walking it. The list is the shared state: an init
// function must run before a lookup can find anything, and the nodes point into the scanned bytes,
// so those must stay in place. The metric, glyph and outline readers work from a record pointer
// alone and decode its fields on demand. VectorGlyph yields the outline bounds that OutlineBegin
// and OutlineNext then step through.
FontNodeT *FontList = nullptr;

namespace {

constexpr int kRegionStep = 4096;

int Rd16(const uint8_t *p) { return p[0] | p[1] << 8; }
int RdS16(const uint8_t *p) { return int16_t(Rd16(p)); }

// The record's name, or null when the name offset leaves the record or the
// name has no NUL inside it.
const char *RecordName(const uint8_t *rec, int len) {
  if (len < 4) return nullptr;
  const int at = 2 + RdS16(rec + 2);
  if (at < 0 || at >= len) return nullptr;
  // Finding the NUL here is what lets later strcmp calls on the name run without a length.
  if (!std::memchr(rec + at, 0, size_t(len - at))) return nullptr;
  return reinterpret_cast<const char *>(rec + at);
}

bool Registered(const char *name) {
  for (const FontNodeT *n = FontList; n; n = n->next)
    if (std::strcmp(n->name, name) == 0) return true;
  return false;
}

// Walks one block's records; false when the heap ran out.
bool ScanBlock(const uint8_t *p, const uint8_t *end, uint8_t kind, FontNodeT **last) {
  p += 4;
  while (end - p >= 2) {
    const int len = Rd16(p);
    if (len == 0) break;
    // Tested before the size check below, which would otherwise take the filler for a record of
    // 65535 bytes.
    if (len == 0xFFFF) {
      p += 2;
      continue;
    }
    if (len > end - p) break;  // a record cut off by its region ends the block
    const char *name = RecordName(p, len);
    // A record with no usable name, or one whose name is already listed, is stepped over; the
    // first record of a name wins.
    if (name && !Registered(name)) {
      auto *node = static_cast<FontNodeT *>(HeapAlloc(sizeof(FontNodeT)));
      if (!node) return false;
      *node = {nullptr, name, p, kind};
      // Linked through the packed member: the node is only 4-byte aligned.
      if (*last)
        (*last)->next = node;
      else
        FontList = node;
      *last = node;
    }
    p += len;
  }
  return true;
}

const void *LookupHook(PrimFontRef ref) { return FontByHandle(ref); }
const char *NameHook(const void *font) {
  const FontNodeT *n = FontNodeOf(static_cast<const uint8_t *>(font));
  return n ? n->name : nullptr;
}
const PrimFontHooksT kPrimHooks = {LookupHook, NameHook};

}  // namespace

// The list lives in the job's small-block heap, which the job releases whole:
// a new list simply forgets the old one.
int FontListInitFrom(const FontRegionT *regions, int count) {
  FontList = nullptr;
  FontNodeT *last = nullptr;
  for (int r = 0; r < count; ++r) {
    const FontRegionT &g = regions[r];
    for (int at = 0; at + 4 <= g.size; at += kRegionStep) {
      const uint8_t *p = g.base + at;
      if (std::memcmp(p, "FoNT", 4) != 0) continue;
      const int stepEnd = g.size;  // a block may run past its step, not past its region
      if (!ScanBlock(p, g.base + stepEnd, g.kind, &last)) return 0;
    }
  }
  PrimSetFontHooks(&kPrimHooks);
  return 1;
}

int FontListInit() {
  // The device block comes first, so on a duplicate name its record wins, and its fonts get the
  // lower handles.
  const FontRegionT regions[2] = {{DeviceFontBlock, DeviceFontBlockSize, FontKindDevice},
                                  {VectorFontBlock, VectorFontBlockSize, FontKindVector}};
  return FontListInitFrom(regions, 2);
}

// Printable: no control character, blank or DEL.  The device fonts' names
// begin with "!" (33) and are printable.
bool FontNamePrintable(const char *name) {
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; ++c)
    if (*c < 33 || *c == 127) return false;
  return true;
}

// A null name asks for the first printable font in the list; a given name must match exactly,
// printable or not.
const uint8_t *FontFind(const char *name) {
  for (const FontNodeT *n = FontList; n; n = n->next)
    if (name ? std::strcmp(n->name, name) == 0 : FontNamePrintable(n->name)) return n->record;
  return nullptr;
}

const uint8_t *FontFindDevice(const char *name) {
  char full[256];
  const size_t len = name ? std::strlen(name) : 0;
  if (!name || len + 2 > sizeof full) return nullptr;
  full[0] = '!';
  std::memcpy(full + 1, name, len + 1);
  return FontFind(full);
}

int FontCount() {
  int n = 0;
  for (const FontNodeT *f = FontList; f; f = f->next) n += FontNamePrintable(f->name);
  return n;
}

// n counts printable names from 1, so it differs from a handle as soon as an unprintable font
// precedes it in the list.
const char *FontNameAt(int n) {
  if (n < 1) return nullptr;
  for (const FontNodeT *f = FontList; f; f = f->next)
    if (FontNamePrintable(f->name) && --n == 0) return f->name;
  return nullptr;
}

const FontNodeT *FontNodeOf(const uint8_t *record) {
  for (const FontNodeT *n = FontList; n; n = n->next)
    if (n->record == record) return n;
  return nullptr;
}

// Counts printable and unprintable nodes alike, in the same order as FontByHandle, so the two are
// inverses until the list is rebuilt.
uint32_t FontHandleOf(const uint8_t *record) {
  uint32_t i = 1;
  for (const FontNodeT *n = FontList; n; n = n->next, ++i)
    if (n->record == record) return i;
  return 0;
}

const uint8_t *FontByHandle(uint32_t handle) {
  if (handle == 0) return nullptr;
  for (const FontNodeT *n = FontList; n; n = n->next)
    if (--handle == 0) return n->record;
  return nullptr;
}

int FontRecordLength(const uint8_t *record) { return Rd16(record); }

int FontCharWidth(const uint8_t *record, int code) {
  const int len = Rd16(record);
  if (len < 12) return 0;
  const int last = record[8], first = record[9];
  if (code < first || code > last) return 0;
  const int at = 12 + 2 * (code - first);
  return at + 2 <= len ? Rd16(record + at) : 0;
}

int FontCharHeight(const uint8_t *record) { return Rd16(record) >= 12 ? Rd16(record + 10) : 0; }

// Fields are read least significant bit first from the 16-bit words that
// begin 6 bytes into the code's entry.
int FontGlyphMetrics(const uint8_t *record, int code, int *fields, int maxFields) {
  const int len = Rd16(record);
  if (len < 23) return 0;
  const int last = record[8], first = record[9];
  if (code < first || code > last) return 0;
  const int entrySize = record[21];
  const long entry = long(code - first) * entrySize + Rd16(record + 6);
  // With first code 32, entry size 10 and table offset 40, code 65 has its entry at 33 * 10 + 40 =
  // 370, and reading starts at bit 376 * 8 = 3008.
  long bitPos = (entry + 6) * 8;
  int n = 0;
  for (int i = 22; i < len && record[i] != '/' && n < maxFields; ++i) {
    // The sign of a width byte is a flag: 5 reads five unsigned bits, -5 reads five bits and
    // sign-extends them.
    const int w = int8_t(record[i]);
    const int bits = w < 0 ? -w : w;
    if (bits == 0 || bits > 16) return 0;
    if ((bitPos + bits + 7) / 8 > len) return 0;
    uint32_t v = 0;
    for (int b = 0; b < bits; ++b, ++bitPos) {
      // bit k of the 16-bit little-endian word stream is bit k % 8 of byte k / 8
      v |= uint32_t(record[bitPos / 8] >> (bitPos % 8) & 1) << b;
    }
    if (w < 0 && bits < 16 && (v >> (bits - 1) & 1)) v |= 0xFFFFu << bits;
    fields[n++] = int16_t(uint16_t(v));
  }
  return n;
}

bool FontGlyphBox(const uint8_t *record, int code, int *width, int *height, uint16_t *word, const uint8_t **glyph) {
  int f[8] = {};
  if (FontGlyphMetrics(record, code, f, 8) < 8) return false;
  if (f[6] < 0 || f[6] >= Rd16(record)) return false;
  *width = f[4] / 5;
  *height = f[5] / 5;
  *word = uint16_t(f[7]);
  *glyph = record + f[6];
  return true;
}

int VectorWord(const uint8_t *record, int word) {
  // Zero stands for a word that cannot be read; GlyphEntry then rejects the entry size, and
  // VectorKernAdvance skips its division.
  return Rd16(record) >= VectorHeaderBytes && word >= 0 && word < 26 ? RdS16(record + 2 * word) : 0;
}

namespace {

bool GlyphEntry(const uint8_t *record, int code, VectorGlyphT *out) {
  const int len = Rd16(record);
  const int first = VectorWord(record, VecWordFirst), last = VectorWord(record, VecWordLast);
  const int size = VectorWord(record, VecWordEntrySize);
  if (code < first || code > last || size < 20) return false;
  // With table word 100, first code 32 and entry size 20, code 65 lies at 100 + 32 + 33 * 20 =
  // 792.
  const long at = long(VectorWord(record, VecWordTable)) + 32 + long(code - first) * size;
  if (at < VectorHeaderBytes || at + 20 > len) return false;
  const uint8_t *e = record + at;
  out->advance = RdS16(e);
  out->xmin = RdS16(e + 2);
  out->ymin = RdS16(e + 4);
  out->xmax = RdS16(e + 6);
  out->ymax = RdS16(e + 8);
  for (int z = 0; z < 4; ++z) {
    out->rightGap[z] = e[10 + 2 * z];
    out->leftGap[z] = e[11 + 2 * z];
  }
  const int off = RdS16(e + 18);
  const long o = at + 18 + off;
  out->outline = off != 0 && o >= 0 && o < len ? record + o : nullptr;
  out->end = record + len;
  // An inverted box marks the entry as unusable, and VectorGlyph then tries the blank.
  return out->ymin <= out->ymax;
}

}  // namespace

bool VectorGlyph(const uint8_t *record, int code, VectorGlyphT *out) {
  return GlyphEntry(record, code, out) || GlyphEntry(record, ' ', out);
}

int VectorKernAdvance(const uint8_t *record, int c1, int c2) {
  VectorGlyphT a, b;
  if (!VectorGlyph(record, c1, &a)) return 0;
  if (!VectorGlyph(record, c2, &b)) return a.advance;
  int k = 1 << 30;
  // The tightest zone decides: sums of 15, 12, 18 and 16 give k = 12, and with a ratio of 1 / 2
  // the advance shrinks by 6.
  for (int z = 0; z < 4; ++z) k = IntMin(k, a.rightGap[z] + b.leftGap[z]);
  const int den = VectorWord(record, VecWordKernDen);
  if (k == 0 || den == 0) return a.advance;
  return a.advance - k * VectorWord(record, VecWordKernNum) / den;
}

const uint8_t *VectorFontSelect(int number, int *syntheticSlant) {
  static const char kFamily[3] = {'H', 'T', 'C'};
  static const uint8_t kFamilyOrder[3][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}};
  static const char *const kSuffix[10] = {"R", "RI", "B", "BI", "EB", "EBI", "L", "LI", "S", "SI"};
  static const uint8_t kStyleOrder[10][10] = {{0, 2, 4, 6, 1, 3, 5, 7, 8, 9}, {1, 3, 5, 7, 0, 2, 4, 6, 9, 8},
                                              {2, 4, 0, 6, 3, 5, 1, 7, 8, 9}, {3, 5, 1, 7, 2, 4, 0, 6, 9, 8},
                                              {4, 2, 0, 6, 5, 3, 1, 7, 8, 9}, {5, 3, 1, 7, 4, 2, 0, 6, 9, 8},
                                              {6, 0, 2, 4, 7, 1, 3, 5, 8, 9}, {7, 1, 3, 5, 6, 0, 2, 4, 9, 8},
                                              {8, 2, 4, 0, 6, 9, 3, 5, 1, 7}, {9, 3, 5, 1, 7, 8, 2, 4, 0, 6}};
  *syntheticSlant = 0;
  if (number < 0 || number / 10 > 2) return nullptr;
  const int family = number / 10, style = number % 10;
  // The tens of the number pick the family and the units the style. A family is tried in all ten
  // styles before the next one, so 13 looks for TBI, TEBI, TRI and TLI, then TB; a hit on TB
  // reports a slant of 120 because style 3 is odd and style 2 is not.
  for (int f : kFamilyOrder[family])
    for (int s : kStyleOrder[style]) {
      // The leading newline makes these names unprintable, so FontCount and FontNameAt leave them
      // out.
      char name[8] = {'\n', kFamily[f]};
      std::strcpy(name + 2, kSuffix[s]);
      if (const uint8_t *rec = FontFind(name)) {
        *syntheticSlant = (style & 1) && !(s & 1) ? 120 : 0;
        return rec;
      }
    }
  return nullptr;
}

void OutlineBegin(OutlineReaderT *r, const VectorGlyphT *glyph) {
  *r = {glyph->outline, glyph->end, 0, 0, 0, glyph->outline ? 0 : 3};
}

int OutlineNext(OutlineReaderT *r, int *x, int *y) {
  auto absolute = [&](int result) {
    // Running out also sets state 3, so -1 is reported once and later calls return 0.
    if (r->end - r->p < 4) return r->state = 3, -1;
    r->x = RdS16(r->p);
    r->y = RdS16(r->p + 2);
    r->p += 4;
    *x = r->x;
    *y = r->y;
    return result;
  };
  switch (r->state) {
    case 3: return 0;
    case 0:
    case 2: r->state = 1; return absolute(2);
    default: break;
  }
  // Announced points carry no marker byte, so they must be taken before a byte pair is read.
  if (r->absolutes > 0) {
    --r->absolutes;
    return absolute(1);
  }
  if (r->end - r->p < 2) return r->state = 3, -1;
  const int b0 = int8_t(r->p[0]);
  const uint8_t b1 = r->p[1];
  r->p += 2;
  if (b1 != 0x80) {
    r->y += b0;
    r->x += int8_t(b1);
    *x = r->x;
    *y = r->y;
    return 1;
  }
  if (b0 > 0) {
    // The first announced point is returned right now, so b0 = 3 leaves 2 pending.
    r->absolutes = b0 - 1;
    return absolute(1);
  }
  if (b0 == 0) return absolute(2);
  r->state = 3;
  return 0;
}

int SinTenths(int a) {
  a %= 3600;
  if (a < 0) a += 3600;
  // The table has half-degree steps, five tenths each, and adding 2 rounds to the nearest: 302
  // gives entry 60, 303 gives entry 61.
  if (a <= 900) return QuarterSineTable[(a + 2) / 5];
  // The other quadrants mirror or shift the angle with the same rounding: 1500 gives 302 / 5 = 60,
  // the entry that 300 uses.
  if (a <= 1800) return QuarterSineTable[(1802 - a) / 5];
  if (a <= 2700) return -QuarterSineTable[(a - 1798) / 5];
  return -QuarterSineTable[(3602 - a) / 5];
}

// Reducing first keeps the added quarter turn from overflowing for angles near the int limit.
int CosTenths(int a) { return SinTenths(a % 3600 + 900); }
