// Raster jobs through the job driver onto the simulated recorder: the two
// line writers (the recorder with and without the colour-table capability)
// give identical frames through a calibration record and a gamma; the row
// order of a Targa file becomes the exposure's mirror flag; a colour map that
// overhangs the pass table; the pixel aspect of a PSD file; and the engine
// errors of damaged files.
#include <gtest/gtest.h>

#include "core/host_interface.h"
#include "core/job/exports.h"
#include "core/job_state.h"
#include "device/host_raster.h"
#include "device/lut_math.h"
#include "raster/psd_source.h"
#include "raster/raster_placement.h"
#include "raster/raster_sources.h"
#include "raster/targa_source.h"
#include "raster_fixture.h"
#include "support/gamma_reference.h"
#include "support/kcf_fixture.h"

using namespace rastertest;

namespace {

constexpr int kW = 301, kH = 203;

// An uncompressed Targa: header fields given, then the pixel bytes.
std::vector<uint8_t> Targa(int type, int depth, int w, int h, int descriptor, const std::vector<uint8_t> &map = {},
                           int mapFirst = 0, int mapBits = 0, int mapLength = 0) {
  std::vector<uint8_t> f(18, 0);
  f[1] = map.empty() ? 0 : 1;
  f[2] = uint8_t(type);
  f[3] = uint8_t(mapFirst);
  f[4] = uint8_t(mapFirst >> 8);
  f[5] = uint8_t(mapLength);
  f[6] = uint8_t(mapLength >> 8);
  f[7] = uint8_t(mapBits);
  f[12] = uint8_t(w);
  f[13] = uint8_t(w >> 8);
  f[14] = uint8_t(h);
  f[15] = uint8_t(h >> 8);
  f[16] = uint8_t(depth);
  f[17] = uint8_t(descriptor);
  f.insert(f.end(), map.begin(), map.end());
  return f;
}

void Be(std::vector<uint8_t> &f, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) f.push_back(uint8_t(v >> (8 * i)));
}

// A PSD file's front: header, colour-mode data, resources, no layers, the
// compression word.
std::vector<uint8_t> PsdFront(int channels, int rows, int cols, int depth, int mode, int compression,
                              const std::vector<uint8_t> &modeData = {}, const std::vector<uint8_t> &resources = {}) {
  std::vector<uint8_t> f = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  Be(f, uint32_t(channels), 2);
  Be(f, uint32_t(rows), 4);
  Be(f, uint32_t(cols), 4);
  Be(f, uint32_t(depth), 2);
  Be(f, uint32_t(mode), 2);
  Be(f, uint32_t(modeData.size()), 4);
  f.insert(f.end(), modeData.begin(), modeData.end());
  Be(f, uint32_t(resources.size()), 4);
  f.insert(f.end(), resources.begin(), resources.end());
  Be(f, 0, 4);
  Be(f, uint32_t(compression), 2);
  return f;
}

// A resolution-information resource (1005) with its name.
std::vector<uint8_t> ResolutionResource(uint32_t h, uint32_t v, const std::string &name = "") {
  std::vector<uint8_t> r = {'8', 'B', 'I', 'M', 0x03, 0xED, uint8_t(name.size())};
  r.insert(r.end(), name.begin(), name.end());
  if (r.size() % 2) r.push_back(0);
  Be(r, 16, 4);
  Be(r, h << 16, 4);
  Be(r, 1, 2);
  Be(r, 1, 2);
  Be(r, v << 16, 4);
  Be(r, 1, 2);
  Be(r, 1, 2);
  return r;
}

class RasterJob : public ::testing::Test {
 protected:
  std::string Write(const std::string &name, const std::vector<uint8_t> &bytes) {
    const std::string path = root_ / name;
    WriteFileBytes(path, bytes.data(), bytes.size());
    return path;
  }
  int Run(SimulatedRecorder &sim, const std::string &file, int rav, std::vector<std::string> more = {}) {
    std::vector<std::string> job = {"-ra", "-rav", std::to_string(rav), "-f", file, "-par", sim.Port()};
    job.insert(job.end(), more.begin(), more.end());
    return RunJob(job);
  }
  TempRoot root_;
};

