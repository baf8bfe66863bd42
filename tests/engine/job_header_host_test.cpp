// The header tool, the calibration file reader and the BKL header check seen
// from a host through the engine library's exports.
#include <gtest/gtest.h>

#include "support/bkl_fixture.h"
#include "support/kcf_fixture.h"
#include "support/test_host.h"

namespace {

using testsupport::TempDir;
using testsupport::TestHost;

class HeaderExports : public ::testing::Test {
 protected:
  HeaderExports() : host_(CORVAD32_PATH) {}
  // Loading is checked here and not in the constructor because a fatal assertion needs a function
  // that returns void. When it fails, the test body is skipped.
  void SetUp() override { ASSERT_TRUE(host_.Loaded()) << host_.Error(); }
  TestHost host_;
  TempDir dir_;
};

TEST_F(HeaderExports, MakeheaderWritesWhatTheLayoutSays) {
  auto record = testsupport::KcfRecordBytes(testsupport::KcfRecordWords(1));
  auto kcf = testsupport::WriteFile(dir_.File("f.kcf"), testsupport::KcfFile("F", {{1, record}}));
  std::string out = dir_.File("h.pkl");
  ASSERT_EQ(host_.MakeHeader(kcf.c_str(), 1, {"-hp", "-hpm", "3", "-pens", "1,2,3,4", "-r", "-f", out}), 0);
  auto file = testsupport::ReadFileBytes(out);
  auto w = testsupport::BklHeaderWords(file);
  EXPECT_EQ(w[0], 0x101u);
  EXPECT_EQ(w[2], 2u);
  EXPECT_EQ(w[25], 1614u);
  // The low part holds the input kind, 2 for "-hp", and the top byte the platform, also 2.
  EXPECT_EQ(w[26], 2u | 2u << 24);
  EXPECT_EQ(w[28], 0xFFFFFFFFu);
  // Eight bytes for line thickness and model, three that lead the pen block, one group of four
  // pens and the closing 0: 16 in all.
  EXPECT_EQ(w[31], 8u + 3 + 4 + 1);
  // The header is 32 words of four bytes, followed by the calibration record and then the block.
  ASSERT_EQ(file.size(), 128u + 1614 + w[31]);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 128, file.begin() + 128 + 1614), record);
  EXPECT_EQ(host_.MakeHeader(nullptr, 0, {"-f", out}), 28);
  EXPECT_EQ(host_.MakeHeader(dir_.File("none.kcf").c_str(), 0, {"-kl", "-f", out}), 11);
}

TEST_F(HeaderExports, GetKCFInfoOnFixtures) {
  auto good = testsupport::WriteFile(
      dir_.File("g.kcf"),
      testsupport::KcfFile("Portrait 160", {{3, testsupport::KcfRecordBytes(testsupport::KcfRecordWords(3))}}));
  char title[48];
  uint16_t mask = 0;
  EXPECT_EQ(host_.GetKCFInfo(good.c_str(), title, &mask), 1);
  EXPECT_STREQ(title, "Portrait 160");
  // The mask has one bit for each record present: index 3 gives 1 << 3 = 8.
  EXPECT_EQ(mask, 8);
}

// A BKL job's header is checked before anything else of the file is used.
TEST_F(HeaderExports, BklHeaderVersionsThroughMultmain) {
  struct Case {
    uint32_t version;
    int platform;
    int code;
  } cases[] = {{0x201, 2, 163}, {0x201, 1, 168}, {0x201, 0, 12}, {0x101, 0, 12}};
  // The same table and codes as the direct header check, but here the code has to travel out
  // through a whole job.
  for (const auto &c : cases) {
    auto p = testsupport::BklDefault(0);
    p.header[0] = c.version;
    p.header[26] = uint32_t(c.platform) << 24;
    p.block = {33, 255, 255, 255};
    auto path = testsupport::WriteFile(dir_.File("v.bkl"), testsupport::BklFile(p));
    EXPECT_EQ(host_.RunJob({"-bk", "-p", "-f", path}), c.code) << std::hex << c.version;
  }
  // Lengths in the header that the file does not hold.
  auto p = testsupport::BklDefault(0);
  p.block = {33, 255, 255, 255};
  auto raw = testsupport::BklFile(p);
  // Word 31 is the block length. The largest signed value would overflow if it were added to an
  // offset before being compared with the file size.
  testsupport::PutBe32(raw, 31 * 4, 0x7FFFFFFF);
  EXPECT_EQ(host_.RunJob({"-bk", "-p", "-f", testsupport::WriteFile(dir_.File("len.bkl"), raw)}), 12);
  // The true block length goes back first, so that the calibration length in word 25 is the one
  // wrong value. As a signed number 0xFFFFFF00 is -256, which a check for "too large" alone would
  // let through.
  testsupport::PutBe32(raw, 31 * 4, 4);
  testsupport::PutBe32(raw, 25 * 4, 0xFFFFFF00u);
  EXPECT_EQ(host_.RunJob({"-bk", "-p", "-f", testsupport::WriteFile(dir_.File("neg.bkl"), raw)}), 12);
}

}  // namespace
