// The HPGL interpreter's geometry against hp2xx's rendering of the same
// plots: hp2xx's test plots are drawn here from the interpreter's lines and
// polygons onto a bitmap, hp2xx renders them to a PBM file, and the two
// inked areas, each cropped to its bounding box and scaled onto the other,
// must cover each other within a line-width tolerance.  Plots with
// HPGL/2 pen widths (ci.hp) are left out: this plotter draws thin lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/hpgl_plotter.h"
#include "graphics/hpgl_reader.h"
#include "support/plot_tools.h"

namespace {

struct Bitmap {
  int w = 0, h = 0;
  std::vector<uint8_t> ink;
  bool At(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && ink[size_t(y) * w + x]; }
  void Set(int x, int y) {
    if (x >= 0 && y >= 0 && x < w && y < h) ink[size_t(y) * w + x] = 1;
  }
};

// What the interpreter drew, in plotter units.
struct Drawing {
  std::vector<std::array<int, 4>> lines;
  std::vector<std::vector<std::pair<int, int>>> polygons;
};
Drawing Current;

const HPDrawOpsT kCollector = {
    [](int, int, int) {},
    [](int x0, int y0, int x1, int y1) {
      Current.lines.push_back({x0, y0, x1, y1});
    },
    [](int x, int y) {
      Current.polygons.push_back({{x, y}});
    },
    [](int x, int y) {
      if (!Current.polygons.empty()) Current.polygons.back().push_back({x, y});
    },
    [] {},
    [] {},
    [](int) { return 1; },
    [](int, int, int) {},
};

// Our drawing on a bitmap: one pixel for `unit` plotter units, y up turned to
// rows down as in the PBM file.
Bitmap Draw(const Drawing &d, int unit) {
  int maxX = 1, maxY = 1;
  for (const auto &l : d.lines) maxX = std::max({maxX, l[0], l[2]}), maxY = std::max({maxY, l[1], l[3]});
  for (const auto &p : d.polygons)
    for (const auto &v : p) maxX = std::max(maxX, v.first), maxY = std::max(maxY, v.second);
  Bitmap b;
  b.w = maxX / unit + 2, b.h = maxY / unit + 2;
  b.ink.assign(size_t(b.w) * b.h, 0);
  auto plot = [&](int x, int y) { b.Set(x / unit, b.h - 1 - y / unit); };
  for (const auto &l : d.lines) {
    int n = std::max(std::abs(l[2] - l[0]), std::abs(l[3] - l[1])) / unit + 1;
    for (int i = 0; i <= n; ++i) plot(l[0] + (l[2] - l[0]) * i / n, l[1] + (l[3] - l[1]) * i / n);
  }
  // polygons: even-odd fill at the pixel centres
  for (const auto &p : d.polygons) {
    for (int row = 0; row < b.h; ++row) {
      double y = (b.h - 1 - row + 0.5) * unit;
      std::vector<double> xs;
      for (size_t i = 0; i < p.size(); ++i) {
        auto a = p[i], c = p[(i + 1) % p.size()];
        if ((a.second <= y) == (c.second <= y)) continue;
        xs.push_back(a.first + (y - a.second) * (c.first - a.first) / double(c.second - a.second));
      }
      std::sort(xs.begin(), xs.end());
      for (size_t i = 0; i + 1 < xs.size(); i += 2)
        for (int x = int(xs[i] / unit); x <= int(xs[i + 1] / unit); ++x) b.Set(x, row);
    }
  }
  return b;
}

Bitmap ReadPbm(const std::string &path) {
  Bitmap b;
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  f >> magic >> b.w >> b.h;
  f.get();
  if (magic != "P4" || b.w <= 0 || b.h <= 0) return Bitmap{};
  b.ink.assign(size_t(b.w) * b.h, 0);
  int rowBytes = (b.w + 7) / 8;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (int y = 0; y < b.h; ++y) {
    f.read(reinterpret_cast<char *>(row.data()), rowBytes);
    for (int x = 0; x < b.w; ++x)
      if (row[size_t(x / 8)] & (0x80 >> (x % 8))) b.ink[size_t(y) * b.w + x] = 1;
  }
  return b;
}

struct Box {
  int x0, y0, x1, y1;
};
Box InkBox(const Bitmap &b) {
  Box r{b.w, b.h, -1, -1};
  for (int y = 0; y < b.h; ++y)
    for (int x = 0; x < b.w; ++x)
      if (b.At(x, y))
        r.x0 = std::min(r.x0, x), r.y0 = std::min(r.y0, y), r.x1 = std::max(r.x1, x), r.y1 = std::max(r.y1, y);
  return r;
}

// Share of a's ink that has ink of b within `tol` pixels, a's box mapped onto b's.
double Covered(const Bitmap &a, const Bitmap &b, int tol) {
  Box ba = InkBox(a), bb = InkBox(b);
  if (ba.x1 < 0 || bb.x1 < 0) return 0;
  long inked = 0, hit = 0;
  for (int y = ba.y0; y <= ba.y1; ++y)
    for (int x = ba.x0; x <= ba.x1; ++x) {
      if (!a.At(x, y)) continue;
      ++inked;
      int bx = bb.x0 + int(int64_t(x - ba.x0) * (bb.x1 - bb.x0) / std::max(1, ba.x1 - ba.x0));
      int by = bb.y0 + int(int64_t(y - ba.y0) * (bb.y1 - bb.y0) / std::max(1, ba.y1 - ba.y0));
      bool found = false;
      for (int dy = -tol; dy <= tol && !found; ++dy)
        for (int dx = -tol; dx <= tol && !found; ++dx) found = b.At(bx + dx, by + dy);
      hit += found;
    }
  return inked ? double(hit) / inked : 0;
}

class HpglGeometry : public ::testing::TestWithParam<const char *> {};

TEST_P(HpglGeometry, MatchesHp2xx) {
  const std::string name = GetParam();
  const std::string src = std::string(testsupport::kHp2xxTestPlots) + "/" + name;
  std::string plot = testsupport::ReadMaybeGz(src);
  ASSERT_FALSE(plot.empty()) << src << " (hp2xx is installed by tools/install-deps.sh)";
  std::filesystem::path tmp = std::filesystem::temp_directory_path() / ("hpgl_geometry_" + std::to_string(getpid()));
  std::filesystem::create_directories(tmp);
  std::string in = (tmp / "plot.hp").string(), out = (tmp / "plot.pbm").string();
  std::ofstream(in, std::ios::binary).write(plot.data(), std::streamsize(plot.size()));
  ASSERT_TRUE(testsupport::RunHp2xx({"-q", "-m", "pbm", "-d", "75", "-f", out, in}));
  Bitmap theirs = ReadPbm(out);
  std::filesystem::remove_all(tmp);
  ASSERT_GT(theirs.w, 0);

  Current = Drawing{};
  HPDrawOpsSet(&kCollector);
  HPMemorySourceSet(reinterpret_cast<const uint8_t *>(plot.data()), plot.size());
  HPPlotRun(HPRawReadMemory, 0, nullptr, 0, 1);
  HPDrawOpsSet(nullptr);
  // about hp2xx's 75 dpi: 40 units a millimetre
  Bitmap ours = Draw(Current, 12);
  // about a millimetre: hp2xx's pens are wider, its dash lengths differ a little
  const int tol = 3;
  EXPECT_GT(Covered(ours, theirs, tol), 0.85) << "our ink where hp2xx has none";
  EXPECT_GT(Covered(theirs, ours, tol), 0.85) << "hp2xx's ink where we have none";
}

INSTANTIATE_TEST_SUITE_P(Plots, HpglGeometry, ::testing::Values("arcs.hp", "iw.hp", "lt.hp", "ew.hpg", "fwedges.plt"),
                         [](const auto &info) {
                           std::string s = info.param;
                           for (char &c : s)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return s;
                         });

}  // namespace
