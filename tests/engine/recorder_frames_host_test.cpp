// What reaches the simulated recorder for a line plot, an LZW TIFF picture
// and anti-aliased pages: every frame's size, lines per colour and CRC-32,
// and the data bytes of the whole job, against the figures recorded when
// the line drawing, the TIFF passes and the anti-aliasing were first
// checked.  Work on their speed must leave what the film receives the same
// byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/bkl_fixture.h"
#include "support/page_fixture.h"
#include "support/page_host.h"
#include "support/raster_fixtures.h"
#include "support/test_host.h"

namespace {

using testsupport::EngineSimulator;

// Random-walk polylines in all eight pens with labels, some with wide pens,
// some running off the plot area, over many bands of a small arena.
std::string LinePlot() {
  std::string s = "IN;";
  char buf[64];
  std::mt19937 rng(31);
  int x = 5000, y = 4000;
  for (int line = 0; line < 240; ++line) {
    if (line % 30 == 0) {
      std::snprintf(buf, sizeof buf, "PU;PA%d,%d;LBLine %d\x03", int(rng() % 9000), int(rng() % 7500), line);
      s += buf;
    }
    std::snprintf(buf, sizeof buf, "SP%d;PW%s;PU;PA%d,%d;PD;PA", 1 + line % 8, line % 5 == 0 ? "0.6" : "0.1", x, y);
    s += buf;
    for (int k = 0; k < 20; ++k) {
      x += int(rng() % 2401) - 1200;
      y += int(rng() % 2401) - 1200;
      if (x < -2000 || x > 12500) x = 5000;
      if (y < -2000 || y > 10000) y = 4000;
      std::snprintf(buf, sizeof buf, "%s%d,%d", k ? "," : "", x, y);
      s += buf;
    }
    s += ";";
  }
  return s + "PU;SP0;";
}

// An RGB picture of gradients and noise, LZW in strips of 8 rows.
std::vector<uint8_t> LzwTiff(int w, int h) {
  std::mt19937 rng(5);
  std::vector<uint8_t> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool noisy = (x / 40 + y / 30) % 3 == 0;
      px.push_back(noisy ? uint8_t(rng()) : uint8_t(x * 255 / w));
      px.push_back(noisy ? uint8_t(rng()) : uint8_t(y * 255 / h));
      px.push_back(uint8_t((x + y) / 3));
    }
  testsupport::TiffWriter t(false);
  std::vector<uint32_t> offsets, counts;
  const size_t stripBytes = size_t(w) * 3 * 8;
  for (size_t at = 0; at < px.size(); at += stripBytes) {
    const size_t end = std::min(px.size(), at + stripBytes);
    const std::vector<uint8_t> strip =
        testsupport::LzwEncode(std::vector<uint8_t>(px.begin() + long(at), px.begin() + long(end)));
    offsets.push_back(t.AddData(strip));
    counts.push_back(uint32_t(strip.size()));
  }
  t.Long(256, uint32_t(w));
  t.Long(257, uint32_t(h));
  t.Entry(258, 3, {8, 8, 8});
  t.Short(259, 5);
  t.Short(262, 2);
  t.Entry(273, 4, offsets);
  t.Short(277, 3);
  t.Long(278, 8);
  t.Entry(279, 4, counts);
  return t.Bytes();
}

struct FrameFigures {
  int width, height;
  uint64_t lines[3];
  uint32_t crc;
};

struct JobFigures {
  const char *name;
  std::vector<FrameFigures> frames;
  uint64_t dataBytes;
};

using RecorderFrames = testsupport::PageHostTest;

TEST_F(RecorderFrames, StayTheSameByteForByte) {
  const std::string plot = Write("lines.hp", LinePlot());
  const std::string tiff = Write("picture.tif", LzwTiff(240, 164));
  const std::string page = Write("page.bkl", testsupport::PageBkl(testsupport::ExposureTestPage(), 1));
  // The page drawn at 2, 3 and 4 times the frame for levels 1, 2 and 3.
  auto aaPage = [&](int level) {
    testsupport::BklParts parts = testsupport::BklDefault(0);
    const std::vector<uint8_t> list = testsupport::PagePrimitives(testsupport::ExposureTestPage(), level == 1 ? 2 : 3);
    parts.block = testsupport::PrimListToBigEndian(list.data(), list.size());
    parts.header[8] = uint32_t(level);
    return Write("aa" + std::to_string(level) + ".bkl", testsupport::BklFile(parts));
  };

  struct Case {
    JobFigures want;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{"line plot", {{2048, 1365, {1365, 1365, 1365}, 0xc456f4d2}}, 2361138}, {"-hp", "-f", plot, "-umem", "-1024"}},
      {{"line plot at 4K", {{4096, 2731, {2731, 2731, 2731}, 0xf737605b}}, 5965306},
       {"-hp", "-f", plot, "-r", "-umem", "-1024"}},
      {{"LZW TIFF", {{2048, 1365, {1365, 1365, 1365}, 0x590600b0}}, 1151098},
       {"-ra", "-rav", "1", "-f", tiff, "-umem", "-1024"}},
      {{"LZW TIFF at 4K", {{4096, 2731, {2731, 2731, 2731}, 0x32bc74dc}}, 2359120},
       {"-ra", "-rav", "1", "-f", tiff, "-r", "-umem", "-1024"}},
      {{"anti-aliased page, level 3", {{2048, 1365, {1365, 1365, 1365}, 0x28c17caa}}, 277050},
       {"-bk", "-f", aaPage(3), "-umem", "-1024"}},
      {{"anti-aliased page, level 1", {{2048, 1365, {1365, 1365, 1365}, 0x97ad6476}}, 270857},
       {"-bk", "-f", aaPage(1), "-umem", "-1024"}},
      {{"anti-aliased page, level 2", {{2048, 1365, {1365, 1365, 1365}, 0x9948b97a}}, 263509},
       {"-bk", "-f", aaPage(2), "-umem", "-1024"}},
      {{"page, anti-aliasing asked by the job", {{2048, 1365, {1365, 1365, 1365}, 0x765a9461}}, 195498},
       {"-bk", "-f", page, "-aa", "3", "-umem", "-1024"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want.name);
    EngineSimulator s(Config());
    ASSERT_TRUE(s.Attached());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-fr", "-par", s.ScsiPar()});
    ASSERT_EQ(host_.RunJob(args), 0);
    const auto &frames = s.Recorder().frames();
    ASSERT_EQ(frames.size(), c.want.frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      const sim::Frame &f = frames[i];
      const FrameFigures &w = c.want.frames[i];
      EXPECT_EQ(f.width, w.width);
      EXPECT_EQ(f.height, w.height);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(f.linesReceived[k], w.lines[k]) << "colour " << k;
      EXPECT_EQ(f.crc, w.crc) << std::hex << "frame " << i << " has CRC-32 0x" << f.crc;
    }
    EXPECT_EQ(s.Recorder().dataBytes(), c.want.dataBytes);
  }
}

}  // namespace
