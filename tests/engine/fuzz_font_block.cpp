// A font block of any content: the registry, the metric and packed-metric
// readers, the glyph table, the outline decoder, kerning and a vector text
// in every registered face stay inside the block.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/small_heap.h"
#include "graphics/fonts.h"
#include "graphics/vector_text.h"

namespace {
int gPoints = 0;
void Color(const ColorSpecT *) {}
void Mark() {}
void Point(int, int) { ++gPoints; }
void Next(int, int, int) { ++gPoints; }
void Line(int, int, int, int) { ++gPoints; }
const TextDrawOpsT kCount = {Color, Mark, Mark, Point, Next, Line};
const ColorSpecT kInk = {};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static std::vector<uint32_t> heap(1 << 14);
  HeapInit(heap.data(), int(heap.size() * 4));
  // The first byte picks the layout the block is read as.
  const uint8_t kind = data[0] % 3;
  std::vector<uint8_t> block(data + 1, data + size);  // exact size: any over-read is caught
  const FontRegionT region = {block.data(), int(block.size()), kind};
  if (FontListInitFrom(&region, 1) != 1) return 0;
  const uint8_t *begin = block.data(), *end = begin + block.size();
  TextDrawOpsSet(&kCount);
  for (const FontNodeT *n = FontList; n; n = n->next) {
    if (n->record < begin || n->record + FontRecordLength(n->record) > end) __builtin_trap();
    for (int code = -1; code <= 256; ++code) {
      int fields[32];
      int w, h;
      uint16_t word;
      const uint8_t *glyph = nullptr;
      FontCharWidth(n->record, code);
      FontGlyphMetrics(n->record, code, fields, 32);
      if (FontGlyphBox(n->record, code, &w, &h, &word, &glyph) && (glyph < begin || glyph >= end)) __builtin_trap();
      VectorGlyphT g;
      if (!VectorGlyph(n->record, code, &g)) continue;
      OutlineReaderT r;
      OutlineBegin(&r, &g);
      int x, y, steps = 0;
      while (OutlineNext(&r, &x, &y) > 0)
        if (++steps > int(block.size())) __builtin_trap();  // every point takes at least one byte pair
      VectorKernAdvance(n->record, code, 'A');
    }
  }
  // Vector text in whatever face the numbers select.
  for (int number : {2, 13, 27}) {
    VectorTextT t = {};
    t.fontNumber = number;
    t.text = "Ag\r\nW.";
    t.R = 300, t.D = 100, t.L = 1, t.P = 15, t.LN = 500, t.slant = 200;
    t.HT = t.W = 300;
    t.fill = t.charEdge = t.boxFill = t.boxEdge = &kInk;
    VectorText(&t);
  }
  TextDrawOpsSet(nullptr);
  return 0;
}
