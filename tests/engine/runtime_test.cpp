// Arena, block windows, file table, input stream, character reader and the
// string and word helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/char_reader.h"
#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/input_stream.h"
#include "core/small_heap.h"
#include "core/strings_words.h"
#include "support/run_program.h"
#include "support/test_host.h"
#include "support/watchdog.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// The generator's sequence is fixed by the C++ standard, so a given seed yields the same bytes on
// every run and a failure can be repeated. The cast keeps the low eight bits of each draw.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = uint8_t(rng());
  return v;
}

// The engine's file table, arena and cleanup list are global and outlive a test, so TearDown
// empties all three for the next one. It runs before dir_ is destroyed, so files are closed while
// their folder still belongs to the test.
class Runtime : public ::testing::Test {
 protected:
  void TearDown() override {
    FileCloseAll();
    RIPSpaceFree();
    CleanupList(kCleanupClear, nullptr);
  }
  TempDir dir_;
};

TEST_F(Runtime, ArenaSizesAndRequests) {
  struct Case {
    int umem;
    int size;
  };
  // A negative argument is a size in KB: -4096 gives 4096 * 1024 = 4 MB and -1 gives 1024 bytes.
  // Both 0 and 5000 give 2 MB.
  for (Case c : {Case{-4096, 4 << 20}, Case{0, 2 << 20}, Case{5000, 2 << 20}, Case{-1, 1024}}) {
    // ErrorFrame answers the lambda's own result, or the raised code if the call unwinds, so one
    // comparison covers both outcomes.
    ASSERT_EQ(ErrorFrame([&] { return RIPSpaceInit(c.umem); }), 0);
    EXPECT_EQ(RIPSpaceLeft(), c.size) << c.umem;
  }
  RIPSpaceInit(-1);
  // Requests are rounded up to a multiple of four: 3 bytes use 4, leaving 1020 of the 1024. A
  // request for 0 answers the current position and uses nothing.
  char *a = static_cast<char *>(RIPSpaceGet(3));
  EXPECT_EQ(RIPSpaceUsed(), 4);
  char *b = static_cast<char *>(RIPSpaceGet(0));
  EXPECT_EQ(b, a + 4);
  EXPECT_EQ(ErrorFrame([] { return RIPSpaceGet(-2) ? 1 : 0; }), 0x8001);  // negative refused
  // One byte more than the 1020 left. The refusal must leave the arena as it was, or the exact fit
  // on the next line would fail.
  EXPECT_EQ(ErrorFrame([] { return RIPSpaceGet(1021) ? 1 : 0; }), 0x8001);
  EXPECT_EQ(ErrorFrame([] { return RIPSpaceGet(1020) ? 1 : 0; }), 1);
  EXPECT_EQ(RIPSpaceLeft(), 0);
  // Sizes a 32-bit count cannot hold are refused without trying.
  EXPECT_EQ(ErrorFrame([] { return RIPSpaceInit(INT_MIN); }), 0x8001);
  // 2097152 KB is 2147483648 bytes, one more than INT_MAX.
  EXPECT_EQ(ErrorFrame([] { return RIPSpaceInit(-2097152); }), 0x8001);
  RIPSpaceFree();
  EXPECT_EQ(ErrorFrame([] { return RIPSpaceGet(2) ? 1 : 0; }), 0x8001);  // no arena
}

// A window is a pointer and a length that the calls advance together. From buf + 1, aligning costs
// 3 bytes, so 10 becomes 7 and a request for 8 fails. The padding stays spent after that failure,
// and the next request for 4 starts at buf + 4.
TEST_F(Runtime, BlockWindows) {
  alignas(4) char buf[32];
  char *p = buf + 1;
  int len = 10;
  EXPECT_EQ(BlockSpaceGet(8, &p, &len), nullptr);  // aligned first, then too short
  EXPECT_EQ(p, buf + 4);
  EXPECT_EQ(len, 7);
  EXPECT_EQ(BlockSpaceGet(4, &p, &len), buf + 4);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(BlockSpaceGet(-1, &p, &len), nullptr);  // compared unsigned
  // Aligning buf + 2 would take two bytes but the window has one, so the pointer stops at the
  // window's end, buf + 3.
  char *q = buf + 2;
  int shortLen = 1;
  EXPECT_EQ(BlockAlign(&q, &shortLen), 0);
  EXPECT_EQ(q, buf + 3);
  char *r = buf;
  int rl = 20;
  // BlockRollSet notes the pointer and length, and BlockRollBack puts both back, undoing the 12
  // bytes taken in between.
  BlockRollSet(&r, &rl);
  BlockSpaceGet(12, &r, &rl);
  BlockRollBack(&r, &rl);
  EXPECT_EQ(r, buf);
  EXPECT_EQ(rl, 20);
  int size = -1;
  void *m = LocalBlockGetMax(&size);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(size, 65535);
  LocalBlockFree(m);
}

