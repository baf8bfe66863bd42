// What the device receives for a dense page, at every anti-aliasing factor,
// is pinned by a digest of every slice (its line count, width and bytes):
// the digests below were taken from the straightforward renderer and filter
// that the faster ones replaced, so any change in the bytes that reach the
// device shows here.  The same page is drawn with several render slice
// heights, which must not change a byte either.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/host_interface.h"
#include "core/job_params.h"
#include "core/job_state.h"
#include "core/output_device.h"
#include "core/small_heap.h"
#include "device/expose_image.h"
#include "device_fixture.h"
#include "graphics/page_geometry.h"
#include "graphics/prim_list.h"
#include "render/antialias.h"
#include "render/band_state.h"
#include "render/scan_convert.h"

using devtest::InFrame;

namespace {

using Bytes = std::vector<uint8_t>;

// FNV-1a over everything the device is handed.
struct Digest {
  uint64_t h = 1469598103934665603ull;
  int slices = 0;
  void Add(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
  void AddInt(int v) { Add(reinterpret_cast<const uint8_t *>(&v), sizeof v); }
};
Digest *gDigest = nullptr;
DeviceDescT gDesc;

int DInit(uint32_t *) { return 1; }
int DOne() { return 1; }
int DSh(int mode, int, int *copies, void *, int, int *repeat) {
  *repeat = 0;
  if (mode == 0) --*copies;
  return 1;
}
int DInt(int) { return 1; }
int DPass(int, int colour) {
  gDigest->AddInt(1000 + colour);
  return 1;
}
int DSlice(uint8_t *first, int stride, int width, int n, int *, uint8_t *g, uint8_t *b) {
  Digest &d = *gDigest;
  ++d.slices;
  d.AddInt(n);
  d.AddInt(width);
  for (uint8_t *plane : {first, g, b}) {
    if (!plane) continue;
    for (int j = 0; j < n; ++j) d.Add(plane + int64_t(j) * stride, size_t(width));
  }
  return 1;
}
const OutputDeviceT DigestDevice = {DInit, DOne, DOne, DSh, DInt, DPass, DSlice, DOne, DOne, DInt};
DeviceDescT *DescGet() { return &gDesc; }

void Put16(Bytes &b, int v) {
  const uint16_t u = uint16_t(v);
  uint8_t bytes[2];
  std::memcpy(bytes, &u, 2);
  b.insert(b.end(), bytes, bytes + 2);
}

// A shape record: polygon (3), thin line (1) or thick line (2, thickness t).
void PutShape(Bytes &b, int kind, const std::vector<std::pair<int, int>> &pts, int t = 0) {
  int top = pts[0].second, bott = pts[0].second;
  for (auto &p : pts) top = std::max(top, p.second), bott = std::min(bott, p.second);
  b.push_back(uint8_t(kind));
  if (kind == 2) {
    b.push_back(uint8_t(t));
    Put16(b, int(pts.size()));
  } else {
    b.push_back(uint8_t(pts.size()));
  }
  Put16(b, top);
  Put16(b, bott);
  for (auto &p : pts) {
    Put16(b, p.second);
    Put16(b, p.first);
  }
}

// The dense page at factor F on a W x H device: many overlapping random
// pentagons (some of them stars, which take the general fill), copy and
// other transfer modes, both fill rules, thin and thick lines, shapes
// reaching past the page's edges; with groups, a page of sub-polygons.
Bytes DensePage(int F, int W, int H, bool groups) {
  std::mt19937 rng(1234);
  auto uni = [&](int lo, int hi) { return lo + int(rng() % uint32_t(hi - lo + 1)); };
  const int wi = (W - 1) * F, hi = (H - 1) * F;
  Bytes b = {33, 255, 255, 255};
  PutShape(b, 3, {{0, 0}, {wi, 0}, {wi, hi}, {0, hi}});
  for (int i = 0; i < 700; ++i) {
    const int mode = i % 9 == 0 ? 54 : i % 13 == 0 ? 32 : i % 7 == 0 ? 0x80 : 0;
    if (mode) {
      b.insert(b.end(), {54, uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(mode), uint8_t(rng()),
                         uint8_t(rng()), uint8_t(rng())});
    } else {
      b.insert(b.end(), {33, uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    }
    const int cx = uni(-10 * F, wi + 10 * F), cy = uni(-10 * F, hi + 10 * F), r = uni(2 * F, 90 * F);
    std::vector<std::pair<int, int>> pts;
    const bool star = i % 5 == 0;
    for (int k = 0; k < 5; ++k) {
      const int j = star ? (2 * k) % 5 : k;
      const double a = 6.2831853 * j / 5 + (rng() % 100) / 100.0;
      const double rr = r * (0.6 + (rng() % 40) / 100.0);
      pts.emplace_back(std::clamp(cx + int(rr * std::cos(a)), 0, 65535),
                       std::clamp(cy + int(rr * std::sin(a)), 0, 65535));
    }
    if (groups && i % 4 == 0) {
      b.insert(b.end(), {34, 0});
      PutShape(b, 3, pts);
      std::vector<std::pair<int, int>> inner;
      for (auto &p : pts)
        inner.emplace_back((p.first + cx) / 2 < 0 ? 0 : (p.first + cx) / 2, std::max(0, (p.second + cy) / 2));
      PutShape(b, 3, inner);
      b.insert(b.end(), {35, 0});
    } else {
      PutShape(b, 3, pts);
    }
    if (i % 6 == 0) {
      b.insert(b.end(), {33, uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
      const int t = std::array<int, 5>{255, 1, 2, 4, 8}[size_t(i / 6) % 5];
      PutShape(b, 2, {{uni(0, wi), uni(0, hi)}, {uni(0, wi), uni(0, hi)}, {uni(0, wi), uni(0, hi)}}, t);
      PutShape(b, 1, {{uni(0, wi), uni(0, hi)}, {uni(0, wi), uni(0, hi)}});
    }
  }
  return b;
}

struct Case {
  int factor;
  bool onePass;
  bool groups;
  uint64_t digest;
};

// Exposes the dense page for a case with the given render slice height in
// bytes; answers the digest of what the device got.
constexpr int kW = 1200, kH = 160;

Digest Expose(const Case &c, int sliceBytes) {
  const int W = kW, H = kH;

  gDesc = c.onePass ? DeviceDescT{1, {-1, 0, 0}, W, H, 0, 0, 0, 0, 12048, 8032, 1, 1}
                    : DeviceDescT{3, {1, 2, 3}, W, H, 0, 0, 0, 0, 12048, 8032, 1, 1};
  Digest d;
  gDigest = &d;
  JobParamsReset();
  std::memset(&JobState, 0, sizeof JobState);
  JobParams.PrtrN = -2;
  CurrentDevice = &DigestDevice;
  EXPECT_EQ(InFrame([] { return DevInit() == 1 ? 0 : 1; }), 0);
  CurrentDescGetter = DescGet;
  int w = 0, h = 0;
  PageGeometryFrom(&gDesc, c.factor, &w, &h);
  AAPageSetupFor(c.factor, w, h);
  Bytes list = DensePage(c.factor, W, H, c.groups);
  list.resize(list.size() + 64);
  PrimSetBuffer(list.data(), int(list.size()));
  PrimSetUsed(int(list.size()) - 64);
  PrimRegionFlag = 0;
  PrimWidestRaster = 0;
  std::vector<uint32_t> heap(1 << 16);
  HeapInit(heap.data(), int(heap.size() * 4));
  PolyReset();
  // Bands of a few dozen lines: many bands, and many slices in each.
  Bytes work(size_t(100000 + 16 * W * c.factor));
  ExposeRenderSliceSet(sliceBytes);
  EXPECT_EQ(
      InFrame([&] { return ExposeImage(nullptr, 1, 1, nullptr, nullptr, work.data(), int(work.size())) == 1 ? 0 : 1; }),
      0);
  ExposeRenderSliceSet(0);
  gDigest = nullptr;
  return d;
}

}  // namespace

TEST(RenderDigest, DensePageReachesTheDeviceUnchanged) {
  const Case cases[] = {
      {1, false, false, 0xde8adcad36082be0ull}, {1, true, false, 0x119798b06db853dbull},
      {1, false, true, 0x6c56d843be2870e5ull},  {2, false, false, 0x6e42775cdaafaebdull},
      {3, true, false, 0xba9f2cefe6dd5656ull},  {4, false, false, 0x55d2b5cce3c21d99ull},
      {4, true, true, 0x192abcf1754fb36eull},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "factor " << c.factor << (c.onePass ? " one pass" : " three passes")
                                    << (c.groups ? " with groups" : ""));
    const Digest whole = Expose(c, 0);
    EXPECT_GT(whole.slices, 3);
    EXPECT_EQ(whole.h, c.digest) << std::hex << "0x" << whole.h;
    for (int rows : {1, 5, 64}) {
      const Digest sliced = Expose(c, rows * BandRowBytesFor((kW - 1) * c.factor));
      EXPECT_EQ(sliced.h, whole.h) << rows << " rows a slice";
    }
  }
}
