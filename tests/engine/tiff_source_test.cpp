// The TIFF source's directory reader, checks, strip reader and LZW decoder,
// against libtiff's own decode (tiff2rgba) of files that tiffcp and
// ImageMagick wrote, and against hand-made broken files.
#include "raster/tiff_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/packbits.h"
#include "fuzz_input.h"
#include "raster/lzw_decode.h"
#include "support/raster_fixtures.h"

using namespace testsupport;

namespace {

// An opened TIFF with its directory read inside an error frame.
struct Opened {
  int code = -1;
  TIFImageT img;
  TIFChoiceT ch;
  FileId file = 0;
  std::vector<char> work;
  char *ptr = nullptr;
  int len = 0;
};

void OpenTiff(const std::string &path, Opened &o, int workBytes = 1 << 20) {
  o.work.assign(size_t(workBytes), 0);
  o.ptr = o.work.data();
  o.len = workBytes;
  o.code = ErrorFrame([&] {
    o.file = FileOpen(path.c_str(), 0, 0);
    TIFOpen(o.file, &o.ptr, &o.len, &o.img, &o.ch);
    return 0;
  });
}

void CloseTiff(Opened &o) {
  if (o.file)
    ErrorFrame([&] {
      FileClose(o.file, kErrClose);
      return 0;
    });
  o.file = 0;
}

int ReadCode(const std::string &path) {
  Opened o;
  OpenTiff(path, o);
  CloseTiff(o);
  return o.code;
}

// Expands one stored row (as the strip reader hands it out) to RGB the way
// libtiff shows it: grey ramps, inverted for WhiteIsZero, colour maps by
// their high bytes, differencing undone.
std::vector<uint8_t> RowToRgb(const Opened &o, const uint8_t *row, int64_t length) {
  const TIFImageT &img = o.img;
  std::vector<uint8_t> raw(size_t(o.ch.rowBytes));
  if (o.ch.packed) {
    int used = 0;
    int made = PackBitsDecodeChecked(row, int(length), raw.data(), int(raw.size()), &used);
    EXPECT_EQ(made, int(raw.size()));
    EXPECT_LE(used, int(length));
  } else {
    std::memcpy(raw.data(), row, raw.size());
  }
  const int spp = o.ch.layout == kTIFLayoutRgb24 ? 3 : o.ch.layout == kTIFLayoutRgb32 ? 4 : 1;
  if (o.ch.differencing)
    for (size_t i = spp; i < raw.size(); ++i) raw[i] = uint8_t(raw[i] + raw[i - spp]);
  std::vector<uint8_t> out;
  const int bits = int(img.bitsPerSample);
  for (uint32_t x = 0; x < img.width; ++x) {
    if (spp > 1) {
      out.insert(out.end(), raw.begin() + long(x) * spp, raw.begin() + long(x) * spp + 3);
      continue;
    }
    unsigned v;
    if (bits == 8)
      v = raw[x];
    else if (bits == 4)
      v = (raw[x / 2] >> (x & 1 ? 0 : 4)) & 15;
    else
      v = (raw[x / 8] >> (7 - x % 8)) & 1;
    if (img.photometric == kTIFPalette) {
      for (int c = 0; c < 3; ++c)
        out.push_back(uint8_t(TIFArrayValue(img, img.colorMap, (uint32_t(c) << bits) + v) >> 8));
      continue;
    }
    unsigned g = v * 255 / ((1u << bits) - 1);
    if (img.photometric == kTIFWhiteIsZero) g = 255 - g;
    out.insert(out.end(), 3, uint8_t(g));
  }
  return out;
}

// Reads every row through the strip reader (twice, as two passes do) into
// an RGB image.
RgbImage ReadAll(Opened &o, int64_t bufferBytes, int passes = 2) {
  RgbImage out;
  std::vector<uint8_t> buf(static_cast<size_t>(bufferBytes));
  int code = ErrorFrame([&] {
    TIFStripSetup(&o.img, &o.ch, o.file, buf.data(), bufferBytes);
    for (int pass = 0; pass < passes; ++pass) {
      TIFStripRewind();
      std::vector<uint8_t> rgb;
      for (uint32_t y = 0; y < o.img.height; ++y) {
        int64_t len = 0;
        const uint8_t *row = TIFNextRow(&len);
        std::vector<uint8_t> px = RowToRgb(o, row, len);
        rgb.insert(rgb.end(), px.begin(), px.end());
      }
      if (pass > 0) {
        EXPECT_EQ(rgb, out.rgb) << "pass " << pass;
      }
      out.rgb = rgb;
    }
    return 0;
  });
  EXPECT_EQ(code, 0);
  out.width = int(o.img.width);
  out.height = int(o.img.height);
  return out;
}

void ExpectSameImage(const RgbImage &a, const RgbImage &b, const std::string &what) {
  ASSERT_EQ(a.width, b.width) << what;
  ASSERT_EQ(a.height, b.height) << what;
  ASSERT_EQ(a.rgb.size(), b.rgb.size()) << what;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    if (a.rgb[i] != b.rgb[i]) {
      size_t p = i / 3;
      FAIL() << what << ": pixel " << p % size_t(a.width) << "," << p / size_t(a.width) << " channel " << i % 3 << ": "
             << int(a.rgb[i]) << " vs " << int(b.rgb[i]);
    }
  }
}