TEST_F(Runtime, FileTableHoldsFifteenIds) {
  std::string path = dir_.File("a");
  WriteFile(path, {1, 2, 3});
  std::vector<FileId> ids;
  for (int i = 0; i < 15; ++i) {
    FileId id = 0;
    // The id goes out through the capture and the lambda returns 0, because a returned id could
    // not be told from an error code: 11 is both.
    ASSERT_EQ(ErrorFrame([&] {
                id = FileOpen(path.c_str(), 0, 0);
                return 0;
              }),
              0);
    ids.push_back(id);
  }
  // The test requires the ids 1 to 15 without repeats, but not the order in which they are handed
  // out.
  std::sort(ids.begin(), ids.end());
  for (int i = 0; i < 15; ++i) EXPECT_EQ(ids[size_t(i)], i + 1);
  // FileOpen raises its fixed code 11, while FileCreate and FileClose raise the code given as
  // their last argument.
  EXPECT_EQ(ErrorFrame([&] { return int(FileOpen(path.c_str(), 0, 0)); }), 11);  // full
  EXPECT_EQ(ErrorFrame([&] { return int(FileCreate(dir_.File("b").c_str(), 0, 0, 30)); }), 30);
  for (FileId id : ids) FileClose(id, 13);
  EXPECT_EQ(FileOpenCount(), 0);
  EXPECT_EQ(ErrorFrame([&] {
              FileClose(ids[0], 0x808C);  // no longer open
              return 0;
            }),
            0x808C);
}

TEST_F(Runtime, FileCallsRaiseTheirCodes) {
  std::string path = dir_.File("data");
  EXPECT_EQ(ErrorFrame([&] { return int(FileOpen(path.c_str(), 0, 0)); }), 11);
  EXPECT_EQ(ErrorFrame([&] { return int(FileCreate(dir_.File("no/such").c_str(), 0, 0, 0x808A)); }), 0x808A);
  // The owner's alone, whatever the process lets others have.
  const mode_t mask = umask(0);
  FileId w = FileCreate(path.c_str(), 0, 0, 30);
  // The mask belongs to the whole process, so it is put back as soon as the file exists. With a
  // mask of 0, the 0600 checked below can come only from FileCreate itself.
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  FileWrite("hello world", 11, w, 29);
  EXPECT_EQ(FileTell(w), 11);
  EXPECT_EQ(FileLength(w), 11);
  FileSeek(6, w);
  char buf[16] = {};
  // Asking for more than is left is no error: from offset 6 of 11, a request for 16 answers 5. The
  // zeroed buffer ends the string.
  EXPECT_EQ(FileRead(buf, 16, w), 5);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(FileRead(buf, 4, w), 0);  // end of file
  FileSeekEnd(-5, w);
  EXPECT_EQ(FileTell(w), 6);
  EXPECT_EQ(ErrorFrame([&] {
              FileSeek(-1, w);
              return 0;
            }),
            12);
  EXPECT_EQ(ErrorFrame([&] { return FileRead(buf, -1, w); }), 12);
  FileClose(w, 13);
  // A closed id is refused with 12, the same code as a negative position or length.
  EXPECT_EQ(ErrorFrame([&] { return FileRead(buf, 1, w); }), 12);
  EXPECT_EQ(ErrorFrame([&] { return int(FileLength(w)); }), 12);
  // A write that cannot be completed raises the caller's code.
  for (int code : {29, 0x808B}) {
    // On Linux this device accepts an open but fails writes as if the disk were full. Two
    // different codes show that FileWrite passes on the one it was given.
    FileId full = FileCreate("/dev/full", 0, 0, 30);
    std::vector<char> big(4096, 'x');
    EXPECT_EQ(ErrorFrame([&] {
                FileWrite(big.data(), int(big.size()), full, code);
                return 0;
              }),
              code);
    FileClose(full, 13);
  }
}

