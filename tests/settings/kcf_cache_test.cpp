// The calibration-file cache over the real engine library: listing by model
// letter in the order added, titles, names and pixel sizes, records of a
// cached table, damaged tables, and "no KCF" without the engine.
#include "kcf_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "kcf_cache_fixture.h"
#include "platform/module.h"
#include "settings_record.h"

namespace fs = std::filesystem;
using settingstest::KcfTable;
using settingstest::TempRoot;
using settingstest::WriteFile;
using settingstest::WriteKcf;

namespace {

std::vector<std::string> Listed(CKCFCache &cache, char letter) {
  std::vector<std::string> names;
  for (POSITION pos = cache.GetHeadPosition(letter); pos;) names.push_back(cache.GetNext(pos, letter).m_strFileName);
  return names;
}

class KcfCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root_.File("kcf");
    WriteKcf(folder_ + "/D35EOF.KCF", KcfTable("Vela 2 Ektachrome", {0, 1}));
    WriteKcf(folder_ + "/d_second.kcf", KcfTable("Second D", {1}));
    WriteKcf(folder_ + "/G35EOF.KCF", KcfTable("Vela 3 Ektachrome", {0, 1, 2}));
    WriteFile(folder_ + "/DBROKEN.KCF", "not a calibration table");
    fs::create_directories(folder_ + "/Dfolder.kcf");
    // A pipe with no writer among the tables: looked at, it must hold up
    // nothing.
    EXPECT_EQ(mkfifo((folder_ + "/DPIPE.KCF").c_str(), 0600), 0);
  }
  TempRoot root_;
  std::string folder_;
};

}  // namespace

TEST_F(KcfCacheTest, ListsByLetterInTheOrderAdded) {
  CKCFCache cache(ENGINE_PATH, folder_);
  ASSERT_TRUE(cache.EngineBound());
  cache.UpdateList('D');
  cache.UpdateList('G');
  WriteKcf(folder_ + "/D00LATE.KCF", KcfTable("Late D", {0}));
  cache.UpdateList('D');
  EXPECT_EQ(Listed(cache, 'D'), (std::vector<std::string>{"D35EOF.KCF", "d_second.kcf", "D00LATE.KCF"}));
  EXPECT_EQ(Listed(cache, 'G'), std::vector<std::string>{"G35EOF.KCF"});
  EXPECT_TRUE(Listed(cache, 'H').empty());
  // A name already cached is not added again under another letter.
  cache.UpdateList('d');
  EXPECT_TRUE(Listed(cache, 'd').empty());
  EXPECT_TRUE(cache.IsCached("d35eof.kcf"));
  EXPECT_FALSE(cache.IsCached("DBROKEN.KCF"));  // the engine refused it: tried again next time

  EXPECT_EQ(cache.GetKCFTitleFromName('D', "d35EOF.kcf"), "Vela 2 Ektachrome");
  EXPECT_EQ(cache.GetKCFTitleFromName('G', "D35EOF.KCF"), "no KCF");
  EXPECT_EQ(cache.GetKCFTitleFromName('D', "D99.KCF"), "no KCF");
  EXPECT_EQ(cache.GetKCFNameFromTitle('G', "vela 3 EKTACHROME"), "G35EOF.KCF");
  EXPECT_EQ(cache.GetKCFNameFromTitle('D', "Vela 3 Ektachrome"), "no KCF");

  const KCFInfo *info = cache.GetKCFInfoFromTitle('G', "Vela 3 Ektachrome");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->m_nResMask, 7);
  EXPECT_EQ(info->m_strPath, folder_ + "/G35EOF.KCF");
  for (char c = 'A'; c <= 'O'; ++c) cache.UpdateList(c);
  EXPECT_EQ(cache.GetKCFInfoFromTitle('G', "Vela 3 Ektachrome"), info);  // entries never move
}

