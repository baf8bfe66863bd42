// Jobs, port addresses, the small utilities, and the settings a BKL header
// carries, read and written back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "app_fixture.h"
#include "app_utils.h"
#include "bkl_settings.h"
#include "job_file.h"
#include "platform/message_service.h"

using namespace apptest;

TEST(JobRecord, TimeTextsStatusTextsAndTypeNames) {
  EXPECT_EQ(JobTimeText(9999999), "2:46:39.9");
  EXPECT_EQ(JobTimeText(61250), "1:01.2");
  EXPECT_EQ(JobTimeText(0), "0:00.0");
  CJob j;
  j.m_nStatus = 7;
  EXPECT_EQ(j.StatusText(), "XXX");
  j.m_nFileType = 7;
  EXPECT_EQ(j.TypeName(), "DICM");
  j.m_nFileType = 14;
  EXPECT_EQ(j.TypeName(), "BKL");
}

TEST(JobRecord, PortAddressesAndNames) {
  CPortAddress p(1, 0, 5, "KESTREL   FILM    REC");
  EXPECT_EQ(p.m_nPort, 0x1105);
  EXPECT_EQ(p.m_strName, "SCSI 1, bus 0, ID 5, KESTREL FILM REC");
  EXPECT_TRUE(p.IsScsi());
  EXPECT_EQ(p.PrinterPortText(), "SCSI");
  CPortAddress lpt(0x2378, "LPT1");
  EXPECT_TRUE(lpt.IsLink());
  EXPECT_EQ(lpt.PrinterPortText(), "LPT1");
  EXPECT_TRUE(CPortAddress(0x8378, "x").IsStandardParallel());
  EXPECT_TRUE(CPortAddress(0x278, "x").IsInterfaceCard());
}

TEST(AppUtils, FileNameOrder) {
  EXPECT_EQ(CompareFileNames("b1", "bx"), 1);
  EXPECT_EQ(CompareFileNames("FILE", "file"), 0);
  EXPECT_EQ(CompareFileNames("ab", "abc"), -1);
  EXPECT_EQ(CompareFileNames("abc", "ab"), 1);
  EXPECT_EQ(CompareFileNames("file10", "file9"), -1);
}

TEST(AppUtils, MessageTextsAndFolders) {
  TempRoot root;
  AppHarness h;
  ASSERT_TRUE(h.Start());
  EXPECT_EQ(LoadAppString(40001).rfind("WC1: ", 0), 0u) << LoadAppString(40001);
  EXPECT_EQ(LoadAppString(40000).find("WC"), std::string::npos);
  EXPECT_EQ(LoadAppString(40200).find("WC"), std::string::npos);
  EXPECT_TRUE(DeleteFolderTree(root.File("nothing-here")));
  std::filesystem::create_directories(root.File("t/a/b"));
  WriteFile(root.File("t/a/b/f"), "x");
  WriteFile(root.File("t/g"), "y");
  EXPECT_TRUE(DeleteFolderTree(root.File("t")));
  EXPECT_FALSE(std::filesystem::exists(root.File("t")));
}

