// The film-recorder exposure set-up, the device's band packing and frame
// description, and the exposure pass driver's slice plan, bands, copies and
// filter hooks, against the simulated recorder in this process.
#include "device/film_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "core/arena.h"
#include "core/job/exports.h"
#include "core/job_params.h"
#include "core/job_state.h"
#include "core/packbits.h"
#include "core/small_heap.h"
#include "device/expose_image.h"
#include "device/exposure_setup.h"
#include "device/kcf_table.h"
#include "device/lut_math.h"
#include "device/port_select.h"
#include "device/preview_device.h"
#include "device_fixture.h"
#include "graphics/page_geometry.h"
#include "graphics/prim_list.h"
#include "render/band_render.h"
#include "simulator/simulator.h"
#include "support/gamma_reference.h"
#include "support/kcf_fixture.h"
#include "support/page_fixture.h"

using devtest::InFrame;
using devtest::TempRoot;

namespace {

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ScsiReset();
    platform::PortDetachAll();
    platform::OsSetNt(true);
    AbortState.store(kAbortRunning);
    CleanupList(kCleanupClear, nullptr);
    JobParamsReset();
    KCFTableSet(nullptr, 0);
    std::memset(&JobState, 0, sizeof JobState);
  }
  void TearDown() override {
    CleanupList(kCleanupClear, nullptr);
    KCFTableSet(nullptr, 0);
    sim::SimulatorUninstall();
    platform::ScsiReset();
  }
  sim::Simulator &Install(const sim::RecorderSettings &r = {}) {
    sim::SimulatorConfig cfg;
    cfg.recorder = r;
    cfg.recorder.writePng = false;
    cfg.recorder.outputDir = root_ / "film";
    sim::Simulator &s = sim::SimulatorInstall(cfg);
    PortSelect(reinterpret_cast<PortDescT *>(JobPortDescRoom), 0, s.ScsiPortId());
    return s;
  }
  // A calibration record (host order) that passes the record check.
  std::vector<uint16_t> Record(int index, int type, int mode, std::array<int, 3> factors) {
    std::vector<uint16_t> w = testsupport::KcfRecordWords(index);
    w[KCFW_RecorderType] = uint16_t(type);
    w[KCFW_ColourMode] = uint16_t(mode);
    w[KCFW_FilmType] = 5;
    for (int c = 0; c < 3; ++c) w[KCFW_FactorR + c] = uint16_t(factors[c]);
    return w;
  }
  void UseRecord(std::vector<uint16_t> &w) { KCFTableSet(w.data(), int(w.size() * 2)); }

  // Opens the recorder and computes the set-up; the code that ended it, or 0.
  int Setup(ExpSetupT *out, int resolution, const ExpRulesT &rules = ExpRulesPage) {
    return InFrame([&] {
      ExpOpen(true);
      ExpSetupCompute(out, ExpCalibration(), resolution, 1, rules);
      ExpClose();
      return 0;
    });
  }
  TempRoot root_;
};

TEST_F(RecorderTest, ColourValuesOfTheBasicAndExtendedSetUps) {
  struct Case {
    const char *what;
    int mode;
    std::array<int, 3> factors, balance, intensities;
    int recorderType, extendedAnswer;
    std::array<int, 3> want;
    bool extended;
    int passColour;
  };
  const Case cases[] = {
      {"equal factors and balance", 0, {100, 100, 100}, {100, 100, 100}, {}, 1000, 1, {100, 100, 100}, false, 0},
      {"largest above 400", 0, {100, 100, 100}, {500, 100, 100}, {}, 1000, 1, {400, 80, 80}, false, 0},
      {"smallest below 25", 0, {25, 100, 100}, {50, 100, 100}, {}, 1000, 1, {25, 192, 192}, false, 0},
      // A balance of 0 makes the smallest value 0: nothing to scale by, the
      // clamp lifts it.
      {"smallest 0", 0, {100, 100, 100}, {0, 100, 100}, {}, 1000, 1, {25, 100, 100}, false, 0},
      {"negative balance", 0, {100, 100, 100}, {-50, 100, 100}, {}, 1000, 1, {25, 100, 100}, false, 0},
      {"single colour, green factor", 2, {0, 150, 0}, {100, 100, 100}, {}, 1000, 1, {150, 150, 150}, false, 2},
      {"single colour clamped", 2, {0, 0, 400}, {200, 200, 200}, {}, 1000, 1, {400, 400, 400}, false, 3},
      {"extended intensities", 0, {100, 100, 100}, {100, 200, 100}, {50, 60, 70}, 1000, 1, {50, 120, 70}, true, 0},
      {"extended not answered", 0, {100, 100, 100}, {100, 200, 100}, {50, 60, 70}, 1000, 0, {100, 200, 100}, false, 0},
      {"extended single colour", 2, {0, 0, 0}, {100, 100, 100}, {0, 300, 0}, 1000, 1, {300, 300, 300}, true, 2},
  };
  for (const Case &c : cases) {
    sim::RecorderSettings r;
    r.recorderType = c.recorderType;
    r.extended = c.extendedAnswer;
    Install(r);
    std::vector<uint16_t> w = Record(1, c.recorderType, c.mode, c.factors);
    if (c.factors == std::array<int, 3>{0, 0, 0}) w[KCFW_FilmType] = 0;
    for (int k = 0; k < 3; ++k) {
      w[KCFW_Intensity + k] = uint16_t(c.intensities[k]);
      w[KCFW_Repetition + k] = c.intensities[k] ? 2 : 0;
    }
    UseRecord(w);
    JobParams.BalR = c.balance[0];
    JobParams.BalG = c.balance[1];
    JobParams.BalB = c.balance[2];
    ExpSetupT s{};
    ASSERT_EQ(Setup(&s, 2), 0) << c.what;
    EXPECT_EQ((std::array<int, 3>{s.values[0], s.values[1], s.values[2]}), c.want) << c.what;
    EXPECT_EQ(s.extended, c.extended) << c.what;
    EXPECT_EQ(s.passColour, c.passColour) << c.what;
    EXPECT_EQ(s.mirror, 1) << c.what;  // the record's mirror flag 0, exclusive-or 1
    EXPECT_EQ(s.film, w[KCFW_FilmType]) << c.what;
  }
}

