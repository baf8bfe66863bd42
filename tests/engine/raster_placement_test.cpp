// The placement pipeline on its own: placement arithmetic, clipping and the
// replication tables, the records it writes (blank runs, repeat records
// within their budget, raw records), the colour table of each pass and the
// two line writers, with a device description and a recording device of the
// test's own.
#include "raster/raster_placement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "core/job/job_driver.h"
#include "core/job_params.h"
#include "core/job_state.h"
#include "device/host_raster.h"
#include "device/kcf_table.h"
#include "device_fixture.h"
#include "raster/pixel_convert.h"
#include "raster/raster_sources.h"
#include "raster_fixture.h"

using devtest::InFrame;
using rastertest::Rec;
using rastertest::Recording;
using rastertest::RecordingDevice;

namespace {

DeviceDescT TestDesc;
DeviceDescT *TestDescGet() { return &TestDesc; }

// A device description of w x h pixels with the frame given (inclusive).
void SetDesc(int w, int h, int ymin, int xmin, int ymax, int xmax, int passes = 3) {
  TestDesc = DeviceDescT{};
  TestDesc.NCols = uint8_t(passes);
  for (int i = 0; i < 3; ++i) TestDesc.Cols[i] = int8_t(passes == 1 ? 0 : i + 1);
  TestDesc.BPL = uint16_t(w);
  TestDesc.NLines = uint16_t(h);
  TestDesc.YMin = int16_t(ymin);
  TestDesc.XMin = int16_t(xmin);
  TestDesc.YMax = int16_t(ymax);
  TestDesc.XMax = int16_t(xmax);
  TestDesc.PixelUnits = 1;
  CurrentDescGetter = TestDescGet;
}

// PackBits decode of the test's own, for reading records back.
std::vector<uint8_t> Unpack(const uint8_t *p, int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n;) {
    int h = int8_t(p[i++]);
    if (h >= 0) {
      out.insert(out.end(), p + i, p + i + h + 1);
      i += h + 1;
    } else if (h != -128) {
      out.insert(out.end(), size_t(1 - h), p[i++]);
    }
  }
  return out;
}

// Lines of a stream of packed-line records.
std::vector<std::vector<uint8_t>> Lines(const std::vector<uint8_t> &s, int W) {
  std::vector<std::vector<uint8_t>> lines;
  for (size_t i = 0; i + 2 <= s.size();) {
    int n = int16_t(s[i] << 8 | s[i + 1]);
    i += 2;
    if (n == 0) {
      lines.push_back(lines.back());
    } else if (n > 0) {
      lines.push_back(Unpack(&s[i], n));
      i += n;
    } else {
      lines.emplace_back(s.begin() + long(i), s.begin() + long(i) - n);
      i += -n;
    }
    EXPECT_EQ(int(lines.back().size()), W);
  }
  return lines;
}

// A source of one-byte pixels held in memory.
struct MemSource {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  int row = 0;
  int colour = 0;
  std::vector<int> colours;
};
MemSource Src;
int MemBegin(int colour) {
  Src.row = 0;
  Src.colour = colour;
  Src.colours.push_back(colour);
  return 1;
}
int MemGetLine(uint8_t **out) {
  uint8_t *s = Src.px.data() + size_t(Src.row++) * Src.w;
  CVBytes8(&s, out, Src.w, Src.colour);
  return 1;
}
std::vector<int> Progress;
int RecProgress(int a, int b, int) {
  Progress.push_back(a * 100 + b);
  return 0;
}
int NoStatus(int, int) { return 0; }

class Placement : public ::testing::Test {
 protected:
  void SetUp() override {
    IMPlace = RasterPlaceT{};
    IMPlace.scale = 100;
    JobParamsReset();
    KCFTableClear();
    Rec = Recording{};
    Progress.clear();
    IMDevice = &RecordingDevice;
    HRCapabilityFlags = 0;
    RasterLine.lineBound = 0;
    work_.assign(6 << 20, 0);
  }
  void TearDown() override {
    IMDevice = &IMHostRasterDevice;
    CurrentDescGetter = nullptr;
  }
  // Places Src with the job's fit mode and scale and exposes it.
  int Expose(int copies = 1, RasterPaletteProc palette = nullptr, int workSize = -1) {
    return InFrame([&] {
      int t, l, b, r;
      IMFitImage(Src.w, Src.h, 1, 1, &t, &l, &b, &r);
      IMSetupScaler(Src.w, Src.h, 0, 0, Src.h, Src.w, t, l, b, r, ConvertedLineMax(Src.w), 0, work_.data(),
                    workSize < 0 ? int(work_.size()) : workSize);
      return IMExpose(1, copies, 1, RecProgress, NoStatus, palette, MemBegin, MemGetLine);
    });
  }
  std::vector<uint8_t> work_;
};

