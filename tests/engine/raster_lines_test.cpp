// Row access to raster records: every row packing, direct-colour conversion,
// skipping and rewinding, re-packing for the server and the raw copy.
#include "graphics/raster_lines.h"

#include <gtest/gtest.h>

#include "core/arena.h"
#include "core/file_table.h"
#include "core/input_stream.h"
#include "core/job/job_driver.h"
#include "core/packbits.h"
#include "device_fixture.h"
#include "graphics/prim_list.h"

using devtest::InFrame;
using devtest::TempRoot;

namespace {

using Bytes = std::vector<uint8_t>;
using R = PrimMacRasterT;

struct Rec {
  uint8_t b[R::Size] = {};
  Rec(int bpp, int rowBytes, int packType, int rows, uint32_t offset) {
    b[R::Kind] = 51;
    b[R::BitsPerPixel] = uint8_t(bpp);
    PrimWr16(b, R::YTop, rows - 1);
    PrimWr16(b, R::YBott, 0);
    PrimWr16(b, R::RXMin, 0);
    PrimWr16(b, R::RXMax, rowBytes * 8 / bpp - 1);
    PrimWr16(b, R::RYMin, 0);
    PrimWr16(b, R::RYMax, rows - 1);
    PrimWr16(b, R::RowBytes, rowBytes);
    PrimWr16(b, R::PackType, packType);
    PrimWr16(b, R::CmpSize, 8);
    PrimWr16(b, R::PixelType, 0);
    PrimWr16(b, R::CmpCount, 1);
    PrimWr16(b, R::RefNum, 0);
    PrimWr32(b, R::Offset, offset);
    PrimWr32(b, R::CurrYOffset, offset);
    PrimWr16(b, R::RLast, 0);
  }
  uint8_t *p() { return b; }
};

// A PackBits row with its count (one byte up to RowBytes 250, else two).
void PutPacked(Bytes &file, const Bytes &row, int rowBytes) {
  Bytes packed(size_t(PackBitsMaxPacked(int(row.size()))));
  const uint8_t *s = row.data();
  uint8_t *d = packed.data();
  PackBitsEncode(&s, &d, int(row.size()));
  const size_t n = size_t(d - packed.data());
  if (rowBytes > 250) file.push_back(uint8_t(n >> 8));
  file.push_back(uint8_t(n));
  file.insert(file.end(), packed.data(), packed.data() + n);
}

// 16-bit-unit runs: repeats for equal pairs, literal units otherwise.
void PutWordRuns(Bytes &file, const Bytes &row, int rowBytes) {
  Bytes p;
  for (size_t i = 0; i < row.size();) {
    size_t run = 1;
    while (i + 2 * (run + 1) <= row.size() && run < 128 && row[i + 2 * run] == row[i] &&
           row[i + 2 * run + 1] == row[i + 1])
      ++run;
    if (run > 1) {
      p.insert(p.end(), {uint8_t(1 - int(run)), row[i], row[i + 1]});
    } else {
      p.insert(p.end(), {0, row[i], row[i + 1]});
    }
    i += 2 * run;
  }
  if (rowBytes > 250) file.push_back(uint8_t(p.size() >> 8));
  file.push_back(uint8_t(p.size()));
  file.insert(file.end(), p.begin(), p.end());
}

class RasterLines : public ::testing::Test {
 protected:
  void SetUp() override {
    AbortState.store(kAbortRunning);
    ASSERT_EQ(InFrame([] {
                RIPSpaceInit(-4096);
                StreamInit();
                return 0;
              }),
              0);
    for (auto &f : JobRasterFiles) f = {kRasterFileNone, 0, 0};
    JobState.serverOut = JobState.primsInFile = 0;
  }
  void TearDown() override {
    FileCloseAll();
    RIPSpaceFree();
    CleanupList(kCleanupClear, nullptr);
  }
  // The raster file behind 'base' junk bytes; refNum 0 names it.
  void UseFile(const Bytes &data, uint32_t base) {
    Bytes all(base, 0xCC);
    all.insert(all.end(), data.begin(), data.end());
    devtest::WriteFileBytes(root_ / "raster.bin", all.data(), all.size());
    FileId id = 0;
    ASSERT_EQ(InFrame([&] {
                id = FileOpen((root_ / "raster.bin").c_str(), 0, 0);
                return 0;
              }),
              0);
    for (auto &f : JobRasterFiles) f = {id, 0, base};
    JobRasterDataLength = uint32_t(data.size());
  }
  void Init(int width) {
    char *window = static_cast<char *>(RIPSpaceGet(1 << 20));
    int len = 1 << 20;
    RLInit(&window, &len, width);
    ASSERT_NE(RLState.pixBuf, nullptr);
    ASSERT_NE(RLState.readBuf, nullptr);
  }
  Bytes Line(uint8_t *r, int y, int n) {
    Bytes out;
    int rc = InFrame([&] {
      uint8_t *p = RLGetLine(r, y);
      out.assign(p, p + n);
      return 0;
    });
    EXPECT_EQ(rc, 0);
    return out;
  }
  TempRoot root_;
};

Bytes RowOf(int y, int n) {
  Bytes row(static_cast<size_t>(n));
  for (int x = 0; x < n; ++x) row[x] = uint8_t(y % 3 == 0 ? (x * 37 + y * 11) : (x / 9 + y));
  return row;
}

TEST_F(RasterLines, UnpackedRowsWithSkipsAndRewinds) {
  const int n = 100, rows = 10;
  Bytes file;
  for (int y = 0; y < rows; ++y) {
    Bytes r = RowOf(y, n);
    file.insert(file.end(), r.begin(), r.end());
  }
  UseFile(file, 64);
  Init(n);
  Rec rec(8, n, 1, rows, 0);
  RLSetup(rec.p(), 0, nullptr);
  for (int y : {0, 1, 2, 5, 2, 2, 9, 0, 7}) EXPECT_EQ(Line(rec.p(), y, n), RowOf(y, n)) << y;
  EXPECT_EQ(PrimRd16(rec.p(), R::RLast), 7);
  // The record keeps where its last row starts.
  EXPECT_EQ(PrimRd32(rec.p(), R::CurrYOffset), uint32_t(7 * n));
  // A new set-up resumes where the record says: row 7 again, row 8 follows,
  // row 3 rewinds.
  RLSetup(rec.p(), 0, nullptr);
  EXPECT_EQ(Line(rec.p(), 7, n), RowOf(7, n));
  RLSetup(rec.p(), 0, nullptr);
  EXPECT_EQ(Line(rec.p(), 8, n), RowOf(8, n));
  RLSetup(rec.p(), 0, nullptr);
  EXPECT_EQ(Line(rec.p(), 3, n), RowOf(3, n));
}

TEST_F(RasterLines, PackedRowsWithOneAndTwoByteCounts) {
  for (int n : {250, 251, 1000}) {
    const int rows = 12;
    Bytes file;
    for (int y = 0; y < rows; ++y) PutPacked(file, RowOf(y, n), n);
    UseFile(file, 7);
    Init(n);
    Rec rec(8, n, 0, rows, 0);
    RLSetup(rec.p(), 0, nullptr);
    for (int y : {0, 5, 2, 11, 3, 4, 0}) EXPECT_EQ(Line(rec.p(), y, n), RowOf(y, n)) << n << " row " << y;
    FileCloseAll();
  }
}

TEST_F(RasterLines, DirectColourSixteenBitsWithWordRuns) {
  // 16-bit pixels x rrrrr ggggg bbbbb, rows packed in 16-bit units.
  const int w = 150, rows = 6, rowBytes = 2 * w;
  std::vector<std::vector<uint16_t>> px(rows, std::vector<uint16_t>(w));
  Bytes file;
  for (int y = 0; y < rows; ++y) {
    Bytes row;
    for (int x = 0; x < w; ++x) {
      uint16_t v = uint16_t(((x / 10 + y) & 31) << 10 | ((x * 3) & 31) << 5 | ((y * 7 + x / 50) & 31));
      px[y][x] = v;
      row.push_back(uint8_t(v >> 8));
      row.push_back(uint8_t(v));
    }
    PutWordRuns(file, row, rowBytes);
  }
  UseFile(file, 0);
  Init(rowBytes);
  Rec rec(16, rowBytes, 3, rows, 0);
  PrimWr16(rec.p(), R::PixelType, 16);
  PrimWr16(rec.p(), R::CmpSize, 5);
  PrimWr16(rec.p(), R::CmpCount, 3);
  EXPECT_EQ(RLCheckFormat(rec.p()), 0);
  for (int colour = 0; colour < 3; ++colour) {
    uint8_t table[256];
    ASSERT_EQ(RLSetup(rec.p(), colour, table), 0);
    for (int y : {0, 3, 1, 5}) {
      Bytes got = Line(rec.p(), y, w);
      for (int x = 0; x < w; ++x) {
        int v = (px[y][x] >> ((2 - colour) * 5)) & 31;
        ASSERT_EQ(got[x], uint8_t((v << 5 | v) >> 2)) << colour << " " << y << " " << x;
      }
    }
  }
}

TEST_F(RasterLines, DirectColourPlanarAndThreeByteRows) {
  const int w = 64, rows = 4;
  // Planar 32-bit rows (cmpCount 4: alpha, red, green, blue planes), PackBits.
  Bytes file;
  for (int y = 0; y < rows; ++y) {
    Bytes row;
    for (int plane = 0; plane < 4; ++plane)
      for (int x = 0; x < w; ++x) row.push_back(uint8_t(plane * 60 + x + y));
    PutPacked(file, row, 4 * w);
  }
  UseFile(file, 0);
  Init(4 * w);
  Rec planar(32, 4 * w, 4, rows, 0);
  PrimWr16(planar.p(), R::PixelType, 16);
  PrimWr16(planar.p(), R::CmpCount, 4);
  uint8_t table[256];
  for (int colour = 0; colour < 3; ++colour) {
    ASSERT_EQ(RLSetup(planar.p(), colour, table), 0);
    Bytes got = Line(planar.p(), 2, w);
    for (int x = 0; x < w; ++x) EXPECT_EQ(got[x], uint8_t((colour + 1) * 60 + x + 2));
  }
  FileCloseAll();

  // packType 2: three bytes a pixel, unpacked at every width (rows of one
  // and two pixels too), every third byte is a colour.
  Init(4 * w);
  for (int width : {w, 1, 2}) {
    SCOPED_TRACE(width);
    FileCloseAll();
    Bytes raw;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < width; ++x) raw.insert(raw.end(), {uint8_t(x), uint8_t(100 + y), uint8_t(200 + x % 50)});
    UseFile(raw, 3);
    Rec three(32, 4 * width, 2, rows, 0);
    PrimWr16(three.p(), R::PixelType, 16);
    ASSERT_EQ(RLSetup(three.p(), 2, table), 0);
    Bytes blue = Line(three.p(), 1, width);
    for (int x = 0; x < width; ++x) EXPECT_EQ(blue[x], uint8_t(200 + x % 50));
    ASSERT_EQ(RLSetup(three.p(), 1, table), 0);
    EXPECT_EQ(Line(three.p(), 3, width), Bytes(size_t(width), 103));
    ASSERT_EQ(RLSetup(three.p(), 0, table), 0);
    EXPECT_EQ(Line(three.p(), 2, width)[size_t(width - 1)], uint8_t(width - 1));
  }
}