struct MatrixCase {
  const char *name;
  std::vector<std::string> make;    // ImageMagick arguments after the source image
  std::vector<std::string> tiffcp;  // tiffcp options, empty: none
};

class TiffMatrix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir("tiffmatrix");
    // A smooth picture (long LZW strings) and a noisy one, large enough that
    // the LZW code width climbs to 12 bits and the table is cleared often.
    ASSERT_EQ(RunProgram({"/usr/bin/convert", "-seed", "7", "-size", "97x61", "plasma:", "-depth", "8", "-compress",
                          "none", dir->File("smooth.tif")}),
              0);
    ASSERT_EQ(RunProgram({"/usr/bin/convert", "-seed", "3", "-size", "211x150", "xc:gray", "+noise", "Random", "-type",
                          "TrueColor", "-depth", "8", "-compress", "none", dir->File("noisy.tif")}),
              0);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static TempDir *dir;
};
TempDir *TiffMatrix::dir = nullptr;

TEST_F(TiffMatrix, RowsEqualLibtiffDecode) {
  const std::vector<MatrixCase> cases = {
      {"rgb none LE", {}, {"-c", "none", "-L"}},
      {"rgb none BE 7 rows a strip", {}, {"-c", "none", "-B", "-r", "7"}},
      {"rgb lzw LE", {}, {"-c", "lzw", "-L"}},
      {"rgb lzw BE 5 rows a strip", {}, {"-c", "lzw", "-B", "-r", "5"}},
      {"rgb lzw predictor LE", {}, {"-c", "lzw:2", "-L", "-r", "16"}},
      {"rgb lzw predictor BE", {}, {"-c", "lzw:2", "-B"}},
      {"rgb packbits LE", {}, {"-c", "packbits", "-L", "-r", "9"}},
      {"rgb packbits BE", {}, {"-c", "packbits", "-B"}},
      {"rgba lzw",
       {"-alpha", "set", "-channel", "A", "-evaluate", "set", "100%", "+channel", "-type", "TrueColorAlpha"},
       {"-c", "lzw", "-B", "-r", "3"}},
      {"palette 8 lzw", {"-colors", "200", "-type", "Palette"}, {"-c", "lzw", "-B", "-r", "11"}},
      {"palette 4 BE", {"-colors", "16", "-type", "Palette", "-depth", "4"}, {"-c", "none", "-B"}},
      {"palette 4 packbits", {"-colors", "16", "-type", "Palette", "-depth", "4"}, {"-c", "packbits", "-L", "-r", "4"}},
      {"grey 8 lzw predictor", {"-colorspace", "Gray"}, {"-c", "lzw:2", "-L", "-r", "6"}},
      {"grey 4", {"-colorspace", "Gray", "-depth", "4"}, {}},
      {"grey 4 packbits", {"-colorspace", "Gray", "-depth", "4"}, {"-c", "packbits", "-B"}},
      {"bilevel", {"-monochrome"}, {}},
      {"bilevel lzw", {"-monochrome"}, {"-c", "lzw", "-B", "-r", "13"}},
      {"bilevel packbits", {"-monochrome"}, {"-c", "packbits", "-L", "-r", "2"}},
      {"white is zero 8", {"-colorspace", "Gray", "-define", "quantum:polarity=min-is-white"}, {}},
      {"white is zero 1", {"-monochrome", "-define", "quantum:polarity=min-is-white"}, {"-c", "lzw", "-L"}},
  };
  for (const char *source : {"smooth", "noisy"}) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const MatrixCase &c = cases[i];
      std::string what = std::string(source) + " / " + c.name;
      std::string made = dir->File(std::string(source) + "_im" + std::to_string(i) + ".tif");
      std::vector<std::string> argv = {"/usr/bin/convert", dir->File(std::string(source) + ".tif")};
      argv.insert(argv.end(), c.make.begin(), c.make.end());
      argv.insert(argv.end(), {"-compress", "none", made});
      ASSERT_EQ(RunProgram(argv), 0) << what;
      std::string file = made;
      if (!c.tiffcp.empty()) {
        file = dir->File(std::string(source) + "_cp" + std::to_string(i) + ".tif");
        std::vector<std::string> cp = {"/usr/bin/tiffcp"};
        cp.insert(cp.end(), c.tiffcp.begin(), c.tiffcp.end());
        cp.insert(cp.end(), {made, file});
        ASSERT_EQ(RunProgram(cp), 0) << what;
      }
      Opened o;
      OpenTiff(file, o);
      ASSERT_EQ(o.code, 0) << what;
      RgbImage ref = Tiff2Rgba(file, dir->Path().string(), int(o.img.width), int(o.img.height));
      ASSERT_FALSE(ref.rgb.empty()) << what;
      // A roomy buffer, and one that holds just a few lines so that every
      // refill path runs.
      ExpectSameImage(ReadAll(o, 1 << 20), ref, what + " (roomy)");
      ExpectSameImage(ReadAll(o, o.ch.lineBound * 3 + 5), ref, what + " (tight)");
      CloseTiff(o);
    }
  }
}