TEST(PlacementRatio, ReduceRatio) {
  struct Case {
    uint32_t a, b, wantA, wantB;
  } cases[] = {
      {7, 7, 1, 1}, {1000, 500, 2, 1}, {300, 150, 2, 1}, {90, 60, 3, 2},        {0, 5, 1, 65535},
      {0, 0, 1, 1}, {5, 0, 65535, 1},  {7, 11, 7, 11},   {131072, 3, 32768, 0}, {200000, 70001, 50000, 17500},
  };
  for (const Case &c : cases) {
    uint32_t a = c.a, b = c.b;
    IMReduceRatio(&a, &b);
    // A side halved to 0 becomes the 65535 : 1 extreme.
    uint32_t wa = c.wantA, wb = c.wantB;
    if (wb == 0) {
      wa = 65535;
      wb = 1;
    }
    EXPECT_EQ(a, wa) << c.a << ":" << c.b;
    EXPECT_EQ(b, wb) << c.a << ":" << c.b;
  }
}

TEST_F(Placement, FitCropMatchAndScaleClamping) {
  SetDesc(4000, 2666, 0, 0, 2665, 3999);
  struct Case {
    int fit, scale, w, h, parw, parh;
    int top, left, bottom, right, scaleAfter;
  } cases[] = {
      {kFitBest, 100, 1000, 500, 1, 1, 333, 0, 2333, 4000, 100},
      {kFitCrop, 100, 1000, 500, 1, 1, 0, -666, 2666, 4666, 100},
      {kFitMatch, 100, 1000, 500, 3, 2, 1083, 1250, 1583, 2750, 100},
      {kFitBest, 10, 1000, 500, 1, 1, 1083, 1500, 1583, 2500, 25},
      {kFitBest, 1000, 1000, 500, 1, 1, -2667, -6000, 5333, 10000, 400},
      {kFitBest, 50, 500, 1000, 1, 1, 667, 1667, 2000, 2334, 50},
      // A pixel twice as tall as it is wide.
      {kFitBest, 100, 1000, 500, 1, 2, 0, 667, 2666, 3333, 100},
  };
  for (const Case &c : cases) {
    IMPlace.fitMode = c.fit;
    IMPlace.scale = c.scale;
    int t, l, b, r;
    IMFitImage(c.w, c.h, c.parw, c.parh, &t, &l, &b, &r);
    EXPECT_EQ(t, c.top) << c.fit << "/" << c.scale;
    EXPECT_EQ(l, c.left) << c.fit << "/" << c.scale;
    EXPECT_EQ(b, c.bottom) << c.fit << "/" << c.scale;
    EXPECT_EQ(r, c.right) << c.fit << "/" << c.scale;
    EXPECT_EQ(IMPlace.scale, c.scaleAfter);
  }
}

