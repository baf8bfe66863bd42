// The pre-rotation tool: job files with rotation tables turned through the
// tool's export, the scratch file decoded with a decoder of the test's own
// and compared with Pillow's transpose of the same pictures; strip planning,
// the error codes, the scratch file's name and life, the direct-colour
// rotator and the 16-bit-unit encoder.
#include "raster/rot_tool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <functional>
#include <map>

#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/job/exports.h"
#include "core/packbits.h"
#include "core/rot_table.h"
#include "support/bkl_fixture.h"
#include "support/raster_fixtures.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;
using Pixels = std::vector<uint32_t>;

// ---------------------------------------------------------------------------
// Pictures as pixel values, and their stored forms.

struct Picture {
  int w, h, bits;  // bits 1, 2, 4, 8, 16 or 24
  Pixels px;       // row by row, top row first; 24 bits: 0xRRGGBB
  uint32_t At(int x, int y) const { return px[size_t(y) * w + x]; }
};

// Runs and noise, so that packed rows hold both kinds of packet.
Picture MakePicture(int w, int h, int bits, uint32_t seed) {
  Picture p{w, h, bits, Pixels(size_t(w) * h)};
  const uint32_t mask = bits >= 24 ? 0xFFFFFF : bits == 16 ? 0xFFFF : (1u << bits) - 1;
  uint32_t s = seed;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1103515245u + 12345u;
      const bool run = ((x / 9 + y / 5) & 3) != 0;
      p.px[size_t(y) * w + x] = (run ? (uint32_t(x / 9) * 0x3B1D5u + uint32_t(y) * 0x11u) : (s >> 8)) & mask;
    }
  return p;
}

int RowBytesOf(int w, int bits) { return bits >= 24 ? 3 * w : (w * bits + 7) / 8; }

// One row of pixel values in the stored layout: sub-byte pixels most
// significant first, 16-bit pixels high byte first, 24-bit as R, G, B.
std::vector<uint8_t> PackRow(const uint32_t *v, int w, int bits) {
  std::vector<uint8_t> r(size_t(RowBytesOf(w, bits)), 0);
  for (int x = 0; x < w; ++x) {
    if (bits < 8) {
      r[size_t(x * bits / 8)] |= uint8_t(v[x] << (8 - bits - (x * bits) % 8));
    } else if (bits == 8) {
      r[size_t(x)] = uint8_t(v[x]);
    } else if (bits == 16) {
      r[size_t(2 * x)] = uint8_t(v[x] >> 8);
      r[size_t(2 * x + 1)] = uint8_t(v[x]);
    } else {
      for (int k = 0; k < 3; ++k) r[size_t(3 * x + k)] = uint8_t(v[x] >> (16 - 8 * k));
    }
  }
  return r;
}

Pixels UnpackRow(const uint8_t *r, int w, int bits) {
  Pixels v(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x) {
    if (bits < 8)
      v[size_t(x)] = (r[x * bits / 8] >> (8 - bits - (x * bits) % 8)) & ((1u << bits) - 1);
    else if (bits == 8)
      v[size_t(x)] = r[x];
    else if (bits == 16)
      v[size_t(x)] = uint32_t(r[2 * x]) << 8 | r[2 * x + 1];
    else
      v[size_t(x)] = uint32_t(r[3 * x]) << 16 | uint32_t(r[3 * x + 1]) << 8 | r[3 * x + 2];
  }
  return v;
}

// PackBits as a writer of QuickDraw rows does it: runs of three or more
// repeat, everything else literal (independent of the engine's encoder).
std::vector<uint8_t> TestPack(const std::vector<uint8_t> &in) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < in.size()) {
    size_t run = 1;
    while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 3) {
      out.push_back(uint8_t(257 - run));
      out.push_back(in[i]);
      i += run;
      continue;
    }
    size_t start = i, len = 0;
    while (i < in.size() && len < 128) {
      if (i + 2 < in.size() && in[i] == in[i + 1] && in[i] == in[i + 2]) break;
      ++i, ++len;
    }
    out.push_back(uint8_t(len - 1));
    out.insert(out.end(), in.begin() + long(start), in.begin() + long(start + len));
  }
  return out;
}

// Decodes n bytes of runs counting units of `unit` bytes; false when the
// data runs out or overshoots.
bool TestUnpack(const uint8_t *p, size_t len, size_t n, int unit, std::vector<uint8_t> *out) {
  out->clear();
  size_t i = 0;
  while (out->size() < n) {
    if (i >= len) return false;
    int h = int8_t(p[i++]);
    if (h == -128) continue;
    if (h >= 0) {
      size_t k = size_t(h + 1) * size_t(unit);
      if (i + k > len) return false;
      out->insert(out->end(), p + i, p + i + k);
      i += k;
    } else {
      if (i + size_t(unit) > len) return false;
      for (int r = 0; r < 1 - h; ++r) out->insert(out->end(), p + i, p + i + unit);
      i += size_t(unit);
    }
  }
  return out->size() == n && i == len;
}

