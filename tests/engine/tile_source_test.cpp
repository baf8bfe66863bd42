// The Dicomed tile reader: header checks, the tile grid with partial edge
// tiles, each colour's byte, tiles longer than their pixels, files that end
// early.
#include "raster/tile_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/packbits.h"
#include "support/raster_fixtures.h"
#include "support/watchdog.h"

using namespace testsupport;

namespace {

class TileSource : public ::testing::Test {
 protected:
  TempDir dir{"tiles"};
  int serial = 0;
  std::string Write(const std::vector<uint8_t> &bytes) {
    std::string p = dir.File("d" + std::to_string(serial++) + ".tile");
    WriteFileBytes(p, bytes);
    return p;
  }

  // Reads the file's three passes (red, green, blue) into an RGB image.
  int ReadTiles(const std::vector<uint8_t> &file, RgbImage *out, DTHeaderT *hdr = nullptr, int workBytes = 1 << 20) {
    std::string p = Write(file);
    std::vector<char> work(static_cast<size_t>(workBytes));
    FileId f = 0;
    int code = ErrorFrame([&] {
      f = FileOpen(p.c_str(), 0, 0);
      DTHeaderT h;
      DTReadHeader(f, &h);
      if (hdr) *hdr = h;
      char *ptr = work.data();
      int len = workBytes;
      std::vector<uint8_t> band(size_t(h.width) * h.tileHeight);
      DTSetup(f, h, &ptr, &len);
      DTSetBand(band.data(), int64_t(band.size()));
      out->width = int(h.width);
      out->height = int(h.height);
      out->rgb.assign(size_t(h.width) * h.height * 3, 0);
      for (int colour : {3, 1, 2}) {
        DTRewind(colour);
        for (uint32_t y = 0; y < h.height; ++y) {
          const uint8_t *row = DTNextRow();
          for (uint32_t x = 0; x < h.width; ++x) out->rgb[(size_t(y) * h.width + x) * 3 + size_t(colour - 1)] = row[x];
        }
      }
      return 0;
    });
    if (f)
      ErrorFrame([&] {
        FileClose(f, kErrClose);
        return 0;
      });
    return code;
  }
};

TEST_F(TileSource, GridWithPartialEdgeTiles) {
  std::string src = dir.File("noise.png");
  ASSERT_EQ(RunProgram({"/usr/bin/convert", "-seed", "4", "-size", "1000x700", "xc:gray", "+noise", "Random", "-type",
                        "TrueColor", src}),
            0);
  RgbImage img = ImageToRgb(src, 1000, 700);
  ASSERT_FALSE(img.rgb.empty());
  RgbImage got;
  DTHeaderT h;
  ASSERT_EQ(ReadTiles(DicomedFile(img, 256, 256), &got, &h), 0);
  EXPECT_EQ(h.across, 4u);
  EXPECT_EQ(h.down, 3u);
  EXPECT_EQ(h.tiles, 12u);
  EXPECT_EQ(got.rgb, img.rgb);

  // Tiles that occupy more bytes than their pixels; tiles of one row.
  RgbImage small;
  small.width = 37;
  small.height = 23;
  for (int i = 0; i < 37 * 23 * 3; ++i) small.rgb.push_back(uint8_t(i * 31 + 7));
  for (auto [tw, th, extra] :
       {std::tuple{8, 5, 100u}, std::tuple{37, 1, 0u}, std::tuple{64, 64, 4u}, std::tuple{1, 23, 0u}}) {
    RgbImage g;
    ASSERT_EQ(ReadTiles(DicomedFile(small, tw, th, uint32_t(tw * th * 4) + extra), &g), 0) << tw << "x" << th;
    EXPECT_EQ(g.rgb, small.rgb) << tw << "x" << th;
  }
}

TEST_F(TileSource, HeaderChecks) {
  RgbImage img;
  img.width = 10;
  img.height = 7;
  img.rgb.assign(10 * 7 * 3, 0x40);
  const std::vector<uint8_t> good = DicomedFile(img, 4, 4);
  struct Case {
    const char *what;
    size_t at;
    std::vector<uint8_t> bytes;
    int code;
  };
  const Case cases[] = {
      {"not TILE", 0, {'T', 'I', 'L', 'F'}, 161},
      {"type letters", 4, {' ', 'B'}, 162},
      {"type space", 4, {'_', 'A'}, 162},
      {"tiles across", 28, {2, 0}, 161},
      {"tiles down", 30, {3, 0}, 161},
      {"number of tiles", 32, {5, 0, 0, 0}, 161},
      {"file type", 40, {'G'}, 162},
      {"components", 41, {3}, 162},
      {"bytes a pixel", 42, {3}, 162},
      {"tile width 0", 24, {0, 0}, 161},
      {"tile height 0", 26, {0, 0}, 161},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> b = good;
    std::memcpy(&b[c.at], c.bytes.data(), c.bytes.size());
    RgbImage out;
    EXPECT_EQ(ReadTiles(b, &out), c.code) << c.what;
  }
  std::vector<uint8_t> shortHeader(good.begin(), good.begin() + 127);
  RgbImage out;
  EXPECT_EQ(ReadTiles(shortHeader, &out), 161);
  // Zero tile sides with counts that would agree: still refused.
  std::vector<uint8_t> zero = good;
  std::memset(&zero[20], 0, 16);
  EXPECT_EQ(ReadTiles(zero, &out), 161);
  EXPECT_EQ(ReadTiles(good, &out), 0);
  // A tile buffer that does not fit the work area.
  EXPECT_EQ(ReadTiles(DicomedFile(img, 4, 4, 5000), &out, nullptr, 4000), 0x8001);
}

// Tiles that occupy fewer bytes than their pixels: each gives the pixels it
// holds (a pixel whose colour byte lies inside the tile counts), the rest are
// black; the next tile starts at the declared byte count.
TEST_F(TileSource, ShortTilesGiveWhatTheyHoldAndBlackBeyond) {
  RgbImage img;
  img.width = 10;
  img.height = 7;
  for (int i = 0; i < 10 * 7 * 3; ++i) img.rgb.push_back(uint8_t(40 + i % 200));
  const int tw = 4, th = 4;
  for (uint32_t bytes : {63u, 40u, 17u, 2u, 1u}) {
    SCOPED_TRACE(bytes);
    RgbImage got;
    ASSERT_EQ(ReadTiles(DicomedFile(img, tw, th, bytes), &got), 0);
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x)
        for (int c = 0; c < 3; ++c) {
          const size_t at = size_t(((y % th) * tw + x % tw) * 4 + 3 - c);  // red in byte 3
          ASSERT_EQ(got.Pixel(x, y)[c], at < bytes ? img.Pixel(x, y)[c] : 0) << x << "," << y << " colour " << c;
        }
  }
  // Tiles of no bytes at all, and no data behind the header: a black picture.
  std::vector<uint8_t> empty = DicomedFile(img, tw, th, 1);
  empty.resize(kDTHeaderBytes);
  std::memset(&empty[36], 0, 4);
  RgbImage got;
  ASSERT_EQ(ReadTiles(empty, &got), 0);
  EXPECT_EQ(got.rgb, std::vector<uint8_t>(img.rgb.size(), 0));
}