// ---------------------------------------------------------------------------
// Hand-made files.

constexpr uint16_t kW = 256, kH = 257, kBps = 258, kComp = 259, kPhoto = 262, kFill = 266, kOffs = 273, kOrient = 274,
                   kSpp = 277, kRps = 278, kCounts = 279, kXRes = 282, kYRes = 283, kPlanar = 284, kPred = 317,
                   kMap = 320;

// A valid 8-bit grey image of w x h, one strip, as the base of broken ones.
TiffWriter GreyBase(bool big, int w, int h, std::vector<uint8_t> *pixels = nullptr) {
  TiffWriter t(big);
  std::vector<uint8_t> px(size_t(w) * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + 3);
  if (pixels) *pixels = px;
  uint32_t off = t.AddData(px);
  t.Long(kW, uint32_t(w));
  t.Long(kH, uint32_t(h));
  t.Short(kBps, 8);
  t.Short(kPhoto, 1);
  t.Long(kOffs, off);
  t.Long(kCounts, uint32_t(px.size()));
  return t;
}

class TiffHandMade : public ::testing::Test {
 protected:
  TempDir dir{"tiffhand"};
  int serial = 0;
  std::string Write(const std::vector<uint8_t> &bytes) {
    std::string p = dir.File("t" + std::to_string(serial++) + ".tif");
    WriteFileBytes(p, bytes);
    return p;
  }
};

// One directory entry a case adds: Short and Long are types 3 and 4; a raw
// entry states its count and value field as they stand.
struct TiffEdit {
  uint16_t tag, type;
  std::vector<uint32_t> values;
  bool raw = false;  // values: {count, field}
};
TiffEdit Short(uint16_t tag, uint32_t v) { return {tag, 3, {v}}; }
TiffEdit Long(uint16_t tag, uint32_t v) { return {tag, 4, {v}}; }
TiffEdit Raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) { return {tag, type, {count, field}, true}; }