TEST_F(RasterLines, OneBitRowsExpandWithinThePixelBuffer) {
  const int rowBytes = 40, rows = 3;
  Bytes file;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < rowBytes; ++x) file.push_back(uint8_t(0xA0 | y));
  UseFile(file, 0);
  // Buffers sized for 100 pixels; the rows hold 320: the expansion stops at
  // what the pixel buffer holds.
  Init(100);
  Rec rec(1, rowBytes, 1, rows, 0);
  RLSetup(rec.p(), 0, nullptr);
  Bytes got = Line(rec.p(), 2, 8);
  EXPECT_EQ(got, (Bytes{1, 0, 1, 0, 0, 0, 1, 0}));
  // The read buffer still holds the row as read.
  EXPECT_EQ(RLState.readBuf[0], 0xA2);
  // Asking again for the cached row, for a recorder that is not the maker's,
  // hands back the same row and leaves both buffers alone.
  NativeDevice = 0;
  Bytes readBefore(RLState.readBuf, RLState.readBuf + rowBytes);
  EXPECT_EQ(Line(rec.p(), 2, 8), got);
  EXPECT_EQ(Bytes(RLState.readBuf, RLState.readBuf + rowBytes), readBefore);
  // Rows for the server stay as read.
  JobState.serverOut = 1;
  RLSetup(rec.p(), 0, nullptr);
  EXPECT_EQ(Line(rec.p(), 1, 2), (Bytes{0xA1, 0xA1}));
  JobState.serverOut = 0;
}