TEST_F(TileSource, FileEndingEarly) {
  RgbImage img;
  img.width = 9;
  img.height = 9;
  for (int i = 0; i < 9 * 9 * 3; ++i) img.rgb.push_back(uint8_t(200 - i % 150));
  std::vector<uint8_t> f = DicomedFile(img, 3, 3);
  f.resize(128 + 4 * 36);  // three tiles and one more of the nine
  // The first row of tiles reads whole; the second ends in the file's end:
  // the read error, not a picture with black where the data is missing.
  RgbImage got;
  ASSERT_EQ(ReadTiles(f, &got), 12);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) ASSERT_EQ(got.Pixel(x, y)[2], img.Pixel(x, y)[2]) << x << "," << y;
}

// A bare header declaring 65535 x 65535 pixels in 1 x 1 tiles: the first row
// ends in the read error at once, not after billions of reads at the end of
// the file.  Every row of a pass is fetched as the pipeline fetches it
// (packed), under a watchdog.
TEST_F(TileSource, HugeHeaderOverNoDataEndsFast) {
  RgbImage one;
  one.width = one.height = 1;
  one.rgb = {9, 8, 7};
  std::vector<uint8_t> f = DicomedFile(one, 1, 1);
  f.resize(kDTHeaderBytes);
  const uint8_t sizes[] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0xFE, 0xFF};
  std::memcpy(&f[20], sizes, sizeof sizes);  // sizes, tile sides, tiles across and down, 65535^2 tiles
  const std::string p = Write(f);
  auto black = testsupport::ResultWithin(20, [&] {
    std::vector<char> work(1 << 16);
    std::vector<uint8_t> band(65535), packed(70000), row(65535);
    return ErrorFrame([&] {
      FileId file = FileOpen(p.c_str(), 0, 0);
      DTHeaderT h;
      DTReadHeader(file, &h);
      if (h.width != 65535 || h.height != 65535 || h.tiles != 65535u * 65535u) return 1000;
      char *ptr = work.data();
      int len = int(work.size());
      DTSetup(file, h, &ptr, &len);
      DTSetBand(band.data(), int64_t(band.size()));
      int notBlack = 0;
      for (int colour : {1, 3}) {
        DTRewind(colour);
        for (uint32_t y = 0; y < h.height; ++y) {
          uint8_t *o = packed.data();
          DTGetLine(&o);
          int used = 0;
          if (y % 4096 == 0 || y + 1 == h.height) {
            row.assign(row.size(), 0x55);
            if (PackBitsDecodeChecked(packed.data(), int(o - packed.data()), row.data(), 65535, &used) != 65535 ||
                row != std::vector<uint8_t>(65535, 0))
              ++notBlack;
          }
        }
      }
      FileClose(file, kErrClose);
      return notBlack;
    });
  });
  EXPECT_EQ(black, std::optional<int>(12));
  FileCloseAll();
}

}  // namespace
