// CCompress: round trips of every method and many sizes, the layouts the
// block and its archive form must have, zlib buffers that another zlib
// reader (Python's) inflates, methods without a coder, and damaged blocks and
// archives, which must fail rather than loop.
#include "compress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <random>

#include "platform/archive.h"
#include "platform/file.h"
#include "support/fixtures.h"

using namespace testsupport;

namespace {

// Data of one kind: noise, runs of 16-bit units, or a mix.
Bytes Data(size_t n, int kind, unsigned seed) {
  std::mt19937 r(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: b[i] = uint8_t(r()); break;
      case 1: b[i] = uint8_t((i / 2) / 300 % 2 ? 0x12 : (i & 1 ? 0xAB : 0xCD)); break;
      default: b[i] = (i / 500) % 2 ? uint8_t(r() % 3) : uint8_t(i >> 3); break;
    }
  }
  return b;
}

// Runs f on another thread and fails when it does not end within the limit:
// damaged input must end decoding, never spin.
template <class F>
void WithinLimit(F f) {
  auto done = std::async(std::launch::async, f);
  ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(20))) << "did not end";
  done.get();
}

}  // namespace

TEST(Compress, RoundTripsEveryMethodAndSize) {
  for (int method : {0, 2, 5}) {
    for (size_t size : {0, 1, 2, 3, 255, 256, 257, 4095, 4096, 4097, 10000, 65537, 300001}) {
      for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(testing::Message() << "method " << method << " size " << size << " kind " << kind);
        Bytes data = Data(size, kind, unsigned(size * 3 + kind));
        CCompress c;
        ASSERT_TRUE(c.Store(data.data(), int(size), method));
        EXPECT_EQ(0u, c.GetSize() % 4096);
        EXPECT_GE(c.GetSize(), 4096u);
        Bytes back(size + 1, 0xEE);
        ASSERT_TRUE(c.Restore(back.data(), int(size)));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
        EXPECT_EQ(0xEE, back[size]) << "wrote past the size";
      }
    }
  }
}

TEST(Compress, PlainCopyLayout) {
  Bytes data = Data(10000, 0, 1);
  CCompress c;
  ASSERT_TRUE(c.Store(data.data(), 10000, 5));
  ASSERT_EQ(12288u, c.GetSize());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), c.GetBuffer()));
  // The rest of the buffer is set, to 0.
  for (size_t i = 10000; i < 12288; ++i) ASSERT_EQ(0, c.GetBuffer()[i]) << i;
}

TEST(Compress, RunLengthLayout) {
  struct Case {
    Bytes in;
    Bytes out;
  } cases[] = {
      {{5, 0, 5, 0, 5, 0, 7, 0}, {0x82, 5, 0, 0x00, 7, 0}},
      {{1, 0, 2, 0, 2, 0}, {0x00, 1, 0, 0x81, 2, 0}},
      // An odd last byte is a unit of its own, its second byte 0.
      {{9, 8, 7}, {0x01, 9, 8, 7, 0}},
      {{4, 0, 4}, {0x81, 4, 0}},
  };
  for (const auto &c : cases) {
    CCompress z;
    ASSERT_TRUE(z.Store(const_cast<uint8_t *>(c.in.data()), int(c.in.size()), 2));
    ASSERT_EQ(4096u, z.GetSize());
    EXPECT_TRUE(std::equal(c.out.begin(), c.out.end(), z.GetBuffer()));
    for (size_t i = c.out.size(); i < 4096; ++i) ASSERT_EQ(0, z.GetBuffer()[i]);
    Bytes back(c.in.size());
    ASSERT_TRUE(z.Restore(back.data(), int(back.size())));
    EXPECT_EQ(c.in, back);
  }
  // Long runs are cut at 127 units, literals at 126 (127 when one unit
  // would be left over).
  Bytes same(2 * 300, 0x11);
  CCompress z;
  ASSERT_TRUE(z.Store(same.data(), int(same.size()), 2));
  EXPECT_EQ(0xFE, z.GetBuffer()[0]);
  EXPECT_EQ(0xFE, z.GetBuffer()[3]);
  EXPECT_EQ(0x80 | 45, z.GetBuffer()[6]);
  Bytes distinct(2 * 127);
  for (size_t i = 0; i < distinct.size(); i += 2) distinct[i] = uint8_t(i / 2);
  ASSERT_TRUE(z.Store(distinct.data(), int(distinct.size()), 2));
  EXPECT_EQ(126, z.GetBuffer()[0]);
}

