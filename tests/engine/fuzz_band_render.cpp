// Fuzz target of the band renderer.  The input drives a small record
// builder that writes a big-endian primitives block as a BKL file would
// bring it: every kind the renderer draws, with field values, counts,
// extents and pattern sizes taken from the input (consistent or not, as the
// input says).  The block goes through the swap walker and is rendered,
// plane by plane, into two bands of a small page.  Every outcome must be a
// clean return or an engine error; nothing may touch memory outside the list
// or the band.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/host_interface.h"
#include "core/job_params.h"
#include "core/small_heap.h"
#include "graphics/prim_walk.h"
#include "render/band_render.h"
#include "render/plane_ops.h"
#include "render/scan_convert.h"
#include "render/span_writers.h"

namespace {

struct Input {
  const uint8_t *p, *end;
  uint8_t Byte() { return p < end ? *p++ : 0; }
  uint16_t Word() { return (uint16_t)(Byte() << 8 | Byte()); }
  bool Done() const { return p >= end; }
};

struct Block {
  std::vector<uint8_t> b;
  void U8(int v) { b.push_back((uint8_t)v); }
  void U16(int v) { U8(v >> 8); U8(v); }
  void Set16(size_t at, int v) { b[at] = (uint8_t)(v >> 8); b[at + 1] = (uint8_t)v; }
};

// A coordinate: mostly near the page, sometimes anywhere in 16 bits.
int Coord(Input &in, int range) {
  uint8_t sel = in.Byte();
  return sel & 0x80 ? in.Word() : (in.Byte() % range);
}

void Vertices(Input &in, Block &blk, int n, size_t extentAt, bool consistent) {
  int top = 0, bott = 0xFFFF;
  for (int i = 0; i < n; ++i) {
    int y = Coord(in, 80), x = Coord(in, 120);
    blk.U16(y);
    blk.U16(x);
    top = y > top ? y : top;
    bott = y < bott ? y : bott;
  }
  if (consistent && n > 0) {
    blk.Set16(extentAt, top);
    blk.Set16(extentAt + 2, bott);
  }
}

void Build(Input &in, Block &blk) {
  blk.U8(33);
  blk.U8(in.Byte());
  blk.U8(in.Byte());
  blk.U8(in.Byte());
  static const uint8_t kinds[] = {1, 2, 3, 4, 10, 16, 32, 33, 34, 35, 50, 54, 55, 56};
  while (!in.Done() && blk.b.size() < 60000) {
    const uint8_t sel = in.Byte();
    const uint8_t kind = kinds[sel % sizeof kinds];
    const bool consistent = !(sel & 0x80);
    blk.U8(kind);
    switch (kind) {
      case 1: case 3: {
        int n = in.Byte() % 12;
        blk.U8(n);
        size_t ext = blk.b.size();
        blk.U16(in.Word());
        blk.U16(in.Word());
        Vertices(in, blk, n, ext, consistent);
        break;
      }
      case 2: case 4: {
        blk.U8(in.Byte());
        int n = in.Byte() % 40;
        blk.U16(n);
        size_t ext = blk.b.size();
        blk.U16(in.Word());
        blk.U16(in.Word());
        Vertices(in, blk, n, ext, consistent);
        break;
      }
      case 10: case 16:
        blk.U8(in.Byte());
        for (int i = 0; i < 4; ++i) blk.U16(Coord(in, i % 2 ? 120 : 80));
        break;
      case 32:
        blk.U8(in.Byte() % 5);
        blk.U16(in.Word());
        blk.U16(in.Word());
        break;
      case 33:
        for (int i = 0; i < 3; ++i) blk.U8(in.Byte());
        break;
      case 34: case 35:
        blk.U8(0);
        break;
      case 50: {
        blk.U8(0);
        for (int i = 0; i < 3; ++i) blk.U16(Coord(in, 80));
        int runs = in.Byte() % 8;
        blk.U16(runs);
        for (int i = 0; i < 2 * runs; ++i) blk.U8(in.Byte());
        break;
      }
      case 54: case 55:
        for (int i = 0; i < (kind == 54 ? 7 : 19); ++i) blk.U8(in.Byte());
        break;
      case 56: {
        for (int i = 0; i < 7; ++i) blk.U8(in.Byte());
        int rowBytes = in.Byte() % 5, rows = in.Byte() % 5;
        int entry = 14 + 3 * rows * rowBytes;
        blk.U16(consistent ? entry : in.Word() % 80);
        blk.U16(rowBytes);
        blk.U16(rows);
        for (int i = 14; i < entry; ++i) blk.U8(in.Byte());
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > (1 << 16)) return 0;
  Input in = {data + 1, data + size};
  Block blk;
  Build(in, blk);
  static std::vector<uint32_t> heap(60000 / 4);
  HeapInit(heap.data(), 60000);
  PolyReset();
  JobParams.PatF = data[0] & 7;
  const int width = 96, rows = 24;
  const int rowBytes = BandRowBytesFor(width);
  std::vector<uint8_t> band((size_t)rowBytes * rows);
  int code = ErrorFrame([&] {
    PrimListSwapBytes(blk.b.data(), (int)blk.b.size());
    return 0;
  });
  if (code != 0) return 0;
  for (int first : {0, 40}) {
    for (int plane = 0; plane < 3; ++plane) {
      BandState.pageWidth = width;
      BandState.pageHeight = 64;
      BandState.rowBytes = rowBytes;
      BandState.firstLine = first;
      BandState.lastRow = rows - 1;
      BandState.pointHook = PointHookClamp;
      BandSetBase(band.data(), rowBytes, first);
      ErrorFrame([&] {
        BandRenderList(blk.b.data(), blk.b.data() + blk.b.size(), first - 2, first + rows + 1, PlaneOps(plane));
        return 0;
      });
      PolyReset();
    }
  }
  BandStatusTake();
  return 0;
}