TEST_F(TiffHandMade, MalformedFilesGiveTheirCodes) {
  // Files whose bytes are given whole.
  struct Bytes {
    const char *what;
    int code;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> cut = GreyBase(false, 4, 4).Bytes();
  cut.resize(cut.size() - 20);  // the directory cut short
  const Bytes whole[] = {
      {"empty file", 117, {}},
      {"seven bytes", 117, {'I', 'I', 42, 0, 8, 0, 0}},
      {"wrong order mark", 117, {'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0}},
      {"not 42", 117, {'M', 'M', 0, 43, 0, 0, 0, 8, 0, 0}},
      {"directory beyond the end", 117, {'I', 'I', 42, 0, 0xF0, 0, 0, 0}},
      {"directory cut short", 117, cut},
  };
  for (const Bytes &c : whole) EXPECT_EQ(ReadCode(Write(c.bytes)), c.code) << c.what;

  // Files made of a valid 4-pixel-wide grey image of `height` rows (or of no
  // entries at all, height 0) and the entries a case adds behind its own.
  struct Edited {
    const char *what;
    int code;
    bool big;
    int height;
    std::vector<TiffEdit> edits;
  };
  const Edited edited[] = {
      {"photometric 4", 118, true, 4, {Short(kPhoto, 4)}},
      {"no photometric", 118, false, 0, {Long(kW, 4), Long(kH, 4), Long(kOffs, 8)}},
      {"JPEG compression", 119, false, 4, {Short(kComp, 7)}},
      {"width 0", 117, false, 4, {Long(kW, 0)}},
      {"rows per strip 0", 117, false, 4, {Long(kRps, 0)}},
      {"LZW without byte counts",
       117,
       true,
       0,
       {Long(kW, 4), Long(kH, 4), Short(kPhoto, 1), Short(kComp, 5), Long(kOffs, 8)}},
      {"no strip offsets", 117, true, 0, {Long(kW, 4), Long(kH, 4), Short(kPhoto, 1)}},
      {"fewer strip offsets than strips", 117, false, 6, {Long(kRps, 2)}},  // three strips, one offset
      {"fewer byte counts than strips", 117, false, 6, {Long(kRps, 2), {kOffs, 4, {8, 16, 24}}, {kCounts, 4, {8, 8}}}},
      {"16 bits", 120, false, 4, {Short(kBps, 16)}},
      {"palette without map", 117, false, 4, {Short(kPhoto, 3)}},
      {"short colour map",
       117,
       true,
       4,
       {Short(kPhoto, 3), Short(kBps, 4), {kMap, 3, std::vector<uint32_t>(47, 0x1234)}}},  // 3 x 16 needed
      {"no samples", 121, false, 4, {Short(kSpp, 0)}},
      {"RGB of two samples", 121, false, 4, {Short(kPhoto, 2), Short(kSpp, 2)}},
      {"grey with an extra sample", 121, false, 4, {Short(kSpp, 2)}},
      {"RGB 8-8-4", 121, false, 4, {Short(kPhoto, 2), Short(kSpp, 3), {kBps, 3, {8, 8, 4}}}},
      {"orientation 9", 117, false, 4, {Short(kOrient, 9)}},
      {"fill order 2", 122, false, 4, {Short(kFill, 2)}},
      {"planar RGB", 123, false, 4, {Short(kPhoto, 2), Short(kSpp, 3), Short(kPlanar, 2)}},
      {"floating point predictor", 119, false, 4, {Short(kPred, 3)}},
      {"predictor with PackBits", 119, false, 4, {Short(kComp, 32773), Short(kPred, 2)}},
      {"predictor with 4 bits", 119, false, 4, {Short(kBps, 4), Short(kPred, 2)}},
      {"huge colour map", 0x8001, false, 4, {Raw(kMap, 3, 0x40000000u, 8), Short(kPhoto, 3)}},  // far beyond the file
      {"strip offsets beyond the end", 117, true, 4, {Raw(kOffs, 4, 100, 0x7FFFFFF0u)}},
  };
  for (const Edited &c : edited) {
    TiffWriter t = c.height ? GreyBase(c.big, 4, c.height) : TiffWriter(c.big);
    for (const TiffEdit &e : c.edits) {
      if (e.raw)
        t.RawEntry(e.tag, e.type, e.values[0], e.values[1]);
      else
        t.Entry(e.tag, e.type, e.values);
    }
    EXPECT_EQ(ReadCode(Write(t.Bytes())), c.code) << c.what;
  }

  // Checks run in their order: the first failing one raises.
  TiffWriter t = GreyBase(false, 4, 4);
  t.Short(kPhoto, 9);
  t.Short(kComp, 2);
  t.Short(kBps, 3);
  EXPECT_EQ(ReadCode(Write(t.Bytes())), 118);
}

TEST_F(TiffHandMade, AcceptedShapesAndDefaults) {
  std::vector<uint8_t> px;
  // Single values of every integer type and unknown, odd entries passed over.
  for (bool big : {false, true}) {
    TiffWriter t(big);
    std::vector<uint8_t> data(30 * 3);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    uint32_t off = t.AddData(data);
    t.Entry(kW, 1, {30});     // BYTE
    t.Entry(kH, 8, {3});      // SSHORT
    t.Entry(kBps, 9, {8});    // SLONG
    t.Entry(kPhoto, 6, {1});  // SBYTE
    t.Entry(kOffs, 3, {off});
    t.Entry(700, 2, {65, 66, 67, 68, 69, 0});  // ASCII, passed over
    t.RawEntry(701, 7, 3, 0);                  // UNDEFINED, passed over
    t.RawEntry(702, 13, 3, 0);                 // unknown type
    t.Entry(kOrient, 3, {4, 4});               // count 2: passed over
    std::string p = Write(t.Bytes());
    Opened o;
    OpenTiff(p, o);
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.img.bigEndian, big ? 1 : 0);
    EXPECT_EQ(o.img.width, 30u);
    EXPECT_EQ(o.img.height, 3u);
    EXPECT_EQ(o.img.orientation, 1u);
    EXPECT_EQ(o.img.strips, 1u) << "no RowsPerStrip: one strip";
    RgbImage rows = ReadAll(o, 1000);
    for (size_t i = 0; i < data.size(); ++i) ASSERT_EQ(rows.rgb[3 * i], data[i]);
    CloseTiff(o);
  }
}

TEST_F(TiffHandMade, UncompressedStripsWithoutByteCounts) {
  // Rows per strip 10, height 25: strips of 10, 10 and 5 rows' bytes, each
  // strip found at its own offset (placed here in reverse order).
  const int w = 7, h = 25;
  std::vector<uint8_t> px(size_t(w) * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 13 + 1);
  TiffWriter t(true);
  uint32_t o3 = t.AddData(std::vector<uint8_t>(px.begin() + 20 * w, px.end()));
  uint32_t o2 = t.AddData(std::vector<uint8_t>(px.begin() + 10 * w, px.begin() + 20 * w));
  uint32_t o1 = t.AddData(std::vector<uint8_t>(px.begin(), px.begin() + 10 * w));
  t.Long(kW, w);
  t.Long(kH, h);
  t.Short(kBps, 8);
  t.Short(kPhoto, 1);
  t.Long(kRps, 10);
  t.Entry(kOffs, 4, {o1, o2, o3});
  Opened o;
  OpenTiff(Write(t.Bytes()), o);
  ASSERT_EQ(o.code, 0);
  EXPECT_EQ(o.img.strips, 3u);
  for (int64_t buf : {int64_t(1000), int64_t(w)}) {
    RgbImage rows = ReadAll(o, buf);
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(rows.rgb[3 * i], px[i]) << i;
  }
  CloseTiff(o);
}

// Reads the rows of a file in order until its end or an error: the grey
// values of the rows read and the job's code.
int ReadRowsUntilError(Opened &o, std::vector<uint8_t> *grey, uint32_t *rowsRead) {
  std::vector<uint8_t> buf(256);
  *rowsRead = 0;
  return ErrorFrame([&] {
    TIFStripSetup(&o.img, &o.ch, o.file, buf.data(), int64_t(buf.size()));
    TIFStripRewind();
    for (uint32_t y = 0; y < o.img.height; ++y) {
      int64_t len = 0;
      const uint8_t *row = TIFNextRow(&len);
      std::vector<uint8_t> px = RowToRgb(o, row, len);
      for (size_t i = 0; i < px.size(); i += 3) grey->push_back(px[i]);
      ++*rowsRead;
    }
    return 0;
  });
}

TEST_F(TiffHandMade, TruncatedStripsAreReadErrorsAndLongRowsFail) {
  // Uncompressed: the directory claims more rows than the strip holds; the
  // rows that are there read whole, the first missing one is the read error.
  std::vector<uint8_t> px;
  TiffWriter longer = GreyBase(false, 10, 6, &px);
  longer.Long(kH, 9);
  longer.Long(kRps, 9);
  Opened o2;
  OpenTiff(Write(longer.Bytes()), o2);
  ASSERT_EQ(o2.code, 0);
  std::vector<uint8_t> grey;
  uint32_t rowsRead = 0;
  EXPECT_EQ(ReadRowsUntilError(o2, &grey, &rowsRead), 12);
  EXPECT_EQ(rowsRead, 6u);
  EXPECT_EQ(grey, px);
  CloseTiff(o2);

  // PackBits: a row whose data ends early is the read error; no-op headers
  // that make a row longer than any honest packing end the job.
  const int w = 8;
  std::vector<uint8_t> good = {0x07, 1, 2, 3, 4, 5, 6, 7, 8, 0xF9, 9};  // two rows
  std::vector<uint8_t> cut = good;
  cut.push_back(0x03);  // third row: a literal of 4 whose bytes are missing
  TiffWriter pb(true);
  uint32_t off = pb.AddData(cut);
  pb.Long(kW, w);
  pb.Long(kH, 3);
  pb.Short(kBps, 8);
  pb.Short(kPhoto, 1);
  pb.Short(kComp, 32773);
  pb.Long(kOffs, off);
  pb.Long(kCounts, uint32_t(cut.size()));
  Opened o3;
  OpenTiff(Write(pb.Bytes()), o3);
  ASSERT_EQ(o3.code, 0);
  grey.clear();
  EXPECT_EQ(ReadRowsUntilError(o3, &grey, &rowsRead), 12);
  EXPECT_EQ(rowsRead, 2u);
  EXPECT_EQ(grey, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 9, 9, 9, 9}));
  CloseTiff(o3);

  std::vector<uint8_t> noops(40, 0x80);  // 40 no-operation headers, then a row
  noops.insert(noops.end(), {0xF9, 1});
  TiffWriter pl(false);
  uint32_t off2 = pl.AddData(noops);
  pl.Long(kW, w);
  pl.Long(kH, 1);
  pl.Short(kBps, 8);
  pl.Short(kPhoto, 1);
  pl.Short(kComp, 32773);
  pl.Long(kOffs, off2);
  pl.Long(kCounts, uint32_t(noops.size()));
  Opened o4;
  OpenTiff(Write(pl.Bytes()), o4);
  ASSERT_EQ(o4.code, 0);
  std::vector<uint8_t> buf(256);
  int code = ErrorFrame([&] {
    TIFStripSetup(&o4.img, &o4.ch, o4.file, buf.data(), int64_t(buf.size()));
    TIFStripRewind();
    int64_t len;
    TIFNextRow(&len);
    return 0;
  });
  EXPECT_EQ(code, 117);
  CloseTiff(o4);
}