// A sparse file copied to the queue's folder from another file system, where
// the system cannot copy between the two and every piece is read and
// written: each data piece (more than one buffer long, at its place) is
// copied, the holes between and after them stay holes and read as zeros,
// and the copy is as long as asked.
TEST(PrivateCopy, ASparseFileFromAnotherFileSystemIsCopiedPieceByPiece) {
  testsupport::TempDir to("copy");
  std::string from = "/dev/shm/wincorvad-copy-XXXXXX";
  ASSERT_NE(mkdtemp(from.data()), nullptr) << "a tmpfs at /dev/shm";
  const std::string source = from + "/sparse";
  constexpr off_t kMiB = 1 << 20, kLength = 40 * kMiB;
  const std::pair<off_t, off_t> pieces[] = {{0, 3 * kMiB + 5}, {12 * kMiB, 2 * kMiB}, {30 * kMiB + 4096, kMiB + 7}};
  std::string expected(size_t(kLength), '\0');
  {
    const int fd = open(source.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    int k = 0;
    for (const auto &[at, size] : pieces) {
      std::string bytes(size_t(size), '\0');
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + (i * 7 + size_t(k)) % 26);
      ++k;
      ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), ssize_t(bytes.size()));
      expected.replace(size_t(at), bytes.size(), bytes);
    }
    ASSERT_EQ(ftruncate(fd, kLength - 3 * kMiB), 0);  // the copy is longer than the file
    close(fd);
  }
  expected.replace(size_t(kLength - 3 * kMiB), size_t(3 * kMiB), size_t(3 * kMiB), '\0');
  struct stat a, b;
  ASSERT_EQ(stat(from.c_str(), &a), 0);
  ASSERT_EQ(stat(to.Path().c_str(), &b), 0);
  EXPECT_NE(a.st_dev, b.st_dev) << "the copy is meant to cross file systems";
  const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string why;
  const FileDescriptor copy = CopyToPrivateFile(fd, to.Path().string(), uint64_t(kLength), &why);
  close(fd);
  std::filesystem::remove_all(from);
  ASSERT_TRUE(copy.Valid()) << why;
  struct stat st;
  ASSERT_EQ(fstat(copy.Get(), &st), 0);
  EXPECT_EQ(st.st_size, kLength);
  EXPECT_LT(off_t(st.st_blocks) * 512, 12 * kMiB) << "the holes were written out";
  std::string got(size_t(kLength), 'x');
  ASSERT_EQ(pread(copy.Get(), got.data(), got.size(), 0), ssize_t(got.size()));
  EXPECT_TRUE(got == expected) << "the copy differs from the file";
}

class AppJobFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.Start());
    doc_ = h_.NewQueue();
    ASSERT_NE(doc_, nullptr);
  }
  TempRoot root_;
  AppHarness h_;
  CWinCorvdDoc *doc_ = nullptr;
};

// The Size column counts whole kilobytes rounded up, as file managers do.
TEST_F(AppJobFiles, TheSizeTextRoundsUpToWholeKilobytes) {
  const std::pair<size_t, const char *> cases[] = {{0, "0K"},    {1, "1K"},    {300, "1K"},
                                                   {1024, "1K"}, {1025, "2K"}, {10 * 1024 + 1, "11K"}};
  int once = 0;
  for (const auto &[bytes, text] : cases) {
    const std::string path = root_.File("s" + std::to_string(bytes) + ".KL");
    WriteFile(path, std::string(bytes, 'k'));
    EXPECT_EQ(doc_->MakeJob(kFileTypeKL, "s.KL", path, once).m_strSize, text) << bytes << " bytes";
  }
}

TEST_F(AppJobFiles, PklCompanionAndOwnedFiles) {
  const std::string box = doc_->m_strDropBox;
  const std::string pkl = box + "/A.PKL", rkl = box + "/A.RKL";
  WriteFile(pkl, std::string(3000, 'p'));
  WriteFile(rkl, std::string(2200, 'r'));
  int once = 0;
  CJob j = doc_->MakeJob(kFileTypePKL, "A.PKL", pkl, once);
  EXPECT_EQ(j.m_nId, doc_->LargestJobId() + 1);
  EXPECT_EQ(j.m_strSecondFile, rkl);
  EXPECT_EQ(j.m_strSize, "6K");  // 5,200 bytes together
  const std::vector<std::string> folders = {box};
  EXPECT_TRUE(j.RemoveFiles(folders)) << "a job that owns nothing leaves the files";
  EXPECT_TRUE(std::filesystem::exists(pkl));
  j.m_bOwnsFiles = 1;
  EXPECT_TRUE(j.RemoveFiles(folders)) << "a file the queue did not take stays";
  EXPECT_TRUE(std::filesystem::exists(pkl));
  struct stat st;
  ASSERT_EQ(stat(pkl.c_str(), &st), 0);
  j.m_bTaken = 1;
  j.m_fileId = IdentityOf(st);
  // A companion not taken with the page (its identity not kept) stays.
  CJob untaken = j;
  EXPECT_TRUE(untaken.RemoveFiles(folders));
  EXPECT_FALSE(std::filesystem::exists(pkl));
  EXPECT_TRUE(std::filesystem::exists(rkl));
  WriteFile(pkl, std::string(3000, 'p'));
  ASSERT_EQ(stat(pkl.c_str(), &st), 0);
  j.m_fileId = IdentityOf(st);
  ASSERT_EQ(stat(rkl.c_str(), &st), 0);
  j.m_secondId = IdentityOf(st);
  EXPECT_TRUE(j.RemoveFiles(folders));
  EXPECT_FALSE(std::filesystem::exists(pkl));
  EXPECT_FALSE(std::filesystem::exists(rkl));
  EXPECT_FALSE(j.RemoveFiles(folders)) << "files gone: reported, never thrown";

  WriteFile(pkl, "p");
  CJob alone = doc_->MakeJob(kFileTypePKL, "A.PKL", pkl, once);
  EXPECT_TRUE(alone.m_strSecondFile.empty());
}

