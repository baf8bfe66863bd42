// Band renderer speed: span writers on 16384-pixel rows against memset,
// polygon fill, and one band of a 100,000-record list on an 8K page, for
// bands that many records touch and for bands that none touch.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/job/job_driver.h"
#include "core/job_params.h"
#include "core/small_heap.h"
#include "graphics/prim_list.h"
#include "graphics/prim_walk.h"
#include "render/band_render.h"
#include "render/plane_ops.h"
#include "render/scan_convert.h"
#include "render/span_writers.h"

namespace {

constexpr int kSpan = 16384;
constexpr int kRows = 64;

struct BandBuffer {
  std::vector<uint8_t> buf;
  int rowBytes;
  BandBuffer(int width, int rows, int firstLine = 0) : buf(), rowBytes(BandRowBytesFor(width)) {
    buf.assign((size_t)rowBytes * rows, 0);
    BandSetPage(width, rows, PointHookClamp);
    BandSetRows(buf.data(), firstLine, rows);
  }
};

void BM_MemsetRows(benchmark::State &state) {
  BandBuffer band(kSpan, kRows);
  uint8_t v = 0;
  for (auto _ : state) {
    for (int r = 0; r < kRows; ++r) memset(band.buf.data() + (size_t)r * band.rowBytes, ++v, kSpan);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kSpan * kRows);
}
BENCHMARK(BM_MemsetRows);

// Writers of one mode and fill kind over whole 16384-pixel rows.
void SpanRows(benchmark::State &state, int mode, int fill) {
  BandBuffer band(kSpan, kRows);
  static const uint8_t pat8[8] = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};
  static uint8_t var[3 * 5 * 7];
  for (size_t i = 0; i < sizeof var; ++i) var[i] = (uint8_t)(i * 37);
  JobParams.PatF = 1;
  SpanWritersSelect(200, (uint8_t)mode, 0x8080, (uint8_t)fill, 17, 7, 5, fill == kFill8x8 ? pat8 : var, 0);
  for (auto _ : state) {
    for (int r = 0; r < kRows; ++r) {
      SpanState.rowSetter(r);
      SpanState.span(0, kSpan - 1);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kSpan * kRows);
}
void BM_SolidCopy(benchmark::State &s) { SpanRows(s, 0, kFillSolid); }
void BM_SolidBlend(benchmark::State &s) { SpanRows(s, 32, kFillSolid); }
void BM_SolidMax(benchmark::State &s) { SpanRows(s, 37, kFillSolid); }
void BM_Pattern8x8Copy(benchmark::State &s) { SpanRows(s, 0, kFill8x8); }
void BM_Pattern8x8Xor(benchmark::State &s) { SpanRows(s, 54, kFill8x8); }
void BM_VariablePatternCopy(benchmark::State &s) { SpanRows(s, 0, kFillVariable); }
BENCHMARK(BM_SolidCopy);
BENCHMARK(BM_SolidBlend);
BENCHMARK(BM_SolidMax);
BENCHMARK(BM_Pattern8x8Copy);
BENCHMARK(BM_Pattern8x8Xor);
BENCHMARK(BM_VariablePatternCopy);

struct Heap {
  std::vector<uint32_t> block;
  Heap() : block(1 << 18) {
    HeapInit(block.data(), (int)(block.size() * 4));
    PolyReset();
  }
};

// A star polygon of n vertices filling most of a 4096 x 512 band.
void BM_PolygonFill(benchmark::State &state) {
  Heap heap;
  const int n = (int)state.range(0);
  const int W = 4096, H = 512;
  BandBuffer band(W, H);
  SpanWritersSelect(255, 0, 0, kFillSolid, 0, 0, 0, nullptr, 0);
  std::mt19937 rng(1);
  std::vector<std::pair<int, int>> pts;
  for (int i = 0; i < n; ++i) {
    double a = 2 * M_PI * i / n, r = 0.5 + 0.5 * (rng() % 1000) / 1000.0;
    pts.push_back({W / 2 + (int)(r * (W / 2 - 1) * std::cos(a)), H / 2 + (int)(r * (H / 2 - 1) * std::sin(a))});
  }
  for (auto _ : state) {
    PolyBegin(pts[0].first, pts[0].second);
    for (int i = 1; i < n; ++i) PolyEdgeAdd(pts[i].first, pts[i].second, H - 1);
    PolyFillNonZero(SpanState.span, SpanState.rowSetter, H - 1);
  }
  state.counters["edges/s"] = benchmark::Counter((double)n * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["rows/s"] = benchmark::Counter((double)H * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PolygonFill)->Arg(4)->Arg(64)->Arg(1024);

// A 100,000-record list on an 8K page (8192 x 5460): small polygons, lines
// and colour changes spread evenly down the page.
struct PageList {
  std::vector<uint8_t> buf;
  PageList() : buf(16 << 20) {
    PrimInit(buf.data(), (int)buf.size());
    ColorSpecT c = {};
    c.kind = PrimKindColor;
    c.fill = PrimFillSolid;
    PrimReset(&c);
    std::mt19937 rng(3);
    for (int i = 0; i < 100000; ++i) {
      int y = (int)((int64_t)i * 5400 / 100000), x = rng() % 8100;
      if (i % 10 == 0) {
        c.r = (uint8_t)rng();
        c.g = (uint8_t)rng();
        c.b = (uint8_t)rng();
        PrimPutColor(&c);
      } else if (i % 3 == 0) {
        PrimPutLine(x, y, x + 60, y + 20, 0);
        PrimPutLine(x + 80, y + 5, x + 9, y + 2, 2);
      } else {
        PrimPutPolyStart(x, y);
        PrimPutPolyPoint(x + 50, y + 3);
        PrimPutPolyPoint(x + 30, y + 40);
      }
    }
  }
};

PageList &Page() {
  static PageList list;
  return list;
}

void BandWalk(benchmark::State &state, int bandFirst, bool indexed) {
  Page();
  Heap heap;
  const int W = 8192;
  BandBuffer band(W, 64, bandFirst);
  // Count the records that touch this band, for the per-record figures.
  int64_t touching = 0, total = 0;
  {
    uint8_t *p = PrimBase(), *top = PrimTop();
    while (p < top) {
      int len = PrimRecordLength(p, top);
      if (len <= 0) break;
      ++total;
      if (p[0] == PrimKindShortPoly || p[0] == PrimKindShortLine || p[0] == PrimKindLine || p[0] == PrimKindLongLine) {
        int yTop = PrimRd16(p, p[0] == PrimKindLongLine ? 4 : 2), yBott = PrimRd16(p, p[0] == PrimKindLongLine ? 6 : 4);
        touching += yTop >= bandFirst - 2 && yBott <= bandFirst + 65;
      }
      p += len;
    }
  }
  // The exposure driver's page set-up builds the band index once per page.
  if (indexed)
    BandIndexBuild(PrimBase(), PrimTop());
  else
    BandIndexInvalidate();
  for (auto _ : state) BandRender(bandFirst - 2, bandFirst + 63 + 2, &PlaneOpsRed);
  state.counters["records"] = (double)total;
  state.counters["touching"] = (double)touching;
  state.counters["ns/record"] =
      benchmark::Counter((double)total * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// A band in the middle of the page, touched by about 5 % of the records, and
// a band below every record, with and without the band index.
void BM_BandWalkTouching(benchmark::State &s) { BandWalk(s, 2700, true); }
void BM_BandWalkNoneTouching(benchmark::State &s) { BandWalk(s, 5500, true); }
void BM_BandWalkTouchingNoIndex(benchmark::State &s) { BandWalk(s, 2700, false); }
void BM_BandWalkNoneTouchingNoIndex(benchmark::State &s) { BandWalk(s, 5500, false); }
BENCHMARK(BM_BandWalkTouching)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BandWalkNoneTouching)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BandWalkTouchingNoIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BandWalkNoneTouchingNoIndex)->Unit(benchmark::kMicrosecond);

// The index itself, built once per page.
void BM_BandIndexBuild(benchmark::State &state) {
  Page();
  for (auto _ : state) BandIndexBuild(PrimBase(), PrimTop());
}
BENCHMARK(BM_BandIndexBuild)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
