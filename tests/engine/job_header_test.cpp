// The job header: the check of versions and platforms, the header tool's
// files read back by an independent reader and by the engine, the block
// reader's byte sum and its bounds on lengths read from the file.
#include "core/job/job_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "core/arena.h"
#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/job/exports.h"
#include "core/job_params.h"
#include "device/kcf_table.h"
#include "graphics/prim_list.h"
#include "graphics/prim_walk.h"
#include "support/bkl_fixture.h"
#include "support/kcf_fixture.h"
#include "support/test_host.h"

extern "C" int Crvd32_makeheader(const char *calibrationFile, int resolutionIndex, int argc, char **argv);

namespace {

using testsupport::ArgVector;
using testsupport::BklDefault;
using testsupport::BklFile;
using testsupport::BklHeaderWords;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFile;

// A null calibration file means a header without a record, and the index then selects nothing.
int MakeHeaderFile(const std::vector<std::string> &args, const char *kcf = nullptr, int index = 0) {
  ArgVector v(args);
  return Crvd32_makeheader(kcf, index, v.argc(), v.argv());
}

// What the engine takes from a job file.
struct ReadBack {
  // -100 is neither a result code nor a raster position, so a field still holding it was never
  // reached. Position -1 would not do, as it is a real answer: no raster data follows.
  int code = -100;
  int copies = 0, resolution = 0, screen = 0, kind = -1;
  uint32_t options[22] = {};
  uint32_t raster = 0;
  int rasterPos = -100;
  std::vector<uint8_t> block;
  std::vector<uint8_t> table;
  std::string dump;
};

// Reads a job file the way the engine does, inside one error frame, and copies out what it finds.
// On a fault the fields after the failing step keep their starting values. A nonzero arenaKB gives
// an arena of that many KB, 0 the default size.
ReadBack ReadJobFile(const std::string &path, int arenaKB = 0) {
  ReadBack r;
  // The header tool leaves its calibration table installed, so without this r.table could show a
  // record that the file does not hold.
  KCFTableClear();
  r.code = ErrorFrame([&] {
    RIPSpaceInit(arenaKB ? -arenaKB : 0);
    FileId f = FileOpen(path.c_str(), 0, 0);
    // The header comes first: it delivers the kind that decides below whether the block is a
    // primitive list.
    JobReadHeader(&r.copies, &r.resolution, r.options, &r.screen, &r.kind, &r.raster, f);
    r.rasterPos = JobReadPrimitives(f);
    // Copied by value, because the arena is freed before the results are looked at.
    r.block.assign(PrimBase(), PrimBase() + PrimUsed());
    // Other kinds carry a parameter block here, which cannot be walked as primitives.
    if (r.kind == 0) r.dump = PrimDumpText(PrimBase(), PrimTop(), PrimSize(), 0);
    if (KCFTableGet()) {
      auto *t = static_cast<const uint8_t *>(KCFTableGet());
      r.table.assign(t, t + KCFTableSize());
    }
    FileClose(f, kErrClose);
    return 0;
  });
  // After a fault the cleanup list is empty here: release what the test took.
  KCFTableClear();
  // A raised error skips the FileClose above, so the file is closed here, before the arena goes.
  FileCloseAll();
  RIPSpaceFree();
  return r;
}

TEST(HeaderCheck, VersionAndPlatform) {
  // Version 0x1FF passes like 0x101, so the low byte does not matter there. From 0x201 on the code
  // depends on the platform: 163 for 2, 168 for 1, otherwise 12. The small versions 3, 5 and 6
  // pass with platform 0, while 7 does not.
  struct Case {
    uint32_t version;
    int platform;
    int code;
  } cases[] = {
      {0x101, 2, 0}, {0x101, 1, 0}, {0x1FF, 2, 0}, {0x201, 2, 163}, {0x201, 1, 168}, {0x201, 0, 12},  {5, 0, 0},
      {3, 0, 0},     {6, 0, 0},     {7, 0, 12},    {0x101, 0, 12},  {0x101, 3, 12},  {0x300, 2, 163},
  };
  for (const auto &c : cases) {
    uint32_t h[32] = {};
    h[0] = c.version;
    h[26] = uint32_t(c.platform) << 24;
    // A good header answers 1, which is mapped to 0 so that it fits the table. Any other plain
    // answer becomes -1 and matches no row.
    EXPECT_EQ(ErrorFrame([&] { return HeaderCheck(h) == 1 ? 0 : -1; }), c.code)
        << std::hex << c.version << " platform " << c.platform;
  }
}

TEST(MakeHeader, KLHeaderWordByWord) {
  TempDir dir;
  std::string out = dir.File("kl.pkl");
  ASSERT_EQ(MakeHeaderFile({"-kl", "-lth", "2", "-nc", "3", "-gamma", "300", "-balG", "90", "-expt", "12", "-film", "5",
                            "-aa", "2", "-rx", "-f", out}),
            0);
  auto file = ReadFileBytes(out);
  // The 128-byte header and one four-byte thickness.
  ASSERT_EQ(file.size(), 132u);
  auto w = BklHeaderWords(file);
  // Words 1 and 2 are copies and resolution, and the job parameters start at word 3. Word 26 joins
  // kind 1 with platform 2 in the top byte, word 30 is the byte sum of the block (0 + 0 + 0 + 2)
  // and word 31 its length.
  const uint32_t expect[32] = {0x101, 3,  3,   0, 0, 3, 0, 0, 2, uint32_t(-1),  0, 5,           100, 90, 100, 0, 0,
                               0,     12, 300, 0, 0, 0, 0, 0, 0, 1u | 2u << 24, 0, 0xFFFFFFFFu, 0,   2,  4};
  for (int i = 0; i < 32; ++i) EXPECT_EQ(w[size_t(i)], expect[i]) << "word " << i;
  // The thickness is stored as given. It is not doubled for "-rx" here, although the job's own
  // device options turn 3 into 6 at that resolution.
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 128, file.end()), (std::vector<uint8_t>{0, 0, 0, 2}));

  // The engine reads it back.
  auto r = ReadJobFile(out);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.copies, 3);
  EXPECT_EQ(r.resolution, 3);
  EXPECT_EQ(r.kind, 1);
  EXPECT_EQ(r.rasterPos, -1);
  // The options begin at header word 3, so index 16 is word 19, the gamma value.
  EXPECT_EQ(r.options[16], 300u);
  int32_t lth;
  // The file holds the number high byte first, while the block read back is in host order, so it
  // can be copied straight into an int.
  std::memcpy(&lth, r.block.data(), 4);
  EXPECT_EQ(lth, 2);
}