TEST_F(RasterJob, WritersGiveIdenticalFramesThroughCalibrationAndGamma) {
  const std::string dir = root_.Path().string();
  auto picture = Pattern(kW, kH, 3);
  WritePpm(dir + "/p.ppm", picture, kW, kH);
  const std::string tga = dir + "/p.tga";
  ASSERT_EQ(RunProgram({kConvert, dir + "/p.ppm", "-type", "TrueColor", "-compress", "RLE", tga}), 0);
  auto decode = DecodeIM(tga, dir);
  ASSERT_EQ(decode.size(), picture.size());

  // A calibration record for 2K: frame 10..2000 x 20..1300, falling curves,
  // basic factors of 100, recorder type 1002, and a reference gamma of 0
  // (none usable).
  auto words = testsupport::KcfRecordWords(0);
  words[9] = 0;
  words[10] = 1002;
  words[13] = 1;  // a film with basic factors
  words[15] = words[16] = words[17] = 100;
  auto kcf = testsupport::KcfFile("Test film", {{0, testsupport::KcfRecordBytes(words)}});
  const std::string kcfPath = Write("film.kcf", kcf);

  std::vector<uint8_t> frames[2];
  for (int table : {1, 0}) {
    SCOPED_TRACE(table ? "packed writer" : "unpacking writer");
    sim::RecorderSettings rs;
    rs.colourTable = table;
    SimulatedRecorder sim(rs);
    ASSERT_EQ(Run(sim, tga, 0,
                  {"-kcf", kcfPath, "-gamma", "300", "-bred", "32896", "-bgrn", "0", "-bblu", "65535", "-scale", "90",
                   "-umem", "-12000"}),
              0);
    ASSERT_EQ(sim.recorder().frames().size(), 1u);
    frames[table] = sim.recorder().frames()[0].rgb;
    EXPECT_EQ(sim.recorder().frames()[0].compressed, table == 1);
    EXPECT_EQ(sim.recorder().frames()[0].mirror, 0);  // stored bottom row first, the record's flag 0
  }
  EXPECT_EQ(FirstDifference(frames[0], frames[1], 2048), "");

  // The frame as it must be: each pass's table is the gamma (300 against a
  // neutral 128) through the record's curve of the colour.
  uint8_t tables[3][256];
  uint16_t gamma[256];
  GammaTable(gamma, 300 * 256 / 128);
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v)
      tables[c][v] = uint8_t(CurveLookup(&words[18 + 256 * c], CurveLookup(gamma, v * 257)) >> 8);
  // Frame 1991 x 1281 at (10, 20); the picture fitted and scaled to 90 %.
  const int FH = 1281;  // 1991 across
  const int H = (90 * FH + 50) / 100, Wd = (90 * (FH * kW / kH) + 50) / 100;
  Rect r;
  r.top = (20 + 1300 + 1) / 2 - H / 2;
  r.left = (10 + 2000 + 1) / 2 - Wd / 2;
  r.bottom = r.top + H;
  r.right = r.left + Wd;
  auto sampled = Sample(decode, kW, kH, Wd, H, dir);
  const int fw = 2048, fh = 1365;
  auto want = ExpectedFrame(sampled, r, fw, fh, false, tables);
  const uint8_t inFrame[3] = {0x80, 0x00, 0xFF};
  for (int y = 0; y < fh; ++y)
    for (int x = 0; x < fw; ++x) {
      const bool frame = y >= 20 && y <= 1300 && x >= 10 && x <= 2000;
      const bool image = y >= r.top && y < r.bottom && x >= r.left && x < r.right;
      if (image) continue;
      for (int c = 0; c < 3; ++c) want[(size_t(y) * fw + x) * 3 + c] = tables[c][frame ? inFrame[c] : 0];
    }
  // Those are the lines in the order sent (ImageMagick's decode keeps the
  // file's order, bottom row first); told mirror 0, the recorder exposes
  // them from the bottom of the frame up.
  EXPECT_EQ(FirstDifference(frames[1], OnFilm(want, fw, fh, true), fw), "");
}