// ---------------------------------------------------------------------------
// Job files with rotation tables.

struct Entry {
  int code;
  std::array<uint16_t, 15> desc{};
  std::vector<uint8_t> data;  // the raster's stored rows
};

// Stores a picture: pack type 1 (or 2 for 24 bits) unpacked, 0 (or 4,
// planar, for 24 bits) packed; two padding rows before the first row and,
// unless told otherwise, two padding bytes a row (a pixel of pack type 2);
// rows bottom-up when asked.
Entry StoreRaster(const Picture &p, int code, bool packed, bool bottomUp, bool padRows = true) {
  Entry e;
  e.code = code;
  auto &d = e.desc;
  const int skip = 2;
  d[kRdLeft] = 5;
  d[kRdRight] = uint16_t(5 + p.w - 1);
  d[kRdFirst] = uint16_t(bottomUp ? skip + p.h - 1 : skip);
  d[kRdLast] = uint16_t(bottomUp ? skip : skip + p.h - 1);
  d[kRdPixelSize] = uint16_t(p.bits == 24 ? 32 : p.bits);
  int rowBytes;
  if (p.bits == 24) {
    rowBytes = packed || !padRows ? 4 * p.w : 4 * p.w + 4;  // pack type 2 stores three quarters
    d[kRdPackType] = packed ? 4 : 2;
    d[kRdComponents] = 3;
  } else {
    rowBytes = RowBytesOf(p.w, p.bits) + (padRows ? 2 : 0);
    d[kRdPackType] = packed ? 0 : 1;
  }
  d[kRdRowBytes] = uint16_t(rowBytes);
  const int stored = !packed && p.bits == 24 ? rowBytes * 3 / 4 : rowBytes;
  auto put = [&](const std::vector<uint8_t> &row) {
    if (!packed || rowBytes < 8) {
      std::vector<uint8_t> r = row;
      r.resize(size_t(stored), 0xEE);
      e.data.insert(e.data.end(), r.begin(), r.end());
      return;
    }
    std::vector<uint8_t> z = TestPack(row);
    if (rowBytes > 250) e.data.push_back(uint8_t(z.size() >> 8));
    e.data.push_back(uint8_t(z.size()));
    e.data.insert(e.data.end(), z.begin(), z.end());
  };
  const std::vector<uint8_t> padRow(size_t(p.bits == 24 && packed ? 3 * p.w : stored), 0x77);
  for (int i = 0; i < skip; ++i) put(padRow);
  for (int i = 0; i < p.h; ++i) {
    const int y = bottomUp ? p.h - 1 - i : i;
    std::vector<uint8_t> row = PackRow(&p.px[size_t(y) * p.w], p.w, p.bits);
    if (p.bits == 24 && packed) {  // planes of the row: red, green, blue
      std::vector<uint8_t> planes(size_t(3 * p.w));
      for (int x = 0; x < p.w; ++x)
        for (int k = 0; k < 3; ++k) planes[size_t(k * p.w + x)] = row[size_t(3 * x + k)];
      row = planes;
    }
    put(row);
  }
  return e;
}

// A BKL file (kind 0, no primitives) whose rotation table lists the entries,
// with the raster data behind the table or in a separate file.
std::vector<uint8_t> RotationJob(std::vector<Entry> entries, std::vector<uint8_t> *separate = nullptr,
                                 std::vector<uint8_t> block = {}) {
  testsupport::BklParts parts = testsupport::BklDefault(0);
  parts.block = std::move(block);
  std::vector<uint8_t> table, data;
  for (Entry &e : entries) {
    const uint32_t offset = uint32_t(data.size());
    e.desc[kRdOffsetHigh] = uint16_t(offset >> 16);
    e.desc[kRdOffsetLow] = uint16_t(offset);
    uint16_t words[20] = {};
    words[0] = uint16_t(e.code);
    for (int k = 0; k < 15; ++k) words[3 + k] = e.desc[size_t(k)];
    for (uint16_t w : words) table.push_back(uint8_t(w >> 8)), table.push_back(uint8_t(w));
    data.insert(data.end(), e.data.begin(), e.data.end());
  }
  parts.header[27] = uint32_t(table.size());
  parts.raster = table;
  if (separate) {
    *separate = data;
  } else {
    parts.raster.insert(parts.raster.end(), data.begin(), data.end());
  }
  std::vector<uint8_t> file = testsupport::BklFile(parts);
  if (separate) {  // word 28 negative: the rows lie in the separate file
    file[28 * 4] = file[28 * 4 + 1] = file[28 * 4 + 2] = file[28 * 4 + 3] = 0xFF;
  }
  return file;
}