TEST_F(Placement, ClippingAndReplicationTables) {
  SetDesc(4000, 2666, 0, 0, 2665, 3999);
  RasterLine.lineBound = 1000;
  // The crop case: the placed rectangle overhangs by 666 on either side.
  ASSERT_EQ(InFrame([&] {
              return IMSetupScaler(1000, 500, 0, 0, 500, 1000, 0, -666, 2666, 4666, 1020, 0, work_.data(),
                                   int(work_.size()));
            }),
            1);
  EXPECT_EQ(IMPipe.srcLeft, 125);
  EXPECT_EQ(IMPipe.srcRight, 1000 - 125);
  EXPECT_EQ(IMPipe.left, 0);
  EXPECT_EQ(IMPipe.right, 4000);
  ASSERT_NE(IMPipe.hEnd, nullptr);
  EXPECT_EQ(IMPipe.hEnd[124], 0);
  EXPECT_EQ(IMPipe.hEnd[999], 4000);
  // Three rows onto eight lines: 3, 2, 3.
  ASSERT_EQ(
      InFrame([&] { return IMSetupScaler(5, 3, 0, 0, 3, 5, 100, 0, 108, 5, 10, 0, work_.data(), int(work_.size())); }),
      1);
  ASSERT_NE(IMPipe.vCount, nullptr);
  EXPECT_EQ(IMPipe.vCount[0], 3);
  EXPECT_EQ(IMPipe.vCount[1], 2);
  EXPECT_EQ(IMPipe.vCount[2], 3);
  EXPECT_EQ(IMPipe.hEnd, nullptr);  // columns one to one
  // Empty rectangles, a work area too small.
  EXPECT_EQ(InFrame([&] { return IMSetupScaler(5, 3, 0, 0, 3, 5, 10, 0, 10, 5, 10, 0, work_.data(), 1 << 20); }), 112);
  EXPECT_EQ(InFrame([&] { return IMSetupScaler(5, 3, 0, 0, 3, 5, 3000, 0, 3100, 5, 10, 0, work_.data(), 1 << 20); }),
            112);
  EXPECT_EQ(InFrame([&] { return IMSetupScaler(5, 3, 0, 0, 3, 5, 0, 0, 3, 5, 10, 0, work_.data(), 4000); }), 0x8001);
}

TEST_F(Placement, BlankMarginsAreRepeatPackets) {
  // Frame 300..399 of 500 pixels: left margin 300, right margin 100.
  SetDesc(500, 4, 1, 300, 2, 399);
  HRCapabilityFlags = kHRCapPackedLines;
  Src = MemSource{};
  Src.w = 100;
  Src.h = 2;
  Src.px.assign(200, 7);
  ASSERT_EQ(Expose(), 0);
  ASSERT_EQ(Rec.passes.size(), 3u);
  const auto &s = Rec.passes[0].bytes;
  // The top margin: one line of 500 outside bytes (0), count 1 (YMin).
  ASSERT_GE(s.size(), 10u);
  const std::vector<uint8_t> top = {0x81, 0, 0x81, 0, 0x81, 0, 0x8D, 0};  // 128 + 128 + 128 + 116
  EXPECT_EQ(int16_t(s[0] << 8 | s[1]), int(top.size()));
  EXPECT_TRUE(std::equal(top.begin(), top.end(), s.begin() + 2));
  // The first image line opens with the 300-pixel margin: 81 v 81 v D5 v.
  const std::vector<uint8_t> margin = {0x81, 0, 0x81, 0, 0xD5, 0};
  EXPECT_TRUE(std::equal(margin.begin(), margin.end(), s.begin() + 2 + long(top.size()) + 2));
  auto lines = Lines(s, 500);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1][299], 0);
  EXPECT_EQ(lines[1][300], 7);
  EXPECT_EQ(lines[1][399], 7);
  EXPECT_EQ(lines[1][400], 0);
}