// A job deletes its own files only directly inside the folders it is given
// (the queue's drop box and queue folder), and only a name the queue gave
// ("~"): a name that leads out of them, by "..", by a link, by lying below
// them or elsewhere, is left alone.
TEST_F(AppJobFiles, OwnedFilesAreDeletedOnlyInsideTheQueuesFolders) {
  namespace fs = std::filesystem;
  const std::string box = doc_->m_strDropBox, queue = root_.File("queue"), outside = root_.File("outside");
  fs::create_directories(queue);
  fs::create_directories(outside);
  fs::create_directories(box + "/BKL");
  fs::create_directory_symlink(outside, box + "/link");
  struct Case {
    const char *what;
    std::string path;   // where the file is written
    std::string named;  // how the job names it
    bool deleted;
  } cases[] = {
      {"in the drop box", box + "/A.TG~", box + "/A.TG~", true},
      {"below the drop box", box + "/BKL/B.BK~", box + "/BKL/B.BK~", false},
      {"in the queue folder", queue + "/C.TG~", queue + "/C.TG~", true},
      {"a name the queue did not give", queue + "/C.TGA", queue + "/C.TGA", false},
      {"elsewhere", outside + "/D.TG~", outside + "/D.TG~", false},
      {"out by ..", outside + "/E.TG~", box + "/../outside/E.TG~", false},
      {"out by a link", outside + "/F.TG~", box + "/link/F.TG~", false},
      {"a folder that only starts like the drop box", box + "X/G.TG~", box + "X/G.TG~", false},
  };
  const std::vector<std::string> folders = {box, queue};
  for (const Case &c : cases) {
    fs::create_directories(fs::path(c.path).parent_path());
    WriteFile(c.path, "x");
    CJob j;
    j.m_bOwnsFiles = 1;
    j.m_strFile = c.named;
    j.RemoveFiles(folders);
    EXPECT_EQ(!fs::exists(c.path), c.deleted) << c.what;
  }
}

TEST_F(AppJobFiles, PixelSizesAndAutomaticRotation) {
  CJob j;
  j.m_settings.m_nFilm = 3;
  for (int r = 0; r < 4; ++r) {
    j.m_settings.m_nResolution = r;
    const platform::Size s = j.PixelResolution();
    const int w[] = {2048, 4096, 8192, 16384}, hgt[] = {1365, 2731, 5461, 10923};
    EXPECT_EQ(s.cx, w[r]);
    EXPECT_EQ(s.cy, hgt[r]);
  }
  // A Targa file 10 x 20 (portrait) and 20 x 10.
  auto tga = [&](int w, int hh) {
    std::string b(18, '\0');
    b[2] = 2;
    b[12] = char(w), b[14] = char(hh), b[16] = 24;
    b += std::string(size_t(w * hh * 3), '\x40');
    return b;
  };
  WriteFile(root_.File("p.tga"), tga(10, 20));
  WriteFile(root_.File("l.tga"), tga(20, 10));
  WriteFile(root_.File("n.tga"), "not an image");
  j.m_nFileType = kFileTypeTarga;
  j.m_settings.m_nRotation = 1;
  j.m_strFile = root_.File("p.tga");
  EXPECT_EQ(j.Rotation(), 90);
  j.m_strFile = root_.File("l.tga");
  EXPECT_EQ(j.Rotation(), 0);
  j.m_strFile = root_.File("n.tga");
  EXPECT_EQ(j.Rotation(), 0);
  j.m_settings.m_nRotation = 4;
  EXPECT_EQ(j.Rotation(), 270);
}

