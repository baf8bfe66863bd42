// The compressed raster block reader: header checks, the decompressor's
// buffer from the work area, inflating the block again for every pass, run
// packets that run on into the next row, truncated and trailing data, and
// the cleanup node that ends zlib when a job unwinds.
#include "raster/packed_raster_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/file_table.h"
#include "core/host_interface.h"
#include "support/raster_fixtures.h"

using namespace testsupport;

namespace {

class PackedRaster : public ::testing::Test {
 protected:
  TempDir dir{"knzp"};
  int serial = 0;
  std::string Write(const std::vector<uint8_t> &bytes) {
    std::string p = dir.File("b" + std::to_string(serial++) + ".knz");
    WriteFileBytes(p, bytes);
    return p;
  }

  // Opens a block, reads its header, starts the decompressor with a work
  // area of workBytes and reads `passes` passes into a buffer of bufBytes
  // (0: four line bounds).  Each pass's rows, concatenated, go to *passRows.
  int ReadBlock(const std::vector<uint8_t> &block, int passes, int64_t bufBytes,
                std::vector<std::vector<uint8_t>> *passRows, int workBytes = 300 * 1024,
                int *decompressorBytes = nullptr) {
    std::string p = Write(block);
    std::vector<char> work(size_t(workBytes) + 16);
    FileId f = 0;
    int code = ErrorFrame([&] {
      f = FileOpen(p.c_str(), 0, 0);
      PackedRasterHeaderT h;
      KRReadHeader(f, &h);
      char *ptr = work.data();
      int len = workBytes;
      KRStart(f, h.width, h.height, &ptr, &len);
      if (decompressorBytes) *decompressorBytes = workBytes - len;
      int64_t size = bufBytes ? bufBytes : 4 * KRLineBound(h.width);
      std::vector<uint8_t> buf(static_cast<size_t>(size));
      KRSetBuffer(buf.data(), size);
      for (int pass = 0; pass < passes; ++pass) {
        KRRewind();
        std::vector<uint8_t> rows;
        for (uint32_t y = 0; y < h.height; ++y) {
          int64_t n = 0;
          const uint8_t *row = KRNextRow(&n);
          EXPECT_LE(n, KRLineBound(h.width));
          rows.insert(rows.end(), row, row + n);
        }
        if (passRows) passRows->push_back(rows);
      }
      KRStop();
      return 0;
    });
    if (f)
      ErrorFrame([&] {
        FileClose(f, kErrClose);
        return 0;
      });
    EXPECT_FALSE(KRActive());
    return code;
  }
};

// Expands Targa run-length data of 3-byte pixels (blue, green, red) to RGB.
std::vector<uint8_t> ExpandTargaRle(const std::vector<uint8_t> &d, size_t pixels) {
  std::vector<uint8_t> rgb;
  size_t i = 0;
  while (rgb.size() < pixels * 3 && i < d.size()) {
    uint8_t h = d[i++];
    size_t n = (h & 127) + 1;
    for (size_t k = 0; k < n && rgb.size() < pixels * 3; ++k) {
      const uint8_t *px = &d[i + ((h & 0x80) ? 0 : 3 * k)];
      rgb.insert(rgb.end(), {px[2], px[1], px[0]});
    }
    i += (h & 0x80) ? 3 : 3 * n;
  }
  return rgb;
}

TEST_F(PackedRaster, RealTargaDataOnEveryPass) {
  for (const char *kind : {"plasma", "noise"}) {
    std::string src = dir.File(std::string(kind) + ".png");
    std::vector<std::string> make =
        std::string(kind) == "plasma"
            ? std::vector<std::string>{"/usr/bin/convert", "-seed",  "5", "-size", "301x97",
                                       "plasma:",          "-depth", "8", src}
            : std::vector<std::string>{"/usr/bin/convert", "-seed",  "9",      "-size", "173x120",
                                       "xc:gray",          "+noise", "Random", "-type", "TrueColor",
                                       "-depth",           "8",      src};
    ASSERT_EQ(RunProgram(make), 0);
    const int w = std::string(kind) == "plasma" ? 301 : 173;
    const int h = std::string(kind) == "plasma" ? 97 : 120;
    RgbImage ref = ImageToRgb(src, w, h);
    ASSERT_FALSE(ref.rgb.empty());
    std::vector<uint8_t> rle = TargaRlePixels(src, dir.Path().string());
    ASSERT_FALSE(rle.empty());
    std::vector<uint8_t> block = PackedRasterBlock(uint32_t(w), uint32_t(h), rle);
    // A roomy buffer and one of a single line bound (every refill moves).
    for (int64_t buf : {int64_t(0), KRLineBound(uint32_t(w))}) {
      std::vector<std::vector<uint8_t>> passes;
      ASSERT_EQ(ReadBlock(block, 3, buf, &passes), 0) << kind;
      ASSERT_EQ(passes.size(), 3u);
      for (const auto &rows : passes) {
        EXPECT_EQ(rows, passes[0]);
        EXPECT_EQ(ExpandTargaRle(rows, size_t(w) * h), ref.rgb) << kind;
      }
    }
  }
}

TEST_F(PackedRaster, PacketsRunOnIntoTheNextRow) {
  // Rows of 12 pixels: a run of 100 that starts 2 pixels into the first row
  // covers rows 1 to 8 in part; then single-pixel literals and runs (the
  // most bytes a row can take), and a literal of 20 across a row end.
  const int w = 12, h = 12;
  std::vector<uint8_t> d;
  d.insert(d.end(), {0x01, 1, 2, 3, 4, 5, 6});  // literal of 2
  d.insert(d.end(), {0x80 | 99, 7, 8, 9});      // run of 100: to pixel 102
  for (int i = 0; i < 18; ++i) {                // 18 single pixels: to 120
    if (i % 2)
      d.insert(d.end(), {0x00, uint8_t(i), 1, 2});
    else
      d.insert(d.end(), {0x80, uint8_t(i), 3, 4});
  }
  d.push_back(19);  // literal of 20: 120..139
  for (int i = 0; i < 60; ++i) d.push_back(uint8_t(i * 3));
  d.insert(d.end(), {0x80 | 3, 50, 60, 70});  // run of 4: to 144
  std::vector<std::vector<uint8_t>> passes;
  ASSERT_EQ(ReadBlock(PackedRasterBlock(w, h, d, 1), 2, KRLineBound(w), &passes), 0);
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(passes[0], d);
  EXPECT_EQ(passes[1], d);
}

TEST_F(PackedRaster, HeaderChecks) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    int code;
  };
  std::vector<uint8_t> okRows = {0x80 | 3, 1, 2, 3};
  std::vector<uint8_t> shortHeader = PackedRasterHeader(4, 1);
  shortHeader.resize(19);
  std::vector<uint8_t> badMagic = PackedRasterBlock(4, 1, okRows);
  badMagic[3] = 'Q';
  std::vector<uint8_t> v2 = PackedRasterHeader(4, 1, 2);
  std::vector<uint8_t> c2 = PackedRasterHeader(4, 1, 1, 2);
  const Case cases[] = {
      {"short header", shortHeader, 170},
      {"wrong magic", badMagic, 170},
      {"version 2", v2, 171},
      {"compression 2", c2, 171},
      {"width 0", PackedRasterHeader(0, 1), 170},
      {"height 0", PackedRasterHeader(4, 0), 170},
      {"not zlib", PackedRasterHeader(4, 1), 170},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> b = c.bytes;
    if (std::string(c.what) == "not zlib") b.insert(b.end(), 100, 0xAB);
    EXPECT_EQ(ReadBlock(b, 1, 0, nullptr), c.code) << c.what;
  }
  EXPECT_EQ(ReadBlock(PackedRasterBlock(4, 1, okRows), 1, 0, nullptr), 0);
}