TEST_F(Placement, RepeatRecordsWithinTheirBudget) {
  // 4500 lines, packed records in series: a budget of 4500 / 150 = 30.
  SetDesc(64, 4500, 0, 0, 4499, 63);
  HRCapabilityFlags = kHRCapPackedLines | kHRCapRepeatSeries;
  Src = MemSource{};
  Src.w = 2;
  Src.h = 150;  // each row becomes 30 lines
  Src.px.resize(300);
  for (int i = 0; i < 300; ++i) Src.px[i] = uint8_t(i / 2);
  ASSERT_EQ(Expose(), 0);
  EXPECT_EQ(IMPipe.repeatBudget, 30);
  const auto &s = Rec.passes[0].bytes;
  // Row 0: one record, then 29 zero records (within the budget of 30).
  int n = int16_t(s[0] << 8 | s[1]);
  size_t i = 2 + size_t(n);
  int zeros = 0;
  while (s[i] == 0 && s[i + 1] == 0) {
    ++zeros;
    i += 2;
  }
  EXPECT_EQ(zeros, 29);
  EXPECT_EQ(Lines(s, 64).size(), 4500u);

  // A budget of 27 and a row replicated 30 times: one record, 27 zero
  // records, one full copy and one zero record.
  SetUp();
  SetDesc(64, 4050, 0, 0, 4049, 63);
  HRCapabilityFlags = kHRCapPackedLines | kHRCapRepeatSeries;
  Src = MemSource{};
  Src.w = 2;
  Src.h = 135;
  Src.px.assign(270, 9);
  ASSERT_EQ(Expose(), 0);
  EXPECT_EQ(IMPipe.repeatBudget, 27);
  const auto &t = Rec.passes[0].bytes;
  n = int16_t(t[0] << 8 | t[1]);
  std::vector<uint8_t> first(t.begin(), t.begin() + 2 + n);
  i = first.size();
  zeros = 0;
  while (t[i] == 0 && t[i + 1] == 0) ++zeros, i += 2;
  EXPECT_EQ(zeros, 27);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), t.begin() + long(i)));
  i += first.size();
  EXPECT_EQ(t[i], 0);
  EXPECT_EQ(t[i + 1], 0);
  EXPECT_NE(int16_t(t[i + 2] << 8 | t[i + 3]), 0);  // the next row's record

  // Packed records without the series capability: every repeat a full copy.
  SetUp();
  SetDesc(64, 4050, 0, 0, 4049, 63);
  HRCapabilityFlags = kHRCapPackedLines;
  Src.row = 0;
  ASSERT_EQ(Expose(), 0);
  EXPECT_EQ(IMPipe.repeatBudget, 0);
  const auto &u = Rec.passes[0].bytes;
  for (size_t k = 0; k + 2 <= u.size();) {
    int c = int16_t(u[k] << 8 | u[k + 1]);
    ASSERT_NE(c, 0);
    k += 2 + size_t(c > 0 ? c : -c);
  }
}

TEST_F(Placement, LongPackedLinesGoRawAndThroughTheTable) {
  // Noise does not pack: the record is stored raw (-W, W bytes).
  SetDesc(256, 2, 0, 0, 1, 255);
  HRCapabilityFlags = kHRCapPackedLines;
  Src = MemSource{};
  Src.w = 256;
  Src.h = 2;
  Src.px.resize(512);
  for (int i = 0; i < 512; ++i) Src.px[i] = uint8_t(i * 37 + i / 256);
  ASSERT_EQ(Expose(), 0);
  const auto &s = Rec.passes[0].bytes;
  EXPECT_EQ(int16_t(s[0] << 8 | s[1]), -256);
  // The unpacking writer still maps every byte through the pass table: a
  // palette that inverts.
  SetUp();
  SetDesc(256, 2, 0, 0, 1, 255);
  Src.row = 0;
  auto invert = [](int, uint16_t *t, uint16_t, uint16_t) {
    for (int i = 0; i < 256; ++i) t[i] = uint16_t((255 - i) * 257);
    return 1;
  };
  ASSERT_EQ(Expose(1, invert), 0);
  const auto &raw = Rec.passes[0].bytes;
  ASSERT_EQ(raw.size(), 512u);  // two lines of W bytes, no records
  for (int i = 0; i < 512; ++i) ASSERT_EQ(raw[i], uint8_t(255 - Src.px[i])) << i;
  EXPECT_TRUE(Rec.passes[0].table.empty());  // applied on the host
}

