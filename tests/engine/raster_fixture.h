// Helpers of the raster path tests: test images written as PPM, files made
// from them by ImageMagick and Pillow, the tools' own decodes, raster jobs run
// through the job driver onto the simulated recorder, and the frame a job
// must give (the decode resized by nearest neighbour, placed in the frame).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/host_interface.h"
#include "core/job/job_driver.h"
#include "device/scsi_transport.h"
#include "device_fixture.h"
#include "platform/os_personality.h"
#include "platform/port_io.h"
#include "platform/scsi_host.h"
#include "raster/raster_placement.h"
#include "simulator/simulator.h"
#include "support/test_host.h"

namespace rastertest {

using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::TempRoot;
using testsupport::WriteFileBytes;

inline constexpr const char *kConvert = "/usr/bin/convert";
inline constexpr const char *kPython = "/usr/bin/python3";

// A test picture: gradients, flat stretches (runs), noise (literals).
inline std::vector<uint8_t> Pattern(int w, int h, unsigned seed = 7) {
  std::vector<uint8_t> p(size_t(w) * h * 3);
  uint32_t r = seed * 2654435761u + 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *px = &p[(size_t(y) * w + x) * 3];
      r = r * 1664525u + 1013904223u;
      if ((y / 9) % 3 == 0) {
        px[0] = uint8_t(x * 255 / w);
        px[1] = uint8_t(y * 255 / h);
        px[2] = uint8_t((x / 20) * 40);
      } else if ((y / 9) % 3 == 1) {
        px[0] = px[1] = px[2] = uint8_t((x / 37) * 50);
      } else {
        px[0] = uint8_t(r >> 24);
        px[1] = uint8_t(r >> 16);
        px[2] = uint8_t(x);
      }
    }
  return p;
}

inline void WritePpm(const std::string &path, const std::vector<uint8_t> &rgb, int w, int h) {
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<uint8_t> all(head.begin(), head.end());
  all.insert(all.end(), rgb.begin(), rgb.end());
  WriteFileBytes(path, all.data(), all.size());
}

// Runs a Pillow script with the given arguments (sys.argv[1:]).
inline int RunPillow(const std::string &script, const std::vector<std::string> &args, const std::string &dir) {
  const std::string path = dir + "/script.py";
  WriteFileBytes(path, script.data(), script.size());
  std::vector<std::string> v = {kPython, path};
  v.insert(v.end(), args.begin(), args.end());
  return RunProgram(v);
}

// ImageMagick's decode of the first image of a file as 8-bit RGB rows, top
// row first.
inline std::vector<uint8_t> DecodeIM(const std::string &file, const std::string &dir) {
  const std::string out = dir + "/decode.rgb";
  if (RunProgram({kConvert, file + "[0]", "-depth", "8", "rgb:" + out}) != 0) return {};
  return ReadFileBytes(out);
}

// Pillow's decode as 8-bit RGB rows, top row first.
inline std::vector<uint8_t> DecodePillow(const std::string &file, const std::string &dir) {
  const std::string out = dir + "/decode.rgb";
  if (RunPillow("import sys\nfrom PIL import Image\n"
                "open(sys.argv[2],'wb').write(Image.open(sys.argv[1]).convert('RGB').tobytes())\n",
                {file, out}, dir) != 0)
    return {};
  return ReadFileBytes(out);
}

// Nearest-neighbour resize by ImageMagick (-sample: output pixel x takes
// source pixel floor((x + 0.5) * src / dst)).
inline std::vector<uint8_t> Sample(const std::vector<uint8_t> &rgb, int w, int h, int dw, int dh,
                                   const std::string &dir) {
  const std::string in = dir + "/sample-in.rgb", out = dir + "/sample-out.rgb";
  WriteFileBytes(in, rgb.data(), rgb.size());
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string geometry = std::to_string(dw) + "x" + std::to_string(dh) + "!";
  if (RunProgram(
          {kConvert, "-size", size, "-depth", "8", "rgb:" + in, "-sample", geometry, "-depth", "8", "rgb:" + out}) != 0)
    return {};
  return ReadFileBytes(out);
}

struct Rect {
  int top, left, bottom, right;
};

// Best fit of a w x h picture of square pixels in a frame of fw x fh, centred.
inline Rect BestFit(int w, int h, int fw, int fh) {
  int64_t H, Wd;
  if (int64_t(fw) * h < int64_t(fh) * w) {
    Wd = fw;
    H = int64_t(fw) * h / w;
  } else {
    H = fh;
    Wd = int64_t(fh) * w / h;
  }
  Rect r;
  r.top = fh / 2 - int(H / 2);
  r.left = fw / 2 - int(Wd / 2);
  r.bottom = r.top + int(H);
  r.right = r.left + int(Wd);
  return r;
}

