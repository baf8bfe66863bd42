// The PCX reader against Pillow's and ImageMagick's decodes of their own
// files: 1-bit, grey and palette images, RGB in three planes with rows
// padded to even lengths (Pillow) or of odd lengths (ImageMagick); and
// headers that must be refused.
#include <gtest/gtest.h>

#include <memory>

#include "detect.h"
#include "support/fixtures.h"
#include "support/reader_cases.h"

using namespace testsupport;

TEST(PCXSource, DeliversTheToolsPixels) {
  TempDir dir;
  auto cases = MakeReaderCases(WINCORVAD_SOURCE_DIR, "pcx", dir);
  ASSERT_GT(cases.size(), 10u);
  for (const auto &c : cases) EXPECT_EQ("", CheckReaderCase(c, kFileTypePCX)) << c.name;
}

namespace {

// A version-5 PCX of 8-bit rows, each byte stored as itself (all below 192).
Bytes Pcx8(int w, int h, const Bytes &pixels) {
  Bytes f(128, 0);
  f[0] = 10, f[1] = 5, f[2] = 1, f[3] = 8;
  f[8] = uint8_t(w - 1), f[10] = uint8_t(h - 1);
  f[65] = 1, f[66] = uint8_t(w);
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

}  // namespace

// The palette behind the pixels is taken only from files long enough to
// hold it behind the header; a short file keeps the grey ramp.
TEST(PCXSource, PaletteOnlyInFilesLongEnough) {
  TempDir dir;
  Bytes pixels = {10, 20, 30, 40, 50, 60, 70, 80};
  Bytes small = Pcx8(4, 2, pixels);
  small[small.size() - 1] = 12;  // a palette mark where a short file has none
  WriteFile(dir.File("small.pcx"), small);
  std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(dir.File("small.pcx"), kFileTypePCX));
  Image im = Deliver(*src);
  for (size_t i = 0; i < 7; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(pixels[i], im.rgb[3 * i + k]) << i;

  // The same rows followed by a palette: entry v is (v, 255 - v, 7).
  Bytes big = Pcx8(4, 2, pixels);
  big.push_back(12);
  for (int v = 0; v < 256; ++v) big.insert(big.end(), {uint8_t(v), uint8_t(255 - v), 7});
  WriteFile(dir.File("big.pcx"), big);
  src.reset(CGSource::CreateGSourceObject(dir.File("big.pcx"), kFileTypePCX));
  im = Deliver(*src);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(pixels[i], im.rgb[3 * i]);
    EXPECT_EQ(255 - pixels[i], im.rgb[3 * i + 1]);
    EXPECT_EQ(7, im.rgb[3 * i + 2]);
  }
}

// A run that reaches past the end of its row is cut there; the next row
// starts behind the run.
TEST(PCXSource, RunCutAtRowEnd) {
  TempDir dir;
  Bytes rows = {0xC0 | 6, 99, 1, 2, 3, 4};  // row 0: a run of 6 over a 4-byte row; row 1: 1 2 3 4
  WriteFile(dir.File("run.pcx"), Pcx8(4, 2, rows));
  std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(dir.File("run.pcx"), kFileTypePCX));
  Image im = Deliver(*src);
  const int expect[] = {99, 99, 99, 99, 1, 2, 3, 4};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(expect[i], im.rgb[3 * i]) << i;
}
