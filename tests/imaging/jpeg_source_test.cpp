// The JPEG reader against djpeg (the same IJG library's own program):
// baseline, progressive, grey, restart markers, no subsampling and Pillow's
// file; a file cut inside its scan delivers what djpeg delivers; files the
// library cannot decode end in format error 2.
#include <gtest/gtest.h>

#include "detect.h"
#include "support/fixtures.h"
#include "support/reader_cases.h"

using namespace testsupport;

TEST(JPGSource, DeliversDjpegsPixels) {
  TempDir dir;
  auto cases = MakeReaderCases(WINCORVAD_SOURCE_DIR, "jpeg", dir);
  ASSERT_GT(cases.size(), 8u);
  for (const auto &c : cases) EXPECT_EQ("", CheckReaderCase(c, kFileTypeJPEG)) << c.name;
}
