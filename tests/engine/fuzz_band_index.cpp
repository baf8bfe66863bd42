// Differential fuzz target of the band index: a primitives list of the
// input's records (lines, polygons, sub-polygons, characters, colours and
// fonts; short and tall shapes lying about rows 64, 1,024 and 16,384, where
// the index files records into blocks, and anywhere else) is walked for
// bands of the input's rows, once record by record and once through the
// index that BandIndexBuild makes of it.  The operations a band sees must be
// the same, call by call; any difference aborts.  Only the renderer's
// public interface is used.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/host_interface.h"
#include "graphics/prim_list.h"
#include "render/band_render.h"

namespace {

struct Input {
  const uint8_t *p, *end;
  uint8_t Byte() { return p < end ? *p++ : 0; }
  int Word() { return Byte() << 8 | Byte(); }
  bool Done() const { return p >= end; }
  // A row near one of the filing boundaries, or anywhere in 16 bits.
  int Row() {
    static const int kNear[] = {0, 64, 1024, 16384, 2048, 4096};
    const uint8_t sel = Byte();
    if (sel & 0x80) return Word() & 0x7FFF;
    return kNear[sel % 6] + int(Byte() % 33) - 16;
  }
  // A height: mostly a few rows, sometimes hundreds or thousands.
  int Height() {
    const uint8_t sel = Byte();
    if (sel >= 0xF0) return Word() & 0x7FFF;
    if (sel >= 0xC0) return Word() % 2100;
    return sel % 70;
  }
};

// Operations that write each call into one text.
std::string gLog;
void Log(const char *what, int a = 0, int b = 0, int c = 0, int d = 0, int e = 0) {
  gLog += what;
  for (int v : {a, b, c, d, e}) gLog += ' ' + std::to_string(v);
  gLog += ';';
}
const BandOpsT kLogOps = {
    [](const ColorSpecT *c) { return Log("first", c->r, c->g, c->mode), 1; },
    [](const ColorSpecT *c) { return Log("color", c->r, c->g, c->mode), 1; },
    [](PrimFontRef f, int rot) { return Log("font", int(f), rot), 1; },
    [](int code, int x, int y) { return Log("char", code, x, y), 1; },
    [](int x0, int y0, int x1, int y1, int t) { return Log("line", x0, y0, x1, y1, t), 1; },
    [](int x, int y) { return Log("begin", x, y), 1; },
    [](int x, int y) { return Log("move", x, y), 1; },
    [](int x, int y) { return Log("to", x, y), 1; },
    [](int rule) { return Log("fill", rule), 1; },
    [](int x, int y, int n, const uint8_t *) { return Log("rline", x, y, n), 1; },
    [](const uint8_t *, const uint8_t *t) { return Log("mac", t != nullptr), 1; },
    [](const uint8_t *) { return Log("rchar"), 1; },
};

const int kFontA = 1;
const PrimFontHooksT kFontHooks = {[](PrimFontRef ref) -> const void * { return ref == 7 ? &kFontA : nullptr; },
                                   [](const void *) { return "A"; }};

std::string Walk(int from, int to) {
  gLog.clear();
  BandRender(from, to, &kLogOps);
  return gLog;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  Input in{data, data + size};
  static std::vector<uint8_t> list(1 << 20);
  PrimSetFontHooks(&kFontHooks);
  ColorSpecT first = {};
  first.kind = PrimKindColor;
  first.fill = PrimFillSolid;
  PrimInit(list.data(), int(list.size()));
  PrimReset(&first);
  struct Band {
    int from, to;
  };
  std::vector<Band> bands;
  for (int b = 1 + in.Byte() % 6; b > 0; --b) {
    const int from = in.Row() - 2;
    bands.push_back({from, from + 1 + in.Height() % 300});
  }
  const int built = ErrorFrame([&] {
    for (int i = 0; i < 3000 && !in.Done(); ++i) {
      const uint8_t sel = in.Byte();
      const int y = in.Row(), x = in.Byte() * 2, h = in.Height();
      switch (sel % 8) {
        case 0: {
          ColorSpecT c = first;
          c.r = in.Byte();
          c.mode = uint8_t(in.Byte() % 2 * 37);
          PrimPutColor(&c);
          break;
        }
        case 1: PrimPutFont(in.Byte() % 2 ? 7 : 8, in.Byte() % 4); break;
        case 2: PrimPutChar(65 + in.Byte() % 26, x, y, y + in.Byte() % 20, y); break;
        case 3: PrimPutLine(x, y, x + in.Byte() % 40, y + h, in.Byte() % 3 * 4); break;
        case 4:
          PrimPutSubPolyStart();
          PrimPutPolyStart(x, y);
          PrimPutPolyPoint(x + 5, y + h);
          PrimPutPolyPoint(x + 9, y);
          PrimPutSubPolyEnd();
          break;
        default:
          PrimPutPolyStart(x, y);
          PrimPutPolyPoint(x + 20, y + h / 3);
          PrimPutPolyPoint(x + 7, y + h);
      }
    }
    return 0;
  });
  for (const Band &b : bands) {
    if (built != 0) break;
    BandIndexInvalidate();
    const std::string plain = Walk(b.from, b.to);
    BandIndexBuild(PrimBase(), PrimTop());
    if (Walk(b.from, b.to) != plain) abort();
  }
  BandIndexInvalidate();
  PrimSetFontHooks(nullptr);
  return 0;
}