TEST_F(RecorderTest, RecordAndResolutionChecks) {
  struct Case {
    const char *what;
    int recorderType, recordType, recordIndex, resolution, mode;
    uint32_t capabilities;
    int pageCode, rasterCode;
  };
  const Case cases[] = {
      {"same type", 1002, 1002, 1, 2, 0, 0x1014, 0, 0},
      {"1011 takes 1002", 1011, 1002, 1, 2, 0, 0x1014, 0, 0},
      {"1012 takes 1005", 1012, 1005, 1, 2, 0, 0x1014, 0, 0},
      {"1002 refuses 1011", 1002, 1011, 1, 2, 0, 0x1014, 152, 0},  // same letter D for the raster road
      {"1011 refuses 1005", 1011, 1005, 1, 2, 0, 0x1014, 152, 152},
      {"other letter", 1000, 1001, 1, 2, 0, 0x1014, 152, 152},
      {"record for another resolution", 1000, 1000, 1, 3, 0, 0x1014, 154, 152},
      {"single colour mode 1 without the capability", 1000, 1000, 1, 2, 1, 0x1004, 152, 152},
      {"single colour mode 1 with it", 1000, 1000, 1, 2, 1, 0x1014, 0, 0},
      {"2K refused", 1000, 1000, 0, 1, 0, 0x1015, 142, 142},
      {"4K refused", 1000, 1000, 1, 2, 0, 0x1016, 142, 142},
      {"8K not offered", 1000, 1000, 2, 3, 0, 0x1010, 142, 142},
      {"16K offered", 1000, 1000, 3, 4, 0, 0x1010, 0, 0},
  };
  for (const Case &c : cases) {
    sim::RecorderSettings r;
    r.recorderType = c.recorderType;
    r.capabilities = c.capabilities;
    Install(r);
    std::vector<uint16_t> w = Record(c.recordIndex, c.recordType, c.mode,
                                     c.mode ? std::array<int, 3>{0, 100, 0} : std::array<int, 3>{100, 100, 100});
    UseRecord(w);
    ExpSetupT s{};
    EXPECT_EQ(Setup(&s, c.resolution, ExpRulesPage), c.pageCode) << c.what;
    EXPECT_EQ(Setup(&s, c.resolution, ExpRulesRaster), c.rasterCode) << c.what;
  }
  // Neither factors nor usable intensities: the film does not fit.
  Install();
  std::vector<uint16_t> w = Record(1, 1002, 0, {0, 0, 0});
  w[KCFW_FilmType] = 0;
  UseRecord(w);
  ExpSetupT s{};
  EXPECT_EQ(Setup(&s, 2), 152);
  // A record failing its check.
  w = Record(1, 1002, 0, {100, 100, 100});
  w[KCFW_Width] = 0;
  UseRecord(w);
  EXPECT_EQ(Setup(&s, 2), 153);
}