// Python's zlib inflates the stored buffer of method 0 to the data, and the
// stream ends inside the buffer.
TEST(Compress, ZlibBuffersInflateElsewhere) {
  TempDir dir;
  for (size_t size : {0, 100, 70000}) {
    Bytes data = Data(size, 2, unsigned(size));
    CCompress c;
    ASSERT_TRUE(c.Store(data.data(), int(size), 0));
    WriteFile(dir.File("z"), Bytes(c.GetBuffer(), c.GetBuffer() + c.GetSize()));
    Bytes out = Python(
        "import sys, zlib\n"
        "d = zlib.decompressobj()\n"
        "out = d.decompress(open(sys.argv[1], 'rb').read())\n"
        "assert d.eof\n"
        "sys.stdout.buffer.write(out)\n",
        {dir.File("z")});
    EXPECT_EQ(data, out) << size;
  }
}

TEST(Compress, ArchiveLayoutAndLoad) {
  TempDir dir;
  Bytes data = Data(3000, 1, 5);
  CCompress c;
  ASSERT_TRUE(c.Store(data.data(), 3000, 2));
  ASSERT_EQ(4096u, c.GetSize());
  {
    platform::File f(dir.File("a"), platform::File::modeCreate | platform::File::modeWrite);
    platform::Archive ar(f, platform::Archive::store);
    c.Serialize(ar);
    ar.Close();
  }
  Bytes file = ReadFileOrThrow(dir.File("a"));
  ASSERT_EQ(8u + 4096u, file.size());
  EXPECT_EQ((Bytes{2, 0, 0, 0, 0x00, 0x10, 0, 0}), Bytes(file.begin(), file.begin() + 8));
  EXPECT_TRUE(std::equal(file.begin() + 8, file.end(), c.GetBuffer()));

  const uint32_t held = CCompress::GetHeapSize();
  CCompress d;
  platform::File f(dir.File("a"), platform::File::modeRead);
  platform::Archive ar(f, platform::Archive::load);
  d.Serialize(ar);
  EXPECT_EQ(2, d.GetMethod());
  EXPECT_EQ(held + 4096u, CCompress::GetHeapSize());
  Bytes back(3000);
  ASSERT_TRUE(d.Restore(back.data(), 3000));
  EXPECT_EQ(data, back);
}

TEST(Compress, HeapSizeCountsEveryBuffer) {
  const uint32_t before = CCompress::GetHeapSize();
  {
    Bytes data = Data(10000, 0, 3);
    CCompress a, b;
    ASSERT_TRUE(a.Store(data.data(), 10000, 5));
    ASSERT_TRUE(b.Store(data.data(), 100, 5));
    EXPECT_EQ(before + 12288u + 4096u, CCompress::GetHeapSize());
    ASSERT_TRUE(a.Store(data.data(), 10, 5));
    EXPECT_EQ(before + 4096u + 4096u, CCompress::GetHeapSize());
  }
  EXPECT_EQ(before, CCompress::GetHeapSize());
}

// Methods without a coder fail at once instead of growing the buffer
// without end, and leave no buffer.
TEST(Compress, MethodsWithoutCoderFail) {
  Bytes data = Data(5000, 0, 4);
  for (int method : {1, 3, 4, 6, -1, 1000}) {
    SCOPED_TRACE(method);
    WithinLimit([&] {
      CCompress c;
      EXPECT_FALSE(c.Store(data.data(), 5000, method));
      EXPECT_EQ(0u, c.GetSize());
      EXPECT_FALSE(c.Restore(data.data(), 10));
    });
  }
  CCompress c;
  EXPECT_FALSE(c.Store(nullptr, 10, 5));
  EXPECT_FALSE(c.Store(data.data(), -1, 5));
}

