// The BMP reader against Pillow's decodes: 24-bit files with the 40-byte
// header (Pillow, ImageMagick's BMP3) and the 124-byte fifth version
// (ImageMagick, and one written here), bottom-up and top-down, every row
// padding; and files that must be refused.
#include <gtest/gtest.h>

#include "detect.h"
#include "support/fixtures.h"
#include "support/reader_cases.h"

using namespace testsupport;

TEST(BMPSource, DeliversTheToolsPixels) {
  TempDir dir;
  auto cases = MakeReaderCases(WINCORVAD_SOURCE_DIR, "bmp", dir);
  ASSERT_GT(cases.size(), 10u);
  for (const auto &c : cases) EXPECT_EQ("", CheckReaderCase(c, kFileTypeBMP)) << c.name;
}