TEST_F(RecorderTest, FrameDescription) {
  struct Case {
    int resolution, film;
    int bpl, lines, xmin, xmax, lwd;
  };
  const Case cases[] = {
      {1, 0, 2048, 1365, 0, 2047, 12048},     {2, 0, 4096, 2731, 0, 4095, 12048},  {3, 0, 8192, 5461, 0, 8191, 12048},
      {4, 0, 16384, 10923, 0, 16383, 12048},  {7, 0, 2048, 1365, 0, 2047, 12048},  {2, 9, 4096, 2731, 365, 3730, 9900},
      {2, 0x29, 4096, 2731, 365, 3730, 9900}, {1, 9, 2048, 1365, 183, 1865, 9900},
  };
  for (const Case &c : cases) {
    JobParams.Resolution = c.resolution;
    JobParams.Film = c.film;
    DeviceDescT d{};
    ASSERT_EQ(InFrame([&] {
                d = *FilmRecorderParams(-1)();
                return 0;
              }),
              0);
    EXPECT_EQ(d.BPL, c.bpl);
    EXPECT_EQ(d.NLines, c.lines);
    EXPECT_EQ(d.XMin, c.xmin);
    EXPECT_EQ(d.XMax, c.xmax);
    EXPECT_EQ(d.YMin, 0);
    EXPECT_EQ(d.YMax, c.lines - 1);
    EXPECT_EQ(d.LWd, c.lwd);
    EXPECT_EQ(d.LHt, 8032);
    EXPECT_EQ(d.NCols, 3);
  }
  // From a record: its frame, page units from its active area, one grey
  // pass for a single-colour record.
  std::vector<uint16_t> w = Record(1, 1000, 2, {0, 100, 0});
  UseRecord(w);
  DeviceDescT d{};
  ASSERT_EQ(InFrame([&] {
              d = *FilmRecorderParams(-1)();
              return 0;
            }),
            0);
  EXPECT_EQ(d.BPL, 2048);
  EXPECT_EQ(d.NLines, 1366);
  EXPECT_EQ(d.LWd, (12048 * (2000 - 10) + 1024) / 2048);
  EXPECT_EQ(d.LHt, (12048 * (1300 - 20) + 1024) / 2048);
  EXPECT_EQ(d.NCols, 1);
  EXPECT_EQ(d.Cols[0], 0);
}

TEST_F(RecorderTest, ReferenceGammaZeroCountsAsNone) {
  JobParams.Gamma = 200;
  std::vector<uint16_t> w = Record(1, 1000, 0, {100, 100, 100});
  w[KCFW_RefGamma] = 0;
  UseRecord(w);
  uint16_t zero[256], none[256];
  ASSERT_TRUE(ExpColourTable(static_cast<const uint16_t *>(KCFTableGet()), 2, zero));
  w[KCFW_RefGamma] = 2560;
  ASSERT_TRUE(ExpColourTable(static_cast<const uint16_t *>(KCFTableGet()), 2, none));
  EXPECT_TRUE(std::equal(zero, zero + 256, none));
  // A usable reference gamma equal to the job's gives the record's curve alone.
  JobParams.Gamma = 256;
  w[KCFW_RefGamma] = 256;
  uint16_t same[256];
  ASSERT_TRUE(ExpColourTable(static_cast<const uint16_t *>(KCFTableGet()), 2, same));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(same[i], w[KCFW_CurveG + i]) << i;
  // No record and the job's gamma 1.0 (128): no table at all.
  JobParams.Gamma = 128;
  EXPECT_FALSE(ExpColourTable(nullptr, 1, same));
}

// The pass colour table for every job gamma, without a record and against
// records with reference gammas across their range: the gamma table of the
// log formula for the job's table gamma, then the record's curve.  A
// reference gamma of 0, below 0 or from 2560 counts as none.
TEST_F(RecorderTest, ColourTablesForEveryJobGamma) {
  std::vector<uint16_t> w = Record(1, 1000, 0, {100, 100, 100});
  std::array<int, 256> curve{};
  for (int i = 0; i < 256; ++i) curve[size_t(i)] = w[KCFW_CurveG + i];
  struct Case {
    bool record;
    int reference;
  } cases[] = {{false, 0}, {true, 1}, {true, 100}, {true, 256}, {true, 2559}, {true, 0}, {true, -300}, {true, 2560}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.record ? "reference gamma " + std::to_string(c.reference) : std::string("no record"));
    w[KCFW_RefGamma] = uint16_t(c.reference);
    const uint16_t *rec = c.record ? w.data() : nullptr;
    // Every job gamma without a record; every seventh against a record.
    std::vector<int> gammas = {GammaMin - 1, GammaMax, GammaMax + 1};
    for (int g = GammaMin; g < GammaMax; g += c.record ? 7 : 1) gammas.push_back(g);
    for (int g : gammas) {
      JobParams.Gamma = g;
      uint16_t got[256];
      const bool made = ExpColourTable(rec, 2, got);
      const int a = testsupport::TableGamma(g, c.record ? c.reference : 0);
      if (!rec && !a) {
        EXPECT_FALSE(made) << "gamma " << g;
        continue;
      }
      ASSERT_TRUE(made) << "gamma " << g;
      std::array<uint16_t, 256> gamma{};
      for (int i = 0; i < 256; ++i) gamma[size_t(i)] = uint16_t(i * 257);
      if (a) gamma = testsupport::GammaTableFromFormula(a);
      int wrong = 0;
      for (int i = 0; i < 256; ++i) {
        const int want = rec ? int(testsupport::GammaLookup(curve, gamma[size_t(i)])) : gamma[size_t(i)];
        wrong += got[i] != want;
      }
      ASSERT_EQ(wrong, 0) << "gamma " << g;
    }
  }
}