// A raster as wide as the buffers were sized for keeps every pixel of a last,
// partial source byte, for every pixel size that expands and both stored
// forms of the row.
TEST_F(RasterLines, RowsEndingInAPartialByteKeepEveryPixel) {
  struct Case {
    int bpp, width, packType;
  };
  const Case cases[] = {{1, 1, 1},  {1, 5, 1},   {1, 7, 1},   {1, 9, 1},   {1, 61, 1}, {1, 61, 0},
                        {1, 63, 0}, {1, 127, 0}, {1, 130, 0}, {1, 999, 0}, {2, 1, 1},  {2, 3, 1},
                        {2, 13, 1}, {2, 31, 0},  {2, 61, 0},  {2, 129, 0}, {4, 1, 1},  {4, 15, 1},
                        {4, 61, 0}, {1, 64, 1},  {2, 64, 0},  {4, 64, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bpp << "-bit, " << c.width << " pixels, packType " << c.packType);
    const int rowBytes = (c.width * c.bpp + 7) / 8, rows = 2;
    Bytes stored[rows];
    Bytes file;
    for (int y = 0; y < rows; ++y) {
      stored[y].resize(size_t(rowBytes));
      for (int i = 0; i < rowBytes; ++i) stored[y][i] = uint8_t(0x5A + 71 * i + 13 * y);
      // The last byte's leading pixels are all set, so a lost one shows.
      stored[y][rowBytes - 1] |= 0xF0;
      if (c.packType == 1 || rowBytes < 8)
        file.insert(file.end(), stored[y].begin(), stored[y].end());
      else
        PutPacked(file, stored[y], rowBytes);
    }
    UseFile(file, 16);
    // The buffers carved for exactly this width, as for the widest raster
    // of a page.
    std::vector<char> window(size_t(8 * c.width + 4096));
    char *at = window.data();
    int room = int(window.size());
    RLInit(&at, &room, c.width);
    ASSERT_NE(RLState.pixBuf, nullptr);
    Rec rec(c.bpp, rowBytes, c.packType, rows, 0);
    PrimWr16(rec.b, R::RXMax, c.width - 1);
    RLSetup(rec.p(), 0, nullptr);
    for (int y = 0; y < rows; ++y) {
      Bytes want(size_t(c.width));
      const int mask = (1 << c.bpp) - 1;
      for (int x = 0; x < c.width; ++x) {
        const int bit = x * c.bpp;
        want[x] = uint8_t(stored[y][bit / 8] >> (8 - c.bpp - bit % 8) & mask);
      }
      EXPECT_EQ(Line(rec.p(), y, c.width), want) << "row " << y;
      EXPECT_GE(RLLineLength(), c.width);
    }
    FileCloseAll();
  }
}