int Multrot(const std::vector<std::string> &args) {
  testsupport::ArgVector v(args);
  AbortState.store(kAbortRunning);
  return Crvd32_multrot(nullptr, v.argc(), v.argv());
}

// Reads back one turned raster from the scratch file: `rows` rows of `w`
// pixels; 24-bit rows come as planes, described as four bytes a pixel.
Pixels ReadTurned(const std::vector<uint8_t> &file, uint32_t pos, int w, int rows, int bits) {
  const int meaningful = RowBytesOf(w, bits);
  const int desc = bits == 24 ? 4 * w : meaningful;
  Pixels out;
  size_t at = pos;
  std::vector<uint8_t> row;
  for (int r = 0; r < rows; ++r) {
    if (desc < 8) {
      if (at + size_t(desc) > file.size()) return {};
      row.assign(file.begin() + long(at), file.begin() + long(at + size_t(meaningful)));
      at += size_t(desc);
    } else {
      const size_t countBytes = desc > 250 ? 2 : 1;
      if (at + countBytes > file.size()) return {};
      size_t len = countBytes == 2 ? size_t(file[at]) << 8 | file[at + 1] : file[at];
      at += countBytes;
      if (at + len > file.size()) return {};
      if (!TestUnpack(&file[at], len, size_t(meaningful), bits == 16 ? 2 : 1, &row)) return {};
      at += len;
    }
    if (bits == 24) {  // planes back to R, G, B pixels
      std::vector<uint8_t> rgb(size_t(3 * w));
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) rgb[size_t(3 * x + k)] = row[size_t(k * w + x)];
      row = rgb;
    }
    Pixels v = UnpackRow(row.data(), w, bits);
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

// Pillow's transposes of a picture: none, ROTATE_90, ROTATE_180, ROTATE_270
// (codes 0 to 3), each as pixel values.
std::array<Pixels, 4> PillowTurns(const Picture &p, const testsupport::TempDir &dir) {
  const char *mode = p.bits == 1 ? "1" : p.bits == 8 ? "L" : "RGB";
  const std::string in = dir.File(std::string("pic") + mode + ".raw");
  std::vector<uint8_t> raw;
  for (int y = 0; y < p.h; ++y) {
    std::vector<uint8_t> r = PackRow(&p.px[size_t(y) * p.w], p.w, p.bits);
    raw.insert(raw.end(), r.begin(), r.end());
  }
  testsupport::WriteFileBytes(in, raw);
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "mode, w, h, src = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]\n"
      "im = Image.frombytes(mode, (w, h), open(src, 'rb').read())\n"
      "ops = [None, Image.Transpose.ROTATE_90, Image.Transpose.ROTATE_180, Image.Transpose.ROTATE_270]\n"
      "for k, op in enumerate(ops):\n"
      "    open(src + '.%d' % k, 'wb').write((im if op is None else im.transpose(op)).tobytes())\n";
  std::array<Pixels, 4> turns;
  if (testsupport::RunProgram({"/usr/bin/python3", "-c", script, mode, std::to_string(p.w), std::to_string(p.h), in}) !=
      0)
    return turns;
  for (int k = 0; k < 4; ++k) {
    const int tw = (k & 1) ? p.h : p.w, th = (k & 1) ? p.w : p.h;
    std::vector<uint8_t> b = testsupport::ReadFileBytes(in + "." + std::to_string(k));
    const size_t rb = size_t(RowBytesOf(tw, p.bits));
    if (b.size() != rb * size_t(th)) return {};
    for (int y = 0; y < th; ++y) {
      Pixels v = UnpackRow(&b[y * rb], tw, p.bits);
      turns[size_t(k)].insert(turns[size_t(k)].end(), v.begin(), v.end());
    }
  }
  return turns;
}

// The same turns by index arithmetic, for the pixel sizes Pillow has no
// raw mode for.
Pixels ReferenceTurn(const Picture &p, int code) {
  Pixels out;
  const int tw = (code & 1) ? p.h : p.w, th = (code & 1) ? p.w : p.h;
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      switch (code) {
        case 0: out.push_back(p.At(x, y)); break;
        case 1: out.push_back(p.At(p.w - 1 - y, x)); break;
        case 2: out.push_back(p.At(p.w - 1 - x, p.h - 1 - y)); break;
        default: out.push_back(p.At(y, p.h - 1 - x)); break;
      }
    }
  return out;
}