TEST(MakeHeader, HPGLBlocks) {
  TempDir dir;
  std::string out = dir.File("hp.pkl");
  ASSERT_EQ(MakeHeaderFile({"-hp", "-f", out}), 0);
  auto file = ReadFileBytes(out);
  auto w = BklHeaderWords(file);
  // Thickness and model take eight bytes. Without "-pens" a single 0 follows, which ends the pen
  // block.
  EXPECT_EQ(w[31], 9u);
  EXPECT_EQ(w[26], 2u | 2u << 24);
  EXPECT_EQ(file.size(), 128u + 9u);

  ASSERT_EQ(MakeHeaderFile({"-hp", "-hpm", "7", "-lth", "1", "-pens", "1,2,3,4,5,6,7,8", "-f", out}), 0);
  file = ReadFileBytes(out);
  w = BklHeaderWords(file);
  // 8 + 3 + 2 * 4 + 1 = 20: two groups of pens this time.
  EXPECT_EQ(w[31], 20u);
  std::vector<uint8_t> block(file.begin() + 128, file.end());
  EXPECT_EQ(block, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 7, 1, 0x40, 2, 1, 2, 3, 4, 5, 6, 7, 8, 0}));
  uint32_t sum = 0;
  for (uint8_t b : block) sum += b;
  // Byte values are added, not words: 1 + 7 + 1 + 64 + 2 + 36 = 111.
  EXPECT_EQ(w[30], sum);

  auto r = ReadJobFile(out);
  ASSERT_EQ(r.code, 0);
  // Eight bytes and room for the largest pen block, 3 + 9 * 4 + 1 = 40, are kept although this
  // file fills just 20.
  ASSERT_GE(r.block.size(), 48u) << "the pen block room is installed";
  int32_t model;
  std::memcpy(&model, r.block.data() + 4, 4);
  EXPECT_EQ(model, 7);
  // The pen block starts at offset 8, so its group count is at 8 + 2, and the closing 0 after
  // eight pens at 8 + 3 + 8 = 19.
  EXPECT_EQ(r.block[10], 2);
  EXPECT_EQ(r.block[19], 0);

  // Five pen values: one group.
  ASSERT_EQ(MakeHeaderFile({"-hp", "-pens", "9,8,7,6,5", "-f", out}), 0);
  // 5 / 4 = 1 group, so the fifth pen is dropped and its place taken by the closing 0.
  EXPECT_EQ(BklHeaderWords(ReadFileBytes(out))[31], 8u + 3 + 4 + 1);
}