// Decodes the emitted line records back into rows.
std::vector<Bytes> Records(const Bytes &s, int len) {
  std::vector<Bytes> rows;
  size_t at = 0;
  while (at + 2 <= s.size()) {
    int16_t c = int16_t(s[at] << 8 | s[at + 1]);
    at += 2;
    Bytes row(static_cast<size_t>(len));
    if (c < 0) {
      std::memcpy(row.data(), s.data() + at, size_t(-c));
      at += size_t(-c);
    } else {
      int used = 0;
      EXPECT_EQ(PackBitsDecodeChecked(s.data() + at, c, row.data(), len, &used), len);
      EXPECT_EQ(used, c);
      at += size_t(c);
    }
    rows.push_back(row);
  }
  EXPECT_EQ(at, s.size());
  return rows;
}

Bytes g_emitted;
void Collect(const void *data, int len) {
  const auto *p = static_cast<const uint8_t *>(data);
  g_emitted.insert(g_emitted.end(), p, p + len);
}

TEST_F(RasterLines, GetPackEmitsEachSourceRowOnce) {
  const int n = 300, rows = 10;
  Bytes file;
  for (int y = 0; y < rows; ++y) PutPacked(file, RowOf(y, n), n);
  UseFile(file, 0);
  Init(n);
  JobState.serverOut = 1;
  // Ten source rows over twenty destination rows, top row first.
  Rec rec(8, n, 0, rows, 0);
  PrimWr16(rec.p(), R::YTop, 119);
  PrimWr16(rec.p(), R::YBott, 100);
  g_emitted.clear();
  int total = -1;
  ASSERT_EQ(InFrame([&] {
              total = RLGetPack(rec.p(), 0, 1000, Collect, 0);
              return 0;
            }),
            0);
  EXPECT_EQ(total, int(g_emitted.size()));
  auto got = Records(g_emitted, n);
  ASSERT_EQ(got.size(), 10u);
  for (int y = 0; y < rows; ++y) EXPECT_EQ(got[y], RowOf(y, n)) << y;
  // Noise rows do not pack and go raw.
  EXPECT_EQ(int16_t(g_emitted[0] << 8 | g_emitted[1]), -n);

  // A band covering destination rows 109 down to 105 only: source rows 5, 6, 7.
  g_emitted.clear();
  ASSERT_EQ(InFrame([&] { return RLGetPack(rec.p(), 105, 109, Collect, 0) > 0 ? 0 : 1; }), 0);
  got = Records(g_emitted, n);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], RowOf(5, n));
  EXPECT_EQ(got[1], RowOf(6, n));
  EXPECT_EQ(got[2], RowOf(7, n));
  // Rows stored the other way up (RYMin above RYMax): the walk runs from
  // the bottom destination row up.
  Rec up(8, n, 0, rows, 0);
  PrimWr16(up.p(), R::YTop, 119);
  PrimWr16(up.p(), R::YBott, 100);
  PrimWr16(up.p(), R::RYMin, 9);
  PrimWr16(up.p(), R::RYMax, 0);
  g_emitted.clear();
  ASSERT_EQ(InFrame([&] { return RLGetPack(up.p(), 0, 1000, Collect, 0) > 0 ? 0 : 1; }), 0);
  got = Records(g_emitted, n);
  ASSERT_EQ(got.size(), 10u);
  for (int y = 0; y < rows; ++y) EXPECT_EQ(got[y], RowOf(y, n)) << y;
  // Outside the record: nothing.
  EXPECT_EQ(RLGetPack(rec.p(), 0, 50, Collect, 0), 0);
  EXPECT_EQ(RLPrefetch(rec.p(), 0, 50), 0);
  EXPECT_EQ(InFrame([&] { return RLPrefetch(rec.p(), 110, 111); }), 1);
  JobState.serverOut = 0;
}