// Rows in reverse order (copies and half turns keep a bottom-up order).
Pixels ReverseRows(const Pixels &v, int w) {
  Pixels out;
  for (size_t r = v.size() / size_t(w); r-- > 0;)
    out.insert(out.end(), v.begin() + long(r * w), v.begin() + long((r + 1) * w));
  return out;
}

class RotTool : public ::testing::Test {
 protected:
  void TearDown() override {
    RotFileRelease();
    RotTableFree();
    EXPECT_EQ(FileOpenCount(), 0);
  }
  testsupport::TempDir dir_{"rot"};
};

struct TurnCase {
  int bits;
  bool packed, bottomUp;
  int code;
};

// Every turn, packed and unpacked, top-down and bottom-up, of 1-, 8- and
// 24-bit pictures (Pillow) and of 2-, 4- and 16-bit pictures (index
// arithmetic), in one job file, with 64 KB and with 1 MB of work memory, from
// the job file and from a separate raster file.
TEST_F(RotTool, TurnedRowsEqualPillowTranspose) {
  std::map<int, Picture> pics = {{1, MakePicture(517, 389, 1, 1)},  {2, MakePicture(203, 117, 2, 2)},
                                 {4, MakePicture(131, 250, 4, 3)},  {8, MakePicture(301, 263, 8, 4)},
                                 {16, MakePicture(251, 97, 16, 5)}, {24, MakePicture(173, 131, 24, 6)}};
  std::map<int, std::array<Pixels, 4>> want;
  for (auto &[bits, pic] : pics) {
    if (bits == 1 || bits == 8 || bits == 24) {
      want[bits] = PillowTurns(pic, dir_);
      ASSERT_FALSE(want[bits][0].empty()) << "Pillow failed for " << bits;
      for (int k = 0; k < 4; ++k) EXPECT_EQ(want[bits][size_t(k)], ReferenceTurn(pic, k)) << bits << " " << k;
    } else {
      for (int k = 0; k < 4; ++k) want[bits][size_t(k)] = ReferenceTurn(pic, k);
    }
  }
  std::vector<TurnCase> cases;
  std::vector<Entry> entries;
  for (auto &[bits, pic] : pics)
    for (int packed = 0; packed < 2; ++packed)
      for (int bottomUp = 0; bottomUp < 2; ++bottomUp)
        for (int code = 0; code < 4; ++code) {
          if (code == 0 && bits == 24 && packed) continue;  // planar copies are refused
          cases.push_back({bits, packed != 0, bottomUp != 0, code});
          entries.push_back(StoreRaster(pic, code, packed, bottomUp));
        }

  for (bool separate : {false, true})
    for (const char *umem : {"-64", "0"}) {
      SCOPED_TRACE(std::string(separate ? "separate " : "inline ") + umem);
      std::vector<uint8_t> rkl;
      const std::string job =
          testsupport::WriteFile(dir_.File("job.BKL"), RotationJob(entries, separate ? &rkl : nullptr));
      if (separate) testsupport::WriteFile(dir_.File("job.RKL"), rkl);
      ASSERT_EQ(Multrot({"-f", job, "-umem", umem}), 0);
      ASSERT_TRUE(RotTablePresent());
      ASSERT_NE(RotFileId(), 0);
      const std::vector<uint8_t> out = testsupport::ReadFileBytes(dir_.File("job.TKL"));
      int widest = 0;
      for (size_t i = 0; i < cases.size(); ++i) {
        const TurnCase &c = cases[i];
        const Picture &p = pics[c.bits];
        const int tw = (c.code & 1) ? p.h : p.w, th = (c.code & 1) ? p.w : p.h;
        widest = std::max(widest, c.bits < 8 ? RowBytesOf(tw, c.bits) * 8 / c.bits : tw);
        Pixels got = ReadTurned(out, RotTableGet(int(i)), tw, th, c.bits);
        Pixels expect = want[c.bits][size_t(c.code)];
        if (c.bottomUp && (c.code == 0 || c.code == 2)) expect = ReverseRows(expect, tw);
        EXPECT_TRUE(got == expect) << "bits " << c.bits << " packed " << c.packed << " bottom-up " << c.bottomUp
                                   << " code " << c.code;
      }
      EXPECT_EQ(RotTableWidest(), widest);
      RotFileRelease();
      EXPECT_FALSE(fs::exists(dir_.File("job.TKL")));
      RotTableFree();
    }
}

