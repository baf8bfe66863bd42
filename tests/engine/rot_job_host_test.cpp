// The pre-rotation tool and the BKL job that follows it, through the engine
// library's exports, onto the simulated recorder: the job takes its rasters
// from the scratch file through the rotation table and deletes the file at
// its end, whether it succeeds or fails.
//
// The turned picture lands on the frame as Pillow turns it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support/bkl_fixture.h"
#include "support/page_fixture.h"
#include "support/page_host.h"
#include "support/run_program.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;
using testsupport::EngineSimulator;

void Put16(std::vector<uint8_t> &r, int at, int v) {
  const uint16_t u = uint16_t(v);
  std::memcpy(&r[size_t(at)], &u, 2);
}

// A Mac raster record (machine order) of a w x h 8-bit picture whose offset
// field names rotation entry `entry`.
std::vector<uint8_t> RasterRecord(int w, int h, int entry) {
  std::vector<uint8_t> r(50, 0);
  r[0] = 51;
  r[1] = 8;
  Put16(r, 2, 600), Put16(r, 4, 600 - h + 1);  // destination rows, top above bottom
  Put16(r, 6, 100), Put16(r, 8, 100 + w - 1);
  Put16(r, 10, 0), Put16(r, 12, w - 1), Put16(r, 14, 0), Put16(r, 16, h - 1);
  Put16(r, 18, w);  // row bytes of a turned row
  Put16(r, 22, 0);  // PackBits rows
  Put16(r, 26, 8), Put16(r, 30, 1);
  Put16(r, 34, entry >> 16), Put16(r, 36, entry & 0xFFFF);
  return r;
}

// A job whose rotation table turns one 8-bit picture a quarter turn, and
// whose primitives place the turned picture through `entry`.
std::vector<uint8_t> TurnJob(int w, int h, int entry) {
  testsupport::BklParts parts = testsupport::BklDefault(0);
  std::vector<uint8_t> list = {33, 255, 255, 255};  // a colour first, as every list
  // A grey colour table for the indexed raster.
  std::vector<uint8_t> lut(6 + 3 * 256);
  lut[0] = 52;
  Put16(lut, 2, 256);
  Put16(lut, 4, int(lut.size()));
  for (int i = 0; i < 3 * 256; ++i) lut[size_t(6 + i)] = uint8_t(i);
  list.insert(list.end(), lut.begin(), lut.end());
  const std::vector<uint8_t> rec = RasterRecord(h, w, entry);
  list.insert(list.end(), rec.begin(), rec.end());
  parts.block = testsupport::PrimListToBigEndian(list.data(), list.size());
  uint16_t words[20] = {};
  words[0] = 1;
  words[3 + 1] = uint16_t(w - 1);
  words[3 + 3] = uint16_t(h - 1);
  words[3 + 6] = uint16_t(w);
  words[3 + 7] = 1;
  words[3 + 9] = 8;
  for (uint16_t v : words) parts.raster.push_back(uint8_t(v >> 8)), parts.raster.push_back(uint8_t(v));
  for (int i = 0; i < w * h; ++i) parts.raster.push_back(uint8_t(i * 13 / 7));
  parts.header[27] = 40;
  return testsupport::BklFile(parts);
}

// A job whose rotation table turns one w x h picture of two-byte direct
// colour (a pad bit, then 5 bits each of red, green and blue, big-endian) a
// quarter turn through the direct-colour rotator, and whose primitives draw
// the turned planes as a component-planar raster of 8-bit components.
std::vector<uint8_t> TurnJob16(int w, int h, const std::vector<uint16_t> &pixels) {
  testsupport::BklParts parts = testsupport::BklDefault(0);
  std::vector<uint8_t> list = {33, 255, 255, 255};
  std::vector<uint8_t> rec = RasterRecord(h, w, 0);
  rec[1] = 32;
  Put16(rec, 18, 4 * h);  // a turned row: three planes, four bytes a pixel
  Put16(rec, 22, 4);      // component-planar rows
  Put16(rec, 28, 16);     // direct colour
  Put16(rec, 30, 3);      // red, green and blue planes
  list.insert(list.end(), rec.begin(), rec.end());
  parts.block = testsupport::PrimListToBigEndian(list.data(), list.size());
  uint16_t words[20] = {};
  words[0] = 1;
  words[3 + 1] = uint16_t(w - 1);
  words[3 + 3] = uint16_t(h - 1);
  words[3 + 6] = uint16_t(2 * w);
  words[3 + 7] = 1;   // unpacked rows
  words[3 + 8] = 1;   // the direct-colour rotator
  words[3 + 9] = 16;  // pixel size
  words[3 + 10] = 1;  // one pad bit, rows top-down, columns left to right
  for (uint16_t v : words) parts.raster.push_back(uint8_t(v >> 8)), parts.raster.push_back(uint8_t(v));
  for (uint16_t v : pixels) parts.raster.push_back(uint8_t(v >> 8)), parts.raster.push_back(uint8_t(v));
  parts.header[27] = 40;
  return testsupport::BklFile(parts);
}