// ---------------------------------------------------------------------------
// BKL headers.

namespace {

void PutBe32(std::string &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (24 - 8 * i));
}
uint32_t GetBe32(const std::string &b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | uint8_t(b[at + i]);
  return v;
}

// A raster BKL file: header, a calibration record of calLen bytes, the
// raster record (parh, parw and background), then pixel data.
std::string RasterBkl(uint32_t calLen, uint32_t parh, uint32_t parw, int film = 3) {
  std::string b(128 + calLen + 32 + 64, '\0');
  PutBe32(b, 0, 6);  // version
  PutBe32(b, 4, 2);  // copies
  PutBe32(b, 8, 2);  // resolution 4K
  PutBe32(b, 20, 1);
  PutBe32(b, 36, 0xFFFFFFFF);  // no device: the resolution word counts
  PutBe32(b, 44, uint32_t(film) | 0x20);
  PutBe32(b, 48, 100), PutBe32(b, 52, 100), PutBe32(b, 56, 100);
  PutBe32(b, 76, 256);
  PutBe32(b, 100, calLen);
  PutBe32(b, 104, 3);   // a raster
  PutBe32(b, 124, 32);  // block length
  for (uint32_t i = 0; i < calLen; ++i) b[128 + i] = char(0xC0 | (i & 0x3F));
  const size_t r = 128 + calLen;
  PutBe32(b, r, 0), PutBe32(b, r + 4, 0), PutBe32(b, r + 8, 100);
  PutBe32(b, r + 12, parh), PutBe32(b, r + 16, parw);
  PutBe32(b, r + 20, 0), PutBe32(b, r + 24, 128 * 257), PutBe32(b, r + 28, 65535);
  return b;
}

}  // namespace

TEST_F(AppJobFiles, RasterRecordSettingsReadAndWrittenBack) {
  const std::string path = root_.File("R.BKL");
  // The record lies behind a calibration block longer than the detector's
  // first read: it must come from the file.
  WriteFile(path, RasterBkl(2500, 1500, 1000));
  CSettings s = doc_->Defaults(kFileTypeBKL);
  int once = 1;
  {
    CDetect d(path.c_str(), 0);
    ASSERT_TRUE(ReadBKLHeaderSettings(d, s, doc_->Defaults(kFileTypeBKL), once, false));
  }
  EXPECT_DOUBLE_EQ(s.m_dAspect, 1.5);
  EXPECT_EQ(s.m_dwBackground, 0xFF8000u);
  EXPECT_EQ(s.m_nCopies, 2);
  EXPECT_EQ(s.m_nResolution, 1);
  EXPECT_EQ(s.m_nContrast, 1);

  s.m_nFilm = -1;  // keep the calibration block
  s.m_dAspect = 1.5;
  s.m_nCopies = 4;
  const std::string before = ReadFile(path);
  {
    CDetect d(path.c_str(), 1);
    EXPECT_EQ(WriteBKLHeaderSettings(d, s), HeaderRewrite::kWritten);
  }
  const std::string after = ReadFile(path);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(128, 2500), before.substr(128, 2500)) << "the calibration block stays as it was";
  EXPECT_EQ(GetBe32(after, 4), 4u);
  EXPECT_EQ(GetBe32(after, 128 + 2500 + 12), 1500u);
  EXPECT_EQ(GetBe32(after, 128 + 2500 + 16), 1000u);
  uint32_t sum = 0;
  for (int i = 0; i < 32; ++i) sum += uint8_t(after[128 + 2500 + i]);
  EXPECT_EQ(GetBe32(after, 120), sum);

  // A film number drops the calibration block; the rest of the file moves.
  s.m_nFilm = 2;
  {
    CDetect d(path.c_str(), 1);
    EXPECT_EQ(WriteBKLHeaderSettings(d, s), HeaderRewrite::kWritten);
  }
  const std::string moved = ReadFile(path);
  EXPECT_EQ(moved.size(), before.size() - 2500);
  EXPECT_EQ(GetBe32(moved, 100), 0u);
  EXPECT_EQ(GetBe32(moved, 44), 2u | 0x20);
  EXPECT_EQ(moved.substr(128 + 32), before.substr(128 + 2500 + 32));
}

