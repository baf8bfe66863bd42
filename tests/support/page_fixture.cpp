/*
 * Turns one page description into the engine's input and into a reference picture, then compares
 * pixels. Both outputs take their coordinates from the same scaling and frame size, and draw the
 * background first and the shapes in list order, so they differ only in who draws them. The
 * reference flips y, because the page counts upward and the image counts rows downward. The
 * simulator wrapper registers a recorder on the shared SCSI host and ports for as long as it
 * lives.
 */
#include "support/page_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/port_io.h"
#include "platform/scsi_host.h"
#include "support/bkl_fixture.h"
#include "support/run_program.h"

namespace testsupport {

TestPage ExposureTestPage() {
  TestPage p;
  p.bgR = 50;
  p.bgG = 60;
  p.bgB = 70;
  p.shapes = {
      {false, 220, 30, 30, {100, 100, 700, 100, 700, 500, 100, 500}},
      {false, 30, 200, 40, {800, 200, 1400, 200, 1100, 1200}},
      {false, 40, 60, 230, {1500, 100, 1900, 100, 1900, 300, 1700, 300, 1700, 1000, 1500, 1000}},
      {false, 240, 220, 20, {200, 700, 600, 650, 750, 1000, 400, 1300, 150, 1000}},
      {true, 250, 250, 250, {50, 50, 2000, 1300, 2000, 60}},
      {true, 230, 90, 230, {0, 600, 2047, 600}},
      {true, 90, 230, 230, {1000, 0, 1000, 1364}},
  };
  return p;
}

// A code outside 1 to 4 gets the frame of code 1. Code 3 gives 2048 << 2 = 8192 by 5461.
void FrameSize(int resolution, int *width, int *height) {
  static const int kHeights[4] = {1365, 2731, 5461, 10923};
  const int i = resolution >= 1 && resolution <= 4 ? resolution - 1 : 0;
  *width = 2048 << i;
  *height = kHeights[i];
}

namespace {

void Put16(std::vector<uint8_t> &b, int v) {
  const uint16_t u = uint16_t(v);
  b.push_back(uint8_t(u));  // machine order of the test hosts: little-endian
  b.push_back(uint8_t(u >> 8));
}

// Byte by byte: g++ 12 warns of a false overflow in an insert of a list
// in the Release build.
void PutColour(std::vector<uint8_t> &b, uint8_t r, uint8_t g, uint8_t bl) {
  for (uint8_t v : {uint8_t(33), r, g, bl}) b.push_back(v);
}

// Kind 3 (polygon) or kind 1 (thin polyline): {kind, N, YTop, YBott, {y, x}...}.
void PutShape(std::vector<uint8_t> &b, bool line, const std::vector<int> &pts) {
  // Needs at least one point, because pts[1] seeds both extremes, and at most 255, because N is
  // stored in one byte. The page's y runs upward, so the top is the largest y. The triangle
  // 800,200 1400,200 1100,1200 gives N 3, top 1200, bottom 200 and a record of 2 + 4 + 12 = 18
  // bytes.
  const size_t n = pts.size() / 2;
  int top = pts[1], bott = pts[1];
  for (size_t i = 0; i < n; ++i) {
    top = std::max(top, pts[2 * i + 1]);
    bott = std::min(bott, pts[2 * i + 1]);
  }
  b.push_back(line ? 1 : 3);
  b.push_back(uint8_t(n));
  Put16(b, top);
  Put16(b, bott);
  for (size_t i = 0; i < n; ++i) {
    Put16(b, pts[2 * i + 1]);
    Put16(b, pts[2 * i]);
  }
}

// The resolution must be at least 1, as it sets the shift count. Code 1 leaves the points alone
// and code 3 multiplies by 4, so 700 becomes 2800. At code 4 the page's largest x, 2047, becomes
// 16376, which still fits a signed 16-bit coordinate.
std::vector<int> Scaled(const std::vector<int> &xy, int resolution) {
  std::vector<int> out(xy);
  for (int &v : out) v <<= (resolution - 1);
  return out;
}

int Run(const std::vector<std::string> &args) { return testsupport::RunProgram(args); }

std::string Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return "rgb(" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + ")";
}

}  // namespace

// Each shape gets its own colour record directly before it, even when the colour repeats, so
// shapes can be added or reordered without regard to their neighbours.
std::vector<uint8_t> PagePrimitives(const TestPage &page, int resolution) {
  int w, h;
  FrameSize(resolution, &w, &h);
  std::vector<uint8_t> b;
  PutColour(b, page.bgR, page.bgG, page.bgB);
  // Fills cover the pixels left of and below their right and top edges:
  // the background's edges lie just outside the frame.
  PutShape(b, false, {0, 0, w, 0, w, h, 0, h});
  for (const PageShape &s : page.shapes) {
    PutColour(b, s.r, s.g, s.b);
    PutShape(b, s.line, Scaled(s.xy, resolution));
  }
  return b;
}

// Starts from the default job parts and replaces only what the page decides. The calibration
// record is replaced even when `kcf` is empty. The list is built in machine order and converted
// here, because the job file holds it big-endian.
std::vector<uint8_t> PageBkl(const TestPage &page, int resolution, int copies, const std::vector<uint8_t> &kcf) {
  BklParts parts = BklDefault(0);
  parts.header[1] = uint32_t(copies);
  parts.header[2] = uint32_t(resolution);
  parts.header[5] = uint32_t(copies);
  const std::vector<uint8_t> list = PagePrimitives(page, resolution);
  parts.block = PrimListToBigEndian(list.data(), list.size());
  parts.kcf = kcf;
  return BklFile(parts);
}

