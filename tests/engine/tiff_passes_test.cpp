// The TIFF source's colour passes onto a recording device.  An LZW image is
// decoded once: the first pass keeps its rows in a scratch file in the temp
// folder, and the later passes and copies read them back.  What reaches the
// device must be the same bytes as when every pass decodes (no temp folder to
// keep the rows in) and as for the same picture stored uncompressed by
// tiffcp; the scratch file must exist while the later passes run and be gone
// with its descriptor when the job ends, well or with an error.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/job_params.h"
#include "core/output_device.h"
#include "device/host_raster.h"
#include "device/kcf_table.h"
#include "raster/raster_placement.h"
#include "raster/tiff_source.h"
#include "raster_fixture.h"
#include "support/raster_fixtures.h"

namespace {

namespace fs = std::filesystem;
using rastertest::Rec;
using rastertest::Recording;

DeviceDescT Desc;
DeviceDescT *DescGet() { return &Desc; }

// A frame of 1024 x 700 pixels taking lines, `passes` colour passes.
void SetDesc(int passes) {
  Desc = DeviceDescT{};
  Desc.NCols = uint8_t(passes);
  for (int i = 0; i < 3; ++i) Desc.Cols[i] = int8_t(passes == 1 ? 0 : i + 1);
  Desc.BPL = 1024;
  Desc.NLines = 700;
  Desc.YMax = 699;
  Desc.XMax = 1023;
  Desc.PixelUnits = 1;
  CurrentDescGetter = DescGet;
}

// The sizes of the files the process holds open in a folder.
std::vector<int64_t> OpenFilesIn(const std::string &dir) {
  std::vector<int64_t> sizes;
  for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (ec || target.rfind(dir + "/", 0) != 0) continue;
    struct stat st;
    if (::stat(e.path().c_str(), &st) == 0) sizes.push_back(int64_t(st.st_size));
  }
  return sizes;
}

// What the temp folder held at the start of every pass.
std::string WatchedDir;
std::vector<std::vector<int64_t>> AtPassStart;
int WatchStatus(int code, int) {
  if (code >= 1) AtPassStart.push_back(OpenFilesIn(WatchedDir));
  return 0;
}
int NoProgress(int, int, int) { return 0; }

struct JobRun {
  int code = -1;
  Recording rec;
  std::vector<std::vector<int64_t>> atPassStart;
};

// Runs the TIFF source on `file` with TMPDIR set to `tmp`.
JobRun Expose(const std::string &file, const std::string &tmp, int passes, int copies, int workBytes) {
  SetDesc(passes);
  IMPlace = RasterPlaceT{};
  IMPlace.scale = 100;
  JobParamsReset();
  KCFTableClear();
  HRCapabilityFlags = 0;
  IMDevice = &rastertest::RecordingDevice;
  Rec = Recording{};
  WatchedDir = tmp;
  AtPassStart.clear();
  const char *old = std::getenv("TMPDIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TMPDIR", tmp.c_str(), 1);
  std::vector<char> work(size_t(workBytes), 0);
  FileId f = 0;
  JobRun r;
  r.code = devtest::InFrame([&] {
    f = FileOpen(file.c_str(), 0, 0);
    return TIFRead(1, copies, NoProgress, WatchStatus, work.data(), workBytes, f);
  });
  if (f)
    devtest::InFrame([&] {
      FileClose(f, kErrClose);
      return 0;
    });
  if (saved)
    ::setenv("TMPDIR", saved->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  IMDevice = &IMHostRasterDevice;
  CurrentDescGetter = nullptr;
  r.rec = Rec;
  r.atPassStart = AtPassStart;
  return r;
}

void ExpectSameBytes(const Recording &a, const Recording &b, const std::string &what) {
  ASSERT_EQ(a.passes.size(), b.passes.size()) << what;
  EXPECT_EQ(a.mirrors, b.mirrors) << what;
  for (size_t i = 0; i < a.passes.size(); ++i) {
    EXPECT_EQ(a.passes[i].colour, b.passes[i].colour) << what << " pass " << i;
    EXPECT_EQ(a.passes[i].table, b.passes[i].table) << what << " pass " << i;
    EXPECT_TRUE(a.passes[i].bytes == b.passes[i].bytes) << what << " pass " << i << ": the lines differ";
  }
}

bool FolderEmpty(const std::string &dir) { return fs::is_empty(dir); }

class TiffPasses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new testsupport::TempDir("tiffpasses");
    ASSERT_EQ(testsupport::RunProgram({"/usr/bin/convert", "-seed", "5", "-size", "301x203", "plasma:", "-depth", "8",
                                       "-compress", "none", dir->File("picture.tif")}),
              0);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    tmp = fs::canonical(dir->Path()).string() + "/tmp" + std::to_string(serial++);
    fs::create_directory(tmp);
  }
  // The picture as ImageMagick makes it with `make`, then stored by tiffcp
  // with `store`.
  static std::string Make(const std::string &name, const std::vector<std::string> &make,
                          const std::vector<std::string> &store) {
    const std::string made = dir->File(name + "-im.tif"), file = dir->File(name + ".tif");
    std::vector<std::string> im = {"/usr/bin/convert", dir->File("picture.tif")};
    im.insert(im.end(), make.begin(), make.end());
    im.insert(im.end(), {"-compress", "none", made});
    if (testsupport::RunProgram(im) != 0) return "";
    std::vector<std::string> cp = {"/usr/bin/tiffcp"};
    cp.insert(cp.end(), store.begin(), store.end());
    cp.insert(cp.end(), {made, file});
    return testsupport::RunProgram(cp) == 0 ? file : "";
  }
  static testsupport::TempDir *dir;
  static int serial;
  std::string tmp;
};
testsupport::TempDir *TiffPasses::dir = nullptr;
int TiffPasses::serial = 0;