// The strip plan of an unpacked 8-bit raster turned a quarter with 1 MB: 300
// columns fit one strip (one pass over the source), 1000 columns make strips
// of 347 turned rows (three passes).  Packed half turns too large for one
// strip are read in groups.
TEST_F(RotTool, QuarterTurnReadsTheSourceOncePerStrip) {
  struct Plan {
    int w, h, code;
    bool packed;
    int passes, stripRows;
  };
  for (const Plan &c : {Plan{300, 3000, 1, false, 1, 300}, Plan{1000, 3000, 1, false, 3, 347},
                        Plan{1000, 3000, 3, false, 3, 347}, Plan{1000, 3000, 2, false, 1, 0}}) {
    SCOPED_TRACE(std::to_string(c.w) + " code " + std::to_string(c.code));
    Picture p = MakePicture(c.w, c.h, 8, 9);
    const std::string job =
        testsupport::WriteFile(dir_.File("big.BKL"), RotationJob({StoreRaster(p, c.code, c.packed, false)}));
    ASSERT_EQ(Multrot({"-f", job}), 0);
    EXPECT_EQ(RotStats.sourcePasses, c.passes);
    if (c.code != 2) {
      EXPECT_EQ(RotStats.stripRows, c.stripRows);
    }
    const int tw = (c.code & 1) ? c.h : c.w, th = (c.code & 1) ? c.w : c.h;
    EXPECT_TRUE(ReadTurned(testsupport::ReadFileBytes(dir_.File("big.TKL")), RotTableGet(0), tw, th, 8) ==
                ReferenceTurn(p, c.code));
    RotFileRelease();
    RotTableFree();
  }
}

TEST_F(RotTool, PackedHalfTurnIsReadInGroupsFromTheLast) {
  // Two packed rasters in one run, each larger than the strip: each is read
  // backward from its own last group.
  Picture a = MakePicture(900, 400, 8, 11), b = MakePicture(700, 500, 8, 12);
  const std::string job = testsupport::WriteFile(
      dir_.File("half.BKL"), RotationJob({StoreRaster(a, 2, true, false), StoreRaster(b, 2, true, false)}));
  ASSERT_EQ(Multrot({"-f", job, "-umem", "-100"}), 0);
  EXPECT_GT(RotStats.groups, 2);
  EXPECT_EQ(RotStats.sourcePasses, 2);  // one pass sums the groups, one turns them
  const std::vector<uint8_t> out = testsupport::ReadFileBytes(dir_.File("half.TKL"));
  EXPECT_TRUE(ReadTurned(out, RotTableGet(0), 900, 400, 8) == ReferenceTurn(a, 2));
  EXPECT_TRUE(ReadTurned(out, RotTableGet(1), 700, 500, 8) == ReferenceTurn(b, 2));
}

// Pack type 2 rows are stored unpacked whatever their length, so a row of
// one or two pixels holds three quarters of its four-byte pixels too: 3 and
// 6 bytes, no pad byte read as a colour.
TEST_F(RotTool, NarrowRowsOfThreeBytePixels) {
  for (int w : {1, 2}) {
    const Picture p = MakePicture(w, 11, 24, uint32_t(20 + w));
    const std::array<Pixels, 4> want = PillowTurns(p, dir_);
    ASSERT_FALSE(want[0].empty());
    for (bool bottomUp : {false, true}) {
      for (int code = 0; code < 4; ++code) {
        SCOPED_TRACE("width " + std::to_string(w) + (bottomUp ? " bottom-up" : "") + " code " + std::to_string(code));
        Entry e = StoreRaster(p, code, false, bottomUp, false);
        ASSERT_EQ(e.desc[kRdRowBytes], 4 * w);
        ASSERT_EQ(e.data.size(), size_t(3 * w * (p.h + 2)));
        const std::string job = testsupport::WriteFile(dir_.File("w.BKL"), RotationJob({e}));
        ASSERT_EQ(Multrot({"-f", job}), 0);
        const int tw = (code & 1) ? p.h : p.w, th = (code & 1) ? p.w : p.h;
        Pixels expect = want[size_t(code)];
        if (bottomUp && (code == 0 || code == 2)) expect = ReverseRows(expect, tw);
        EXPECT_TRUE(ReadTurned(testsupport::ReadFileBytes(dir_.File("w.TKL")), RotTableGet(0), tw, th, 24) == expect);
        RotFileRelease();
        RotTableFree();
      }
    }
  }
}

