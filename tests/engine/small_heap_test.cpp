// The small-block heap: block sizes, quick lists, corruption checks, and a
// randomized run against a shadow model that keeps every block's content.
#include "core/small_heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "core/host_interface.h"

namespace {

int32_t Header(void *p) {
  int32_t h;
  std::memcpy(&h, static_cast<char *>(p) - 4, 4);
  return h;
}

// Before the first HeapInit of a process there is no heap: compacting it
// and looking at its lists does nothing.  Run in a fresh process, since the
// heap's state is the process's own.
TEST(SmallHeapBeforeInit, CompactAndInspectionAreHarmless) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        HeapCompact();
        const bool empty = HeapQuickBlocks() == 0 && HeapFreeWords() == 0 && HeapFreeBlocks() == 0 && HeapCheck() == 1;
        std::exit(empty ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class SmallHeap : public ::testing::Test {
 protected:
  void SetUp() override {
    block_.assign(60000 / 4 + 1, 0);
    HeapInit(block_.data(), 60000);
  }
  std::vector<uint32_t> block_;
};

TEST_F(SmallHeap, BlockSizesAndQuickLists) {
  void *a = HeapAlloc(1);
  EXPECT_EQ(Header(a), -3);
  void *b = HeapAlloc(32);
  EXPECT_EQ(Header(b), -9);
  void *c = HeapAlloc(8);  // 12 bytes: still the 3-word minimum
  EXPECT_EQ(Header(c), -3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 4, 0u);
  HeapFree(b);
  EXPECT_EQ(HeapQuickBlocks(), 1);
  // A block of the same size comes from its quick list.
  void *d = HeapAlloc(30);
  EXPECT_EQ(d, b);
  EXPECT_EQ(HeapQuickBlocks(), 0);
  EXPECT_EQ(HeapCheck(), 1);
  HeapFree(a);
  HeapFree(c);
  HeapFree(d);
  HeapCompact();
  EXPECT_EQ(HeapQuickBlocks(), 0);
  EXPECT_EQ(HeapFreeBlocks(), 1);  // everything merged back into one block
  EXPECT_EQ(HeapFreeWords(), 60000 / 4 - 1);
  EXPECT_EQ(HeapCheck(), 1);
}

TEST_F(SmallHeap, DoubleFreeIsInternalErrorOne) {
  for (int bytes : {4, 200}) {  // a quick-list size and a main-list size
    void *p = HeapAlloc(bytes);
    HeapFree(p);
    int r = ErrorFrame([&] {
      HeapFree(p);
      return 0;
    });
    EXPECT_EQ(r, 7001) << bytes;
    EXPECT_EQ(HeapCheck(), 1);
  }
  static int32_t outside[4] = {0, -3, 0, 0};
  EXPECT_EQ(ErrorFrame([&] {
              HeapFree(&outside[1]);  // not inside the heap
              return 0;
            }),
            7001);
}

// The last free block is never handed out whole: a request that would empty
// the list fails (40), and so does one that would need the whole block.
TEST_F(SmallHeap, LastFreeBlockNeverHandedOutWhole) {
  std::vector<uint32_t> small(13, 0);
  HeapInit(small.data(), 52);  // 13 words: one free block of 12 and the end marker
  EXPECT_EQ(HeapFreeWords(), 12);
  EXPECT_EQ(ErrorFrame([] { return HeapAlloc(40) ? 1 : 0; }), 40);  // 11 words: 1 spare
  EXPECT_EQ(ErrorFrame([] { return HeapAlloc(44) ? 1 : 0; }), 40);  // 12 words: all
  EXPECT_EQ(ErrorFrame([] { return HeapAlloc(28) ? 1 : 0; }), 1);   // 8 words: 4 spare
  EXPECT_EQ(HeapCheck(), 1);
  // Too small to hold any block at all.
  std::vector<uint32_t> tiny(4, 0);
  HeapInit(tiny.data(), 16);
  EXPECT_EQ(ErrorFrame([] { return HeapAlloc(1) ? 1 : 0; }), 40);
}

TEST_F(SmallHeap, ReallocGrowsInPlaceOrMoves) {
  char *p = static_cast<char *>(HeapAlloc(100));
  std::memset(p, 'x', 100);
  char *q = static_cast<char *>(HeapRealloc(p, 400));  // the neighbour is free: in place
  EXPECT_EQ(q, p);
  EXPECT_EQ(Header(q), -101);
  void *blocker = HeapAlloc(100);
  (void)blocker;
  char *r = static_cast<char *>(HeapRealloc(q, 2000));  // neighbour in use: moves
  EXPECT_NE(r, q);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(r[i], 'x');
  char *s = static_cast<char *>(HeapRealloc(r, 16));  // shrinks in place, tail freed
  EXPECT_EQ(s, r);
  EXPECT_EQ(Header(s), -5);
  EXPECT_EQ(HeapCheck(), 1);
}

// Growing into the sole free block keeps its last 3 words as the list.
TEST_F(SmallHeap, ReallocIntoSoleFreeBlock) {
  std::vector<uint32_t> b(41, 0);
  HeapInit(b.data(), 164);  // 40 free words
  char *p = static_cast<char *>(HeapAlloc(8));
  std::memset(p, 7, 8);
  char *q = static_cast<char *>(HeapRealloc(p, 144));  // 37 words: all but 3
  EXPECT_EQ(q, p);
  EXPECT_EQ(Header(q), -37);
  EXPECT_EQ(HeapFreeWords(), 3);
  EXPECT_EQ(HeapFreeBlocks(), 1);
  EXPECT_EQ(q[7], 7);
  EXPECT_EQ(HeapCheck(), 1);
}

TEST_F(SmallHeap, RandomizedAgainstShadowModel) {
  std::mt19937 rng(20261216);
  struct Shadow {
    int size;
    uint8_t seed;
  };
  std::map<char *, Shadow> live;
  auto fill = [](char *p, int n, uint8_t seed) {
    for (int i = 0; i < n; ++i) p[i] = char(seed + i * 7);
  };
  auto intact = [](char *p, int n, uint8_t seed) {
    for (int i = 0; i < n; ++i)
      if (p[i] != char(seed + i * 7)) return false;
    return true;
  };
  for (int step = 0; step < 20000; ++step) {
    int op = int(rng() % 10);
    if (op < 5 || live.empty()) {
      int n = rng() % 4 == 0 ? int(rng() % 600) : int(rng() % 40);
      char *p = nullptr;
      int r = ErrorFrame([&] {
        p = static_cast<char *>(HeapAlloc(n));
        return 0;
      });
      if (r == 40) {
        ASSERT_FALSE(live.empty());
        continue;  // full: frees will follow
      }
      ASSERT_EQ(r, 0);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(live.count(p), 0u);
      uint8_t seed = uint8_t(rng());
      fill(p, n, seed);
      live[p] = {n, seed};
    } else if (op < 8) {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      ASSERT_TRUE(intact(it->first, it->second.size, it->second.seed)) << step;
      HeapFree(it->first);
      live.erase(it);
    } else if (op < 9) {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      int n = int(rng() % 800);
      Shadow s = it->second;
      char *old = it->first;
      char *p = nullptr;
      int r = ErrorFrame([&] {
        p = static_cast<char *>(HeapRealloc(old, n));
        return 0;
      });
      if (r == 40) continue;  // the old block stays valid
      ASSERT_EQ(r, 0);
      ASSERT_TRUE(intact(p, std::min(n, s.size), s.seed)) << step;
      live.erase(it);
      uint8_t seed = uint8_t(rng());
      fill(p, n, seed);
      live[p] = {n, seed};
    } else {
      HeapCompact();
    }
    if (step % 500 == 0) {
      ASSERT_EQ(HeapCheck(), 1) << step;
    }
  }
  for (auto &[p, s] : live) {
    ASSERT_TRUE(intact(p, s.size, s.seed));
    HeapFree(p);
  }
  HeapCompact();
  EXPECT_EQ(HeapCheck(), 1);
  EXPECT_EQ(HeapFreeBlocks(), 1);
  EXPECT_EQ(HeapFreeWords(), 60000 / 4 - 1);
}

}  // namespace