// A grey ramp (column v holds grey v) exposed at job gammas across their
// whole range, without a calibration record and against records' reference
// gammas: along a row of the frame, each channel runs through the greys of
// the log formula's gamma table (then the record's curve), in ramp order.
TEST_F(RasterJob, ExposedGreysFollowTheGammaOverItsRange) {
  std::vector<uint8_t> ramp = Targa(2, 24, 256, 4, 0x20);
  for (int y = 0; y < 4; ++y)
    for (int v = 0; v < 256; ++v) ramp.insert(ramp.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
  const std::string tga = Write("ramp.tga", ramp);
  auto words = testsupport::KcfRecordWords(0);
  words[10] = 1002;
  words[13] = 1;
  words[15] = words[16] = words[17] = 100;

  struct Case {
    int gamma;
    bool record;
    int reference;
  } cases[] = {
      {17, false, 0},   {128, false, 0}, {1000, false, 0}, {2048, false, 0},  {2049, false, 0}, {3000, false, 0},
      {4095, false, 0}, {17, true, 100}, {100, true, 100}, {4095, true, 100}, {4095, true, 1},  {4095, true, -300},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("gamma " + std::to_string(c.gamma) +
                 (c.record ? " reference " + std::to_string(c.reference) : std::string(" no record")));
    std::vector<std::string> more = {"-gamma", std::to_string(c.gamma), "-umem", "-12000"};
    if (c.record) {
      words[9] = uint16_t(c.reference);
      const std::string kcf =
          Write("film.kcf", testsupport::KcfFile("Test film", {{0, testsupport::KcfRecordBytes(words)}}));
      more.insert(more.end(), {"-kcf", kcf});
    }
    SimulatedRecorder sim;
    ASSERT_EQ(Run(sim, tga, 0, more), 0);
    ASSERT_EQ(sim.recorder().frames().size(), 1u);
    const sim::Frame &f = sim.recorder().frames()[0];
    // The middle row of the frame's active area crosses the placed ramp.
    const int row = c.record ? (words[5] + words[7] + 1) / 2 : f.height / 2;
    const int a = testsupport::TableGamma(c.gamma, c.record ? c.reference : 0);
    std::array<uint16_t, 256> gamma{};
    for (int v = 0; v < 256; ++v) gamma[size_t(v)] = uint16_t(v * 257);
    if (a) gamma = testsupport::GammaTableFromFormula(a);
    for (int ch = 0; ch < 3; ++ch) {
      std::array<int, 256> curve{};
      for (int v = 0; v < 256; ++v) curve[size_t(v)] = c.record ? words[size_t(18 + 256 * ch + v)] : v * 257;
      std::vector<int> want, got;
      for (int v = 0; v < 256; ++v) {
        const int grey = int(testsupport::GammaLookup(curve, gamma[size_t(v)]) >> 8);
        if (want.empty() || want.back() != grey) want.push_back(grey);
      }
      for (int x = 0; x < f.width; ++x) {
        const int grey = f.rgb[(size_t(row) * f.width + x) * 3 + size_t(ch)];
        if (got.empty() || got.back() != grey) got.push_back(grey);
      }
      // Outside the ramp lies grey 0 of the table, as at the ramp's start.
      if (got.size() > 1 && got.back() == want.front()) got.pop_back();
      EXPECT_EQ(got, want) << "channel " << ch;
    }
  }
}

TEST_F(RasterJob, TargaRowOrderIsTheMirrorFlag) {
  struct Case {
    int descriptor, mirror;
  } cases[] = {{0x20, 1}, {0x30, 1}, {0x10, 0}, {0x00, 0}};
  for (const Case &c : cases) {
    auto f = Targa(3, 8, 5, 3, c.descriptor);
    f.resize(f.size() + 15, 0x40);
    const std::string path = Write("grey.tga", f);
    SimulatedRecorder sim;
    ASSERT_EQ(Run(sim, path, 0), 0);
    ASSERT_EQ(sim.recorder().frames().size(), 1u);
    EXPECT_EQ(sim.recorder().frames()[0].mirror, c.mirror) << c.descriptor;
  }
}

// The same picture stored top row first and bottom row first gives the same
// film, upright as Pillow shows the files: the lines go out in stored order
// and the recorder, told the row order as the mirror mode, exposes them from
// the top or from the bottom of the frame.  One source row a line ("-match")
// and an odd height keep the placement the same both ways.
TEST_F(RasterJob, BothRowOrdersGiveTheSameFilm) {
  const std::string dir = root_.Path().string();
  const auto picture = Pattern(kW, kH, 5);
  std::vector<uint8_t> films[2];
  for (int bottomUp : {0, 1}) {
    SCOPED_TRACE(bottomUp ? "bottom row first" : "top row first");
    auto f = Targa(2, 24, kW, kH, bottomUp ? 0x00 : 0x20);
    for (int row = 0; row < kH; ++row) {
      const uint8_t *p = &picture[size_t(bottomUp ? kH - 1 - row : row) * kW * 3];
      for (int x = 0; x < kW; ++x) f.insert(f.end(), {p[3 * x + 2], p[3 * x + 1], p[3 * x]});
    }
    const std::string path = Write(bottomUp ? "up.tga" : "down.tga", f);
    const auto decode = DecodePillow(path, dir);
    ASSERT_EQ(decode, picture);
    SimulatedRecorder sim;
    ASSERT_EQ(Run(sim, path, 0, {"-match"}), 0);
    ASSERT_EQ(sim.recorder().frames().size(), 1u);
    films[bottomUp] = sim.recorder().frames()[0].rgb;
    const Rect r = {1365 / 2 - kH / 2, 1024 - kW / 2, 1365 / 2 - kH / 2 + kH, 1024 - kW / 2 + kW};
    EXPECT_EQ(FirstDifference(films[bottomUp], ExpectedFrame(decode, r, 2048, 1365, false), 2048), "");
  }
  EXPECT_TRUE(films[0] == films[1]);
}

// A frame the recorder could not keep (its output folder is a plain file)
// fails the job with the recorder's error, never with success.
TEST_F(RasterJob, FrameNotKeptFailsTheJob) {
  auto f = Targa(3, 8, 5, 3, 0x20);
  f.resize(f.size() + 15, 0x40);
  const std::string path = Write("grey.tga", f);
  const std::string film = Write("film", {'x'});
  SimulatedRecorder sim;
  sim.recorder().settings().writePng = true;
  sim.recorder().settings().outputDir = film;
  EXPECT_EQ(Run(sim, path, 0), 0x8007);  // "Device not ready."
  ASSERT_EQ(sim.recorder().frames().size(), 1u);
  EXPECT_EQ(sim.recorder().frames()[0].pngPath, "");
  EXPECT_NE(sim.recorder().frames()[0].fault, "");
  EXPECT_EQ(ReadFileBytes(film), std::vector<uint8_t>{'x'});
}

TEST_F(RasterJob, ColourMapOverhangingThePassTable) {
  // First entry 200 and 100 entries: only 56 fit in the table.
  std::vector<uint8_t> map;
  for (int i = 0; i < 100; ++i) map.insert(map.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(i + 100)});
  auto f = Targa(1, 8, 256, 3, 0x20, map, 200, 24, 100);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 256; ++x) f.push_back(uint8_t(x));
  const std::string path = Write("map.tga", f);
  SimulatedRecorder sim;
  ASSERT_EQ(Run(sim, path, 0, {"-match"}), 0);
  ASSERT_EQ(sim.recorder().frames().size(), 1u);
  const auto &rgb = sim.recorder().frames()[0].rgb;
  const int top = 1365 / 2 - 1, left = 1024 - 128;
  for (int x = 0; x < 256; ++x) {
    const uint8_t *p = &rgb[(size_t(top) * 2048 + left + x) * 3];
    const int i = x - 200;
    EXPECT_EQ(p[0], x < 200 ? 0 : i + 100) << x;
    EXPECT_EQ(p[1], x < 200 ? 0 : 2 * i) << x;
    EXPECT_EQ(p[2], x < 200 ? 0 : i) << x;
  }
}

