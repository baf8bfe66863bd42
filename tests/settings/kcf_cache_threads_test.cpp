// Eight threads use the calibration cache at once: first use, updates of
// several letters while files keep arriving, lookups and enumerations.  Run
// also under ThreadSanitizer (tools/run-tests.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "kcf_cache.h"
#include "kcf_cache_fixture.h"

using settingstest::KcfTable;
using settingstest::TempRoot;
using settingstest::WriteKcf;

// The main thread fills the folder before the cache exists; the workers then share one cache, and
// wrong answers are counted in an atomic that is checked after the join.
TEST(KcfCacheThreads, EightThreadsAtOnce) {
  TempRoot root;
  std::string folder = root.File("kcf");
  const std::string letters = "DGHI";
  for (char l : letters)
    for (int i = 0; i < 4; ++i)
      WriteKcf(folder + "/" + l + std::to_string(i) + ".KCF",
               KcfTable(std::string(1, l) + " title " + std::to_string(i), {0}));

  CKCFCache cache(PROBE_ENGINE_PATH, folder);
  ASSERT_TRUE(cache.EngineBound());
  std::atomic<int> go{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // A start gate: no thread leaves the spin until all eight have counted themselves in, so the
      // first updates really overlap.
      ++go;
      while (go.load() < 8) std::this_thread::yield();
      for (int round = 0; round < 20; ++round) {
        // Thread and round shift the letter together: thread 1 in round 3 takes index 4 % 4 = 0,
        // the letter D.
        char l = letters[size_t(t + round) % letters.size()];
        if (t == 0 && round % 4 == 0)  // files arrive while the others read
          WriteKcf(folder + "/" + l + "new" + std::to_string(round) + ".KCF", KcfTable("new", {1}));
        cache.UpdateList(l);
        const KCFInfo *info = cache.GetKCFInfoFromTitle(l, std::string(1, l) + " title 2");
        if (!info || info->m_nResMask != 1 || info->GetPixelRes(0) != platform::Size(1991, 1281)) ++failures;
        if (cache.GetKCFTitleFromName(l, std::string(1, l) + "1.kcf") != std::string(1, l) + " title 1") ++failures;
        // GetNext moves pos on, and the walk ends when pos becomes null.
        for (POSITION pos = cache.GetHeadPosition(l); pos;)
          if (cache.GetNext(pos, l).m_cLetter != l) ++failures;
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);

  std::multiset<std::string> names;
  for (char l : letters) {
    cache.UpdateList(l);
    for (POSITION pos = cache.GetHeadPosition(l); pos;) names.insert(cache.GetNext(pos, l).m_strFileName);
  }
  // Four letters with four files give 16. Thread 0 adds files in rounds 0, 4, 8, 12 and 16, all
  // under D, which gives 5. The multiset keeps duplicates, so a file listed twice would show.
  EXPECT_EQ(names.size(), 16u + 5u);  // every file once
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

TEST(KcfCacheThreads, FirstUseFromManyThreadsMakesOneCache) {
  TempRoot root;
  std::vector<std::thread> threads;
  std::vector<CKCFCache *> seen(8);
  // The vector has its full size beforehand and each thread writes its own element, so no lock is
  // needed.
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { seen[size_t(t)] = CKCFCache::GetKCFCache(); });
  for (auto &th : threads) th.join();
  for (CKCFCache *c : seen) EXPECT_EQ(c, seen[0]);
}