std::vector<uint8_t> PageReference(const TestPage &page, int resolution, const std::string &folder) {
  int w, h;
  FrameSize(resolution, &w, &h);
  const std::string out = folder + "/reference.rgb";
  // A fill covers the rows above its lowest y up to its highest, so the
  // page's bottom line keeps the cleared band's black.
  std::vector<std::string> args = {"/usr/bin/convert",
                                   "-size",
                                   std::to_string(w) + "x" + std::to_string(h),
                                   "xc:black",
                                   "+antialias",
                                   "-stroke",
                                   "none",
                                   "-fill",
                                   Rgb(page.bgR, page.bgG, page.bgB),
                                   "-draw",
                                   "rectangle 0,0 " + std::to_string(w - 1) + "," + std::to_string(h - 2)};
  for (const PageShape &s : page.shapes) {
    const std::vector<int> pts = Scaled(s.xy, resolution);
    std::string draw = s.line ? "polyline" : "polygon";
    // The y of a point becomes an image row as h - 1 - y: at resolution 1, y 100 lands on row
    // 1264.
    for (size_t i = 0; i + 1 < pts.size(); i += 2) {
      draw += ' ';  // piece by piece, as in PutColour
      draw += std::to_string(pts[i]);
      draw += ',';
      draw += std::to_string(h - 1 - pts[i + 1]);
    }
    // ImageMagick keeps its settings for the drawing commands that follow, so each shape sets both
    // stroke and fill. Without that a line after a polygon would also be filled.
    if (s.line) {
      args.insert(args.end(), {"-fill", "none", "-stroke", Rgb(s.r, s.g, s.b), "-strokewidth", "2"});
    } else {
      args.insert(args.end(), {"-stroke", "none", "-fill", Rgb(s.r, s.g, s.b)});
    }
    args.insert(args.end(), {"-draw", draw});
  }
  args.insert(args.end(), {"-depth", "8", "rgb:" + out});
  if (Run(args) != 0) return {};
  std::vector<uint8_t> px = testsupport::ReadFileBytes(out);
  if (px.size() != size_t(w) * h * 3) return {};
  return px;
}

// Buffers of the wrong size count as if every pixel were bad. The lookup goes one way, from a
// pixel of `got` to its surroundings in `want`, so swapping the images can change the answer. With
// reach 1 a pixel is compared with up to nine pixels, and all three colour bytes must match
// exactly.
long EdgeMismatches(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want, int width, int height,
                    int reach) {
  if (got.size() != want.size() || got.size() != size_t(width) * height * 3) return long(size_t(width) * height);
  long bad = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t *g = &got[(size_t(y) * width + x) * 3];
      if (std::memcmp(g, &want[(size_t(y) * width + x) * 3], 3) == 0) continue;
      bool found = false;
      for (int dy = -reach; dy <= reach && !found; ++dy)
        for (int dx = -reach; dx <= reach && !found; ++dx) {
          const int yy = y + dy, xx = x + dx;
          // Neighbours outside the picture are skipped, so the window is smaller at the borders.
          if (yy < 0 || yy >= height || xx < 0 || xx >= width) continue;
          found = std::memcmp(g, &want[(size_t(yy) * width + xx) * 3], 3) == 0;
        }
      if (!found) ++bad;
    }
  return bad;
}

// The host and ports are handed pointers to objects that sim_ owns, so the registrations must not
// outlive it.
EngineSimulator::EngineSimulator(const sim::SimulatorConfig &cfg) : sim_(std::make_unique<sim::Simulator>(cfg)) {
  platform::ScsiAttach(cfg.adapter, cfg.bus, cfg.target, sim_.get());
  platform::PortAttach(cfg.parallelBase, 4, &sim_->parallel());
  platform::PortAttach(cfg.serialBase, 8, &sim_->serial());
}

// Runs before sim_ is destroyed, so the recorder still exists while it is detached. Each
// registration is removed only if it is still this recorder's own, which leaves alone one that
// another recorder has since taken over.
EngineSimulator::~EngineSimulator() {
  const auto &c = sim_->config();
  if (platform::ScsiTargetAt(c.adapter, c.bus, c.target) == sim_.get())
    platform::ScsiAttach(c.adapter, c.bus, c.target, nullptr);
  if (platform::PortDeviceAt(c.parallelBase) == &sim_->parallel()) platform::PortAttach(c.parallelBase, 4, nullptr);
  if (platform::PortDeviceAt(c.serialBase) == &sim_->serial()) platform::PortAttach(c.serialBase, 8, nullptr);
}

bool EngineSimulator::Attached() const {
  const auto &c = sim_->config();
  return platform::ScsiTargetAt(c.adapter, c.bus, c.target) == sim_.get() &&
         platform::PortDeviceAt(c.parallelBase) == &sim_->parallel() &&
         platform::PortDeviceAt(c.serialBase) == &sim_->serial();
}

std::string EngineSimulator::ScsiPar() const { return std::to_string(sim_->ScsiPortId()); }

}  // namespace testsupport