// Turned rows of 250 bytes carry a one-byte count, of 251 a two-byte count,
// and rows under 8 bytes go unpacked, for every turn.
TEST_F(RotTool, CountSizeFollowsTheTurnedRowBytes) {
  for (int tw : {7, 250, 251}) {
    for (int code = 0; code < 4; ++code) {
      SCOPED_TRACE(std::to_string(tw) + " code " + std::to_string(code));
      Picture p = (code & 1) ? MakePicture(3, tw, 8, 13) : MakePicture(tw, 3, 8, 13);
      const std::string job =
          testsupport::WriteFile(dir_.File("c.BKL"), RotationJob({StoreRaster(p, code, false, false)}));
      ASSERT_EQ(Multrot({"-f", job}), 0);
      const std::vector<uint8_t> out = testsupport::ReadFileBytes(dir_.File("c.TKL"));
      if (tw == 7) {
        EXPECT_EQ(out.size(), 7u * 3u);
      } else {
        // A first row of a packed byte count: one byte for 250, two for 251.
        const size_t len = tw == 251 ? size_t(out[0]) << 8 | out[1] : out[0];
        std::vector<uint8_t> row;
        EXPECT_TRUE(TestUnpack(&out[tw == 251 ? 2 : 1], len, size_t(tw), 1, &row));
      }
      EXPECT_TRUE(ReadTurned(out, 0, tw, 3, 8) == ReferenceTurn(p, code));
      RotFileRelease();
      RotTableFree();
    }
  }
}

// A narrow, tall raster whose turned rows exceed 250 bytes while its source
// rows do not: the worst packed row (incompressible) still fits.
TEST_F(RotTool, IncompressibleTurnedRowsOfANarrowTallRaster) {
  Picture p{4, 2000, 8, Pixels(8000)};
  for (size_t i = 0; i < p.px.size(); ++i) p.px[i] = uint32_t(i * 7 + i / 3) & 0xFF;
  const std::string job = testsupport::WriteFile(dir_.File("n.BKL"), RotationJob({StoreRaster(p, 1, false, false)}));
  ASSERT_EQ(Multrot({"-f", job, "-umem", "-64"}), 0);
  EXPECT_TRUE(ReadTurned(testsupport::ReadFileBytes(dir_.File("n.TKL")), 0, 2000, 4, 8) == ReferenceTurn(p, 1));
}

// The error codes of the tool, one case each.
TEST_F(RotTool, ErrorCodes) {
  auto entry = [](int w, int h, int bits, int pack, int code, int components = 3) {
    Entry e;
    e.code = code;
    e.desc[kRdRight] = uint16_t(w - 1);
    e.desc[kRdLast] = uint16_t(h - 1);
    e.desc[kRdRowBytes] = uint16_t(std::min(65535, bits >= 24 ? 4 * w : (w * bits + 7) / 8));
    e.desc[kRdPackType] = uint16_t(pack);
    e.desc[kRdPixelSize] = uint16_t(bits);
    e.desc[kRdComponents] = uint16_t(components);
    return e;
  };
  struct Case {
    const char *name;
    std::vector<Entry> entries;
    int want;
  };
  Entry bigData = entry(10, 10, 8, 1, 1);
  bigData.data.assign(50, 1);  // fewer than the 100 bytes the rows take
  std::vector<Case> cases = {
      {"40000-byte row", {entry(40000, 2, 8, 1, 0)}, 74},
      {"24-bit pixels", {entry(10, 10, 24, 1, 1)}, 74},
      {"12-bit pixels", {entry(10, 10, 12, 1, 1)}, 74},
      {"32-bit, pack type 1", {entry(10, 10, 32, 1, 1)}, 74},
      {"3-bit pixels", {entry(10, 10, 3, 1, 1)}, 0x8049},
      {"copy of planar rows", {entry(10, 10, 32, 4, 0)}, 0x8049},
      {"turn code 4", {entry(10, 10, 8, 1, 4)}, 0x8049},
      {"work memory too small", {entry(10, 32000, 8, 1, 1)}, 48},
      {"rows missing", {bigData}, 12},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string job = testsupport::WriteFile(dir_.File("e.BKL"), RotationJob(c.entries));
    EXPECT_EQ(Multrot({"-f", job, "-umem", "-64"}), c.want);
    EXPECT_FALSE(fs::exists(dir_.File("e.TKL")));  // the cleanup deleted it
    EXPECT_FALSE(RotTablePresent());
    EXPECT_EQ(FileOpenCount(), 0);
  }
  Entry ok = entry(8, 8, 8, 1, 1);
  ok.data.assign(64, 1);
  const std::string job = testsupport::WriteFile(dir_.File("ok.BKL"), RotationJob({ok}));
  EXPECT_EQ(Multrot({"-umem", "-64"}), 0x8049);           // no "-f"
  EXPECT_EQ(Multrot({"-f", job, "-zz"}), 0x8049);         // a word left over
  EXPECT_EQ(Multrot({"-f", dir_.File("none.BKL")}), 11);  // no job file
  std::vector<uint8_t> shortFile(100, 0);
  EXPECT_EQ(Multrot({"-f", testsupport::WriteFile(dir_.File("short.BKL"), shortFile)}), 12);
  // The table index beyond the count.
  ASSERT_EQ(Multrot({"-f", job}), 0);
  EXPECT_EQ(ErrorFrame([] { return int(RotTableGet(1)); }), 0x8049);
}