TEST_F(TiffHandMade, PackBitsPacketPastTheRowIsCut) {
  // libtiff decodes a strip as one stream: a run of 10 in rows of 6 runs on
  // into the second row, and so does a literal into the third; what passes
  // the strip's last row is dropped.
  std::vector<uint8_t> data = {0xF7, 5, 0x05, 1, 2, 3, 4, 5, 6, 0x02, 7, 8, 9};
  TiffWriter t(false);
  uint32_t off = t.AddData(data);
  t.Long(kW, 6);
  t.Long(kH, 3);
  t.Short(kBps, 8);
  t.Short(kPhoto, 1);
  t.Short(kComp, 32773);
  t.Long(kOffs, off);
  t.Long(kCounts, uint32_t(data.size()));
  std::string p = Write(t.Bytes());
  Opened o;
  OpenTiff(p, o);
  ASSERT_EQ(o.code, 0);
  for (int64_t buf : {int64_t(100), o.ch.lineBound}) {
    RgbImage rows = ReadAll(o, buf);
    const uint8_t expect[18] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(rows.rgb[3 * size_t(i)], expect[i]) << i;
    ExpectSameImage(rows, Tiff2Rgba(p, dir.Path().string(), 6, 3), "packets across rows");
  }
  CloseTiff(o);
}

