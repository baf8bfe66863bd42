// A test page for the exposure tests: filled polygons and thin lines in
// several colours on a background, described once in 2048-pixel frame units
// and written three ways -- as a machine-order primitives list (what the
// engine's own interpreters would leave), as a BKL job file through the BKL
// fixture writer, and as ImageMagick drawing commands for an independent
// reference image.  Also the helper that puts a simulated recorder of the
// test's own on the process's SCSI host and ports.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simulator/simulator.h"

namespace testsupport {

struct PageShape {
  bool line;  // thin polyline, else a filled polygon (even-odd)
  uint8_t r, g, b;
  std::vector<int> xy;  // x0, y0, x1, y1 ... in 2048-frame pixels, y upward
};

struct TestPage {
  uint8_t bgR, bgG, bgB;  // a filled rectangle over the whole frame
  std::vector<PageShape> shapes;
};

// The page used by the exposure tests (several colours, shapes across band
// borders, a concave polygon, diagonal and straight lines).  Thin lines are
// drawn two pixels wide on film where a plane's value is 70 or more (four
// below): every line colour here has all three values above 70, and the
// reference draws them two wide.
TestPage ExposureTestPage();

// The frame of a resolution code (1-4): 2048 x 1365 ... 16384 x 10923.
void FrameSize(int resolution, int *width, int *height);

// The primitives list of the page at a resolution (coordinates scaled by
// 2^(resolution-1)), machine order.
std::vector<uint8_t> PagePrimitives(const TestPage &page, int resolution);

// A BKL job file of the page: header for the resolution and copies, the list
// as its block, an optional calibration record (file order).
std::vector<uint8_t> PageBkl(const TestPage &page, int resolution, int copies = 1,
                             const std::vector<uint8_t> &kcf = {});

// Draws the reference with ImageMagick (/usr/bin/convert, no anti-aliasing)
// and answers its RGB pixels, rows top first (the frame's row 0 is the page's
// top line).  Empty when the tool failed.
std::vector<uint8_t> PageReference(const TestPage &page, int resolution, const std::string &folder);

// Pixels of `got` that differ from `want` by more than an edge shift: a pixel
// is accepted when `want` holds its colour within `reach` pixels.  Answers
// the number of pixels not accepted.
long EdgeMismatches(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want, int width, int height,
                    int reach);

// A simulated recorder of the test's own, put on the SCSI host and ports
// that the process and the engine library it loaded share, in place of the
// default one.
class EngineSimulator {
 public:
  explicit EngineSimulator(const sim::SimulatorConfig &cfg);
  ~EngineSimulator();
  // True while this recorder is the one at its SCSI address and ports.
  bool Attached() const;
  sim::Simulator &Sim() { return *sim_; }
  sim::FilmRecorder &Recorder() { return sim_->recorder(); }
  // Port id as "-par" takes it (decimal text).
  std::string ScsiPar() const;

 private:
  std::unique_ptr<sim::Simulator> sim_;
};

}  // namespace testsupport