// Without rotations (version 3, or word 27 = 0) the tool leaves no table and
// creates no scratch file.
TEST_F(RotTool, NoRotationsNoScratchFile) {
  for (int variant = 0; variant < 2; ++variant) {
    std::vector<uint8_t> f = RotationJob({StoreRaster(MakePicture(9, 9, 8, 1), 1, false, false)});
    if (variant == 0)
      f[3] = 3, f[2] = 0, f[1] = 0, f[0] = 0;  // version 3
    else
      f[27 * 4 + 3] = 0, f[27 * 4 + 2] = 0;  // word 27 = 0
    const std::string job = testsupport::WriteFile(dir_.File("v.BKL"), f);
    EXPECT_EQ(Multrot({"-f", job}), 0);
    EXPECT_FALSE(RotTablePresent());
    EXPECT_FALSE(fs::exists(dir_.File("v.TKL")));
  }
}

// Default names: the extension of the file's own name replaced, or appended
// when it has none; a dot in a folder's name is no extension; a scratch
// name that is the job file itself (by any path) is refused, and the job
// file is untouched.
TEST_F(RotTool, ScratchNamesStayBesideTheJobAndNeverReplaceIt) {
  const std::vector<uint8_t> f = RotationJob({StoreRaster(MakePicture(9, 9, 8, 1), 1, false, false)});
  fs::create_directories(dir_.File("a.d"));
  struct Case {
    std::string job, scratch;
  };
  for (const Case &c : {Case{"plain", "plain.TKL"}, Case{"a.d/job", "a.d/job.TKL"}, Case{"x.y.BKL", "x.y.TKL"}}) {
    const std::string job = testsupport::WriteFile(dir_.File(c.job), f);
    ASSERT_EQ(Multrot({"-f", job}), 0) << c.job;
    EXPECT_TRUE(fs::exists(dir_.File(c.scratch))) << c.job;
    RotFileRelease();
    EXPECT_FALSE(fs::exists(dir_.File(c.scratch))) << c.job;
    RotTableFree();
  }
  const std::string self = testsupport::WriteFile(dir_.File("self.TKL"), f);
  EXPECT_EQ(Multrot({"-f", self}), 11);
  fs::create_symlink(self, dir_.File("link.TKL"));
  EXPECT_EQ(Multrot({"-f", self, "-tf", dir_.File("link.TKL")}), 11);
  EXPECT_EQ(Multrot({"-f", self, "-tf", dir_.File("./self.TKL")}), 11);
  EXPECT_TRUE(testsupport::ReadFileBytes(self) == f);
  // A name far longer than any fixed buffer: refused by the system, not overrun.
  const std::string deep = dir_.File(std::string(300, 'n') + ".BKL");
  EXPECT_EQ(Multrot({"-f", deep}), 11);
}

// A second call while a first call's scratch file waits: the first one is
// deleted, not leaked.
TEST_F(RotTool, SecondCallReleasesTheFirstScratchFile) {
  const std::vector<uint8_t> f = RotationJob({StoreRaster(MakePicture(9, 9, 8, 1), 1, false, false)});
  const std::string a = testsupport::WriteFile(dir_.File("a.BKL"), f),
                    b = testsupport::WriteFile(dir_.File("b.BKL"), f);
  ASSERT_EQ(Multrot({"-f", a}), 0);
  ASSERT_EQ(Multrot({"-f", b}), 0);
  EXPECT_FALSE(fs::exists(dir_.File("a.TKL")));
  EXPECT_TRUE(fs::exists(dir_.File("b.TKL")));
  EXPECT_EQ(FileOpenCount(), 1);
}

