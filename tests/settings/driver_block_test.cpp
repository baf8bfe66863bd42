// The printer driver's settings block read into a record and written back:
// every field at its offset, bounded strings, refused model types, the
// caller's bytes left alone.
#include "driver_block.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>

#include "model_table.h"

namespace {

using Block = std::array<uint8_t, kDriverBlockSize>;

void Put(Block &b, int at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(uint32_t(v) >> (8 * i));
}
int32_t Get(const Block &b, int at) {
  return int32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
}

// A block with every field set to a value in range, the caller's 50 bytes
// counting up.
Block Sample() {
  Block b{};
  Put(b, 0, 334);
  Put(b, 4, 14);
  std::iota(b.begin() + 8, b.begin() + 58, uint8_t(1));
  const std::pair<int, int32_t> fields[] = {{58, 0x00336699}, {62, 110},  {66, 90},   {70, 400},  {74, 3},  {78, 12},
                                            {82, 0},          {286, 300}, {290, 2},   {294, 1},   {298, 2}, {302, 75},
                                            {306, 6},         {310, 1},   {314, 297}, {318, 210}, {322, 1}, {326, 1}};
  for (auto [at, v] : fields) Put(b, at, v);
  std::memcpy(&b[86], "O35EOF.KCF", 10);
  std::memcpy(&b[186], "Vela 6 Ektachrome", 17);
  return b;
}

TEST(DriverBlock, ReadsEveryField) {
  Block b = Sample();
  EXPECT_EQ(DriverBlockSize(b.data()), 334);
  CSettings r;
  std::string kcf, title;
  ASSERT_TRUE(ReadDriverBlock(b.data(), r, kcf, title));
  EXPECT_EQ(r.m_nModelType, 14);
  EXPECT_EQ(r.m_dwBackground, 0x00336699u);
  EXPECT_EQ(r.m_nRed, 110);
  EXPECT_EQ(r.m_nGreen, 90);
  EXPECT_EQ(r.m_nBlue, 400);
  EXPECT_EQ(r.m_nCopies, 3);
  EXPECT_EQ(r.m_nExposure, 12);
  EXPECT_EQ(r.m_nFilm, 0);
  EXPECT_EQ(r.m_nGamma, 300);
  EXPECT_EQ(r.m_nColorMode, 2);
  EXPECT_EQ(r.m_nContrast, 1);
  EXPECT_EQ(r.m_nResolution, 2);
  EXPECT_EQ(r.m_nScale, 75);
  EXPECT_EQ(r.m_nPaperIndex, 6);
  EXPECT_EQ(r.m_nPaperUnits, 1);
  EXPECT_EQ(r.m_nPaperWidth, 297);
  EXPECT_EQ(r.m_nPaperHeight, 210);
  EXPECT_EQ(r.m_nOrientation, 1);  // 1 in the block is portrait
  EXPECT_EQ(r.m_nCompression, 1);
  EXPECT_EQ(r.m_dAspect, 1.0);
  EXPECT_EQ(kcf, "O35EOF.KCF");
  EXPECT_EQ(title, "Vela 6 Ektachrome");

  // Written back unchanged: the same bytes.
  r.m_strFilmTitle = title;
  Block out = b;
  WriteDriverBlock(r, kcf, out.data());
  EXPECT_EQ(out, b);
  WriteDriverBlockResult(out.data(), 1);
  EXPECT_EQ(Get(out, 330), 1);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 330, b.begin()));
}

TEST(DriverBlock, OutsideValuesAreBounded) {
  Block b = Sample();
  for (int model : {-1, kRecorderModelCount, 0x7FFFFFFF}) {
    Put(b, 4, model);
    CSettings r;
    std::string kcf, title;
    EXPECT_FALSE(ReadDriverBlock(b.data(), r, kcf, title)) << model;
  }
  Put(b, 4, 3);
  // Strings filling their whole field with no terminator stop at its end.
  std::memset(&b[86], 'K', 100);
  std::memset(&b[186], 'T', 100);
  const std::pair<int, int32_t> wild[] = {{62, -5},  {66, 1 << 30}, {74, 0},   {78, -1}, {82, 77},
                                          {286, 0},  {290, 9},      {294, -3}, {298, 4}, {302, 100000},
                                          {306, -1}, {310, 7},      {322, 5},  {326, 2}};
  for (auto [at, v] : wild) Put(b, at, v);
  CSettings r;
  std::string kcf, title;
  ASSERT_TRUE(ReadDriverBlock(b.data(), r, kcf, title));
  EXPECT_EQ(kcf, std::string(100, 'K'));
  EXPECT_EQ(title, std::string(100, 'T'));
  EXPECT_EQ(r.m_nRed, 25);
  EXPECT_EQ(r.m_nGreen, 400);
  EXPECT_EQ(r.m_nCopies, 1);
  EXPECT_EQ(r.m_nExposure, 0);
  EXPECT_EQ(r.m_nFilm, CFilm::kLastFilm);
  EXPECT_EQ(r.m_nGamma, 37);
  EXPECT_EQ(r.m_nColorMode, 2);
  EXPECT_EQ(r.m_nContrast, 0);
  EXPECT_EQ(r.m_nResolution, 3);
  EXPECT_EQ(r.m_nScale, 400);
  EXPECT_EQ(r.m_nPaperIndex, 0);
  EXPECT_EQ(r.m_nPaperUnits, 1);
  EXPECT_EQ(r.m_nOrientation, 0);
  EXPECT_EQ(r.m_nCompression, 1);

  // Written back, strings are cut to 99 characters and terminated.
  r.m_strFilmTitle = title;
  Block out{};
  WriteDriverBlock(r, kcf, out.data());
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&out[86])), std::string(99, 'K'));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&out[186])), std::string(99, 'T'));
  EXPECT_EQ(Get(out, 322), 2);  // landscape
  // The size, the model type and the caller's bytes are not written.
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 58, [](uint8_t c) { return c == 0; }));
}

}  // namespace