TEST(MakeHeader, RasterAndDeviceOptions) {
  TempDir dir;
  std::string out = dir.File("ra.pkl");
  ASSERT_EQ(MakeHeaderFile({"-ra", "-rav", "3", "-crop", "-scale", "80", "-bblu", "200", "-d", "-ry", "-r", "-f", out}),
            0);
  auto file = ReadFileBytes(out);
  auto w = BklHeaderWords(file);
  // The job's own device options decide the other way: there "-ry -r" gives 2.
  EXPECT_EQ(w[2], 4u) << "-ry beats -r in the header tool";
  EXPECT_EQ(w[9], uint32_t(-2));
  EXPECT_EQ(w[29], 1u);
  EXPECT_EQ(w[26], 3u | 2u << 24);
  EXPECT_EQ(w[31], 32u);
  std::vector<uint8_t> block(file.begin() + 128, file.end());
  std::vector<uint8_t> expect(32, 0);
  // The raster block is eight numbers stored high byte first, so small values sit at offsets 3, 7,
  // 11 and so on. The words at 15 and 19 were not given and hold their default of 1.
  expect[3] = 3, expect[7] = 2, expect[11] = 80, expect[15] = 1, expect[19] = 1, expect[31] = 200;
  EXPECT_EQ(block, expect);
  auto r = ReadJobFile(out);
  ASSERT_EQ(r.code, 0);
  uint32_t rec[8];
  std::memcpy(rec, r.block.data(), 32);
  EXPECT_EQ(rec[0], 3u);
  EXPECT_EQ(rec[2], 80u);
  EXPECT_EQ(rec[7], 200u);

  // A printer takes the printer options; the film recorder wins over it.
  ASSERT_EQ(MakeHeaderFile({"-bk", "-prtr", "3", "-ht", "9", "-its", "50", "-bw", "-expt", "4", "-f", out}), 0);
  w = BklHeaderWords(ReadFileBytes(out));
  EXPECT_EQ(w[9], 3u);
  EXPECT_EQ(w[10], 0u);
  // 50 percent of 255 cut to a whole number, while the "-ht 9" above is out of range and leaves 0.
  EXPECT_EQ(w[15], 127u);
  EXPECT_EQ(w[6], 1u);
  EXPECT_EQ(w[18], 0u) << "no exposure time for a printer";
  EXPECT_EQ(w[31], 0u);
  ASSERT_EQ(MakeHeaderFile({"-bk", "-prtr", "3", "-fr", "-f", out}), 0);
  EXPECT_EQ(BklHeaderWords(ReadFileBytes(out))[9], uint32_t(-1));

  // The missing input kind is refused with 28; below, the options are good but the output cannot
  // be created, which gives 30.
  EXPECT_EQ(MakeHeaderFile({"-f", out}), 28);
  EXPECT_EQ(MakeHeaderFile({"-kl", "-f", dir.File("no/such/folder/x.pkl")}), 30);
}