TEST_F(TiffHandMade, LayoutsBoundsAndRowOrder) {
  struct Case {
    uint16_t photometric, bits, samples, compression;
    int w;
    TIFLayout layout;
    int64_t rowBytes;
  };
  const Case cases[] = {
      {1, 1, 1, 1, 13, kTIFLayoutBits1, 2},       {0, 4, 1, 5, 13, kTIFLayoutBits4, 7},
      {3, 8, 1, 32773, 13, kTIFLayoutBytes8, 13}, {2, 8, 3, 1, 13, kTIFLayoutRgb24, 39},
      {2, 8, 4, 5, 13, kTIFLayoutRgb32, 52},
  };
  for (const Case &c : cases) {
    TiffWriter t = GreyBase(false, c.w, 2);
    t.Short(kPhoto, c.photometric);
    t.Short(kBps, c.bits);
    t.Short(kSpp, c.samples);
    t.Short(kComp, c.compression);
    if (c.photometric == 3) t.Entry(kMap, 3, std::vector<uint32_t>(3u << c.bits, 0));
    Opened o;
    OpenTiff(Write(t.Bytes()), o);
    ASSERT_EQ(o.code, 0) << c.photometric << "/" << c.bits;
    EXPECT_EQ(o.ch.layout, c.layout);
    EXPECT_EQ(o.ch.rowBytes, c.rowBytes);
    if (c.compression == 32773) {
      EXPECT_GE(o.ch.lineBound, 2 * c.rowBytes);
    } else {
      EXPECT_EQ(o.ch.lineBound, c.rowBytes);
    }
    EXPECT_GE(o.ch.packedBound, PackBitsMaxPacked(c.w) + 2);
    CloseTiff(o);
  }
  const int flags[9] = {0, 1, 0, 1, 0, 0, 1, 0, 1};
  for (int orientation = 1; orientation <= 8; ++orientation) {
    TiffWriter t = GreyBase(false, 3, 3);
    t.Short(kOrient, uint16_t(orientation));
    Opened o;
    OpenTiff(Write(t.Bytes()), o);
    ASSERT_EQ(o.code, 0);
    EXPECT_EQ(o.ch.rowOrder, flags[orientation]) << orientation;
    CloseTiff(o);
  }
}

TEST_F(TiffHandMade, PixelAspectFromResolutions) {
  struct Case {
    std::vector<uint32_t> x, y;
    uint32_t parw, parh;
  };
  // 300 dpi across and 150 down: a pixel twice as high as it is wide.
  const Case cases[] = {
      {{300, 1}, {150, 1}, 1, 2},   {{72, 1}, {72, 1}, 1, 1}, {{600, 2}, {100, 1}, 1, 3},
      {{1200, 1}, {1, 1}, 1, 1200}, {{0, 1}, {72, 1}, 1, 1},  {{72, 0}, {72, 1}, 1, 1},
  };
  for (const Case &c : cases) {
    TiffWriter t = GreyBase(true, 3, 3);
    t.Entry(kXRes, 5, c.x);
    t.Entry(kYRes, 5, c.y);
    Opened o;
    OpenTiff(Write(t.Bytes()), o);
    ASSERT_EQ(o.code, 0);
    uint32_t w, h;
    TIFResolutionAspect(o.img, &w, &h);
    EXPECT_EQ(w, c.parw);
    EXPECT_EQ(h, c.parh);
    CloseTiff(o);
  }
  TiffWriter t = GreyBase(true, 3, 3);
  t.Entry(kXRes, 5, {300, 1});  // Y missing
  Opened o;
  OpenTiff(Write(t.Bytes()), o);
  uint32_t w, h;
  TIFResolutionAspect(o.img, &w, &h);
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(h, 1u);
  CloseTiff(o);
}