TEST_F(AppJobFiles, ARecordWithoutWidthKeepsTheAspect) {
  const std::string path = root_.File("Z.BKL");
  WriteFile(path, RasterBkl(0, 1500, 0));
  CSettings s = doc_->Defaults(kFileTypeBKL);
  s.m_dAspect = 1.0;
  int once = 0;
  CDetect d(path.c_str(), 0);
  ASSERT_TRUE(ReadBKLHeaderSettings(d, s, doc_->Defaults(kFileTypeBKL), once, false));
  EXPECT_TRUE(std::isfinite(s.m_dAspect));
  EXPECT_DOUBLE_EQ(s.m_dAspect, 1.0);
}

// Record words no settings can hold as an aspect: the aspect read keeps the
// one the settings had, and writing back stores an aspect the record can
// carry, never a value converted out of range.
TEST_F(AppJobFiles, AnAspectBeyondTheSettingsRangeIsNeverTaken) {
  struct Case {
    uint32_t parh, parw;
    double read;  // the aspect after reading, from 1.0
  } cases[] = {
      {0x7FFFFFFF, 1, 1.0},           // far beyond the largest aspect
      {0x80000000, 1, 1.0},           // negative
      {0xFFFFFFFF, 1, 1.0},           // -1
      {1, 0xFFFFFFFF, 1.0},           // -1 again
      {0x80000000, 0xFFFFFFFF, 1.0},  // 2^31, beyond an int
      {1, 100000, 1.0},               // below the smallest aspect
      {9999, 1, 9999.0},              // the largest
      {1, 1000, 0.001},               // the smallest
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.parh << " / " << c.parw);
    const std::string path = root_.File("A.BKL");
    WriteFile(path, RasterBkl(0, c.parh, c.parw));
    CSettings s = doc_->Defaults(kFileTypeBKL);
    s.m_dAspect = 1.0;
    int once = 0;
    {
      CDetect d(path.c_str(), 0);
      ASSERT_TRUE(ReadBKLHeaderSettings(d, s, doc_->Defaults(kFileTypeBKL), once, false));
    }
    EXPECT_DOUBLE_EQ(s.m_dAspect, c.read);
    s.m_nFilm = -1;
    {
      CDetect d(path.c_str(), 1);
      EXPECT_EQ(WriteBKLHeaderSettings(d, s), HeaderRewrite::kWritten);
    }
    const std::string after = ReadFile(path);
    EXPECT_EQ(GetBe32(after, 128 + 12), uint32_t(std::lround(c.read * 1000)));
    EXPECT_EQ(GetBe32(after, 128 + 16), 1000u);
  }
  // Settings that hold an aspect no record can carry (a damaged queue file)
  // write the nearest one it can.
  const std::string path = root_.File("W.BKL");
  for (const auto &[aspect, word] :
       std::vector<std::pair<double, uint32_t>>{{3e9, 9999000}, {-5.0, 1}, {std::nan(""), 1000}, {HUGE_VAL, 9999000}}) {
    SCOPED_TRACE(aspect);
    WriteFile(path, RasterBkl(0, 1000, 1000));
    CSettings s = doc_->Defaults(kFileTypeBKL);
    s.m_nFilm = -1;
    s.m_dAspect = aspect;
    {
      CDetect d(path.c_str(), 1);
      EXPECT_EQ(WriteBKLHeaderSettings(d, s), HeaderRewrite::kWritten);
    }
    EXPECT_EQ(GetBe32(ReadFile(path), 128 + 12), word);
  }
}