TEST(MakeHeader, EmbedsTheCalibrationRecord) {
  TempDir dir;
  auto words = testsupport::KcfRecordWords(2);
  auto recordBytes = testsupport::KcfRecordBytes(words);
  auto kcf = WriteFile(dir.File("film.kcf"), testsupport::KcfFile("Film", {{2, recordBytes}}));
  std::string out = dir.File("cal.pkl");
  ASSERT_EQ(MakeHeaderFile({"-kl", "-f", out}, kcf.c_str(), 2), 0);
  auto file = ReadFileBytes(out);
  auto w = BklHeaderWords(file);
  EXPECT_EQ(w[25], 1614u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 128, file.begin() + 128 + 1614), recordBytes);
  // The current table is back in host order.
  uint16_t w9;
  std::memcpy(&w9, static_cast<uint8_t *>(KCFTableGet()) + 18, 2);
  // The file has this word high byte first. 256 is 0x0100, so a table left in file order would
  // read as 1 on a little-endian host.
  EXPECT_EQ(w9, 256);

  // The file has a record for index 2 alone, so asking for index 1 ends with 154.
  EXPECT_EQ(MakeHeaderFile({"-kl", "-f", out}, kcf.c_str(), 1), 154);
  // Without a file no table of an earlier call is written.
  ASSERT_EQ(MakeHeaderFile({"-kl", "-f", out}), 0);
  EXPECT_EQ(BklHeaderWords(ReadFileBytes(out))[25], 0u);

  // The engine installs the embedded record in host order.
  ASSERT_EQ(MakeHeaderFile({"-kl", "-f", out}, kcf.c_str(), 2), 0);
  auto r = ReadJobFile(out);
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.table.size(), 1614u);
  // The check works on host-order words, so it confirms the swap across the record, and word 300
  // is then compared with its source value.
  EXPECT_EQ(KCFRecordCheck(r.table.data(), 1614), 1);
  uint16_t cw;
  std::memcpy(&cw, r.table.data() + 2 * 300, 2);
  EXPECT_EQ(cw, words[300]);
}

TEST(JobReadPrimitives, ByteSumAndPlatforms) {
  TempDir dir;
  std::string out = dir.File("kl.pkl");
  ASSERT_EQ(MakeHeaderFile({"-kl", "-lth", "2", "-f", out}), 0);
  auto file = ReadFileBytes(out);
  // Offset 131 is the last byte of the four-byte block. It goes from 2 to 3, so the bytes add up
  // to 3 while word 30 still says 2.
  file[131] = 3;  // the block's byte sum no longer matches word 30
  EXPECT_EQ(ReadJobFile(WriteFile(out, file)).code, 12);

  struct Case {
    uint32_t version;
    int platform, code;
  } cases[] = {{0x201, 2, 163}, {0x201, 1, 168}, {0x201, 0, 12}, {0x101, 0, 12}, {5, 0, 0}, {0x101, 1, 0}};
  for (const auto &c : cases) {
    auto p = BklDefault(1);
    p.header[0] = c.version;
    // The whole word is replaced, so the kind has to be put back beside the platform.
    p.header[26] = 1u | uint32_t(c.platform) << 24;
    p.block = {0, 0, 0, 1};
    EXPECT_EQ(ReadJobFile(WriteFile(out, BklFile(p))).code, c.code) << std::hex << c.version;
  }
}

TEST(JobReadPrimitives, PrimitivesBlockBecomesTheList) {
  std::vector<uint8_t> buf(1024);
  PrimInit(buf.data(), int(buf.size()));
  PrimPutLine(10, 20, 30, 40, 0);
  PrimPutLine(30, 40, 50, 10, 0);
  PrimPutPolyStart(1, 2);
  PrimPutPolyPoint(100, 200);
  PrimPutFont(4, 3);
  // The list and its dump are taken before ReadJobFile runs, because that call makes the primitive
  // list point at the block it loads.
  std::vector<uint8_t> memory(PrimBase(), PrimTop());
  std::string dump = PrimDumpText(PrimBase(), PrimTop(), PrimUsed(), 0);

  TempDir dir;
  auto p = BklDefault(0);
  // The file form has its numbers high byte first. Getting the same bytes back as in memory shows
  // that the reader swaps each field by its own width.
  p.block = testsupport::PrimListToBigEndian(memory.data(), memory.size());
  p.raster = {1, 2, 3, 4, 5};
  auto r = ReadJobFile(WriteFile(dir.File("prims.bkl"), BklFile(p)));
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.block, memory);
  EXPECT_EQ(r.dump, dump);
  // Raster data starts right after the header and the block, there being no calibration record.
  // The reader reports where it starts and the header how long it is.
  EXPECT_EQ(r.rasterPos, int(128 + memory.size()));
  EXPECT_EQ(r.raster, 5u);
}