TEST_F(RasterLines, CopyRawInPiecesOf2K) {
  Bytes data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13);
  UseFile(data, 99);
  static std::vector<int> pieces;
  pieces.clear();
  g_emitted.clear();
  int n = 0;
  ASSERT_EQ(InFrame([&] {
              n = RLCopyRaw([](const void *p, int len) {
                pieces.push_back(len);
                Collect(p, len);
              });
              return 0;
            }),
            0);
  EXPECT_EQ(n, 5000);
  EXPECT_EQ(pieces, (std::vector<int>{2048, 2048, 904}));
  EXPECT_EQ(g_emitted, data);
}

TEST_F(RasterLines, FormatsThatCannotBeDecoded) {
  UseFile(Bytes(10), 0);
  struct Case {
    int bpp, packType, cmpSize, refNum, result;
  } cases[] = {
      {8, 0, 8, 0, 0},  {16, 3, 5, 0, 0}, {4, 3, 8, 0, 1},  {32, 4, 8, 0, 0}, {32, 4, 5, 0, 1},
      {32, 2, 6, 0, 0}, {32, 2, 5, 0, 1}, {12, 0, 5, 0, 1}, {16, 0, 5, 0, 0}, {8, 0, 8, 3, 1},
  };
  for (auto c : cases) {
    Rec rec(c.bpp, 64, c.packType, 2, 0);
    PrimWr16(rec.p(), R::CmpSize, c.cmpSize);
    PrimWr16(rec.p(), R::RefNum, c.refNum);
    EXPECT_EQ(RLCheckFormat(rec.p()), c.result) << c.bpp << " " << c.packType << " " << c.cmpSize;
  }
  // A record naming no file ends the job with a read error.
  Init(64);
  Rec bad(8, 64, 1, 2, 0);
  PrimWr16(bad.p(), R::RefNum, 7);
  RLSetup(bad.p(), 0, nullptr);
  EXPECT_EQ(InFrame([&] {
              RLGetLine(bad.p(), 0);
              return 0;
            }),
            kErrRead);
  // Rows past the file's end: a read error, never stale data.
  Rec past(8, 64, 1, 50, 0);
  RLSetup(past.p(), 0, nullptr);
  EXPECT_EQ(InFrame([&] {
              RLGetLine(past.p(), 40);
              return 0;
            }),
            kErrRead);
  EXPECT_EQ(GuardEnter(), 0);
}

}  // namespace
