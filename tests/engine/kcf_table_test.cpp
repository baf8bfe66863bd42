// Calibration files: header, directory and record checks, the byte-order
// conversion, the loader's errors, and the title and mask reader.
#include "device/kcf_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/file_table.h"
#include "core/host_interface.h"
#include "support/bkl_fixture.h"
#include "support/kcf_fixture.h"
#include "support/test_host.h"

using testsupport::KcfEntry;
using testsupport::KcfFile;
using testsupport::KcfRecordBytes;
using testsupport::KcfRecordWords;
using testsupport::PutBe16;
using testsupport::PutBe32;

namespace {

// Directory indices 0 and 2 are used and 1 is left out, so the tests have an index without an
// entry, and a mask with a gap in it. The callers damage a copy of these bytes one field at a
// time, which ties each expected code to one rule.
std::vector<uint8_t> GoodFile(bool extension = false) {
  return KcfFile("Daylight 100", {{0, KcfRecordBytes(KcfRecordWords(0, extension))},
                                  {2, KcfRecordBytes(KcfRecordWords(2, extension))}});
}

// Turns the loader's raised error into a plain number: the lambda's 0 comes back when the load
// returns, the raised code otherwise.
int Load(const std::string &path, int index) {
  return ErrorFrame([&] {
    KCFTableLoad(path.c_str(), 0, 0, index);
    return 0;
  });
}

// With a null directory only the header fields are judged; the index, length and offset rules need
// the entries passed as the second argument. Fields are written big-endian, as the file stores
// them.
TEST(KCFHeaderCheck, EachFieldHasItsCode) {
  struct Case {
    const char *what;
    size_t off;
    uint16_t value;
    int expect;
  } cases[] = {
      {"good", 42, 0, 1},
      {"signature", 5, 'x' << 8 | 'x', -1},
      {"version", 40, 2, -2},
      {"recorder type", 44, 999, -3},
      {"recorder type 1013", 44, 1013, 1},
      {"field 126", 126, 6, -4},
      {"field 128", 128, 7, -5},
      {"entry count 5", 170, 5, -6},
  };
  for (const auto &c : cases) {
    auto f = GoodFile();
    PutBe16(f, c.off, c.value);
    EXPECT_EQ(KCFHeaderCheck(f.data(), nullptr), c.expect) << c.what;
  }
  // These entries sit on the accepted limits: index 3, length 1614 and offset 188. The offset
  // limit fits a directory that starts at byte 172, after the count at 170, with two entries of 8
  // bytes: 172 + 2 * 8 = 188. Each bad pair below goes one step past a single limit.
  KCFDirEntry good[2] = {{0, 1614, 188}, {3, 1614, 2000}};
  auto f = GoodFile();
  EXPECT_EQ(KCFHeaderCheck(f.data(), good), 1);
  KCFDirEntry badIndex[2] = {{0, 1614, 188}, {4, 1614, 2000}};
  EXPECT_EQ(KCFHeaderCheck(f.data(), badIndex), -7);
  KCFDirEntry badLength[2] = {{0, 1613, 188}, {3, 1614, 2000}};
  EXPECT_EQ(KCFHeaderCheck(f.data(), badLength), -8);
  KCFDirEntry badOffset[2] = {{0, 1614, 187}, {3, 1614, 2000}};
  EXPECT_EQ(KCFHeaderCheck(f.data(), badOffset), -9);
}

// Every case starts from a valid record and changes the listed words, so the order of the rules
// matters only where several are broken. Word 14 decides how many factors are needed: with 1, word
// 15 alone is enough, while with 0 words 16 and 17 must be filled too.
TEST(KCFRecordCheck, RulesAndCodes) {
  struct Case {
    const char *what;
    std::vector<std::pair<int, int>> set;  // word, value
    int expect;
  } cases[] = {
      {"good", {}, 1},
      {"size", {{0, 1613}}, -1},
      {"version", {{1, 2}}, -2},
      {"width 0", {{2, 0}}, -3},
      {"height 16385", {{3, 16385}}, -3},
      {"xmax at width", {{6, 2048}}, -4},
      {"negative xmin", {{4, -1}}, -4},
      {"word 8", {{8, 2561}}, -5},
      {"gamma high", {{9, 5121}}, -6},
      {"gamma low", {{9, -2561}}, -6},
      {"recorder type", {{10, 999}}, -7},
      {"resolution", {{11, 4}}, -8},
      {"mirror", {{12, 2}}, -9},
      {"one colour", {{13, 5}, {14, 1}, {15, 100}}, 1},
      {"one colour in three passes", {{13, 5}, {14, 0}, {15, 100}}, -12},
      {"film type 32", {{13, 32}, {15, 100}, {16, 100}, {17, 100}}, -10},
      {"factor 24", {{13, 5}, {15, 24}, {16, 100}, {17, 100}}, -12},
      {"colour mode 3", {{13, 5}, {14, 3}, {15, 100}}, -11},
      {"repetitions on 1003", {{10, 1003}, {786, 5}, {787, 5}, {788, 5}, {789, 1}, {790, 1}, {791, 1}}, -13},
      {"repetitions on 1000", {{786, 5}, {787, 5}, {788, 5}, {789, 1}, {790, 1}, {791, 1}}, 1},
      {"repetition 17", {{786, 5}, {787, 5}, {788, 5}, {789, 17}, {790, 1}, {791, 1}}, -14},
      {"repetition without intensity", {{789, 2}, {790, 1}, {791, 1}, {787, 1}, {788, 1}}, -13},
      {"three passes with a zero repetition", {{786, 5}, {787, 5}, {789, 2}, {790, 2}}, -13},
      {"one colour extended", {{14, 1}, {786, 5}, {789, 2}}, 1},
      {"back type alone", {{792, 1}}, -13},
  };
  for (const auto &c : cases) {
    auto w = KcfRecordWords(1);
    // Negative settings are stored as their 16-bit pattern, so -1 becomes 0xFFFF; the check has to
    // read such words as signed to refuse them as too low.
    for (auto [word, value] : c.set) w[size_t(word)] = uint16_t(value);
    EXPECT_EQ(KCFRecordCheck(w.data(), int(w.size() * 2)), c.expect) << c.what;
  }
  // The extension announces words up to 1590: a record of 1614 bytes with
  // the flag set does not hold them.
  auto w = KcfRecordWords(1);
  // Word 806 is the last of a 1614-byte record (807 words). A record that really has the extension
  // runs through word 1590, which makes 1591 * 2 = 3182 bytes.
  w[806] = 1;
  EXPECT_EQ(KCFRecordCheck(w.data(), 1614), -1);
  // A size word beyond the bytes that are there.
  auto big = KcfRecordWords(1);
  big[0] = 1700;
  EXPECT_EQ(KCFRecordCheck(big.data(), 1614), -1);
}

TEST(KCFTableLoad, SwapsTheRecordToHostOrder) {
  testsupport::TempDir dir;
  uint8_t raw[26];
  // Neighbouring bytes all differ, so swapping any pair in this stretch would show in the
  // comparison.
  for (int i = 0; i < 26; ++i) raw[i] = uint8_t(0xA0 + i);
  auto words = KcfRecordWords(1, true);
  auto file = KcfFile("Ext", {{1, KcfRecordBytes(words, raw)}});
  auto path = testsupport::WriteFile(dir.File("ext.kcf"), file);
  ASSERT_EQ(Load(path, 1), 0);
  const auto *rec = static_cast<const uint8_t *>(KCFTableGet());
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(KCFTableSize(), 3182);
  auto word = [&](int n) {
    uint16_t v;
    std::memcpy(&v, rec + 2 * n, 2);
    return v;
  };
  // The list takes words on both sides of the special stretches: 792 and 806 around the raw bytes
  // (words 793 to 805), 812 and 819 around the three 32-bit values (words 813 to 818), which are
  // compared on their own.
  for (int n : {0, 1, 2, 9, 17, 18, 300, 785, 786, 792, 806, 807, 812, 819, 822, 823, 1590})
    EXPECT_EQ(word(n), words[size_t(n)]) << "word " << n;
  EXPECT_EQ(std::memcmp(rec + 1586, raw, 26), 0) << "bytes 1586-1611 are never swapped";
  // These values must be reversed over four bytes. Swapping each half alone would turn 01 02 03 04
  // into 02 01 04 03, which reads as a different number.
  const uint32_t v32[3] = {0x01020304u, 0xA0B0C0D0u, 0x00FF00FFu};
  for (int k = 0; k < 3; ++k) {
    uint32_t v;
    // The first value starts at byte 1626, not a multiple of four, so it is copied out rather than
    // read through a 32-bit pointer.
    std::memcpy(&v, rec + 2 * (813 + 2 * k), 4);
    EXPECT_EQ(v, v32[k]);
  }
  // Back to file order gives the file's bytes again.
  std::vector<uint8_t> copy(rec, rec + 3182);
  // The swap must also work on a record already in host order, where its size and flag words read
  // differently than in the file. It runs on a copy, leaving the loaded table as it was.
  KCFRecordSwap(copy.data(), int(copy.size()));
  EXPECT_EQ(copy, KcfRecordBytes(words, raw));
  EXPECT_EQ(FileOpenCount(), 0);
  KCFTableClear();
}

TEST(KCFTableLoad, Errors) {
  testsupport::TempDir dir;
  auto good = testsupport::WriteFile(dir.File("good.kcf"), GoodFile());
  EXPECT_EQ(Load(good, 0), 0);
  EXPECT_EQ(KCFTableSize(), 1614);
  EXPECT_EQ(Load(good, 1), 154) << "no entry for the index";
  EXPECT_EQ(Load(dir.File("missing.kcf"), 0), 11);

  auto f = GoodFile();
  PutBe16(f, 40, 7);
  EXPECT_EQ(Load(testsupport::WriteFile(dir.File("version.kcf"), f), 0), 153);

  // A record that fails its check.
  auto w = KcfRecordWords(0);
  // Word 12 is the mirror field that the record check answers with -9; the loader reports header
  // and record failures alike as 153.
  w[12] = 5;
  EXPECT_EQ(Load(testsupport::WriteFile(dir.File("mirror.kcf"), KcfFile("m", {{0, KcfRecordBytes(w)}})), 0), 153);

  // The extension flag set on a record of 1614 bytes: refused before any
  // swap (the old loader swapped through word 1590, past the block).
  auto e = KcfRecordWords(0);
  e[806] = 1;
  EXPECT_EQ(Load(testsupport::WriteFile(dir.File("ext-short.kcf"), KcfFile("e", {{0, KcfRecordBytes(e)}})), 0), 153);

  // A directory length beyond the file's end.
  auto cut = GoodFile();
  // The cut is at the end of the file, so the load asks for index 2, the later record.
  cut.resize(cut.size() - 100);
  EXPECT_EQ(Load(testsupport::WriteFile(dir.File("cut.kcf"), cut), 2), 153);

  // A size word that claims more than the directory gives.
  auto s = KcfRecordWords(0);
  s[0] = 2000;
  EXPECT_EQ(Load(testsupport::WriteFile(dir.File("size.kcf"), KcfFile("s", {{0, KcfRecordBytes(s)}})), 0), 153);
  EXPECT_EQ(FileOpenCount(), 0) << "every path closes the file";
  KCFTableClear();
}

TEST(KCFGetInfo, Fixtures) {
  testsupport::TempDir dir;
  char title[48];
  // Preset to all ones so that a zero afterwards proves the reader wrote it, even when it answers
  // 0.
  uint16_t mask = 0xFFFF;

  EXPECT_EQ(KCFGetInfo(testsupport::WriteFile(dir.File("good.kcf"), GoodFile()).c_str(), title, &mask), 1);
  EXPECT_STREQ(title, "Daylight 100");
  // Bit n stands for directory index n: entries 0 and 2 give 1 + 4 = 5.
  EXPECT_EQ(mask, 0b101);

  auto five = GoodFile();
  PutBe16(five, 170, 5);
  mask = 0xFFFF;
  EXPECT_EQ(KCFGetInfo(testsupport::WriteFile(dir.File("five.kcf"), five).c_str(), title, &mask), 0);
  EXPECT_EQ(mask, 0);

  auto four = KcfFile("Tungsten", {{0, KcfRecordBytes(KcfRecordWords(0))},
                                   {4, KcfRecordBytes(KcfRecordWords(1))},
                                   {2, KcfRecordBytes(KcfRecordWords(2))},
                                   {3, KcfRecordBytes(KcfRecordWords(3))}});
  mask = 0xFFFF;
  // Index 4 is outside 0 to 3. One bad entry empties the whole mask, though the other three are
  // valid, but the title is still delivered and the answer stays 1.
  EXPECT_EQ(KCFGetInfo(testsupport::WriteFile(dir.File("index.kcf"), four).c_str(), title, &mask), 1);
  EXPECT_STREQ(title, "Tungsten");
  EXPECT_EQ(mask, 0);

  mask = 0xFFFF;
  EXPECT_EQ(KCFGetInfo(dir.File("none.kcf").c_str(), title, &mask), 0);
  EXPECT_EQ(mask, 0);

  auto badDir = GoodFile();
  PutBe32(badDir, 176, 100);  // first record's offset inside the header
  mask = 0xFFFF;
  EXPECT_EQ(KCFGetInfo(testsupport::WriteFile(dir.File("baddir.kcf"), badDir).c_str(), title, &mask), 1);
  EXPECT_STREQ(title, "Daylight 100");
  EXPECT_EQ(mask, 0);

  // A file that ends inside its directory.
  auto shortDir = GoodFile();
  // Byte 180 is where the second 8-byte entry would begin, so the announced two entries cannot
  // both be read.
  shortDir.resize(180);
  EXPECT_EQ(KCFGetInfo(testsupport::WriteFile(dir.File("shortdir.kcf"), shortDir).c_str(), title, &mask), 1);
  EXPECT_EQ(mask, 0);

  // A 47-character title is cut to 47 and ended.
  auto longTitle = KcfFile(std::string(60, 'T'), {});
  EXPECT_EQ(KCFGetInfo(testsupport::WriteFile(dir.File("title.kcf"), longTitle).c_str(), title, &mask), 1);
  EXPECT_EQ(std::string(title), std::string(47, 'T'));
  EXPECT_EQ(KCFGetInfo(nullptr, title, &mask), 0);
}

// The settings library asks from its own thread while a job runs: the
// reader must not need the engine's file table, even when it is full.
TEST(KCFGetInfo, NeedsNoEngineFile) {
  testsupport::TempDir dir;
  auto path = testsupport::WriteFile(dir.File("good.kcf"), GoodFile());
  std::vector<FileId> open;
  int r = ErrorFrame([&] {
    for (int i = 0; i < kFileIdMax; ++i) open.push_back(FileOpen(path.c_str(), 0, 0));
    return 0;
  });
  ASSERT_EQ(r, 0);
  ASSERT_EQ(FileOpenCount(), kFileIdMax);
  // Only the other thread writes these, and they are read after the join, so no lock is needed.
  int answers[4] = {};
  std::thread other([&] {
    for (int &a : answers) {
      char t[48];
      uint16_t m;
      a = KCFGetInfo(path.c_str(), t, &m) == 1 && m == 0b101;
    }
  });
  char t[48];
  uint16_t m;
  // Runs while the other thread may still be reading the same file; each side has its own title
  // and mask buffers.
  EXPECT_EQ(KCFGetInfo(path.c_str(), t, &m), 1);
  other.join();
  for (int a : answers) EXPECT_EQ(a, 1);
  // The ids must be given back, since the open-file count is shared by the whole process and other
  // tests expect it to be zero.
  ErrorFrame([&] {
    for (FileId id : open) FileClose(id, kErrClose);
    return 0;
  });
  EXPECT_EQ(FileOpenCount(), 0);
}

TEST(KCFReferenceGamma, ZeroCountsAsNone) {
  auto w = KcfRecordWords(0);
  // Values from 0 to 2559 come back unchanged; 2560 and above, and negative ones, give 0. The
  // record check has wider limits, refusing 5121 and -2561, so passing it does not mean a usable
  // gamma.
  for (auto [value, expect] : {std::pair{256, 256}, {0, 0}, {2559, 2559}, {2560, 0}, {5000, 0}, {-20, 0}}) {
    w[9] = uint16_t(value);
    EXPECT_EQ(KCFReferenceGamma(w.data()), expect) << value;
  }
  EXPECT_EQ(KCFReferenceGamma(nullptr), 0);
}

}  // namespace
