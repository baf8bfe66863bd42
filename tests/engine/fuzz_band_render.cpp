// Fuzz target of the band renderer.  The input drives a small record
// builder that writes a big-endian primitives block as a BKL file would
// bring it: every kind the renderer draws, with field values, counts,
// extents and pattern sizes taken from the input (consistent or not, as the
// input says), raster images and characters, colour tables and clipping
// regions among them.  The block goes through the swap walker and is rendered,
// plane by plane, into two bands of a small page.  Every outcome must be a
// clean return or an engine error; nothing may touch memory outside the list
// or the band.  The list is walked record by record or through the band
// index, as the input's first byte says.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/host_interface.h"
#include "core/job/job_driver.h"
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
  void U16(int v) {
    U8(v >> 8);
    U8(v);
  }
  void Set16(size_t at, int v) {
    b[at] = (uint8_t)(v >> 8);
    b[at + 1] = (uint8_t)v;
  }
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
  static const uint8_t kinds[] = {1, 2, 3, 4, 10, 16, 32, 33, 34, 35, 50, 54, 55, 56, 52, 51, 53, 60, 61};
  while (!in.Done() && blk.b.size() < 60000) {
    const uint8_t sel = in.Byte();
    const uint8_t kind = kinds[sel % sizeof kinds];
    const bool consistent = !(sel & 0x80);
    blk.U8(kind);
    switch (kind) {
      case 1:
      case 3: {
        int n = in.Byte() % 12;
        blk.U8(n);
        size_t ext = blk.b.size();
        blk.U16(in.Word());
        blk.U16(in.Word());
        Vertices(in, blk, n, ext, consistent);
        break;
      }
      case 2:
      case 4: {
        blk.U8(in.Byte());
        int n = in.Byte() % 40;
        blk.U16(n);
        size_t ext = blk.b.size();
        blk.U16(in.Word());
        blk.U16(in.Word());
        Vertices(in, blk, n, ext, consistent);
        break;
      }
      case 10:
      case 16:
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
      case 34:
      case 35: blk.U8(0); break;
      case 50: {
        blk.U8(0);
        for (int i = 0; i < 3; ++i) blk.U16(Coord(in, 80));
        int runs = in.Byte() % 8;
        blk.U16(runs);
        for (int i = 0; i < 2 * runs; ++i) blk.U8(in.Byte());
        break;
      }
      case 54:
      case 55:
        for (int i = 0; i < (kind == 54 ? 7 : 19); ++i) blk.U8(in.Byte());
        break;
      case 52: {  // colour table
        blk.U8(in.Byte());
        int n = in.Byte() % 20;
        blk.U16(n);
        blk.U16(consistent ? 6 + 3 * n : in.Word() % 80);
        for (int i = 0; i < 3 * n; ++i) blk.U8(in.Byte());
        break;
      }
      case 51:  // raster image: no raster file, so any row read is an error
        blk.U8(in.Byte());
        for (int i = 0; i < 24; ++i) blk.U16(i < 8 ? Coord(in, i % 2 ? 80 : 120) : in.Word());
        break;
      case 53: {  // raster character
        blk.U8(0);
        for (int i = 0; i < 4; ++i) blk.U16(Coord(in, i < 2 ? 80 : 120));
        int rowBytes = in.Byte() % 6, nRows = in.Byte() % 10;
        blk.U16(rowBytes);
        blk.U16(nRows);
        blk.U16(in.Byte() % 70);  // charWidth
        for (int i = 0; i < 4; ++i) blk.U16(in.Word());
        const int length = 32 + rowBytes * nRows;
        blk.U16(0);
        blk.U16(consistent ? length : in.Word() % 80);
        for (int i = 0; i < 4; ++i) blk.U8(in.Byte());
        for (int i = 32; i < length; ++i) blk.U8(in.Byte());
        break;
      }
      case 60: {  // region
        blk.U8(in.Byte() % 3);
        blk.U8(0);
        blk.U8(0);
        for (int i = 0; i < 6; ++i) blk.U16(i < 4 ? Coord(in, i < 2 ? 80 : 120) : in.Byte() % 130);
        std::vector<int> entries;
        const int n = in.Byte() % 6;
        for (int e = 0; e < n; ++e) {
          const int values = in.Byte() % 14;
          entries.push_back(4 + 2 * values);
          entries.push_back(in.Byte() % 100);
          for (int v = 0; v < values; ++v) entries.push_back(Coord(in, 140));
        }
        const int used = 2 * int(entries.size());
        blk.U16(20 + used);
        blk.U16(consistent ? used : in.Word() % 64);
        for (int v : entries) blk.U16(v);
        break;
      }
      case 61: blk.U8(in.Byte() % 3); break;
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
  std::vector<uint8_t> regionSpan(width);
  int code = ErrorFrame([&] {
    PrimListSwapBytes(blk.b.data(), (int)blk.b.size());
    return 0;
  });
  if (code != 0) return 0;
  // Half the inputs are walked through the band index (chunks and rows), as
  // a page's list is, the other half record by record.
  if (data[0] & 8) {
    code = ErrorFrame([&] {
      BandIndexBuild(blk.b.data(), blk.b.data() + blk.b.size());
      return 0;
    });
    if (code != 0) BandIndexInvalidate();
  }
  for (JobRasterFileT &f : JobRasterFiles) f = {kRasterFileNone, 0, 0};
  for (int first : {0, 40}) {
    for (int plane = 0; plane < 3; ++plane) {
      BandSetPage(width, 64, PointHookClamp);
      BandState.regionSpan = regionSpan.data();
      BandState.regionSpanSize = width;
      BandSetRows(band.data(), first, rows);
      ErrorFrame([&] {
        BandRenderList(blk.b.data(), blk.b.data() + blk.b.size(), first - 2, first + rows + 1, PlaneOps(plane));
        return 0;
      });
      PolyReset();
    }
  }
  BandIndexInvalidate();
  BandStatusTake();
  return 0;
}