// A recorder that answers every query with 80 ("passed over"): the end of
// an exposure reads its queued error a bounded number of times.
TEST_F(RecorderTest, QueuedErrorReadsAreBounded) {
  devtest::RecordingTarget t;
  t.ident.assign(200, ' ');
  std::memcpy(t.ident.data(), kMakerName, 13);
  std::memcpy(t.ident.data() + 20, "04.11", 5);
  std::memcpy(t.ident.data() + 37, kFirmwareNotice, 37);
  t.answer = {0, 0, 0, 80};
  platform::ScsiAttach(0, 0, 4, &t);
  PortSelect(reinterpret_cast<PortDescT *>(JobPortDescRoom), 0, 0x1004);
  int code = InFrame([&] {
    ExpOpen(true);
    ExpRecorder.state = kExpOpen;
    return ExpEnd();
  });
  EXPECT_EQ(code, 0x8007);
  int queries4 = 0;
  for (const auto &b : t.blocks)
    if (b.cdb[0] == 0x0A && b.data.size() == 5 && b.data[0] == 31 && b.data[4] == 4) ++queries4;
  EXPECT_GT(queries4, 1);
  EXPECT_LE(queries4, 64);
  platform::ScsiAttach(0, 0, 4, nullptr);
}

// A recorder that stops answering during the set-up or at the end of the
// exposure: "Unable to communicate with Film Recorder."
TEST_F(RecorderTest, LostRecorderBecomes8005) {
  for (bool atEnd : {false, true}) {
    Install();
    int code = InFrame([&] {
      ExpOpen(true);
      ExpSetupT s{};
      ExpSetupCompute(&s, nullptr, 2, 1, ExpRulesPage);
      if (!atEnd) platform::ScsiFaultState().failures = 1000;
      ExpStart(s, 2, -1, -1);
      EXPECT_EQ(ExpRecorder.state, kExpOpen);
      platform::ScsiFaultState().failures = 1000;
      ExpEnd();
      return 0;
    });
    platform::ScsiFaultState().failures = 0;
    EXPECT_EQ(code, 0x8005) << (atEnd ? "at the end" : "in the set-up");
    EXPECT_EQ(ExpRecorder.state, kExpIdle);  // the cleanup released it
  }
}

// Independent reading of line records: count, then PackBits or raw bytes.
std::vector<std::vector<uint8_t>> ReadRecords(const std::vector<uint8_t> &b, int lineBytes, std::vector<int> *counts) {
  std::vector<std::vector<uint8_t>> lines;
  size_t p = 0;
  while (p + 2 <= b.size()) {
    const int16_t c = int16_t(b[p] << 8 | b[p + 1]);
    p += 2;
    counts->push_back(c);
    std::vector<uint8_t> line;
    if (c < 0) {
      line.assign(b.begin() + long(p), b.begin() + long(p) + (-c));
      p += size_t(-c);
    } else {
      size_t end = p + size_t(c);
      while (p < end) {
        const int h = int8_t(b[p++]);
        if (h >= 0) {
          line.insert(line.end(), b.begin() + long(p), b.begin() + long(p) + h + 1);
          p += size_t(h) + 1;
        } else if (h != -128) {
          line.insert(line.end(), size_t(1 - h), b[p++]);
        }
      }
    }
    EXPECT_EQ(int(line.size()), lineBytes);
    lines.push_back(line);
  }
  return lines;
}

TEST_F(RecorderTest, BandPackingTrialOfEightLines) {
  constexpr int W = 300, N = 20;
  std::mt19937 rng(7);
  for (bool firstGroupPacks : {true, false}) {
    // Lines stored top line last in memory, handed over with a negative
    // stride, as the exposure driver does.
    std::vector<uint8_t> band(size_t(W) * N);
    for (int j = 0; j < N; ++j) {
      uint8_t *line = band.data() + size_t(N - 1 - j) * W;
      const bool noise = j < 8 ? !firstGroupPacks : j == 12;
      for (int x = 0; x < W; ++x) line[x] = noise ? uint8_t(rng()) : uint8_t(x / 50 + j);
    }
    std::vector<uint8_t> out(size_t(N) * FRPackedLineRoom(W));
    int n = 0;
    InFrame([&] {
      n = FRPackBand(band.data() + size_t(N - 1) * W, -W, W, N, out.data());
      return 0;
    });
    out.resize(size_t(n));
    std::vector<int> counts;
    auto lines = ReadRecords(out, W, &counts);
    ASSERT_EQ(lines.size(), size_t(N));
    for (int j = 0; j < N; ++j)
      EXPECT_TRUE(std::equal(lines[j].begin(), lines[j].end(), band.data() + size_t(N - 1 - j) * W)) << j;
    for (int j = 8; j < N; ++j) {
      if (!firstGroupPacks)
        EXPECT_EQ(counts[j], -W) << "after a group that did not pack, line " << j;
      else if (j != 12)
        EXPECT_GT(counts[j], 0) << j;
      else
        EXPECT_EQ(counts[j], -W) << "a line that does not pack goes raw";
    }
  }
}