TEST_F(KcfCacheTest, RecordsOfACachedTable) {
  CKCFCache cache(ENGINE_PATH, folder_);
  cache.UpdateList('D');
  POSITION pos = cache.GetHeadPosition('D');
  KCFInfo d = cache.GetNext(pos, 'D');
  ASSERT_NE(d.m_pContents, nullptr);
  std::vector<uint8_t> file = KcfTable("Vela 2 Ektachrome", {0, 1});
  ASSERT_EQ(d.m_nLength, file.size());
  EXPECT_EQ(d.m_nResMask, 3);

  std::vector<uint8_t> r0 = testsupport::KcfRecordBytes(testsupport::KcfRecordWords(0, false));
  std::vector<uint8_t> r1 = testsupport::KcfRecordBytes(testsupport::KcfRecordWords(1, true));
  int len = -1;
  EXPECT_TRUE(d.GetKCFBufferSize(1, len));
  EXPECT_EQ(len, int(r1.size()));
  len = -1;
  EXPECT_FALSE(d.GetKCFBufferSize(3, len));
  EXPECT_EQ(len, -1);
  std::vector<uint8_t> out(r0.size());
  EXPECT_TRUE(d.SetKCFBuffer(out.data(), int(out.size()), 0));
  EXPECT_EQ(out, r0);
  EXPECT_FALSE(d.SetKCFBuffer(out.data(), int(out.size()), 1));  // another length
  ASSERT_NE(d.GetResolutionT(1), nullptr);
  EXPECT_EQ(std::memcmp(d.GetResolutionT(1), r1.data(), r1.size()), 0);
  EXPECT_EQ(d.GetResolutionT(2), nullptr);
  // Active area 10,20 - 2000,1300 in the fixture's records.
  EXPECT_EQ(d.GetPixelRes(0), platform::Size(1991, 1281));
  EXPECT_EQ(d.GetPixelRes(3), platform::Size(4096, 2731));

  // A record is recognised whichever entry holds it, after entries of other lengths.
  EXPECT_TRUE(d.Compare(r0.data(), int(r0.size())));
  EXPECT_TRUE(d.Compare(r1.data(), int(r1.size())));
  r1[100] ^= 1;
  EXPECT_FALSE(d.Compare(r1.data(), int(r1.size())));

  // A copy owns its own contents.
  KCFInfo copy = d;
  ASSERT_NE(copy.m_pContents, nullptr);
  EXPECT_NE(copy.m_pContents.get(), d.m_pContents.get());
  EXPECT_EQ(std::memcmp(copy.m_pContents.get(), d.m_pContents.get(), d.m_nLength), 0);
}