using RotJob = testsupport::PageHostTest;

// Pillow's quarter turn (ROTATE_90, the tool's turn 1) of the w x h grey
// picture of TurnJob, rows top first.
std::vector<uint8_t> PillowTurn(const testsupport::TempDir &dir, int w, int h) {
  std::vector<uint8_t> raw;
  for (int i = 0; i < w * h; ++i) raw.push_back(uint8_t(i * 13 / 7));
  const std::string in = testsupport::WriteFile(dir.File("pic.raw"), raw);
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "w, h, src = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]\n"
      "im = Image.frombytes('L', (w, h), open(src, 'rb').read())\n"
      "open(src + '.turned', 'wb').write(im.transpose(Image.Transpose.ROTATE_90).tobytes())\n";
  if (testsupport::RunProgram({"/usr/bin/python3", "-c", script, std::to_string(w), std::to_string(h), in}) != 0)
    return {};
  return testsupport::ReadFileBytes(in + ".turned");
}

TEST_F(RotJob, JobReadsTheScratchFileAndDeletesIt) {
  EngineSimulator s(Config());
  ASSERT_TRUE(s.Attached());
  const std::string job = testsupport::WriteFile(dir_.File("pic.BKL"), TurnJob(60, 40, 0));
  const std::string scratch = dir_.File("pic.TKL");
  const std::vector<std::string> run = {"-bk", "-f", job, "-fr", "-par", s.ScsiPar(), "-umem", "-1024"};

  ASSERT_EQ(host_.RunRot({"-f", job}), 0);
  ASSERT_TRUE(fs::exists(scratch));
  EXPECT_GT(fs::file_size(scratch), 0u);
  // The record's entry maps into the table: the turned picture is drawn
  // with its top left at column 100 of line 600, on the recorder's black
  // page.
  EXPECT_EQ(host_.RunJob(run), 0);
  EXPECT_FALSE(fs::exists(scratch));
  ASSERT_EQ(s.Recorder().frames().size(), 1u);
  const sim::Frame &f = s.Recorder().frames()[0];
  ASSERT_EQ(f.width, 2048);
  ASSERT_EQ(f.height, 1365);
  const std::vector<uint8_t> turned = PillowTurn(dir_, 60, 40);
  ASSERT_EQ(turned.size(), 40u * 60u) << "Pillow did not turn the picture";
  for (int row = -2; row < 62; ++row)
    for (int col = -2; col < 42; ++col) {
      const bool in = row >= 0 && row < 60 && col >= 0 && col < 40;
      const uint8_t want = in ? turned[size_t(row) * 40 + col] : 0;
      const uint8_t *px = &f.rgb[(size_t(1364 - 600 + row) * 2048 + 100 + col) * 3];
      ASSERT_EQ(px[0], want) << col << "," << row;
      ASSERT_EQ(px[1], want) << col << "," << row;
      ASSERT_EQ(px[2], want) << col << "," << row;
    }

  // An entry the table does not hold ends the job with 0x8049, and the
  // scratch file goes as well.
  const std::string bad = testsupport::WriteFile(dir_.File("bad.BKL"), TurnJob(60, 40, 1));
  ASSERT_EQ(host_.RunRot({"-f", bad}), 0);
  ASSERT_TRUE(fs::exists(dir_.File("bad.TKL")));
  EXPECT_EQ(host_.RunJob({"-bk", "-f", bad, "-fr", "-par", s.ScsiPar(), "-umem", "-1024"}), 0x8049);
  EXPECT_FALSE(fs::exists(dir_.File("bad.TKL")));

  // Without a rotation call the same job reads its own file and knows no
  // table: the entry is the raster's offset, where its own raster data holds
  // no such rows, so the drawing meets the end of the data (read error 12).
  EXPECT_EQ(host_.RunJob({"-bk", "-f", bad, "-fr", "-par", s.ScsiPar(), "-umem", "-1024"}), 12);
  EXPECT_EQ(s.Recorder().frames().size(), 1u);
}