// Copies words beyond an int are the most copies an int holds, which a job
// refuses, never a negative count that would pass as few.
TEST_F(AppJobFiles, CopiesBeyondAnIntAreRefusedAsTooMany) {
  const std::string path = root_.File("C.BKL");
  for (const uint32_t word : {0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(word);
    std::string b = RasterBkl(0, 1000, 1000);
    PutBe32(b, 20, word);  // word 5
    WriteFile(path, b);
    CSettings s = doc_->Defaults(kFileTypeBKL);
    int once = 0;
    CDetect d(path.c_str(), 0);
    ASSERT_TRUE(ReadBKLHeaderSettings(d, s, doc_->Defaults(kFileTypeBKL), once, false));
    EXPECT_EQ(s.m_nCopies, INT_MAX);
    EXPECT_FALSE(CopiesRefusal(s.m_nCopies).empty());
  }
}

TEST_F(AppJobFiles, AFilmOfAnotherRecorderTakesTheDefaultOnce) {
  // Model 14 takes films 2 to 5: film 8 is another recorder's.
  const std::string a = root_.File("A.BKL"), b = root_.File("B.BKL");
  WriteFile(a, RasterBkl(0, 1000, 1000, 8));
  WriteFile(b, RasterBkl(0, 1000, 1000, 8));
  platform::MessageScript script;
  int once = 1;
  CJob ja = doc_->MakeJob(kFileTypeBKL, "A", a, once);
  CJob jb = doc_->MakeJob(kFileTypeBKL, "B", b, once);
  EXPECT_EQ(ja.m_settings.m_nFilm, doc_->Defaults(kFileTypeBKL).m_nFilm);
  EXPECT_EQ(jb.m_settings.m_strFilmTitle, doc_->Defaults(kFileTypeBKL).m_strFilmTitle);
  int shown = 0;
  for (const auto &m : script.Shown()) shown += m.text.find("different film recorder") != std::string::npos;
  EXPECT_EQ(shown, 1);
}

TEST(TickThread, ScansEveryPeriodSavesEveryFiveMinutesAndWakesWhileEventsWait) {
  CTickThread t;
  std::vector<std::pair<uint32_t, uint32_t>> scans, saves, wakes;  // (tick, message)
  bool pending = false;
  t.Configure(
      1,
      [&](uint32_t m, uintptr_t w) {
        auto &list = m == WM_EVENTSPENDING ? wakes : w == 0 ? scans : saves;
        list.push_back({t.Tick(), m});
      },
      [&] { return pending; });
  for (int i = 0; i < 5500; ++i) {
    pending = i >= 100 && i < 103;
    t.TickOnce();
  }
  ASSERT_GE(scans.size(), 3u);
  EXPECT_EQ(scans[0].first, 1u) << "the first scan follows the first tick";
  EXPECT_EQ(scans[1].first - scans[0].first, 18u);
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].first, 5401u);
  EXPECT_EQ(wakes.size(), 3u);
}

TEST(AppEvents, AnEventForAClosedQueueIsDropped) {
  TempRoot root;
  AppHarness h;
  ASSERT_TRUE(h.Start());
  CWinCorvdDoc *doc = h.NewQueue();
  ASSERT_NE(doc, nullptr);
  int stale = 0;
  h.App().PostEvent(WM_JOBCHANGED, 1, intptr_t(&stale));  // no queue at that address
  h.App().PostEvent(WM_JOBFINISHED, 1, intptr_t(&stale));
  h.App().PostEvent(WM_JOBCHANGED, 0, intptr_t(doc));
  EXPECT_TRUE(h.Pump(200, [&] { return h.App().events.IsEmpty(); }));
  EXPECT_EQ(stale, 0);
}

TEST(AppProfileValues, OutOfRangeValuesAreClamped) {
  TempRoot root;
  AppHarness h;
  ASSERT_TRUE(h.Start());
  const std::string ini = root.File("WinCorvd.ini");
  struct Case {
    const char *key, *value;
    int AppProfile::*field;
    int want;
  } cases[] = {
      {"RotBufSize", "0", &AppProfile::rotationBuffer, 1},
      {"RotBufSize", "-5", &AppProfile::rotationBuffer, 1},
      {"RotBufSize", "64", &AppProfile::rotationBuffer, 64},
      {"SCAN_TIME", "0", &AppProfile::scanPeriod, 1},
      {"RasterBufSize", "0", &AppProfile::rasterBuffer, 256},
      {"RasterBufSize", "99999999", &AppProfile::rasterBuffer, 1024 * 1024},
      {"QueueBlockTime", "-1", &AppProfile::blockTime, 0},
  };
  for (const Case &c : cases) {
    WriteFile(ini, std::string("[GENERAL]\n") + c.key + "=" + c.value + "\n");
    h.App().ReadProfile();
    EXPECT_EQ(h.App().profile.*c.field, c.want) << c.key << "=" << c.value;
  }
}