// A pipe in place of a file is refused at once (opening it would wait for a
// peer, and reading or writing it could wait for ever), as is a folder, and
// a device for input; a device stays possible for output.  Each call runs
// under a watchdog.
TEST_F(Runtime, SpecialFilesAreRefusedWithoutWaiting) {
  const std::string fifo = dir_.File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char *what;
    std::function<int()> call;
    int code;
  };
  const Case cases[] = {
      {"open a pipe", [&] { return int(FileOpen(fifo.c_str(), 0, 0)); }, 11},
      {"create over a pipe", [&] { return int(FileCreate(fifo.c_str(), 0, 0, 0x808A)); }, 0x808A},
      {"open a folder", [&] { return int(FileOpen(dir_.Path().c_str(), 0, 0)); }, 11},
      {"create over a folder", [&] { return int(FileCreate(dir_.Path().c_str(), 0, 0, 30)); }, 30},
      {"open an endless device", [&] { return int(FileOpen("/dev/zero", 0, 0)); }, 11},
  };
  for (const Case &c : cases) {
    // An empty result means the call was still waiting when the time ran out, which ASSERT_TRUE
    // reports separately from a wrong code.
    auto r = testsupport::ResultWithin(5, [&] { return ErrorFrame([&] { return c.call(); }); });
    ASSERT_TRUE(r.has_value()) << c.what << ": did not return";
    EXPECT_EQ(*r, c.code) << c.what;
  }
  // A refused call must not keep a place in the file table.
  EXPECT_EQ(FileOpenCount(), 0);
  auto devNull = testsupport::ResultWithin(5, [] {
    return ErrorFrame([] {
      FileId f = FileCreate("/dev/null", 0, 0, 30);
      FileWrite("x", 1, f, 29);
      FileClose(f, 13);
      return 0;
    });
  });
  // Comparing with an optional holding 0 fails both on a timeout, which is empty, and on any
  // raised code.
  EXPECT_EQ(devNull, std::optional<int>(0));
}

// During a cleanup run a failing file call returns a safe result instead of
// unwinding.
TEST_F(Runtime, FileCallsInsideCleanupRunReturnSafely) {
  // The handler captures nothing, so the path and the results it shares with the test are static.
  // They are set afresh here because statics keep their values if the test is run again in one
  // process.
  static std::string missing;
  missing = dir_.File("missing");
  static std::vector<long> seen;
  seen.clear();
  static CleanupNodeT node;
  node.handler = [](CleanupNodeT *, int) {
    seen.push_back(FileOpen(missing.c_str(), 0, 0));
    char b[4];
    // Id 9 is not open, so these calls all fail: the read answers 0 bytes, while the position and
    // length answer -1.
    seen.push_back(FileRead(b, 4, 9));
    seen.push_back(FileTell(9));
    seen.push_back(FileLength(9));
    seen.push_back(RIPSpaceGet(1 << 20) ? 1 : 0);  // beyond the bytes left
    // A stream read that fails hands out zero bytes.
    StreamRead(6, 9, 0);
    seen.push_back(StreamLastRecord && std::memcmp(StreamLastRecord, "\0\0\0\0\0\0", 6) == 0);
  };
  RIPSpaceInit(-64);
  StreamInit();
  // The buffer is filled with a non-zero pattern beforehand, so the six zero bytes the handler
  // finds must have been written by the failed read.
  std::memset(StreamBuffer, 0x5A, 64);
  CleanupList(kCleanupPush, &node);
  // Raising the error runs the pushed handler. The failures inside it must not replace the first
  // code, so the frame still answers 0x8006.
  EXPECT_EQ(ErrorFrame([] {
              EngineRaise(0x8006);
              return 0;
            }),
            0x8006);
  EXPECT_EQ(seen, (std::vector<long>{0, 0, -1, -1, 0, 1}));
}

// Adds a 256 KB arena and the stream's buffer to the base fixture, whose TearDown still closes the
// files and frees the arena.
class Stream : public Runtime {
 protected:
  void SetUp() override {
    RIPSpaceInit(-256);
    StreamInit();
  }
};