// Lengths read from the header are checked against the file and the arena
// before anything is read or swapped.
TEST(JobReadHeader, LengthsFromTheFileAreBounded) {
  TempDir dir;
  std::string path = dir.File("bad.bkl");
  auto record = testsupport::KcfRecordBytes(testsupport::KcfRecordWords(0));
  // Each bad row breaks one limit. The 100000-byte block exceeds an arena of 64 * 1024 = 65536. A
  // calibration record needs 1614 bytes, a KL block 4 and a raster record 32. The last row
  // announces two pen groups, which need 8 + 3 + 8 + 1 = 20 bytes, but holds 14.
  struct Case {
    const char *what;
    int kind;
    std::vector<uint8_t> kcf, block;
    int w25, w31;  // overrides, -2 = keep
    int arenaKB;
    int code;
  } cases[] = {
      {"good", 1, record, {0, 0, 0, 1}, -2, -2, 0, 0},
      {"negative calibration length", 1, {}, {0, 0, 0, 1}, -5, -2, 0, 12},
      {"negative block length", 1, {}, {0, 0, 0, 1}, -2, -1, 0, 12},
      {"calibration past the file", 1, record, {0, 0, 0, 1}, 0x7FFFFFF0, -2, 0, 12},
      {"block past the file", 1, {}, {0, 0, 0, 1}, -2, 1000, 0, 12},
      {"calibration record too short", 1, std::vector<uint8_t>(100, 0), {0, 0, 0, 1}, -2, -2, 0, 153},
      {"block beyond the arena", 0, {}, std::vector<uint8_t>(100000, 0), -2, -2, 64, 0x8001},
      {"KL block too short", 1, {}, {0, 1}, -2, -2, 0, 12},
      {"raster record too short", 3, {}, std::vector<uint8_t>(16, 0), -2, -2, 0, 12},
      {"too many pen groups", 2, {}, {0, 0, 0, 1, 0, 0, 0, 0, 1, 0x40, 200, 0}, -2, -2, 0, 12},
      {"pen groups past the block", 2, {}, {0, 0, 0, 1, 0, 0, 0, 0, 1, 0x40, 2, 1, 2, 0}, -2, -2, 0, 12},
  };
  for (const auto &c : cases) {
    auto p = BklDefault(c.kind);
    p.kcf = c.kcf;
    p.block = c.block;
    if (c.kind == 0 && !p.block.empty()) p.block[0] = 33, p.block[1] = 0, p.block[2] = 0, p.block[3] = 0;
    // The file is first built with lengths that fit and then patched in its bytes, so a patched
    // header disagrees with the data that really follows.
    auto raw = BklFile(p);
    auto put = [&](int word, int v) { testsupport::PutBe32(raw, size_t(4 * word), uint32_t(v)); };
    if (c.w25 != -2) put(25, c.w25);
    if (c.w31 != -2) put(31, c.w31);
    auto r = ReadJobFile(WriteFile(path, raw), c.arenaKB);
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(FileOpenCount(), 0) << c.what;
  }
}

// The extension flag of an embedded record announces words up to 1590; a
// record of 1614 bytes with it set is refused, never swapped past its end.
TEST(JobReadHeader, EmbeddedRecordSwappedOnlyWithinItsLength) {
  TempDir dir;
  auto w = testsupport::KcfRecordWords(0);
  // Word 806 is the last of the 807 words in a 1614-byte record, so the flag itself is inside
  // while the words it announces are not.
  w[806] = 1;
  auto p = BklDefault(1);
  p.kcf = testsupport::KcfRecordBytes(w);
  p.block = {0, 0, 0, 1};
  EXPECT_EQ(ReadJobFile(WriteFile(dir.File("ext.bkl"), BklFile(p))).code, 153);

  auto ext = testsupport::KcfRecordWords(0, true);
  p.kcf = testsupport::KcfRecordBytes(ext);
  auto r = ReadJobFile(WriteFile(dir.File("ext2.bkl"), BklFile(p)));
  ASSERT_EQ(r.code, 0);
  // Words 0 to 1590 make 1591 * 2 = 3182 bytes, and the last of them is compared to show that the
  // swap reaches the end.
  ASSERT_EQ(r.table.size(), 3182u);
  uint16_t last;
  std::memcpy(&last, r.table.data() + 2 * 1590, 2);
  EXPECT_EQ(last, ext[1590]);
}

}  // namespace

