// The font registry and the font record formats.
//
// Fonts are data: blocks that begin with "FoNT" and hold length-prefixed
// records (u16 length; 0 ends the block, 0xFFFF is a 2-byte filler).  Every
// record has a signed 16-bit name offset at byte 2; the name, NUL-terminated,
// begins at byte 2 + that offset.  16-bit fields are little-endian.
//
// Device-font record (214 bytes): byte 8 last code, byte 9 first code, bytes
// 10-11 character height in page units, from byte 12 one u16 advance width a
// code.  The glyph images are the recorder's own and are not here.
//
// Vector-font record: 26 header words (FontVectorWord), then at byte
// word 16 + 32 a table of 20-byte glyph entries {advance, xmin, ymin, xmax,
// ymax, four zone gap pairs (right byte, left byte), outline offset counted
// from byte 18 of the entry}.  An outline is a byte code: an absolute first
// point (two s16, x then y), then byte pairs (b0, b1): b1 != 0x80 moves
// relatively (y += b0, x += b1); with b1 == 0x80, b0 > 0 announces b0
// absolute points, 0 closes the contour and starts a new one at the next
// absolute point, below 0 closes it and ends the outline.
//
// Packed-metric record: a third layout that the band renderer can meet in a
// font it did not build; its fields are decoded by FontGlyphMetrics.
//
// Every reader here stays inside its record: a record is registered only
// when it lies whole inside its block region, and every offset read from it
// is checked against its length.
#pragma once
#include <cstdint>

// Record layouts, by the block they came from.
enum FontKind : uint8_t { FontKindDevice = 0, FontKindVector = 1, FontKindPacked = 2 };

// From the small-block heap, which hands out 4-byte aligned blocks: packed
// to 4 bytes.
#pragma pack(push, 4)
struct FontNodeT {
  FontNodeT *next;
  const char *name;       // inside the record
  const uint8_t *record;  // the record's length field
  uint8_t kind;           // FontKind
};
#pragma pack(pop)

// A region to scan for blocks in 4096-byte steps.
struct FontRegionT {
  const uint8_t *base;
  int size;
  uint8_t kind;
};

extern FontNodeT *FontList;

// Builds the registry from the built-in blocks; 1, or 0 when the small-block
// heap is exhausted.  Also installs the font handle lookup of the primitives
// list.
int FontListInit();
// The same from other regions (tests, tools, fuzzing).
int FontListInitFrom(const FontRegionT *regions, int count);

const uint8_t *FontFind(const char *name);
const uint8_t *FontFindDevice(const char *name);
int FontCount();
const char *FontNameAt(int n);
bool FontNamePrintable(const char *name);
// The node of a record, and the 1-based ordinal of a record in the list
// (the handle that font records of the primitives list carry); 0 when none.
const FontNodeT *FontNodeOf(const uint8_t *record);
uint32_t FontHandleOf(const uint8_t *record);
const uint8_t *FontByHandle(uint32_t handle);
int FontRecordLength(const uint8_t *record);

int FontCharWidth(const uint8_t *record, int code);
int FontCharHeight(const uint8_t *record);

// Packed metrics: up to maxFields fields of the code's entry into fields;
// answers the number of fields decoded (0 for a code outside the record's
// range, an empty width list, or an entry that does not lie in the record).
int FontGlyphMetrics(const uint8_t *record, int code, int *fields, int maxFields);
// Width = field 4 / 5, height = field 5 / 5, the glyph word field 7, the
// glyph image at record + field 6; false when the fields or the image do not
// lie inside the record.
bool FontGlyphBox(const uint8_t *record, int code, int *width, int *height, uint16_t *word, const uint8_t **glyph);

// Vector fonts.
enum FontVectorWord {
  VecWordLength = 0,
  VecWordEm = 4,
  VecWordThreshold = 5,
  VecWordKernNum = 6,
  VecWordKernDen = 7,
  VecWordLineDistance = 12,
  VecWordFirst = 13,
  VecWordLast = 14,
  VecWordEntrySize = 15,
  VecWordTable = 16,
  VecWordRefHeight = 17,
};
inline constexpr int VectorHeaderBytes = 52;
int VectorWord(const uint8_t *record, int word);

struct VectorGlyphT {
  int advance, xmin, ymin, xmax, ymax;
  uint8_t rightGap[4], leftGap[4];
  const uint8_t *outline;  // null when none
  const uint8_t *end;      // end of the record: the outline's bound
};
// The glyph entry of a code, falling back to the blank; false when even the
// blank is unusable or the entry does not lie inside the record.
bool VectorGlyph(const uint8_t *record, int code, VectorGlyphT *out);
int VectorKernAdvance(const uint8_t *record, int c1, int c2);
const uint8_t *VectorFontSelect(int number, int *syntheticSlant);

// Outline decoding, point by point.
struct OutlineReaderT {
  const uint8_t *p, *end;
  int x, y;
  int absolutes;  // absolute points still announced
  int state;      // 0 first point, 1 running, 2 new contour, 3 ended
};
void OutlineBegin(OutlineReaderT *r, const VectorGlyphT *glyph);
// 2: (x, y) starts a contour; 1: (x, y) continues it; 0: the outline ended;
// -1: the data ran out before the end mark (the outline is bad).
int OutlineNext(OutlineReaderT *r, int *x, int *y);

int SinTenths(int a);
int CosTenths(int a);