// Two files read alternately through the one buffer give the same bytes as
// each read alone.
TEST_F(Stream, TwoFilesAlternately) {
  auto a = RandomBytes(70000, 1), b = RandomBytes(50000, 2);
  WriteFile(dir_.File("a"), a);
  WriteFile(dir_.File("b"), b);
  FileId fa = FileOpen(dir_.File("a").c_str(), 0, 0);
  FileId fb = FileOpen(dir_.File("b").c_str(), 0, 0);
  std::vector<uint8_t> ga, gb;
  std::mt19937 rng(3);
  size_t pa = 0, pb = 0;
  while (pa < a.size() || pb < b.size()) {
    // Picks a file at random while both have bytes left, then stays with the unfinished one.
    bool useA = pb >= b.size() || (pa < a.size() && rng() % 2);
    size_t &pos = useA ? pa : pb;
    size_t total = useA ? a.size() : b.size();
    // Lengths run from 0 to 2999 and are cut to what remains, since reading past the end raises an
    // error.
    int n = int(std::min<size_t>(rng() % 3000, total - pos));
    FileId f = useA ? fa : fb;
    // Each file keeps its own logical position, even when the shared buffer was last filled from
    // the other file.
    ASSERT_EQ(StreamTell(f), long(pos));
    if (rng() % 5 == 0) {
      // The extra byte keeps the vector from being empty, so data() is a real address when n is 0.
      std::vector<uint8_t> tmp(size_t(n) + 1);
      StreamCopy(tmp.data(), n, f, 0);
      (useA ? ga : gb).insert((useA ? ga : gb).end(), tmp.begin(), tmp.begin() + n);
    } else {
      // StreamLastRecord points into the shared buffer, so the bytes are copied out before another
      // read can replace them.
      StreamRead(n, f, 0);
      (useA ? ga : gb).insert((useA ? ga : gb).end(), StreamLastRecord, StreamLastRecord + n);
    }
    pos += size_t(n);
  }
  EXPECT_EQ(ga, a);
  EXPECT_EQ(gb, b);
}

TEST_F(Stream, ReadEdgesSeekSkipAndLargeCopy) {
  auto data = RandomBytes(40000, 4);
  WriteFile(dir_.File("d"), data);
  FileId f = FileOpen(dir_.File("d").c_str(), 0, 0);
  StreamRead(10, f, 0);
  uint8_t *cur = StreamCur;
  // A read of nothing still sets StreamLastRecord, to the current position.
  StreamRead(0, f, 0);
  EXPECT_EQ(StreamLastRecord, cur);
  StreamSkip(20000, f, 0);
  EXPECT_EQ(StreamTell(f), 20010);
  StreamRead(4, f, 0);
  EXPECT_EQ(0, std::memcmp(StreamLastRecord, &data[20010], 4));
  StreamSeek(5, f, 0);  // backwards: re-read from the file
  StreamRead(4, f, 0);
  EXPECT_EQ(0, std::memcmp(StreamLastRecord, &data[5], 4));
  StreamSeek(100, f, 0);  // forwards inside the buffer
  StreamRead(4, f, 0);
  EXPECT_EQ(0, std::memcmp(StreamLastRecord, &data[100], 4));
  std::vector<uint8_t> big(20000);
  // The four bytes read at 100 leave the position at 104. StreamCopy has no limit at 16 KB, unlike
  // StreamRead, which refuses 16385 bytes below.
  StreamCopy(big.data(), 20000, f, 0);
  EXPECT_EQ(0, std::memcmp(big.data(), &data[104], 20000));
  EXPECT_EQ(StreamTell(f), 20104);
  EXPECT_EQ(ErrorFrame([&] {
              StreamRead(16385, f, 0);
              return 0;
            }),
            12);
  // Ten bytes remain of 40000, so a read of 11 fails whole. It consumes nothing, and the same ten
  // bytes can then be read exactly to the end.
  StreamSeek(39990, f, 0);
  EXPECT_EQ(ErrorFrame([&] {
              StreamRead(11, f, 0);  // only 10 bytes left
              return 0;
            }),
            12);
  EXPECT_EQ(StreamTell(f), 39990);  // the file is left where the reader stopped
  StreamRead(10, f, 0);
  EXPECT_EQ(0, std::memcmp(StreamLastRecord, &data[39990], 10));
  EXPECT_EQ(ErrorFrame([&] {
              StreamRead(-1, f, 0);
              return 0;
            }),
            12);
}