TEST_F(RasterJob, ColourMapWithFreeEntries) {
  // First entry 10, 20 entries: 0-9 are 0, 10-29 the map, 30 the background,
  // 31 the outside value, the rest white.  The frame's inside around the
  // picture takes the background entry.
  std::vector<uint8_t> map;
  for (int i = 0; i < 20; ++i) map.insert(map.end(), {uint8_t(10 * i), uint8_t(5 * i), uint8_t(200 - i)});
  auto f = Targa(1, 8, 41, 1, 0x20, map, 10, 24, 20);
  for (int x = 0; x < 41; ++x) f.push_back(uint8_t(x));
  const std::string path = Write("free.tga", f);
  SimulatedRecorder sim;
  ASSERT_EQ(Run(sim, path, 0, {"-match", "-bred", "30583", "-bgrn", "4352", "-bblu", "52428"}), 0);
  ASSERT_EQ(sim.recorder().frames().size(), 1u);
  const auto &rgb = sim.recorder().frames()[0].rgb;
  const int top = 1365 / 2, left = 1024 - 20;
  const uint8_t bg[3] = {0x77, 0x11, 0xCC};
  for (int x = 0; x < 41; ++x)
    for (int c = 0; c < 3; ++c) {
      const uint8_t got = rgb[(size_t(top) * 2048 + left + x) * 3 + c];
      int want;
      if (x < 10)
        want = 0;
      else if (x < 30)
        want = map[size_t(x - 10) * 3 + (2 - c)];
      else if (x == 30)
        want = bg[c];
      else if (x == 31)
        want = 0;
      else
        want = 255;
      EXPECT_EQ(got, want) << x << " " << c;
    }
  // Beside the picture: the background; a line above it as well.
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(rgb[(size_t(top) * 2048 + 5) * 3 + c], bg[c]);
    EXPECT_EQ(rgb[(size_t(top - 1) * 2048 + 1024) * 3 + c], bg[c]);
  }
}