// A block asked for more bytes than it holds fails; one asked for fewer
// gives the first bytes.
TEST(Compress, RestoreSizes) {
  Bytes data = Data(9000, 2, 8);
  for (int method : {0, 2, 5}) {
    SCOPED_TRACE(method);
    CCompress c;
    ASSERT_TRUE(c.Store(data.data(), 9000, method));
    Bytes part(100);
    ASSERT_TRUE(c.Restore(part.data(), 100));
    EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin()));
    if (method != 5) {  // a plain copy holds its whole buffer, padding included
      Bytes more(20000);
      EXPECT_FALSE(c.Restore(more.data(), 20000));
    }
  }
}

// Damaged archives: cut short, a size beyond what follows, blocks of
// damaged compressed data.  Each ends in an exception or a failed Restore
// within the time limit.
TEST(Compress, DamagedArchivesFail) {
  TempDir dir;
  Bytes data = Data(50000, 2, 9);
  for (int method : {0, 2, 5}) {
    CCompress c;
    ASSERT_TRUE(c.Store(data.data(), 50000, method));
    std::string path = dir.File("m" + std::to_string(method));
    {
      platform::File f(path, platform::File::modeCreate | platform::File::modeWrite);
      platform::Archive ar(f, platform::Archive::store);
      c.Serialize(ar);
      ar.Close();
    }
    Bytes good = ReadFileOrThrow(path);
    std::mt19937 r{unsigned(method)};
    for (int round = 0; round < 60; ++round) {
      SCOPED_TRACE(testing::Message() << "method " << method << " round " << round);
      Bytes bad = good;
      bool mustFail = true;
      if (round < 10) {
        bad.resize(r() % good.size());  // cut short
      } else if (round < 15) {
        uint32_t size = 0x7FFFFFF0u + round;  // a size far beyond the archive
        std::memcpy(bad.data() + 4, &size, 4);
      } else {
        // Damaged bytes in the data; a plain copy or a change in the
        // padding may still restore, so only the ending is checked.
        for (int k = 0; k < 1 + round % 5; ++k) bad[8 + r() % (bad.size() - 8)] ^= uint8_t(1 + r() % 255);
        mustFail = false;
      }
      WriteFile(dir.File("bad"), bad);
      WithinLimit([&] {
        bool failed = false;
        try {
          CCompress d;
          platform::File f(dir.File("bad"), platform::File::modeRead);
          platform::Archive ar(f, platform::Archive::load);
          d.Serialize(ar);
          Bytes out(50000);
          failed = !d.Restore(out.data(), 50000);
        } catch (const platform::ArchiveException &) {
          failed = true;
        }
        if (mustFail) {
          EXPECT_TRUE(failed);
        }
      });
    }
  }
}

// Run-length blocks loaded from archives whose runs claim more than the
// block holds: restoring reads no byte past the block and fails.
TEST(Compress, RunLengthDataEndingEarly) {
  TempDir dir;
  const Bytes blocks[] = {
      {0x05, 1, 2},        // a literal of 6 units with one unit there
      {0x85, 1},           // a repeat whose unit is cut
      {0x00, 1, 2, 0x81},  // a whole unit, then a repeat without its unit
      {},                  // nothing at all
  };
  for (const Bytes &block : blocks) {
    Bytes archive = {2, 0, 0, 0, uint8_t(block.size()), 0, 0, 0};
    archive.insert(archive.end(), block.begin(), block.end());
    WriteFile(dir.File("rle"), archive);
    platform::File f(dir.File("rle"), platform::File::modeRead);
    platform::Archive ar(f, platform::Archive::load);
    CCompress c;
    c.Serialize(ar);
    ASSERT_EQ(block.size(), c.GetSize());
    Bytes out(12, 0xEE);
    EXPECT_FALSE(c.Restore(out.data(), 12));
  }
}