TEST_F(PackedRaster, DecompressorBufferFromTheWorkArea) {
  std::vector<uint8_t> block = PackedRasterBlock(4, 1, {0x80 | 3, 1, 2, 3});
  int taken = 0;
  EXPECT_EQ(ReadBlock(block, 1, 0, nullptr, 300 * 1024, &taken), 0);
  EXPECT_EQ(taken, 0x20000);
  EXPECT_EQ(ReadBlock(block, 1, 0, nullptr, 40 * 1024, &taken), 0);
  EXPECT_EQ(taken, 20 * 1024);
  EXPECT_EQ(ReadBlock(block, 1, 0, nullptr, 30 * 1024), 0x8001);
}

TEST_F(PackedRaster, TruncatedAndTrailingData) {
  const int w = 50, h = 40;
  std::vector<uint8_t> rows;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; x += 2) rows.insert(rows.end(), {0x01, uint8_t(x), uint8_t(y), 9, 8, 7, 6});
  }
  std::vector<uint8_t> block = PackedRasterBlock(w, h, rows, 1);
  // Cut inside the zlib stream: the block ends before its last rows, the
  // read error of every cut picture.
  for (size_t keep : {size_t(21), block.size() / 3, block.size() / 2}) {
    std::vector<uint8_t> cut(block.begin(), block.begin() + long(keep));
    EXPECT_EQ(ReadBlock(cut, 2, 0, nullptr), 12) << keep;
  }
  // A whole zlib stream of too few rows, with bytes behind it that stay
  // buffered: the end of the stream ends the reading.
  std::vector<uint8_t> half(rows.begin(), rows.begin() + long(rows.size() / 2));
  std::vector<uint8_t> early = PackedRasterBlock(w, h, half, 1);
  early.insert(early.end(), 5000, 0x33);
  EXPECT_EQ(ReadBlock(early, 1, 0, nullptr), 12);
  // Bytes behind a complete block are not looked at.
  std::vector<uint8_t> trailing = block;
  trailing.insert(trailing.end(), 70000, 0x5C);
  std::vector<std::vector<uint8_t>> passes;
  EXPECT_EQ(ReadBlock(trailing, 3, 0, &passes), 0);
  for (const auto &p : passes) EXPECT_EQ(p, rows);
  // Data that inflates to more than the rows: the rest is left alone.
  std::vector<uint8_t> more = rows;
  more.insert(more.end(), rows.begin(), rows.end());
  passes.clear();
  EXPECT_EQ(ReadBlock(PackedRasterBlock(w, h, more, 1), 2, 0, &passes), 0);
  for (const auto &p : passes) EXPECT_EQ(p, rows);
}

TEST_F(PackedRaster, UnwindingEndsTheDecompressor) {
  std::vector<uint8_t> block = PackedRasterBlock(4, 2, {0x80 | 7, 1, 2, 3});
  std::string p = Write(block);
  std::vector<char> work(200000);
  FileId f = 0;
  int code = ErrorFrame([&] {
    f = FileOpen(p.c_str(), 0, 0);
    PackedRasterHeaderT h;
    KRReadHeader(f, &h);
    char *ptr = work.data();
    int len = int(work.size());
    KRStart(f, h.width, h.height, &ptr, &len);
    EXPECT_TRUE(KRActive());
    EngineRaise(4321);  // any fatal error of the job
    return 0;
  });
  EXPECT_EQ(code, 4321);
  EXPECT_FALSE(KRActive());
  ErrorFrame([&] {
    FileClose(f, kErrClose);
    return 0;
  });
}

}  // namespace