TEST_F(RasterJob, PsdPixelAspectFromItsResolution) {
  // 300 dpi across and 150 dpi up: each pixel is twice as tall as it is wide.
  std::vector<uint8_t> resources = ResolutionResource(300, 150, "A");
  auto f = PsdFront(1, 100, 100, 8, 1, 0, {}, resources);
  f.resize(f.size() + 100 * 100, 0x80);
  const std::string path = Write("aspect.psd", f);
  SimulatedRecorder sim;
  ASSERT_EQ(Run(sim, path, 3), 0);
  EXPECT_EQ(IMPipe.bottom - IMPipe.top, 1365);
  EXPECT_EQ(IMPipe.right - IMPipe.left, 682);
  // The job's own aspect wins.
  ASSERT_EQ(Run(sim, path, 3, {"-parw", "1", "-parh", "1"}), 0);
  EXPECT_EQ(IMPipe.right - IMPipe.left, 1365);

  // The resource walk: a name of one character takes two bytes; a resource
  // that claims more than its section holds ends the walk.
  uint32_t h, v;
  PSDResolution(resources.data(), int64_t(resources.size()), &h, &v);
  EXPECT_EQ(h, 300u << 16);
  EXPECT_EQ(v, 150u << 16);
  auto bad = resources;
  bad[11] = 0xFF;  // data size 0xFF000010
  PSDResolution(bad.data(), int64_t(bad.size()), &h, &v);
  EXPECT_EQ(h, 0u);
  PSDResolution(resources.data(), int64_t(resources.size()) - 1, &h, &v);
  EXPECT_EQ(h, 0u);
}