// The direct-colour rotator: 1-, 2-, 3- and 4-byte pixels in each stored
// order, turned rows as planes with the picture's colours (two-byte
// pixels: each 5-bit component widened to 8 bits).
TEST_F(RotTool, DirectColourRotatorGivesThePicturesColours) {
  const int w = 37, h = 23;
  Picture rgb = MakePicture(w, h, 24, 21);
  struct Layout {
    int bits, bytes, pad;
  };
  for (const Layout &l : {Layout{8, 1, 0}, Layout{16, 2, 1}, Layout{24, 3, 0}, Layout{32, 4, 8}}) {
    for (int order : {0, 16, 32, 48}) {
      for (int code : {0, 1, 3}) {
        SCOPED_TRACE(std::to_string(l.bits) + " order " + std::to_string(order) + " code " + std::to_string(code));
        // The picture as the layout can hold it, and each pixel stored.
        Picture want{w, h, 24, Pixels(size_t(w) * h)};
        std::vector<uint8_t> stored(size_t(w) * h * l.bytes);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const uint32_t c = rgb.At(x, y);
            const int r = c >> 16, g = (c >> 8) & 255, b = c & 255;
            uint32_t v = 0, shown = 0;
            if (l.bytes == 1) v = uint32_t(g), shown = uint32_t(g) * 0x010101u;
            if (l.bytes == 2) {
              v = uint32_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
              // Each 5-bit component lands in its plane widened: 31 is 255.
              auto up = [](int c5) { return uint32_t((c5 * 255 + 15) / 31); };
              shown = up(r >> 3) << 16 | up(g >> 3) << 8 | up(b >> 3);
            }
            // Three and four bytes: blue, green, red (and an unused byte).
            if (l.bytes >= 3) v = uint32_t(b) << 24 | uint32_t(g) << 16 | uint32_t(r) << 8 | 0x5Au, shown = c;
            want.px[size_t(y) * w + x] = shown;
            const int sy = (order & 32) ? h - 1 - y : y, sx = (order & 16) ? w - 1 - x : x;
            const int top = l.bytes >= 3 ? 3 : l.bytes - 1;
            for (int k = 0; k < l.bytes; ++k)
              stored[(size_t(sy) * w + sx) * l.bytes + k] = uint8_t(v >> (8 * (top - k)));
          }
        Entry e;
        e.code = code;
        e.desc[kRdRight] = w - 1;
        e.desc[kRdLast] = h - 1;
        e.desc[kRdRowBytes] = uint16_t(w * l.bytes);
        e.desc[kRdPackType] = 1;
        e.desc[kRdDirect] = 1;
        e.desc[kRdPixelSize] = uint16_t(l.bits);
        e.desc[kRdLayout] = uint16_t(order | l.pad);
        e.data = stored;
        const std::string job = testsupport::WriteFile(dir_.File("d.BKL"), RotationJob({e}));
        ASSERT_EQ(Multrot({"-f", job}), 0);
        const int tw = (code & 1) ? h : w, th = (code & 1) ? w : h;
        Pixels expect = ReferenceTurn(want, code);
        if (code == 0 && (order & 32)) expect = ReverseRows(expect, tw);
        EXPECT_TRUE(ReadTurned(testsupport::ReadFileBytes(dir_.File("d.TKL")), 0, tw, th, 24) == expect);
        EXPECT_EQ(RotTableWidest(), tw);
        RotFileRelease();
        RotTableFree();
      }
    }
  }
}

// The 16-bit-unit encoder: decodes back, within the bound, and splits runs
// as PackBits does.
TEST(WordRunEncode, RoundTripAndRuns) {
  struct Case {
    std::vector<uint8_t> in, packed;
  };
  std::vector<Case> cases = {
      {{1, 2}, {0x00, 1, 2}},
      {{1, 2, 1, 2}, {0xFF, 1, 2}},
      {{1, 2, 3, 4, 3, 4, 3, 4}, {0x00, 1, 2, 0xFE, 3, 4}},
      {{1, 2, 3, 4, 3, 4, 5, 6}, {0x03, 1, 2, 3, 4, 3, 4, 5, 6}},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> out(PackBitsMaxPacked(int(c.in.size())));
    const uint8_t *s = c.in.data();
    uint8_t *d = out.data();
    WordRunEncode(&s, &d, int(c.in.size()));
    out.resize(size_t(d - out.data()));
    EXPECT_EQ(out, c.packed);
  }
  uint32_t seed = 7;
  for (int n : {2, 256, 258, 1000, 32766}) {
    std::vector<uint8_t> in(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      seed = seed * 1664525u + 1013904223u;
      in[size_t(i)] = (i / 40) % 3 == 0 ? uint8_t(i % 2) : uint8_t(seed >> 24);
    }
    std::vector<uint8_t> out(PackBitsMaxPacked(n) + 16, 0xCC);
    const uint8_t *s = in.data();
    uint8_t *d = out.data();
    WordRunEncode(&s, &d, n);
    const size_t len = size_t(d - out.data());
    EXPECT_LE(len, size_t(PackBitsMaxPacked(n))) << n;
    std::vector<uint8_t> back;
    EXPECT_TRUE(TestUnpack(out.data(), len, size_t(n), 2, &back)) << n;
    EXPECT_EQ(back, in) << n;
  }
}

}  // namespace