TEST_F(TiffHandMade, PassTables) {
  // A big-endian 4-bit palette: 16 entries of each colour's third of the
  // map, then background, outside and 0xFFFF.
  TiffWriter t = GreyBase(true, 4, 4);
  t.Short(kPhoto, 3);
  t.Short(kBps, 4);
  std::vector<uint32_t> map;
  for (uint32_t i = 0; i < 48; ++i) map.push_back(i * 1000 + 7);
  t.Entry(kMap, 3, map);
  Opened o;
  OpenTiff(Write(t.Bytes()), o);
  ASSERT_EQ(o.code, 0);
  for (int colour = 1; colour <= 3; ++colour) {
    uint16_t table[256];
    TIFPaletteOf(o.img, colour, table, 0x1234, 0x5678);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(table[i], map[size_t(colour - 1) * 16 + i]);
    EXPECT_EQ(table[16], 0x1234);
    EXPECT_EQ(table[17], 0x5678);
    for (int i = 18; i < 256; ++i) ASSERT_EQ(table[i], 0xFFFF);
  }
  CloseTiff(o);
  // WhiteIsZero of 1 bit: white, black, background, outside.
  TiffWriter w = GreyBase(false, 8, 1);
  w.Short(kPhoto, 0);
  w.Short(kBps, 1);
  Opened ow;
  OpenTiff(Write(w.Bytes()), ow);
  ASSERT_EQ(ow.code, 0);
  uint16_t table[256];
  TIFPaletteOf(ow.img, 2, table, 7, 9);
  EXPECT_EQ(table[0], 0xFFFF);
  EXPECT_EQ(table[1], 0);
  EXPECT_EQ(table[2], 7);
  EXPECT_EQ(table[3], 9);
  EXPECT_EQ(table[4], 0xFFFF);
  CloseTiff(ow);
  // An 8-bit palette fills the table: background and outside are dropped.
  TiffWriter p8 = GreyBase(false, 4, 4);
  p8.Short(kPhoto, 3);
  p8.Entry(kMap, 3, std::vector<uint32_t>(768, 0x4242));
  Opened op;
  OpenTiff(Write(p8.Bytes()), op);
  ASSERT_EQ(op.code, 0);
  TIFPaletteOf(op.img, 1, table, 7, 9);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], 0x4242);
  CloseTiff(op);
}

// ---------------------------------------------------------------------------
// The LZW decoder on hand-made code streams.

struct CodeWriter {
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int bits = 0;
  void Put(int code, int width) {
    acc = (acc << width) | uint32_t(code);
    bits += width;
    while (bits >= 8) {
      bytes.push_back(uint8_t(acc >> (bits - 8)));
      bits -= 8;
    }
  }
  std::vector<uint8_t> Done() {
    if (bits) bytes.push_back(uint8_t(acc << (8 - bits)));
    bits = 0;
    return bytes;
  }
};

class LzwStreams : public TiffHandMade {
 protected:
  // Decodes a code stream through a file, n bytes a call; answers the error
  // code and the bytes.
  int Decode(const std::vector<uint8_t> &stream, std::vector<uint8_t> *out, int chunk = 5) {
    std::string p = Write(stream);
    std::vector<char> work(1 << 18);  // the decoder's table and input buffer
    char *ptr = work.data();
    int len = int(work.size());
    FileId f = 0;
    int code = ErrorFrame([&] {
      f = FileOpen(p.c_str(), 0, 0);
      TIFLzwInit(&ptr, &len);
      TIFLzwBegin(int64_t(stream.size()), f);
      std::vector<uint8_t> buf(static_cast<size_t>(chunk));
      for (int guard = 0; guard < 1000000; ++guard) {
        int produced = 0;
        int more = TIFLzwFill(buf.data(), chunk, &produced);
        out->insert(out->end(), buf.begin(), buf.begin() + produced);
        if (!more) break;
      }
      return 0;
    });
    if (f)
      ErrorFrame([&] {
        FileClose(f, kErrClose);
        return 0;
      });
    return code;
  }
};

TEST_F(LzwStreams, StringsKwKwKAndCutStrings) {
  // "ABABABA": A B 258(AB) 260(ABA, the entry being made) then End.
  CodeWriter w;
  for (int c : {256, 65, 66, 258, 260, 257}) w.Put(c, 9);
  const std::vector<uint8_t> stream = w.Done();
  for (int chunk : {1, 2, 3, 100}) {
    std::vector<uint8_t> out;
    EXPECT_EQ(Decode(stream, &out, chunk), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), "ABABABA") << chunk;
  }
}

TEST_F(LzwStreams, CodeWidthGrowsAt511) {
  // 253 new entries after Clear + first byte take the next code from 258 to
  // 511; the code after that is read 10 bits wide.
  CodeWriter w;
  w.Put(256, 9);
  std::string expect;
  for (int i = 0; i < 254; ++i) {
    w.Put(i % 2 ? 'x' : 'y', 9);
    expect += i % 2 ? 'x' : 'y';
  }
  w.Put(258, 10);  // "yx", 10 bits wide now
  expect += "yx";
  w.Put(257, 10);
  std::vector<uint8_t> out;
  EXPECT_EQ(Decode(w.Done(), &out, 7), 0);
  EXPECT_EQ(std::string(out.begin(), out.end()), expect);
}