DeviceDescT PlaneDesc;
DeviceDescT *PlaneDescGet() { return &PlaneDesc; }
int NoProgress(int, int, int) { return 0; }
int NoStatus(int, int) { return 0; }

// Runs a source straight on a file (from byte `at` on), one copy, onto the
// recording device in a w x h frame whose passes are the colours given; the
// pixels of the image map one to one.
int RunSource(RasterSourceProc source, const std::string &path, long at, int w, int h, const int8_t cols[3]) {
  PlaneDesc = DeviceDescT{
      3, {cols[0], cols[1], cols[2]}, uint16_t(w), uint16_t(h), 0, 0, int16_t(h - 1), int16_t(w - 1), 0, 0, 0, 1};
  CurrentDescGetter = PlaneDescGet;
  IMDevice = &RecordingDevice;
  HRCapabilityFlags = 0;
  Rec = Recording{};
  IMPlace = RasterPlaceT{};
  IMPlace.scale = 100;
  std::vector<uint8_t> work(5 << 20);
  const int r = devtest::InFrame([&] {
    FileId file = FileOpen(path.c_str(), 0, 0);
    FileSeek(at, file);
    int res = source(1, 1, NoProgress, NoStatus, work.data(), int(work.size()), file);
    FileClose(file, 13);
    return res;
  });
  IMDevice = &IMHostRasterDevice;
  CurrentDescGetter = nullptr;
  return r;
}

TEST_F(RasterJob, PsdPlanesInAnyPassOrder) {
  // Blue first (a seek), then red (back to the start), then green (straight
  // on from red): each pass must read its own plane, raw and PackBits.
  const int w = 5, h = 3;
  std::vector<uint8_t> planes[3];
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < w * h; ++i) planes[c].push_back(uint8_t(40 * c + i));
  for (int compression : {0, 1}) {
    SCOPED_TRACE(compression);
    auto f = PsdFront(3, h, w, 8, 3, compression);
    if (compression == 0) {
      for (auto &p : planes) f.insert(f.end(), p.begin(), p.end());
    } else {
      for (int k = 0; k < 3 * h; ++k) Be(f, uint32_t(w + 1), 2);
      for (auto &p : planes)
        for (int y = 0; y < h; ++y) {
          f.push_back(uint8_t(w - 1));
          f.insert(f.end(), p.begin() + y * w, p.begin() + (y + 1) * w);
        }
    }
    const std::string path = Write("planes.psd", f);
    const int8_t order[3] = {3, 1, 2};
    const int r = RunSource(PSDRead, path, 0, w, h, order);
    ASSERT_EQ(r, 0);
    ASSERT_EQ(Rec.passes.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(Rec.passes[k].colour, order[k]);
      EXPECT_EQ(Rec.passes[k].bytes, planes[order[k] - 1]) << "pass " << k;
    }
  }
}

TEST_F(RasterJob, TargaInsideALargerFile) {
  // 100 bytes of something else, then a 5 x 3 grey Targa: every pass (each
  // seeks back to the first pixel) reads the image, not the bytes before it.
  std::vector<uint8_t> f(100, 0xAA);
  auto tga = Targa(3, 8, 5, 3, 0x20);
  for (int i = 0; i < 15; ++i) tga.push_back(uint8_t(i * 10));
  f.insert(f.end(), tga.begin(), tga.end());
  const std::string path = Write("inside.bin", f);
  const int8_t order[3] = {1, 2, 3};
  const int r = RunSource(TGARead, path, 100, 5, 3, order);
  ASSERT_EQ(r, 0);
  ASSERT_EQ(Rec.passes.size(), 3u);
  for (const auto &pass : Rec.passes) EXPECT_EQ(pass.bytes, std::vector<uint8_t>(tga.end() - 15, tga.end()));
}