// A picture of two-byte direct colour, turned by the tool and drawn by the
// job that follows, reaches the film in its colours: Pillow reads the same
// pixels (5-bit components widened to 8 bits) and turns them, and every
// pixel of the frame is within 2 levels of Pillow's (a full 5-bit component
// is 255 there).
TEST_F(RotJob, TwoByteDirectColourPictureKeepsItsColoursOnTheFilm) {
  EngineSimulator s(Config());
  ASSERT_TRUE(s.Attached());
  const int w = 60, h = 40;
  std::vector<uint16_t> pixels;
  std::vector<uint8_t> little;  // the same pixels as Pillow's raw mode takes them
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Full-intensity bands and a ramp, so that 31 and the values between
      // all reach the film.
      const int r = x < 8 ? 31 : (x * 31) / (w - 1), g = y < 6 ? 31 : (y * 31) / (h - 1), b = (x + y) % 32;
      const uint16_t v = uint16_t(r << 10 | g << 5 | b);
      pixels.push_back(v);
      little.push_back(uint8_t(v)), little.push_back(uint8_t(v >> 8));
    }
  const std::string job = testsupport::WriteFile(dir_.File("rgb.BKL"), TurnJob16(w, h, pixels));
  ASSERT_EQ(host_.RunRot({"-f", job}), 0);
  ASSERT_EQ(host_.RunJob({"-bk", "-f", job, "-fr", "-par", s.ScsiPar(), "-umem", "-1024"}), 0);
  ASSERT_EQ(s.Recorder().frames().size(), 1u);
  const sim::Frame &f = s.Recorder().frames()[0];
  ASSERT_EQ(f.width, 2048);

  const std::string in = testsupport::WriteFile(dir_.File("rgb15.raw"), little);
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "w, h, src = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]\n"
      "im = Image.frombytes('RGB', (w, h), open(src, 'rb').read(), 'raw', 'BGR;15')\n"
      "open(src + '.turned', 'wb').write(im.transpose(Image.Transpose.ROTATE_90).tobytes())\n";
  ASSERT_EQ(testsupport::RunProgram({"/usr/bin/python3", "-c", script, std::to_string(w), std::to_string(h), in}), 0);
  const std::vector<uint8_t> turned = testsupport::ReadFileBytes(in + ".turned");
  ASSERT_EQ(turned.size(), size_t(3 * w * h)) << "Pillow did not turn the picture";
  int full = 0;
  for (int row = 0; row < w; ++row)
    for (int col = 0; col < h; ++col) {
      const uint8_t *want = &turned[(size_t(row) * h + col) * 3];
      const uint8_t *px = &f.rgb[(size_t(1364 - 600 + row) * 2048 + 100 + col) * 3];
      for (int k = 0; k < 3; ++k) {
        ASSERT_LE(std::abs(int(px[k]) - int(want[k])), 2) << col << "," << row << " component " << k;
        if (want[k] == 255) {
          ++full;
          ASSERT_GE(px[k], 253) << col << "," << row;
        }
      }
    }
  EXPECT_GT(full, 0);
}

TEST_F(RotJob, ToolErrorsThroughTheExport) {
  EXPECT_EQ(host_.RunRot({}), 0x8049);
  EXPECT_EQ(host_.RunRot({"-f", dir_.File("missing.BKL")}), 11);
  const std::string job = testsupport::WriteFile(dir_.File("p.BKL"), TurnJob(60, 40, 0));
  EXPECT_EQ(host_.RunRot({"-f", job, "-umem"}), 0x8049);
  EXPECT_FALSE(fs::exists(dir_.File("p.TKL")));
}

}  // namespace