// ---------------------------------------------------------------------------
// The exposure pass driver with a device of the test's own.

struct DriverLog {
  std::vector<int> sh;  // CFRSh modes
  std::vector<std::array<int, 2>> status;
  std::vector<int> sliceLines;
  std::vector<uint8_t> sliceBytes;  // every line handed to the device, in order
  std::vector<int> passes;
  int repeatAnswer = 0;
  int progressStopAfter = 0;  // answer non-zero from this report on (0 never)
  int reports = 0;
};
DriverLog *logp;
DeviceDescT testDesc;

int TInit(uint32_t *flags) {
  *flags |= 2;
  return 1;
}
int TOne() { return 1; }
int TSh(int mode, int, int *copies, void *, int, int *repeat) {
  logp->sh.push_back(mode);
  *repeat = logp->repeatAnswer;
  if (mode != 1) --*copies;
  return 1;
}
int TPrep(int) { return 1; }
int TPass(int, int colour) {
  logp->passes.push_back(colour);
  return 1;
}
int TSlice(uint8_t *first, int stride, int width, int n, int *, uint8_t *, uint8_t *) {
  logp->sliceLines.push_back(n);
  for (int j = 0; j < n; ++j) {
    const uint8_t *line = first + int64_t(j) * stride;
    logp->sliceBytes.insert(logp->sliceBytes.end(), line, line + width);
  }
  return 1;
}
int TEnd(int) { return 1; }
const OutputDeviceT TestDevice = {TInit, TOne, TOne, TSh, TPrep, TPass, TSlice, TOne, TOne, TEnd};
DeviceDescT *TestDescGet() { return &testDesc; }
int TStatus(int code, int value) {
  logp->status.push_back({code, value});
  return 0;
}
int TProgress(int, int, int) {
  ++logp->reports;
  return logp->progressStopAfter && logp->reports >= logp->progressStopAfter;
}

class DriverTest : public RecorderTest {
 protected:
  void SetUp() override {
    RecorderTest::SetUp();
    logp = &log_;
    list_.assign(4096, 0);
    PrimInit(list_.data(), int(list_.size()));
    ColorSpecT bg{PrimKindColor, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, PrimFillSolid, 0, 0, nullptr};
    PrimReset(&bg);
    PrimRegionFlag = 0;
    PrimWidestRaster = 0;
    JobParams.PrtrN = -2;
    CurrentDevice = &TestDevice;
  }
  // A device of width x height, one plane a pass.
  void Describe(int width, int height) {
    testDesc = DeviceDescT{
        3, {1, 2, 3}, uint16_t(width), uint16_t(height), 0, 0, int16_t(height - 1), int16_t(width - 1), 12048, 8032,
        0, 1};
    ASSERT_EQ(InFrame([] { return DevInit() == 1 ? 0 : 1; }), 0);
    CurrentDescGetter = TestDescGet;
    int w, h;
    PageGeometryFrom(&testDesc, 1, &w, &h);
  }
  // The exposure test page at 2K as the primitives list, with the scan
  // converter's heap.
  void UseTestPage() {
    list_ = testsupport::PagePrimitives(testsupport::ExposureTestPage(), 1);
    list_.resize(list_.size() + 64);
    PrimSetBuffer(list_.data(), int(list_.size()));
    PrimSetUsed(int(list_.size()) - 64);
    heap_.assign(60000, 0);
    HeapInit(heap_.data(), int(heap_.size()));
  }
  int Expose(int copies, size_t work) {
    work_.assign(work + 64, 0);
    uint8_t *base = work_.data() + ((-reinterpret_cast<uintptr_t>(work_.data())) & 15);
    return InFrame([&] { return ExposeImage(nullptr, 1, copies, TProgress, TStatus, base, int(work)) == 1 ? 0 : 1; });
  }
  DriverLog log_;
  std::vector<uint8_t> list_, work_, heap_;
};