// Host lines of a flat grey picture; the host stops the job at a given line.
struct StoppingHost {
  int w = 40, h = 30, lines = 0, stopAt = -1;
  std::vector<uint8_t> line = std::vector<uint8_t>(120, 0x60);
  uint32_t tick = 1000;
  static intptr_t Call(void *ctx, int op) {
    auto *s = static_cast<StoppingHost *>(ctx);
    s->tick += 5;  // time passes: the poll points check the abort state
    if (op == 0) return s->w;
    if (op == 1) return s->h;
    if (op == 3) {
      if (++s->lines == s->stopAt) AbortState.store(kAbortStop);
      return reinterpret_cast<intptr_t>(s->line.data());
    }
    return 0;
  }
};

TEST_F(RasterJob, StoppedByTheHostAndRunAgain) {
  StoppingHost host;
  host.stopAt = 45;  // in the second pass
  lpBIOSTick = &host.tick;
  WriteFileBytes(root_ / "none", "x", 1);
  SimulatedRecorder sim;
  GS_SetCallback(StoppingHost::Call, &host);
  EXPECT_EQ(Run(sim, root_ / "none", 6), 99);
  EXPECT_TRUE(sim.recorder().frames().empty());
  // The recorder was released: the next job runs.
  host.stopAt = -1;
  EXPECT_EQ(Run(sim, root_ / "none", 6), 0);
  EXPECT_EQ(sim.recorder().frames().size(), 1u);
  GS_SetCallback(nullptr, nullptr);
  lpBIOSTick = nullptr;
}