namespace {

// Without "-f" the tool writes "HEADER.PKL" in the current folder.
TEST(MakeHeader, DefaultOutputName) {
  TempDir dir;
  auto old = std::filesystem::current_path();
  // The current folder belongs to the whole process. It is restored before any assertion, since a
  // failed one returns at once and would leave later tests in a temporary folder that is being
  // removed.
  std::filesystem::current_path(dir.Path());
  int code = MakeHeaderFile({"-kl"});
  std::filesystem::current_path(old);
  ASSERT_EQ(code, 0);
  auto file = ReadFileBytes(dir.File("HEADER.PKL"));
  ASSERT_EQ(file.size(), 132u);
  EXPECT_EQ(BklHeaderWords(file)[0], 0x101u);
}

// The header tool's whole file for a table of option sets, against a file
// put together here: the job parameters the set stands for (saved by the
// engine's SaveParams), the header words and the kind's block.
TEST(MakeHeader, WholeFileForATableOfOptionSets) {
  using Bytes = std::vector<uint8_t>;
  struct Case {
    std::vector<std::string> args;
    int kind, preview;
    std::function<void(JobParamsT &)> params;  // from the reset, with one copy and no printer
    Bytes block;
  };
  // With a printer chosen, "-gamma" and "-ry" leave no trace in the file. "-fr" wins the device
  // over "-d", yet the preview word stays 1. "-ry" beats "-rx" here, and "-vref" and "-did" change
  // nothing.
  const std::vector<Case> cases = {
      {{"-bk"}, 0, 0, [](JobParamsT &) {}, {}},
      {{"-kl", "-lth", "3", "-nc", "2", "-r", "-gamma", "200", "-balR", "50"},
       1,
       0,
       [](JobParamsT &p) { p.Cop = 2, p.Resolution = 2, p.Gamma = 200, p.BalR = 50; },
       {0, 0, 0, 3}},
      {{"-hp", "-hpm", "4", "-pens", "10,20,30,40,50", "-aa", "1", "-d"},
       2,
       1,
       [](JobParamsT &p) { p.PrtrN = -2, p.AA = 1; },
       {0, 0, 0, 0, 0, 0, 0, 4, 1, 0x40, 1, 10, 20, 30, 40, 0}},
      {{"-hp", "-d", "-fr", "-prtr", "5", "-lth", "2"}, 2, 1, [](JobParamsT &) {}, {0, 0, 0, 2, 0, 0, 0, 0, 0}},
      {{"-ra",   "-rav", "2",    "-parh", "3",   "-parw", "4",    "-bred", "9",      "-bgrn", "8",
        "-prtr", "2",    "-Psz", "5",     "-ht", "3",     "-its", "100",   "-gamma", "400",   "-ry"},
       3,
       0,
       [](JobParamsT &p) { p.PrtrN = 2, p.Psiz = 5, p.HalfT = 3, p.Its = 255; },
       {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 9, 0, 0, 0, 8, 0, 0, 0, 0}},
      {{"-kl", "-rx", "-ry", "-expt", "7", "-film", "3", "-balB", "120", "-vref", "1", "-did", "2"},
       1,
       0,
       [](JobParamsT &p) { p.Resolution = 4, p.ExpT = 7, p.Film = 3, p.BalB = 120; },
       {0, 0, 0, 0}},
  };
  TempDir dir;
  for (const Case &c : cases) {
    std::string line;
    for (const std::string &a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    JobParamsReset();
    // These two start values are what the tool writes when neither option is given; the row's own
    // changes come after them and may replace them.
    JobParams.Cop = 1;
    JobParams.PrtrN = -1;
    c.params(JobParams);
    uint32_t words[32] = {0x101, uint32_t(JobParams.Cop), uint32_t(JobParams.Resolution)};
    // Fills the parameter words from 3 on, out of the values just set. The words from 26 on are
    // written afterwards.
    SaveParams(words + 3);
    uint32_t sum = 0;
    for (uint8_t b : c.block) sum += b;
    words[26] = uint32_t(c.kind) | 2u << 24;
    words[28] = 0xFFFFFFFFu;
    words[29] = uint32_t(c.preview);
    words[30] = sum;
    words[31] = uint32_t(c.block.size());
    Bytes want;
    for (uint32_t w : words)
      for (int s = 24; s >= 0; s -= 8) want.push_back(uint8_t(w >> s));
    want.insert(want.end(), c.block.begin(), c.block.end());

    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-f", dir.File("h.pkl")});
    ASSERT_EQ(MakeHeaderFile(args), 0);
    // The whole file is compared, so a stray value in a word that no option touches also fails the
    // row.
    EXPECT_EQ(ReadFileBytes(dir.File("h.pkl")), want);
  }
}

}  // namespace
