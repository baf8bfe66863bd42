// The platform stand-ins the image sources stand on: files with their failure
// causes, read-only mapped views, rectangles, and the archive's byte layout.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "platform/archive.h"
#include "platform/file.h"
#include "platform/geometry.h"
#include "platform/mapped_file.h"
#include "support/fixtures.h"

using namespace testsupport;
using platform::Archive;
using platform::ArchiveException;
using platform::File;
using platform::FileException;

namespace {

// Runs f and hands back the m_cause of a FileException, or -1 when nothing is thrown, so a call
// that wrongly succeeds fails the comparison with the expected cause. Exceptions of other types
// pass through to the test.
int CauseOf(const std::function<void()> &f) {
  try {
    f();
    return -1;
  } catch (const FileException &e) {
    return e.m_cause;
  }
}

TEST(Platform, FileReadsWritesSeeksAndSizes) {
  TempDir dir;
  std::string path = dir.File("f.bin");
  {
    File f(path, File::modeCreate | File::modeReadWrite);
    f.Write("hello world", 11);
    EXPECT_EQ(f.GetLength(), 11u);
    // Five back from the end of 11 bytes is position 6, the value Seek returns. The next read asks
    // for 8 bytes but gets the 5 left, and the zeroed buffer ends the text for EXPECT_STREQ.
    EXPECT_EQ(f.Seek(-5, File::end), 6u);
    char buf[8] = {};
    EXPECT_EQ(f.Read(buf, 8), 5u);
    EXPECT_STREQ(buf, "world");
    // At the end of the file a read answers 0 instead of throwing.
    EXPECT_EQ(f.Read(buf, 8), 0u);
    f.SetLength(5);
    EXPECT_EQ(f.GetLength(), 5u);
    EXPECT_EQ(f.GetFileName(), "f.bin");
    f.Close();
    EXPECT_FALSE(f.IsOpen());
  }
  EXPECT_EQ(ReadFileOrThrow(path), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(CauseOf([&] { File(dir.File("none"), File::modeRead); }), FileException::fileNotFound);
  EXPECT_EQ(CauseOf([&] { File(dir.File("none/x"), File::modeRead); }), FileException::fileNotFound);
  // A directory gives accessDenied here, whereas MappedFile below reports sharingViolation for a
  // directory and accessDenied for a missing file.
  EXPECT_EQ(CauseOf([&] { File(dir.Path().string(), File::modeRead); }), FileException::accessDenied);
  EXPECT_EQ(CauseOf([&] {
              File f(path, File::modeRead);
              f.Write("x", 1);
            }),
            FileException::invalidFile);
  EXPECT_EQ(CauseOf([&] {
              File f(path, File::modeRead);
              f.Seek(-100, File::begin);
            }),
            FileException::badSeek);
  EXPECT_EQ(CauseOf([&] {
              // On Linux every write to /dev/full fails with "no space left", which gives a full
              // disk without filling one.
              File f("/dev/full", File::modeWrite);
              f.Write("x", 1);
            }),
            FileException::diskFull);
}

TEST(Platform, MappedViewStaysInsideTheFile) {
  TempDir dir;
  std::string path = dir.File("m.bin");
  WriteFile(path, {1, 2, 3, 4, 5});
  platform::MappedFile m(path);
  ASSERT_EQ(m.Size(), 5u);
  EXPECT_EQ(m.Data()[4], 5);
  EXPECT_EQ(m.At(2, 3), m.Data() + 2);
  EXPECT_EQ(m.At(2, 4), nullptr);
  // An empty range at the very end is still inside the file; one byte further is not.
  EXPECT_EQ(m.At(5, 0), m.Data() + 5);
  EXPECT_EQ(m.At(6, 0), nullptr);
  // 1 + UINT64_MAX wraps to 0 in 64 bits, so a bounds check that simply added offset and length
  // would let this through.
  EXPECT_EQ(m.At(1, UINT64_MAX), nullptr);
  std::string empty = dir.File("e.bin");
  WriteFile(empty, {});
  // POSIX mmap refuses a length of zero, yet an empty file must still open, with size 0.
  platform::MappedFile e(empty);
  EXPECT_EQ(e.Size(), 0u);
  EXPECT_EQ(e.At(0, 1), nullptr);
  EXPECT_EQ(CauseOf([&] { platform::MappedFile x(dir.File("none")); }), FileException::accessDenied);
  EXPECT_EQ(CauseOf([&] { platform::MappedFile x(dir.Path().string()); }), FileException::sharingViolation);
}

TEST(Platform, RectanglesMeetAndMeasureIn64Bits) {
  using platform::Rect;
  EXPECT_EQ(Rect::Intersect(Rect(0, 0, 10, 10), Rect(5, -5, 20, 3)), Rect(5, 0, 10, 3));
  // The two share only the edge x = 10. Right edges are exclusive, so the meeting has no width.
  EXPECT_TRUE(Rect::Intersect(Rect(0, 0, 10, 10), Rect(10, 0, 20, 10)).IsEmpty());
  // The width is 2^32 - 1, which would overflow 32-bit signed arithmetic and make the rectangle
  // look empty.
  Rect wide(INT32_MIN, 0, INT32_MAX, 1);
  EXPECT_EQ(wide.Width(), int64_t(UINT32_MAX));
  EXPECT_FALSE(wide.IsEmpty());
  EXPECT_TRUE(Rect(5, 5, 4, 9).IsEmpty());
}

// Integers little-endian; texts with a one-byte length below 255, else 0xFF
// and a 16-bit length below 0xFFFE, else 0xFF, 0xFFFF and a 32-bit length.
TEST(Platform, ArchiveLayoutAndRoundTrip) {
  TempDir dir;
  std::string path = dir.File("a.bin");
  // The lengths sit on both sides of each change of prefix: 254 and 255, then 0xFFFD and 0xFFFE.
  const std::string texts[] = {"",
                               std::string(254, 'a'),
                               std::string(255, 'b'),
                               std::string(0xFFFD, 'c'),
                               std::string(0xFFFE, 'd'),
                               std::string(70000, 'e')};
  {
    File f(path, File::modeCreate | File::modeWrite);
    Archive ar(f, Archive::store);
    ar << int32_t(-2) << uint16_t(0x1234) << uint8_t(7) << 1.5;
    for (const auto &t : texts) ar << t;
    ar.Close();
  }
  Bytes b = ReadFileOrThrow(path);
  EXPECT_EQ((Bytes(b.begin(), b.begin() + 7)), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0x34, 0x12, 7}));
  // The numbers take 4 + 2 + 1 + 8 = 15 bytes, so the first text's length byte is at 15.
  size_t at = 15;
  EXPECT_EQ(b[at], 0);
  at += 1;
  EXPECT_EQ(b[at], 254);
  at += 1 + 254;
  EXPECT_EQ((Bytes(b.begin() + long(at), b.begin() + long(at) + 3)), (Bytes{0xFF, 0xFF, 0x00}));
  at += 3 + 255;
  EXPECT_EQ((Bytes(b.begin() + long(at), b.begin() + long(at) + 3)), (Bytes{0xFF, 0xFD, 0xFF}));
  at += 3 + 0xFFFD;
  // The 32-bit length 0x0000FFFE follows the two markers, low byte first.
  EXPECT_EQ((Bytes(b.begin() + long(at), b.begin() + long(at) + 7)), (Bytes{0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0, 0}));
  {
    File f(path, File::modeRead);
    Archive ar(f, Archive::load);
    int32_t i;
    uint16_t w;
    uint8_t c;
    double d;
    ar >> i >> w >> c >> d;
    EXPECT_EQ(i, -2);
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(c, 7);
    EXPECT_EQ(d, 1.5);
    for (const auto &t : texts) {
      std::string s;
      ar >> s;
      EXPECT_EQ(s, t);
    }
    // Everything stored has been read by now, so one more load must throw; storing into a loading
    // archive must throw too.
    EXPECT_THROW(ar >> i, ArchiveException);
    EXPECT_THROW(ar << i, ArchiveException);
  }
  // A damaged length ends in an error, not in a huge allocation.
  WriteFile(path, {0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF, 'x'});
  File f(path, File::modeRead);
  Archive ar(f, Archive::load);
  std::string s;
  // The length reads as 0xFFFFFFF0, nearly 4 GiB, with only one byte of text behind it.
  EXPECT_THROW(ar >> s, ArchiveException);
}

}  // namespace