TEST_F(TiffPasses, KeptRowsGiveTheSameBytesAsDecodingEveryPass) {
  struct Case {
    const char *name;
    std::vector<std::string> make;
    std::vector<std::string> lzw;
    int rowBytes;  // of the stored rows
  };
  const Case cases[] = {
      {"rgb", {}, {"-c", "lzw", "-r", "5"}, 301 * 3},
      {"rgb-predictor", {}, {"-c", "lzw:2", "-B", "-r", "3"}, 301 * 3},
      {"rgba", {"-alpha", "set", "-type", "TrueColorAlpha"}, {"-c", "lzw", "-r", "8"}, 301 * 4},
      {"grey-predictor", {"-colorspace", "Gray"}, {"-c", "lzw:2", "-r", "16"}, 301},
      {"palette", {"-colors", "200", "-type", "Palette"}, {"-c", "lzw", "-B", "-r", "11"}, 301},
      {"bilevel", {"-monochrome", "-depth", "1"}, {"-c", "lzw", "-r", "13"}, (301 + 7) / 8},
  };
  const std::string missing = tmp + "/missing";
  for (const Case &c : cases) {
    const std::string lzw = Make(c.name, c.make, c.lzw);
    const std::string none = Make(std::string(c.name) + "-none", c.make, {"-c", "none"});
    ASSERT_FALSE(lzw.empty() || none.empty()) << c.name;
    // A roomy work area, and one so small that the input buffer holds a line
    // or two and every row is a refill.
    for (int work : {8 << 20, 160 << 10}) {
      const std::string what = std::string(c.name) + (work > (1 << 20) ? " roomy" : " tight");
      const JobRun kept = Expose(lzw, tmp, 3, 2, work);
      ASSERT_EQ(kept.code, 0) << what;
      ASSERT_EQ(kept.rec.passes.size(), 6u) << what;
      // The file holds every row while the later passes and copies run.
      ASSERT_EQ(kept.atPassStart.size(), 6u) << what;
      for (size_t p = 1; p < 6; ++p)
        EXPECT_EQ(kept.atPassStart[p], std::vector<int64_t>{int64_t(c.rowBytes) * 203}) << what << " pass " << p;
      EXPECT_TRUE(OpenFilesIn(tmp).empty()) << what;
      EXPECT_TRUE(FolderEmpty(tmp)) << what;

      // No temp folder: every pass decodes, as before.
      const JobRun decoded = Expose(lzw, missing, 3, 2, work);
      ASSERT_EQ(decoded.code, 0) << what;
      ExpectSameBytes(kept.rec, decoded.rec, what + " against decoding every pass");
      // The same picture stored uncompressed by tiffcp.
      const JobRun plain = Expose(none, tmp, 3, 2, work);
      ASSERT_EQ(plain.code, 0) << what;
      EXPECT_TRUE(plain.atPassStart[1].empty()) << what << ": uncompressed rows are read as they are";
      ExpectSameBytes(kept.rec, plain.rec, what + " against the uncompressed file");
    }
  }
}

// Rows are kept only when a later pass or copy will read them.
TEST_F(TiffPasses, RowsAreKeptOnlyForLaterPasses) {
  const std::string lzw = Make("kept-when", {}, {"-c", "lzw", "-r", "4"});
  ASSERT_FALSE(lzw.empty());
  struct Case {
    int passes, copies;
    bool kept;
  } cases[] = {{1, 1, false}, {1, 2, true}, {3, 1, true}};
  for (const Case &c : cases) {
    const JobRun r = Expose(lzw, tmp, c.passes, c.copies, 8 << 20);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.atPassStart.size(), size_t(c.passes * c.copies));
    // At the first pass's start the file is there, empty.
    EXPECT_EQ(r.atPassStart[0], c.kept ? std::vector<int64_t>{0} : std::vector<int64_t>{})
        << c.passes << " passes, " << c.copies << " copies";
    EXPECT_TRUE(OpenFilesIn(tmp).empty());
    EXPECT_TRUE(FolderEmpty(tmp));
  }
}

// A file whose strips are broken half way ends the job in the first pass
// with the format error of an impossible code (or the read error of a strip
// that ends early); the scratch file goes with it, and the next job keeps its
// rows again.
TEST_F(TiffPasses, ScratchFileGoesWithAFailedJob) {
  const std::string lzw = Make("broken", {}, {"-c", "lzw", "-r", "4"});
  ASSERT_FALSE(lzw.empty());
  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(lzw);
  // tiffcp writes the strips first and the directory behind them: the middle
  // third of the file is strip data, which all-ones codes make impossible.
  const std::string cut = dir->File("broken-blank.tif");
  for (size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; ++i) bytes[i] = 0xFF;
  testsupport::WriteFileBytes(cut, bytes.data(), bytes.size());
  const JobRun r = Expose(cut, tmp, 3, 1, 8 << 20);
  EXPECT_TRUE(r.code == kErrRead || r.code == kErrTIFFormat) << r.code;
  ASSERT_FALSE(r.atPassStart.empty());
  EXPECT_EQ(r.atPassStart[0], std::vector<int64_t>{0});
  EXPECT_TRUE(OpenFilesIn(tmp).empty());
  EXPECT_TRUE(FolderEmpty(tmp));
  const JobRun again = Expose(lzw, tmp, 3, 1, 8 << 20);
  EXPECT_EQ(again.code, 0);
  ASSERT_EQ(again.atPassStart.size(), 3u);
  EXPECT_EQ(again.atPassStart[2], std::vector<int64_t>{301 * 3 * 203});
  EXPECT_TRUE(OpenFilesIn(tmp).empty());
}

}  // namespace