TEST_F(Placement, PaletteFreeEntriesGiveTheBackgroundAndOutsideBytes) {
  SetDesc(40, 10, 0, 0, 9, 39);
  IMPlace.bgrn = 0x1234;
  TestDesc.Background = 1;  // white outside
  HRCapabilityFlags = kHRCapPackedLines;
  Src = MemSource{};
  Src.w = 10;
  Src.h = 10;  // placed 10 x 10 at left 15: gaps of 15 in-frame bytes
  Src.px.assign(100, 3);
  auto palette = [](int colour, uint16_t *t, uint16_t bg, uint16_t outside) {
    for (int i = 0; i < 10; ++i) t[i] = uint16_t(i * 1000 + colour);
    t[10] = bg;
    t[11] = outside;
    for (int i = 12; i < 256; ++i) t[i] = 0xFFFF;
    return 1;
  };
  ASSERT_EQ(Expose(1, palette), 0);
  auto lines = Lines(Rec.passes[1].bytes, 40);  // green
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0][0], 10);  // in-frame: the background entry
  EXPECT_EQ(lines[0][15], 3);
  // The table went to the device big-endian, with the present word.
  const auto &pk = Rec.passes[1].table;
  ASSERT_EQ(pk.size(), 514u);
  EXPECT_EQ(pk[0] << 8 | pk[1], 1);
  EXPECT_EQ(pk[2 + 20] << 8 | pk[3 + 20], 0x1234);
  EXPECT_EQ(pk[2 + 22] << 8 | pk[3 + 22], 0xFFFF);
  // With a frame inset, outside bytes index the outside entry.
  SetUp();
  SetDesc(40, 10, 0, 5, 9, 34);
  TestDesc.Background = 1;
  Src.row = 0;
  HRCapabilityFlags = kHRCapPackedLines;
  ASSERT_EQ(Expose(1, palette), 0);
  lines = Lines(Rec.passes[0].bytes, 40);
  EXPECT_EQ(lines[0][0], 11);
  EXPECT_EQ(lines[0][39], 11);
}

TEST_F(Placement, CopiesPassesAndRefusals) {
  SetDesc(20, 10, 0, 0, 9, 19);
  Src = MemSource{};
  Src.w = 5;
  Src.h = 5;
  Src.px.assign(25, 1);
  EXPECT_EQ(Expose(0), 0);
  EXPECT_EQ(Rec.exposures, 0);
  EXPECT_EQ(Expose(-3), 0);
  EXPECT_EQ(Rec.exposures, 0);
  Src.colours.clear();
  EXPECT_EQ(Expose(2), 0);
  EXPECT_EQ(Rec.exposures, 2);
  EXPECT_EQ(Rec.ends, 2);
  EXPECT_EQ(Progress, (std::vector<int>{102, 102}));
  EXPECT_EQ(Src.colours, (std::vector<int>{1, 2, 3, 1, 2, 3}));
  // One pass of grey goes out as colour 2; a pass of all colours at once is
  // refused.
  SetDesc(20, 10, 0, 0, 9, 19, 1);
  Src.colours.clear();
  EXPECT_EQ(Expose(1), 0);
  EXPECT_EQ(Src.colours, (std::vector<int>{2}));
  TestDesc.Cols[0] = -1;
  EXPECT_EQ(Expose(1), 0x8024);
}

TEST_F(Placement, ScaledLinesAgreeWithNearestNeighbour) {
  // Reductions and enlargements of odd sizes: device pixel x takes source
  // pixel floor((x + 0.5) * sW / dW), so do the lines.
  for (int dw : {37, 73, 151, 300, 1001}) {
    SCOPED_TRACE(dw);
    SetUp();
    SetDesc(dw, 25, 0, 0, 24, dw - 1);
    IMPlace.fitMode = kFitMatch;
    Src = MemSource{};
    Src.w = 151;
    Src.h = 25;
    Src.px.resize(size_t(151) * 25);
    for (size_t i = 0; i < Src.px.size(); ++i) Src.px[i] = uint8_t((i % 151) / 3 * 5 + (i % 7 == 0 ? 1 : 0));
    int t, l, b, r;
    ASSERT_EQ(InFrame([&] {
                IMFitImage(Src.w, Src.h, dw, 151, &t, &l, &b, &r);
                IMSetupScaler(Src.w, Src.h, 0, 0, Src.h, Src.w, t, l, b, r, ConvertedLineMax(Src.w), 0, work_.data(),
                              int(work_.size()));
                return IMExpose(1, 1, 1, RecProgress, NoStatus, nullptr, MemBegin, MemGetLine);
              }),
              0);
    ASSERT_EQ(r - l, dw);
    auto lines = Rec.passes[0].bytes;
    ASSERT_EQ(lines.size(), size_t(dw) * 25);
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < dw; ++x)
        ASSERT_EQ(lines[size_t(y) * dw + x], Src.px[size_t(y) * 151 + (2 * x + 1) * 151 / (2 * dw)]) << x;
  }
}

}  // namespace