// Mode 2: each byte is descrambled by its file position, whichever way it
// is read.
TEST_F(Stream, ScrambledMode) {
  auto plain = RandomBytes(30000, 5);
  std::vector<uint8_t> stored(plain);
  // XOR undoes itself, so applying the reader's table here produces the scrambled file. The index
  // repeats every 256 bytes.
  for (size_t i = 0; i < stored.size(); ++i) stored[i] ^= StreamDescrambleTable[i & 0xFF];
  EXPECT_NE(stored, plain);
  WriteFile(dir_.File("s"), stored);
  FileId f = FileOpen(dir_.File("s").c_str(), 0, 0);
  std::vector<uint8_t> got;
  // The odd length makes the next read start at position 7, so a table index counted from the
  // start of a record instead of the file would give wrong bytes.
  StreamRead(7, f, 2);
  got.insert(got.end(), StreamLastRecord, StreamLastRecord + 7);
  StreamRead(9000, f, 2);
  got.insert(got.end(), StreamLastRecord, StreamLastRecord + 9000);
  std::vector<uint8_t> rest(30000 - got.size());
  StreamCopy(rest.data(), int(rest.size()), f, 2);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, plain);
}

// PackBits rows: the example of Apple's technical note on PackBits, and a
// row longer than the buffer.
TEST_F(Stream, PackedRows) {
  // A flag byte below 0x80 is followed by that many plus one literals; above 0x80, the next byte
  // is repeated 257 minus the flag times. Here 0xFE gives 3, 0x02 gives 3, 0xFD gives 4, 0x03
  // gives 4 and 0xF7 gives 10, 24 bytes in all.
  const std::vector<uint8_t> packed = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA,
                                       0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA};
  const std::vector<uint8_t> unpacked = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0x00,
                                         0x2A, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  std::vector<uint8_t> file = {uint8_t(packed.size())};
  file.insert(file.end(), packed.begin(), packed.end());
  // Second row: 16-bit units, 2-byte count (rowBytes above 250).
  const std::vector<uint8_t> words = {0x01, 0x12, 0x34, 0x56, 0x78, 0xFE, 0x9A, 0xBC};
  file.push_back(0);
  file.push_back(uint8_t(words.size()));
  file.insert(file.end(), words.begin(), words.end());
  // Third row: 20000 literal bytes in packets of 128, longer than the buffer.
  auto lit = RandomBytes(20000, 6);
  std::vector<uint8_t> row3;
  // This makes 157 packets, the last with 32 bytes and the flag 31. Row3 is then 20157 bytes,
  // stored as the count 0x4E 0xBD, high byte first.
  for (size_t i = 0; i < lit.size(); i += 128) {
    size_t n = std::min<size_t>(128, lit.size() - i);
    row3.push_back(uint8_t(n - 1));
    row3.insert(row3.end(), lit.begin() + long(i), lit.begin() + long(i + n));
  }
  file.push_back(uint8_t(row3.size() >> 8));
  file.push_back(uint8_t(row3.size()));
  file.insert(file.end(), row3.begin(), row3.end());
  // A marker after the last row: reading it at the end proves that the three rows consumed exactly
  // their own bytes.
  file.push_back(0x55);
  WriteFile(dir_.File("p"), file);
  FileId f = FileOpen(dir_.File("p").c_str(), 0, 0);

  std::vector<uint8_t> out(24);
  uint8_t *dst = out.data();
  // The result counts the file bytes used, including the row's count field: 1 + 15 = 16. The
  // destination pointer moves on by the 24 bytes written.
  EXPECT_EQ(StreamReadPackedRow(&dst, 24, 24, f, 0, 0), 1 + int(packed.size()));
  EXPECT_EQ(out, unpacked);
  EXPECT_EQ(dst, out.data() + 24);

  std::vector<uint8_t> out2(10);
  dst = out2.data();
  // The third argument, 300, selects the two-byte count although only 10 bytes are unpacked. The
  // final 3 goes with 16-bit units, where the byte rows pass 0.
  EXPECT_EQ(StreamReadPackedRow(&dst, 10, 300, f, 0, 3), 2 + int(words.size()));
  EXPECT_EQ(out2, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x9A, 0xBC, 0x9A, 0xBC}));

  std::vector<uint8_t> out3(20000);
  dst = out3.data();
  EXPECT_EQ(StreamReadPackedRow(&dst, 20000, 20000, f, 0, 0), 2 + int(row3.size()));
  EXPECT_EQ(out3, lit);
  StreamRead(1, f, 0);
  EXPECT_EQ(StreamLastRecord[0], 0x55);
}

TEST_F(Runtime, CharReaderEndsAtInputEnd) {
  WriteFile(dir_.File("t"), std::vector<uint8_t>(2500, 'k'));
  RIPSpaceInit(-16);
  CharReaderOpen(dir_.File("t").c_str(), 0, 0);
  int count = 0;
  // The reader reports the end by throwing, not by a special value, so the loop has no exit of its
  // own.
  try {
    for (;;) {
      ASSERT_EQ(CharReaderGet(), 'k');
      ++count;
    }
  } catch (const InputEndSignal &e) {
    EXPECT_EQ(e.value, 1);
  }
  EXPECT_EQ(count, 2500);
  CharReaderClose();
  EXPECT_EQ(FileOpenCount(), 0);
  EXPECT_EQ(ErrorFrame([&] {
              CharReaderOpen(nullptr, 0, 0);  // no name: the open fails
              return 0;
            }),
            11);
}