TEST_F(DriverTest, BandsFromTheTopAndPassPercentages) {
  Describe(100, 5000);
  // 1202 rows of 104 bytes after the 4 skipped bytes: 1200 lines a band.
  ASSERT_EQ(Expose(1, 4 + 104 * 1202 + 50), 0);
  EXPECT_EQ(ExposePlan.linesPerBand, 1200);
  EXPECT_EQ(ExposePlan.deviceWork, nullptr);
  EXPECT_EQ(log_.sliceLines,
            (std::vector<int>{1200, 1200, 1200, 1200, 200, 1200, 1200, 1200, 1200, 200, 1200, 1200, 1200, 1200, 200}));
  std::vector<int> red;
  for (const auto &s : log_.status)
    if (s[0] == -1 && red.size() < 5) red.push_back(s[1]);
  EXPECT_EQ(red, (std::vector<int>{24, 48, 72, 96, 100}));
  EXPECT_EQ(log_.passes, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(log_.sh, (std::vector<int>{1, 0}));
}

TEST_F(DriverTest, DeviceWorkMemoryNeedsItsLeast) {
  Describe(100, 500);
  ASSERT_EQ(Expose(1, kExposeDeviceWorkMin - 1), 0);
  EXPECT_EQ(ExposePlan.deviceWork, nullptr);
  ASSERT_EQ(Expose(1, kExposeDeviceWorkMin), 0);
  EXPECT_NE(ExposePlan.deviceWork, nullptr);
  EXPECT_EQ(ExposePlan.deviceWorkSize, kExposeDeviceWorkMin / 2);
  EXPECT_EQ(Expose(1, kExposeMinBytes - 1), kErrNoRasterMemory);
}

TEST_F(DriverTest, RepeatingDeviceAndHostStop) {
  Describe(100, 300);
  log_.repeatAnswer = 1;
  ASSERT_EQ(Expose(3, 0x20000), 0);
  EXPECT_EQ(log_.sh, (std::vector<int>{1, 0, -1, -1}));
  int repeats99 = 0;
  for (const auto &s : log_.status) repeats99 += s[0] == -1 && s[1] == 99;
  EXPECT_EQ(repeats99, 2);
  EXPECT_EQ(log_.reports, 3);

  log_ = DriverLog{};
  log_.progressStopAfter = 1;
  ASSERT_EQ(Expose(3, 0x20000), 0);
  EXPECT_EQ(log_.sh, (std::vector<int>{1, 0}));
  EXPECT_EQ(log_.reports, 1);
}

// A band is drawn in slices that fit the cache, but the device gets the
// same bands and the same lines however the band is sliced; and more work
// memory (taller bands, several slices each) gives the same page lines.
TEST_F(DriverTest, BandSlicingAndWorkMemoryLeaveTheLinesUnchanged) {
  Describe(2048, 1365);
  UseTestPage();
  struct Run {
    std::vector<int> bands;
    std::vector<uint8_t> lines;
  };
  auto run = [&](size_t work, int sliceBytes) {
    log_ = DriverLog{};
    ExposeRenderSliceSet(sliceBytes);
    EXPECT_EQ(Expose(1, work), 0);
    ExposeRenderSliceSet(0);
    return Run{log_.sliceLines, log_.sliceBytes};
  };
  // 8 MB holds the page in one band of 1365 rows (2.8 MB): three slices by
  // default, one when a slice may take the whole band, 195 of 7 rows.
  const Run whole = run(size_t(8) << 20, INT32_MAX);
  ASSERT_EQ(whole.bands, (std::vector<int>{1365, 1365, 1365}));
  ASSERT_EQ(whole.lines.size(), size_t(2048) * 1365 * 3);
  const Run sliced = run(size_t(8) << 20, 0);
  EXPECT_EQ(sliced.bands, whole.bands);
  EXPECT_TRUE(sliced.lines == whole.lines);
  const Run thin = run(size_t(8) << 20, 7 * 2052);
  EXPECT_TRUE(thin.lines == whole.lines);
  // Less memory: shorter bands, the same lines.
  for (size_t work : {size_t(1) << 20, size_t(3) << 20}) {
    const Run r = run(work, 0);
    EXPECT_GT(r.bands.size(), whole.bands.size()) << work;
    EXPECT_TRUE(r.lines == whole.lines) << work;
  }
  // The page is not blank: the shapes are there.
  EXPECT_GT(std::count(whole.lines.begin(), whole.lines.end(), uint8_t(220)), 10000);
}

// Past kExposeBandBytesMax more work memory makes no taller bands (they
// would leave the cache before the device reads them); the lines stay the
// same.
TEST_F(DriverTest, BandsStopGrowingAtTheirBound) {
  Describe(2048, 5000);
  UseTestPage();
  const int cap = kExposeBandBytesMax / 2052;  // 2048 pixels a row, plus 4
  ASSERT_EQ(Expose(1, size_t(24) << 20), 0);   // room for 6000 rows, half of it the device's
  EXPECT_EQ(ExposePlan.linesPerBand, cap);
  EXPECT_GT(ExposePlan.deviceWorkSize, 12 << 19);
  EXPECT_EQ(log_.sliceLines, (std::vector<int>{cap, 5000 - cap, cap, 5000 - cap, cap, 5000 - cap}));
  const std::vector<uint8_t> capped = log_.sliceBytes;
  log_ = DriverLog{};
  ASSERT_EQ(Expose(1, size_t(4) << 20), 0);
  EXPECT_LT(ExposePlan.linesPerBand, cap);
  EXPECT_TRUE(log_.sliceBytes == capped);
}

// A filter of the test's own behind the hooks: factor 2, each device line
// is the input line at twice its index (point sampling), the top device line
// the top input line.  It shows that the full-size preview's three planes
// each pass the filter and reach the host at the device's size.
struct PointFilter {
  LineConsumerFn consumer;
  void *ctx;
  int next;  // next input line (from the top)
  int delivered;
};
PointFilter pointFilters[3];
int pointUsed;
int deviceWidth, deviceHeight;
void PFSetup() {
  int w, h;
  PageGeometrySet(2, &w, &h);
  deviceWidth = w;
  deviceHeight = h;
}
void *PFAlloc(char **, int *) { return &pointFilters[pointUsed++ % 3]; }
void PFStart(void *f, LineConsumerFn consumer, void *ctx, int) {
  auto *p = static_cast<PointFilter *>(f);
  *p = PointFilter{consumer, ctx, (deviceHeight - 1) * 2 - 1, 0};
}
int PFLines(void *f, uint8_t *first, int stride, int, int count) {
  auto *p = static_cast<PointFilter *>(f);
  uint8_t *out = first;
  int made = 0;
  for (int j = 0; j < count; ++j, --p->next) {
    const uint8_t *in = first + int64_t(j) * stride;
    const int line = p->next;
    const bool top = line == (deviceHeight - 1) * 2 - 1;
    for (int copies = (top ? 1 : 0) + (line % 2 == 0 ? 1 : 0); copies > 0; --copies) {
      for (int x = 0; x < deviceWidth; ++x) out[x] = in[2 * x];
      out += stride;
      ++made;
    }
  }
  p->delivered += made;
  return made ? p->consumer(p->ctx, first, stride, deviceWidth, made) : 1;
}
void PFEnd(void *f) {
  if (static_cast<PointFilter *>(f)->delivered != deviceHeight) InternalError(129);
}
const AAFilterHooksT kPointFilter = {PFSetup, PFAlloc, PFStart, PFLines, PFEnd};

// What the host callback receives in a preview run.
struct PreviewCalls {
  std::vector<int> kinds;
  std::vector<std::array<intptr_t, 3>> geometry;
  int width = 0, height = 0;
  const uint8_t *planes[3] = {};
  std::vector<uint8_t> rgb;
};
PreviewCalls *calls;
intptr_t PreviewCallback(void *, int kind, intptr_t a, intptr_t b, intptr_t c) {
  if (kind < 10) return 0;
  calls->kinds.push_back(kind);
  if (kind == 10) {
    calls->width = int(a);
    calls->height = int(b);
    calls->rgb.assign(size_t(a) * size_t(b) * 3, 0);
    return 77;
  }
  if (kind == 11) {
    calls->planes[0] = reinterpret_cast<const uint8_t *>(a);
    calls->planes[1] = reinterpret_cast<const uint8_t *>(b);
    calls->planes[2] = reinterpret_cast<const uint8_t *>(c);
  }
  if (kind == 12) calls->geometry.push_back({a, b, c});
  if (kind == 13) {
    const auto g = calls->geometry.back();
    for (intptr_t j = 0; j < g[2]; ++j) {
      const intptr_t line = g[0] - j;
      if (line < 0 || line >= calls->height) continue;
      for (int k = 0; k < 3; ++k)
        for (int x = 0; x < calls->width; ++x)
          calls->rgb[(size_t(calls->height - 1 - line) * calls->width + x) * 3 + k] = calls->planes[k][j * g[1] + x];
    }
  }
  return 0;
}

class PreviewTest : public DriverTest {
 protected:
  void TearDown() override {
    AAFilterHooksSet(nullptr);
    Crvd32_SetNewCallbacks(nullptr, nullptr);
    DriverTest::TearDown();
  }
  // A page job's device steps on the preview device: init, start-up (the
  // filter's page set-up), the page, shut-down.  The list is the test page
  // drawn at `scale` times the 2K frame.
  int Run(const char *raw, int scale) {
    JobState.rawFile = const_cast<char *>(raw);
    JobParams.PrtrN = -2;
    JobParams.Resolution = 1;
    CurrentDevice = &PreviewDevice;
    list_ = testsupport::PagePrimitives(testsupport::ExposureTestPage(), scale);
    list_.resize(list_.size() + 64);
    PrimSetBuffer(list_.data(), int(list_.size()));
    PrimSetUsed(int(list_.size()) - 64);
    work_.assign(size_t(8) << 20, 0);
    heap_.assign(60000, 0);
    HeapInit(heap_.data(), int(heap_.size()));  // the scan converter's edges
    return InFrame([&] {
      DevInit();
      DevStartUp();
      ExposeImage(nullptr, 1, 1, TProgress, TStatus, work_.data(), int(work_.size()));
      return DevShutDown() == 1 ? 0 : 1;
    });
  }
};

TEST_F(PreviewTest, FullSizeFiltersEachPlaneToTheDeviceSize) {
  PreviewCalls pc;
  calls = &pc;
  Crvd32_SetNewCallbacks(PreviewCallback, nullptr);
  AAFilterHooksSet(&kPointFilter);
  ASSERT_EQ(Run("[full]", 2), 0);
  ASSERT_EQ(pc.width, 2048);
  ASSERT_EQ(pc.height, 1365);
  EXPECT_EQ(pc.kinds.front(), 10);
  EXPECT_EQ(pc.kinds.back(), 14);
  intptr_t next = 1364, total = 0;
  for (const auto &g : pc.geometry) {
    EXPECT_EQ(g[0], next);
    next -= g[2];
    total += g[2];
  }
  EXPECT_EQ(total, 1365);
  // The shapes sit where the 2K page has them.
  auto at = [&](int x, int y) {
    const uint8_t *p = &pc.rgb[(size_t(1364 - y) * 2048 + x) * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(400, 300), (std::array<int, 3>{220, 30, 30}));
  EXPECT_EQ(at(1100, 500), (std::array<int, 3>{30, 200, 40}));
  EXPECT_EQ(at(1600, 650), (std::array<int, 3>{40, 60, 230}));
  EXPECT_EQ(at(1300, 1100), (std::array<int, 3>{50, 60, 70}));
}

TEST_F(PreviewTest, NoCallbackRegistered) {
  PreviewCalls pc;
  calls = &pc;
  Crvd32_SetNewCallbacks(nullptr, nullptr);
  ASSERT_EQ(Run("[full]", 1), 0);
  EXPECT_TRUE(pc.kinds.empty());
  // The file form needs no callback.
  const std::string tga = root_ / "page.TGA";
  ASSERT_EQ(Run(tga.c_str(), 1), 0);
  std::vector<uint8_t> f = devtest::ReadFileBytes(tga);
  ASSERT_EQ(f.size(), 18u + 512 * 341 * 3);
  EXPECT_EQ(f[2], 2);
  EXPECT_EQ(f[12] | f[13] << 8, 512);
  EXPECT_EQ(f[14] | f[15] << 8, 341);
  EXPECT_EQ(f[17], 0x20);
  EXPECT_TRUE(pc.kinds.empty());
}

TEST_F(PreviewTest, UnwindingClosesAndReleasesTheHandle) {
  PreviewCalls pc;
  calls = &pc;
  Crvd32_SetNewCallbacks(PreviewCallback, nullptr);
  // A file that cannot be created ends the job with 30 after kind 10; the
  // handle is still released.
  const std::string bad = root_ / "no-such-folder/page.tga";
  EXPECT_EQ(Run(bad.c_str(), 1), 30);
  EXPECT_EQ(pc.kinds, (std::vector<int>{10, 14}));
  EXPECT_EQ(NativeDevice, 0);
}

// A single-colour calibration record describes one grey pass: the preview
// file gets the pass's value in all three bytes (drawn with the green
// plane's colours).
TEST_F(PreviewTest, GreyPassFillsAllThreeBytes) {
  std::vector<uint16_t> w = Record(0, 1000, 2, {0, 100, 0});
  w[KCFW_Height] = 1365;
  UseRecord(w);
  const std::string raw = root_ / "grey.raw";
  ASSERT_EQ(Run(raw.c_str(), 1), 0);
  const std::vector<uint8_t> f = devtest::ReadFileBytes(raw);
  ASSERT_EQ(f.size(), 512u * 341 * 3);
  auto at = [&](int x2k, int y2k) {
    const uint8_t *p = &f[(size_t((1364 - y2k) / 4) * 512 + x2k / 4) * 3];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(400, 300), (std::array<int, 3>{30, 30, 30}));
  EXPECT_EQ(at(1100, 500), (std::array<int, 3>{200, 200, 200}));
  EXPECT_EQ(at(1300, 1100), (std::array<int, 3>{60, 60, 60}));
}

TEST_F(PreviewTest, ScaledSizes) {
  const std::array<int, 4> cases[] = {{2048, 1365, 512, 341}, {4096, 2731, 512, 341},   {800, 600, 800, 600},
                                      {801, 601, 400, 300},   {16384, 10923, 512, 341}, {100, 5000, 100, 5000}};
  for (const auto &c : cases) {
    int w, h;
    PreviewScaledSize(c[0], c[1], &w, &h);
    EXPECT_EQ(w, c[2]);
    EXPECT_EQ(h, c[3]);
  }
}

}  // namespace