TEST_F(LzwStreams, ImpossibleCodesAreRejected) {
  struct Case {
    const char *what;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"string code right after Clear", {256, 300}},
      {"string code first of all", {258}},
      {"code beyond the next free one", {256, 65, 66, 262}},
      {"code beyond after a while", {256, 65, 66, 67, 400}},
  };
  for (const Case &c : cases) {
    CodeWriter w;
    for (int code : c.codes) w.Put(code, 9);
    for (int i = 0; i < 20; ++i) w.Put(65, 9);
    std::vector<uint8_t> out;
    EXPECT_EQ(Decode(w.Done(), &out), 117) << c.what;
  }
}

// Streams of the test writer (itself checked against libtiff below) decode
// to their bytes, whatever the size of the pieces asked for.
TEST_F(LzwStreams, RoundTripsOfManyShapes) {
  std::mt19937 rng(5);
  std::vector<std::vector<uint8_t>> inputs;
  inputs.push_back({});
  inputs.push_back({42});
  inputs.push_back(std::vector<uint8_t>(70000, 9));  // strings of thousands of bytes
  std::vector<uint8_t> noise(50000);
  for (auto &b : noise) b = uint8_t(rng());
  inputs.push_back(noise);  // the table fills and is cleared again and again
  std::vector<uint8_t> mixed;
  for (int i = 0; i < 40000; ++i) mixed.push_back(uint8_t(i % 7 == 0 ? rng() : i / 300));
  inputs.push_back(mixed);
  for (const auto &in : inputs) {
    for (int chunk : {1, 13, 4096, 100000}) {
      std::vector<uint8_t> out;
      ASSERT_EQ(Decode(LzwEncode(in), &out, chunk), 0);
      ASSERT_EQ(out, in) << in.size() << " bytes in pieces of " << chunk;
    }
  }
}

TEST_F(LzwStreams, WriterAgreesWithLibtiff) {
  // One strip of noise and runs, LZW by the test writer: libtiff reads it as
  // the bytes that went in.
  const int w = 160, h = 120;
  std::mt19937 rng(8);
  std::vector<uint8_t> px(size_t(w) * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = (i / 500) % 2 ? uint8_t(rng()) : uint8_t(i / 40);
  std::vector<uint8_t> packed = LzwEncode(px);
  TiffWriter t(false);
  uint32_t off = t.AddData(packed);
  t.Long(kW, w);
  t.Long(kH, h);
  t.Short(kBps, 8);
  t.Short(kPhoto, 1);
  t.Short(kComp, 5);
  t.Long(kOffs, off);
  t.Long(kCounts, uint32_t(packed.size()));
  std::string p = Write(t.Bytes());
  RgbImage ref = Tiff2Rgba(p, dir.Path().string(), w, h);
  ASSERT_EQ(ref.rgb.size(), px.size() * 3);
  for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(ref.rgb[3 * i], px[i]) << i;
}

TEST_F(LzwStreams, DataEndingWithoutEndCodeStops) {
  // Clears only (no progress in output) and then nothing: the decoder ends
  // when the bytes run out.
  CodeWriter w;
  for (int i = 0; i < 5000; ++i) w.Put(256, 9);
  w.Put(65, 9);
  std::vector<uint8_t> out;
  EXPECT_EQ(Decode(w.Done(), &out), 0);
  EXPECT_EQ(std::string(out.begin(), out.end()), "A");
}

// The TIFF fuzz target takes TIFF files (from tiffcp, either byte order) as
// they are and builds a directory from other inputs with an odd first byte:
// both byte-order marks are odd bytes.
TEST_F(TiffMatrix, FuzzTargetTakesTiffFilesAsTheyAre) {
  for (const char *order : {"-L", "-B"}) {
    const std::string out = dir->File(std::string("order") + order + ".tif");
    ASSERT_EQ(RunProgram({"/usr/bin/tiffcp", "-c", "lzw", order, dir->File("smooth.tif"), out}), 0);
    const std::vector<uint8_t> bytes = ReadFileBytes(out);
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(bytes[0] & 1, 1) << order;
    EXPECT_FALSE(fuzzinput::TiffInputIsStructured(bytes.data(), bytes.size())) << order;
  }
  const uint8_t odd[] = {0x4B, 0x49, 0x2A, 0, 1, 2, 3, 4}, even[] = {0x4A, 0x4A, 0, 0};
  EXPECT_TRUE(fuzzinput::TiffInputIsStructured(odd, sizeof odd));
  EXPECT_FALSE(fuzzinput::TiffInputIsStructured(even, sizeof even));
}

}  // namespace