// Single bytes and whole blocks taken in turns give the file's bytes in
// order, and the end unwinds for both.
TEST_F(Runtime, CharReaderTakesBlocksBetweenBytes) {
  std::vector<uint8_t> file(2500);
  // 251 does not divide 1024, so the pattern shifts from one buffer to the next and a lost or
  // repeated block would show.
  for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i % 251);
  WriteFile(dir_.File("t"), file);
  RIPSpaceInit(-16);
  CharReaderOpen(dir_.File("t").c_str(), 0, 0);
  std::vector<uint8_t> got;
  std::vector<int> blocks;
  try {
    for (int turn = 0;; ++turn) {
      // Turn 0 takes a byte, leaving 1023 for turn 1; turn 2 takes a full 1024. Turn 3 takes one
      // of the last 452 bytes, turn 4 the other 451, and the block call in turn 5 meets the end.
      if (turn % 3 == 0) {
        got.push_back(uint8_t(CharReaderGet()));
      } else {
        const uint8_t *data = nullptr;
        const int n = CharReaderTake(&data);
        ASSERT_GE(n, 1);
        got.insert(got.end(), data, data + n);
        blocks.push_back(n);
      }
    }
  } catch (const InputEndSignal &e) {
    EXPECT_EQ(e.value, 1);
  }
  EXPECT_EQ(got, file);
  // A block is what is left of the 1 KB buffer, refilled first when empty.
  EXPECT_EQ(blocks, (std::vector<int>{1023, 1024, 451}));
  CharReaderClose();
}

TEST(StringsWords, Helpers) {
  char buf[16];
  // INT_MIN has no positive counterpart in an int, so simple negation would overflow. Its text
  // needs 12 bytes with the terminator.
  IntToStr(INT_MIN, buf);
  EXPECT_STREQ(buf, "-2147483648");
  IntToStr(0, buf);
  EXPECT_STREQ(buf, "0");
  IntToStr(907, buf);
  EXPECT_STREQ(buf, "907");
  EXPECT_EQ(StrIsAlpha(""), 1);
  EXPECT_EQ(StrIsAlpha("AbZz"), 1);
  EXPECT_EQ(StrIsAlpha("Ab1"), 0);
  // A byte above the ASCII range is not a letter here, whether char is signed or not.
  EXPECT_EQ(StrIsAlpha("\xC4"), 0);
  char up[] = "mIx3d-z";
  StrUpper(up);
  EXPECT_STREQ(up, "MIX3D-Z");
  EXPECT_EQ(StrEqual("a", "a"), 1);
  EXPECT_EQ(StrEqual("a", "ab"), 0);
  StrCopy("copy", buf);
  EXPECT_STREQ(buf, "copy");
  EXPECT_EQ(StrLen("four"), 4);
  uint16_t w[2];
  // The high half goes into the first word, whatever the machine's byte order.
  Put32(w, int(0xDEADBEEF));
  EXPECT_EQ(w[0], 0xDEAD);
  EXPECT_EQ(w[1], 0xBEEF);
  EXPECT_EQ(uint32_t(Get32(w)), 0xDEADBEEFu);
  char m[] = "abcdef";
  // The source comes first, as in StrCopy. The ranges overlap, and a plain forward copy would read
  // bytes it had already overwritten and give "ababab".
  MemMove(m, m + 2, 4);
  EXPECT_STREQ(m, "ababcd");

  std::vector<uint32_t> heap(1000);
  HeapInit(heap.data(), 4000);
  char *s = IntToNewStr(-15);
  EXPECT_STREQ(s, "-15");
  s = StrAppendNew(s, " apples");
  EXPECT_STREQ(s, "-15 apples");
  // Appending null answers the same pointer, so s is still a single block to free.
  EXPECT_EQ(StrAppendNew(s, nullptr), s);
  char *t = StrAppendNew(nullptr, "new");
  EXPECT_STREQ(t, "new");
  HeapFree(s);
  HeapFree(t);
  EXPECT_EQ(HeapCheck(), 1);
}

}  // namespace