TEST(KcfInfo, EntriesOutsideTheFileCountAsMissing) {
  TempRoot root;
  std::vector<uint8_t> good = KcfTable("t", {0, 2});
  struct Case {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> damage;
    bool first, second;  // resolution 0 and 2 still found
  };
  const Case cases[] = {
      {"record cut short", [](auto &b) { b.resize(b.size() - 1); }, true, false},
      {"offset past the end", [](auto &b) { testsupport::PutBe32(b, 176, 0xFFFFFFF0u); }, false, true},
      {"length past the end", [](auto &b) { testsupport::PutBe16(b, 182, 0xFFFF); }, true, false},
      {"count beyond the directory",
       [](auto &b) {
         testsupport::PutBe16(b, 170, 0xFFFF);
         b.resize(180);
       },
       false, false},
      {"header only", [](auto &b) { b.resize(100); }, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = good;
    c.damage(b);
    settingstest::WriteKcf(root.File("x.kcf"), b);
    KCFInfo info;
    info.m_strPath = root.File("x.kcf");
    info.LoadBuffer();
    ASSERT_NE(info.m_pContents, nullptr);
    EXPECT_EQ(info.GetResolutionT(0) != nullptr, c.first);
    EXPECT_EQ(info.GetResolutionT(2) != nullptr, c.second);
    int len = 0;
    EXPECT_EQ(info.GetKCFBufferSize(2, len), c.second);
    if (!c.first) {
      EXPECT_EQ(info.GetPixelRes(0), platform::Size(4096, 2731));
    }
  }
  KCFInfo none;
  none.m_strPath = root.File("missing.kcf");
  none.LoadBuffer();
  EXPECT_EQ(none.m_pContents, nullptr);
  uint8_t byte = 0;
  EXPECT_FALSE(none.Compare(&byte, 1));
  EXPECT_EQ(none.GetResolutionT(0), nullptr);
  EXPECT_EQ(none.GetPixelRes(0), platform::Size(4096, 2731));
}

TEST_F(KcfCacheTest, WithoutTheEngineNothingIsCached) {
  CKCFCache cache(root_.File("nowhere/libcorvad32.so"), folder_);
  EXPECT_FALSE(cache.EngineBound());
  cache.UpdateList('D');
  EXPECT_EQ(cache.GetHeadPosition('D'), 0u);
  EXPECT_FALSE(cache.IsCached("D35EOF.KCF"));
  EXPECT_EQ(cache.GetKCFTitleFromName('D', "D35EOF.KCF"), "no KCF");
  EXPECT_EQ(cache.GetKCFNameFromTitle('D', "Vela 2 Ektachrome"), "no KCF");
  EXPECT_EQ(cache.GetKCFInfoFromTitle('D', "Vela 2 Ektachrome"), nullptr);
}

// The process's cache is made once a process, on its first use: each test
// of it runs in a process of its own (started afresh, not forked from this
// one), so that none meets a cache that another test made.
template <class Body>
void InAProcessOfItsOwn(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A library put in the base folder, whose place WIN.INI names, is never
// loaded: whoever could write there would run code as the operator.  The
// version stand-in put there marks a load.
void PlantLibraryInTheBaseFolder(const std::string &root, const std::string &mark) {
  setenv("WINCORVAD_TEST_LOADED_MARK", mark.c_str(), 1);
  fs::copy_file(VERSION_MODULE_DIR "/libsettings_version_v4201.so", root + "/KNDATA/libcorvad32.so");
}

// The process's cache asks the engine the process has loaded (the program
// loads it at its start) and takes the tables from the base folder.
TEST_F(KcfCacheTest, TheProcessCacheAsksTheLoadedEngine) {
  InAProcessOfItsOwn([this] {
    fs::create_directories(root_.File("KNDATA"));
    fs::rename(folder_, root_.File("KNDATA/kcf"));
    PlantLibraryInTheBaseFolder(root_.Path().string(), root_.File("planted library ran"));
    ASSERT_NE(platform::ModuleOpen(ENGINE_PATH), nullptr) << platform::ModuleError();
    CKCFCache *cache = CKCFCache::GetKCFCache();
    EXPECT_EQ(cache, CKCFCache::GetKCFCache());
    EXPECT_TRUE(cache->EngineBound());
    cache->UpdateList('D');
    EXPECT_EQ(cache->GetKCFTitleFromName('D', "D35EOF.KCF"), "Vela 2 Ektachrome");
    CSettings s;
    s.SetDefault(7, 0);  // model letter D
    EXPECT_EQ(s.m_strKCFFile, "D35EOF.KCF");
    EXPECT_EQ(s.m_strFilmTitle, "Vela 2 Ektachrome");
    EXPECT_FALSE(fs::exists(root_.File("planted library ran")));
  });
}

TEST_F(KcfCacheTest, TheProcessCacheWithoutAnEngineAnswersNoKcf) {
  InAProcessOfItsOwn([this] {
    fs::create_directories(root_.File("KNDATA"));
    fs::rename(folder_, root_.File("KNDATA/kcf"));
    PlantLibraryInTheBaseFolder(root_.Path().string(), root_.File("planted library ran"));
    CKCFCache *cache = CKCFCache::GetKCFCache();
    EXPECT_FALSE(cache->EngineBound());
    cache->UpdateList('D');
    EXPECT_EQ(cache->GetKCFTitleFromName('D', "D35EOF.KCF"), "no KCF");
    EXPECT_FALSE(fs::exists(root_.File("planted library ran")));
  });
}
