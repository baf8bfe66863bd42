// Halftone and dither lines written as PBM files and read back by
// ImageMagick: the bits are the ones a scalar model of the screen and of the
// error diffusion gives; plus the byte helpers and the reserved entries.
#include "render/halftone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "device_fixture.h"
#include "render_test_util.h"

using devtest::InFrame;

namespace {

using Bytes = std::vector<uint8_t>;

void WritePBM(const std::string &file, int w, int h, const Bytes &packed) {
  std::ofstream f(file, std::ios::binary);
  f << "P4\n" << w << " " << h << "\n";
  f.write(reinterpret_cast<const char *>(packed.data()), std::streamsize(packed.size()));
}

// ImageMagick's reading of a PBM as one byte a pixel: 0 black (bit 1), 255 white.
Bytes ReadBack(const rtest::TempDir &dir, const std::string &pbm, int w, int h) {
  const std::string pgm = dir.File("back.pgm");
  EXPECT_EQ(rtest::RunProgram({"/usr/bin/convert", pbm, "-depth", "8", pgm}), 0);
  int rw, rh;
  Bytes px = rtest::ReadPGM(pgm, &rw, &rh);
  EXPECT_EQ(rw, w);
  EXPECT_EQ(rh, h);
  return px;
}

// A gradient with some texture, and an odd width so every line ends in a
// partial byte.
Bytes Picture(int w, int h) {
  Bytes p(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[size_t(y) * w + x] = uint8_t((x * 255) / (w - 1) ^ (y % 5 == 0 ? 0x10 : 0));
  return p;
}

}  // namespace

// Error diffusion: the model carries the error right and down with the
// stated weights; a pixel is dark (bit 1) when its value is not above 127.
TEST(Halftone, ErrorDiffusionReadsBackInImageMagick) {
  rtest::TempDir dir;
  const int w = 61, h = 23, bytes = (w + 7) / 8;
  const Bytes pic = Picture(w, h);
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(255 - i / 2);
  for (bool useTable : {false, true}) {
    std::vector<int16_t> errors(size_t(w), 0);
    Bytes packed(size_t(bytes) * h);
    for (int y = 0; y < h; ++y) {
      if (useTable)
        DitherErrorDiffuseTable(&pic[size_t(y) * w], &packed[size_t(y) * bytes], w, errors.data(), table);
      else
        DitherErrorDiffuse(&pic[size_t(y) * w], &packed[size_t(y) * bytes], w, errors.data());
    }
    WritePBM(dir.File("d.pbm"), w, h, packed);
    const Bytes back = ReadBack(dir, dir.File("d.pbm"), w, h);
    std::vector<int> above(size_t(w), 0), now(size_t(w), 0);
    for (int y = 0; y < h; ++y) {
      int left = 0;
      for (int x = 0; x < w; ++x) {
        const int p = useTable ? table[pic[size_t(y) * w + x]] : pic[size_t(y) * w + x];
        const int al = x ? above[size_t(x - 1)] : 0;
        int v = (int)std::floor((3.0 * (above[size_t(x)] + left) + 2.0 * al) / 8.0) + p;
        const bool light = v > 127;
        if (light) v -= 255;
        now[size_t(x)] = left = v;
        ASSERT_EQ(back[size_t(y) * w + x], light ? 255 : 0) << useTable << " " << x << "," << y;
      }
      above = now;
    }
    // The bits past the last pixel are 0 before the inversion: 1 after it.
    EXPECT_EQ(packed[size_t(bytes) - 1] & 0x07, 0x07);
  }
}

// Screens: bit 1 where the value is below the position's threshold, the
// screen advancing after each group of eight pixels; the inverted form is
// the complement, and reusing equal groups changes nothing.
TEST(Halftone, ScreensReadBackInImageMagick) {
  rtest::TempDir dir;
  const int w = 45, h = 9, bytes = (w + 7) / 8;
  const Bytes pic = Picture(w, h);
  HalftoneScreenT screen = {{0x2000, 0x6000, 0xA000, 0xE000, 0x4000, 0x8000, 0xC000, 0x1000},
                            {0x0180, 0, 0x0300, 0xFF00, 0x0010, 0x0100, 0, 0x0400}};
  const HalftoneScreenT start = screen;
  HalftoneScreenSet(&screen);
  Bytes packed(size_t(bytes) * h), inverted(packed.size()), repeated(packed.size());
  for (int y = 0; y < h; ++y) HalftoneScreen(&pic[size_t(y) * w], &packed[size_t(y) * bytes], w);
  screen = start;
  for (int y = 0; y < h; ++y) HalftoneScreenInverted(&pic[size_t(y) * w], &inverted[size_t(y) * bytes], w, nullptr);
  screen = start;
  for (int y = 0; y < h; ++y) HalftoneScreenRepeat(&pic[size_t(y) * w], &repeated[size_t(y) * bytes], w, nullptr);
  EXPECT_EQ(repeated, packed);
  for (size_t i = 0; i < packed.size(); ++i) EXPECT_EQ(inverted[i], uint8_t(~packed[i]));

  WritePBM(dir.File("s.pbm"), w, h, packed);
  const Bytes back = ReadBack(dir, dir.File("s.pbm"), w, h);
  HalftoneScreenT model = start;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 8) {
      for (int j = 0; j < 8 && x + j < w; ++j) {
        const bool dark = pic[size_t(y) * w + x + j] < (model.row[j] >> 8);
        ASSERT_EQ(back[size_t(y) * w + x + j], dark ? 0 : 255) << x + j << "," << y;
      }
      for (int j = 0; j < 8; ++j) model.row[j] = uint16_t(model.row[j] + model.increment[j]);
    }
  HalftoneScreenSet(nullptr);

  // A threshold row per pixel, with a value table.
  Bytes src = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, thr = {5, 5, 5, 5, 50, 50, 50, 50, 255, 0, 100};
  uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i + 1);
  Bytes out(2);
  HalftoneThreshold(src.data(), out.data(), 11, thr.data(), table);
  EXPECT_EQ(out[0], 0b10001000);  // 1 < 5; 11, 21, 31 not; 41 < 50; 51, 61, 71 not
  EXPECT_EQ(out[1], 0b10000000);  // 81 < 255; 91 not < 0; 101 not < 100; rest 0
}

TEST(Halftone, ByteHelpersAndReservedEntries) {
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    ASSERT_EQ(BitReverseTable[i], r);
  }
  Bytes line(23);
  for (size_t i = 0; i < line.size(); ++i) line[i] = uint8_t(i * 37);
  const Bytes orig = line;
  BytesInvert(line.data() + 1, 21);  // unaligned start, a tail
  EXPECT_EQ(line[0], orig[0]);
  EXPECT_EQ(line[22], orig[22]);
  for (size_t i = 1; i < 22; ++i) EXPECT_EQ(line[i], uint8_t(~orig[i]));
  BytesReverseBits(line.data(), 23);
  BytesReverseBits(line.data(), 23);
  BytesInvert(line.data() + 1, 21);
  EXPECT_EQ(line, orig);
  for (auto entry : HalftoneReservedEntries)
    EXPECT_EQ(InFrame([&] {
                entry();
                return 0;
              }),
              0x8042);
}