TEST_F(RasterJob, DamagedFilesEndInClearErrors) {
  std::vector<uint8_t> grey = Targa(3, 8, 4, 2, 0x20);
  grey.resize(grey.size() + 8, 1);
  auto withType = [&](int type) {
    auto f = grey;
    f[2] = uint8_t(type);
    return f;
  };
  auto withByte = [&](int at, int value) {
    auto f = grey;
    f[size_t(at)] = uint8_t(value);
    return f;
  };
  auto withPixels = [](std::vector<uint8_t> f, std::initializer_list<uint8_t> pixels) {
    f.insert(f.end(), pixels);
    return f;
  };
  std::vector<uint8_t> palette(768, 0);
  // The first `keep` bytes of a file.
  auto Cut = [](std::vector<uint8_t> f, size_t keep) {
    f.resize(keep);
    return f;
  };
  auto psdRle = PsdFront(1, 2, 4, 8, 1, 1);
  Be(psdRle, 3, 2);
  Be(psdRle, 40, 2);  // the second row claims more than the file holds
  psdRle.insert(psdRle.end(), {0xFD, 9, 0x00});
  auto psdOverrun = PsdFront(1, 1, 4, 8, 1, 1);
  Be(psdOverrun, 2, 2);
  psdOverrun.insert(psdOverrun.end(), {0xF0, 9});  // 17 pixels in a row of 4
  auto psdHugeResources = PsdFront(1, 1, 1, 8, 1, 0);
  psdHugeResources[30] = 0x7F;  // resources length 0x7F000000
  struct Case {
    const char *name;
    std::vector<uint8_t> file;
    int rav, code;
  } cases[] = {
      {"TargaShortHeader", std::vector<uint8_t>(grey.begin(), grey.begin() + 10), 0, 113},
      {"TargaType5", withType(5), 0, 114},
      {"TargaMapEntry20", withByte(7, 20), 0, 115},
      {"TargaDepth40", withByte(16, 40), 0, 116},
      {"TargaIdPastTheEnd", withByte(0, 200), 0, 113},
      {"TargaMapPastTheEnd", Targa(1, 8, 2, 2, 0, {1, 2, 3}, 0, 24, 300), 0, 113},
      {"TargaEmpty", Targa(2, 24, 0, 5, 0), 0, 112},
      {"TargaAlphaLeavesNoRamp", withPixels(Targa(2, 16, 2, 2, 15), {1, 2, 3, 4, 5, 6, 7, 8}), 0, 0},
      {"TargaAlphaBeyondDepth", withPixels(Targa(10, 8, 2, 2, 9), {0x81, 5, 0x81, 6}), 0, 0},
      // Pixel data that ends early: the read error.
      {"TargaPixelsCut", withPixels(Targa(2, 16, 2, 2, 15), {1, 2, 3, 4, 5}), 0, 12},
      {"TargaPacketsCut", withPixels(Targa(10, 8, 2, 2, 9), {0x81, 5, 0x01, 6}), 0, 12},
      {"PsdSignature", std::vector<uint8_t>(30, 'x'), 3, 124},
      // Everything before the pixel data read short: the PhotoShop format error.
      {"PsdShort", std::vector<uint8_t>{'8', 'B', 'P', 'S', 0, 1}, 3, 124},
      {"PsdHeaderOnly", Cut(PsdFront(1, 1, 1, 8, 1, 0), 26), 3, 124},
      {"PsdPaletteCut", Cut(PsdFront(1, 1, 1, 8, 2, 0, palette), 26 + 4 + 500), 3, 124},
      {"PsdCountsCut", withPixels(PsdFront(3, 2, 4, 8, 3, 1), {0, 3, 0, 3, 0, 3, 0, 3, 0}), 3, 124},
      {"PsdCompressionCut", Cut(PsdFront(1, 1, 1, 8, 1, 0), 39), 3, 124},
      {"PsdVersion2",
       [] {
         auto f = PsdFront(1, 1, 1, 8, 1, 0);
         f[5] = 2;
         return f;
       }(),
       3, 124},
      {"PsdIndexedShortPalette", PsdFront(1, 1, 1, 8, 2, 0, std::vector<uint8_t>(700)), 3, 124},
      {"PsdCmyk", PsdFront(4, 1, 1, 8, 4, 0), 3, 126},
      {"PsdMode9", PsdFront(1, 1, 1, 8, 9, 0), 3, 126},
      {"PsdDepth16", PsdFront(1, 1, 1, 16, 1, 0), 3, 125},
      {"PsdBitmapDepth8", PsdFront(1, 1, 1, 8, 0, 0), 3, 125},
      {"PsdCompression2", PsdFront(1, 1, 1, 8, 1, 2), 3, 12},
      {"PsdRgbTwoChannels", PsdFront(2, 1, 1, 8, 3, 0), 3, 124},
      {"PsdRowPastTheFile", psdRle, 3, 124},
      {"PsdRowPastTheLine", psdOverrun, 3, 124},
      {"PsdResourcesPastTheFile", psdHugeResources, 3, 124},
      // Pixel data that ends early: the read error.
      {"PsdIndexedRawNoPixels", PsdFront(1, 2, 2, 8, 2, 0, palette), 3, 12},  // the picture is not there
      {"PsdRawPixelsCut", withPixels(PsdFront(1, 2, 2, 8, 1, 0), {1, 2, 3}), 3, 12},
  };
  for (const Case &c : cases) {
    const std::string path = Write("damaged.bin", c.file);
    SimulatedRecorder sim;
    EXPECT_EQ(Run(sim, path, c.rav), c.code) << c.name;
  }
  // "-rav" 2 is refused, as is any value outside 0..6.
  SimulatedRecorder sim;
  const std::string path = Write("grey.tga", grey);
  EXPECT_EQ(Run(sim, path, 2), 28);
  EXPECT_EQ(Run(sim, path, 7), 28);
  EXPECT_EQ(Run(sim, path, -1), 28);
}

}  // namespace