// The lines a picture must give, in the order the job sends them:
// background value bg outside the placed rectangle, the sampled picture
// inside it (its rows flipped when the file stores the bottom row first, for
// lines go out in stored order), each channel through its table.
inline std::vector<uint8_t> ExpectedFrame(const std::vector<uint8_t> &sampled, const Rect &r, int fw, int fh,
                                          bool bottomUp, const uint8_t tables[3][256] = nullptr, uint8_t bg = 0) {
  std::vector<uint8_t> f(size_t(fw) * fh * 3, bg);
  const int dw = r.right - r.left, dh = r.bottom - r.top;
  for (int y = 0; y < dh; ++y) {
    const int sy = bottomUp ? dh - 1 - y : y;
    for (int x = 0; x < dw; ++x)
      for (int c = 0; c < 3; ++c) {
        uint8_t v = sampled[(size_t(sy) * dw + x) * 3 + c];
        f[(size_t(r.top + y) * fw + r.left + x) * 3 + c] = tables ? tables[c][v] : v;
      }
  }
  return f;
}

// What the film shows of the lines a job sent: the recorder exposes them from
// the top of the frame down, or from the bottom up when the exposure's mirror
// mode is 0 (the row order of a picture stored bottom row first).
inline std::vector<uint8_t> OnFilm(const std::vector<uint8_t> &lines, int fw, int fh, bool fromBottom) {
  if (!fromBottom) return lines;
  std::vector<uint8_t> film(lines.size());
  const size_t row = size_t(fw) * 3;
  for (int y = 0; y < fh; ++y) std::copy_n(&lines[size_t(fh - 1 - y) * row], row, &film[size_t(y) * row]);
  return film;
}

// Where two frames first differ, as text ("" when equal).
inline std::string FirstDifference(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want, int fw) {
  if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) {
      const size_t px = i / 3;
      return "pixel (" + std::to_string(px % fw) + ", " + std::to_string(px / fw) + ") channel " +
             std::to_string(i % 3) + ": " + std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
    }
  return "";
}

// The simulated recorder on the SCSI bus for one test.
class SimulatedRecorder {
 public:
  explicit SimulatedRecorder(const sim::RecorderSettings &settings = {}) {
    platform::ScsiReset();
    platform::PortDetachAll();
    sim::SimulatorConfig cfg;
    cfg.recorder = settings;
    cfg.recorder.writePng = false;
    cfg.recorder.keepFrames = true;
    sim_ = &sim::SimulatorInstall(cfg);
    platform::OsSetNt(true);
  }
  ~SimulatedRecorder() {
    sim::SimulatorUninstall();
    ScsiCloseAll();
    platform::ScsiReset();
  }
  sim::FilmRecorder &recorder() { return sim_->recorder(); }
  std::string Port() const { return std::to_string(sim_->ScsiPortId()); }

 private:
  sim::Simulator *sim_;
};

// Runs a job through the job driver inside an error frame.
inline int RunJob(const std::vector<std::string> &words) {
  testsupport::ArgVector v(words);
  AbortState.store(kAbortRunning);
  int r = ErrorFrame([&] { return multmain(v.argc(), v.argv()); });
  AbortState.store(kAbortRunning);
  return r;
}

// A device of the tests in place of the host-raster control: it records the
// exposures, the passes with their colour-table packets and what it is sent.
struct Pass {
  int colour = 0;
  std::vector<uint8_t> table;  // the packet, empty for none
  std::vector<uint8_t> bytes;  // lines or records as sent
  int sends = 0;
};
struct Recording {
  int exposures = 0, ends = 0;
  std::vector<int> mirrors;
  std::vector<Pass> passes;
};
inline Recording Rec;

inline int RecExpose(int mode, int, int mirror) {
  if (mode) {
    ++Rec.exposures;
    Rec.mirrors.push_back(mirror);
  } else {
    ++Rec.ends;
  }
  return 1;
}
inline int RecStartPass(int, uint8_t colour, const void *packet) {
  Pass p;
  p.colour = colour;
  if (packet) p.table.assign(static_cast<const uint8_t *>(packet), static_cast<const uint8_t *>(packet) + 514);
  Rec.passes.push_back(p);
  return 1;
}
inline int RecSend(const void *bytes, int length, int *done) {
  auto &p = Rec.passes.back();
  p.bytes.insert(p.bytes.end(), static_cast<const uint8_t *>(bytes), static_cast<const uint8_t *>(bytes) + length);
  ++p.sends;
  *done = -1;
  return 1;
}
inline int RecEndPass() { return 1; }
inline const IMDeviceT RecordingDevice = {RecExpose, RecStartPass, RecSend, RecEndPass};

}  // namespace rastertest
