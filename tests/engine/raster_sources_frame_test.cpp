// TIFF files made by tiffcp and ImageMagick, Dicomed tile files, compressed
// raster blocks (alone and inside BKL files) exposed by raster jobs onto the
// simulated recorder: each frame must equal libtiff's decode of the file
// (tiff2rgba), or the picture the tile file or block was made from, resized
// by nearest neighbour and placed in the frame.
#include <algorithm>
#include <cstring>
#include <optional>

#include "raster_fixture.h"
#include "support/bkl_fixture.h"
#include "support/raster_fixtures.h"
#include "support/watchdog.h"

using namespace rastertest;

namespace {

constexpr int kW = 301, kH = 203;

struct TiffCase {
  const char *name;
  std::vector<std::string> make;    // ImageMagick options for the picture
  std::vector<std::string> tiffcp;  // tiffcp options, empty: the file as ImageMagick wrote it
  bool bottomUp = false;            // orientation 4 set afterwards (rows stored bottom first)
};

// libtiff's decode of a TIFF: tiff2rgba (in display order), read back as RGB.
std::vector<uint8_t> DecodeLibtiff(const std::string &file, const std::string &dir) {
  const std::string rgba = dir + "/t2r.tif";
  if (RunProgram({"/usr/bin/tiff2rgba", "-c", "none", file, rgba}) != 0) return {};
  return DecodeIM(rgba, dir);
}

// Runs a raster job at 2K (or 4K) and compares the frame with the picture
// `decode` (kW x kH, display order, pixel aspect parw : parh) placed by best
// fit.
void ExpectFrame(const std::vector<std::string> &job, const std::vector<uint8_t> &decode, bool bottomUp,
                 const std::string &dir, int res = 1, int parw = 1, int parh = 1) {
  const int fw = res == 1 ? 2048 : 4096, fh = res == 1 ? 1365 : 2731;
  SimulatedRecorder sim;
  std::vector<std::string> words = job;
  words.insert(words.end(), {"-par", sim.Port(), "-umem", "-12000"});
  if (res == 2) words.push_back("-r");
  ASSERT_EQ(RunJob(words), 0);
  ASSERT_EQ(sim.recorder().frames().size(), 1u);
  const sim::Frame &f = sim.recorder().frames()[0];
  ASSERT_EQ(f.width, fw);
  EXPECT_EQ(f.mirror, bottomUp ? 0 : 1);
  const Rect r = BestFit(kW * parw, kH * parh, fw, fh);
  auto sampled = Sample(decode, kW, kH, r.right - r.left, r.bottom - r.top, dir);
  ASSERT_FALSE(sampled.empty());
  EXPECT_EQ(FirstDifference(f.rgb, OnFilm(ExpectedFrame(sampled, r, fw, fh, bottomUp), fw, fh, bottomUp), fw), "");
}

class TiffFrame : public ::testing::TestWithParam<TiffCase> {};

TEST_P(TiffFrame, FrameIsLibtiffsDecodeResized) {
  const TiffCase c = GetParam();
  TempRoot root;
  const std::string dir = root.Path().string();
  const std::string ppm = dir + "/picture.ppm";
  WritePpm(ppm, Pattern(kW, kH), kW, kH);
  std::string file = dir + "/made.tif";
  std::vector<std::string> cmd = {kConvert, ppm};
  cmd.insert(cmd.end(), c.make.begin(), c.make.end());
  cmd.insert(cmd.end(), {"-compress", "none", file});
  ASSERT_EQ(RunProgram(cmd), 0);
  if (!c.tiffcp.empty()) {
    std::vector<std::string> cp = {"/usr/bin/tiffcp"};
    cp.insert(cp.end(), c.tiffcp.begin(), c.tiffcp.end());
    cp.insert(cp.end(), {file, dir + "/image.tif"});
    ASSERT_EQ(RunProgram(cp), 0);
    file = dir + "/image.tif";
  }
  if (c.bottomUp) {
    ASSERT_EQ(RunProgram({"/usr/bin/tiffset", "-s", "274", "4", file}), 0);
  }
  const std::vector<uint8_t> decode = DecodeLibtiff(file, dir);
  ASSERT_EQ(decode.size(), size_t(kW) * kH * 3);
  // Lines go out in stored order with the row order as the mirror flag: the
  // lines of a file stored bottom row first are the decode flipped, and the
  // recorder exposes them from the bottom of the frame up.
  ExpectFrame({"-ra", "-rav", "1", "-f", file}, decode, c.bottomUp, dir);
}

const TiffCase kTIFCases[] = {
    {"RgbNoneLE", {}, {"-c", "none", "-L", "-r", "7"}},
    {"RgbNoneBE", {}, {"-c", "none", "-B"}},
    {"RgbLzwLE", {}, {"-c", "lzw", "-L", "-r", "5"}},
    {"RgbLzwBE", {}, {"-c", "lzw", "-B", "-r", "64"}},
    {"RgbLzwPredictorLE", {}, {"-c", "lzw:2", "-L", "-r", "3"}},
    {"RgbLzwPredictorBE", {}, {"-c", "lzw:2", "-B", "-r", "17"}},
    {"RgbPackBitsLE", {}, {"-c", "packbits", "-L", "-r", "9"}},
    {"RgbPackBitsBE", {}, {"-c", "packbits", "-B"}},
    {"RgbaLzw", {"-alpha", "set", "-type", "TrueColorAlpha"}, {"-c", "lzw", "-B", "-r", "4"}},
    {"RgbLzwBottomUp", {}, {"-c", "lzw", "-L", "-r", "8"}, true},
    {"Palette8", {"-colors", "200", "-type", "Palette"}, {}},
    {"Palette8LzwBE", {"-colors", "200", "-type", "Palette"}, {"-c", "lzw", "-B", "-r", "11"}},
    {"Palette4BE", {"-colors", "16", "-type", "Palette", "-depth", "4"}, {"-c", "none", "-B"}},
    {"Palette4PackBits", {"-colors", "16", "-type", "Palette", "-depth", "4"}, {"-c", "packbits", "-L", "-r", "6"}},
    {"Grey8LzwPredictor", {"-type", "Grayscale"}, {"-c", "lzw:2", "-L", "-r", "10"}},
    {"Grey4", {"-type", "Grayscale", "-depth", "4"}, {}},
    {"Grey4PackBitsBE", {"-type", "Grayscale", "-depth", "4"}, {"-c", "packbits", "-B", "-r", "2"}},
    {"Bilevel", {"-monochrome"}, {}},
    {"BilevelLzw", {"-monochrome"}, {"-c", "lzw", "-B", "-r", "13"}},
    {"BilevelPackBits", {"-monochrome"}, {"-c", "packbits", "-L"}},
    {"WhiteIsZero8", {"-type", "Grayscale", "-define", "quantum:polarity=min-is-white"}, {}},
    {"WhiteIsZero4Lzw",
     {"-type", "Grayscale", "-depth", "4", "-define", "quantum:polarity=min-is-white"},
     {"-c", "lzw", "-L", "-r", "7"}},
    {"WhiteIsZero1", {"-monochrome", "-define", "quantum:polarity=min-is-white"}, {"-c", "packbits", "-B"}},
};

INSTANTIATE_TEST_SUITE_P(Files, TiffFrame, ::testing::ValuesIn(kTIFCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A TIFF at 4K, and one whose resolutions make its pixels twice as high as
// wide (300 dots an inch across, 150 down): placed twice as high.
TEST(TiffFrameMore, FourKAndPixelAspect) {
  TempRoot root;
  const std::string dir = root.Path().string();
  const std::string ppm = dir + "/picture.ppm";
  WritePpm(ppm, Pattern(kW, kH, 3), kW, kH);
  const std::string made = dir + "/made.tif", file = dir + "/lzw.tif";
  ASSERT_EQ(RunProgram({kConvert, ppm, "-units", "PixelsPerInch", "-density", "300x150", "-compress", "none", made}),
            0);
  ASSERT_EQ(RunProgram({"/usr/bin/tiffcp", "-c", "lzw:2", "-r", "12", made, file}), 0);
  const std::vector<uint8_t> decode = DecodeLibtiff(file, dir);
  ASSERT_EQ(decode.size(), size_t(kW) * kH * 3);
  {
    SCOPED_TRACE("4K, aspect from the file");
    ExpectFrame({"-ra", "-rav", "1", "-f", file}, decode, false, dir, 2, 1, 2);
  }
  {
    SCOPED_TRACE("2K, -parh and -parw override the file");
    ExpectFrame({"-ra", "-rav", "1", "-f", file, "-parh", "3", "-parw", "3"}, decode, false, dir, 1, 1, 1);
  }
}

TEST(TiffFrameMore, BrokenFilesEndTheJobWithTheirCode) {
  TempRoot root;
  const std::string dir = root.Path().string();
  struct Case {
    std::vector<uint8_t> bytes;
    int code;
  };
  testsupport::TiffWriter lzw(true);
  // Clear, then a string code: nothing in the table can stand for it.
  uint32_t off = lzw.AddData({0x80, 0x40, 0x80, 0x00, 0x00});
  lzw.Long(256, 8);
  lzw.Long(257, 2);
  lzw.Short(262, 1);
  lzw.Short(258, 8);
  lzw.Short(259, 5);
  lzw.Long(273, off);
  lzw.Long(279, 5);
  testsupport::TiffWriter planar(false);
  planar.Long(256, 8);
  planar.Long(257, 2);
  planar.Short(262, 2);
  planar.Short(277, 3);
  planar.Entry(258, 3, {8, 8, 8});
  planar.Short(284, 2);
  planar.Long(273, 8);
  const Case cases[] = {{lzw.Bytes(), 117}, {planar.Bytes(), 123}, {{'I', 'I', 43, 0}, 117}};
  for (const Case &c : cases) {
    const std::string file = dir + "/broken.tif";
    WriteFileBytes(file, c.bytes.data(), c.bytes.size());
    SimulatedRecorder sim;
    EXPECT_EQ(RunJob({"-ra", "-rav", "1", "-f", file, "-par", sim.Port(), "-umem", "-4000"}), c.code);
  }
}

// ---------------------------------------------------------------------------
// Dicomed tiles and compressed raster blocks.

testsupport::RgbImage PatternImage(unsigned seed) {
  testsupport::RgbImage img;
  img.width = kW;
  img.height = kH;
  img.rgb = Pattern(kW, kH, seed);
  return img;
}

TEST(TileFrame, TilesGiveThePicture) {
  TempRoot root;
  const std::string dir = root.Path().string();
  const testsupport::RgbImage img = PatternImage(5);
  for (auto [tw, th] : {std::pair{64, 48}, std::pair{301, 1}, std::pair{128, 256}}) {
    SCOPED_TRACE(std::to_string(tw) + "x" + std::to_string(th));
    const std::string file = dir + "/image.tile";
    auto bytes = testsupport::DicomedFile(img, tw, th);
    WriteFileBytes(file, bytes.data(), bytes.size());
    ExpectFrame({"-ra", "-rav", "4", "-f", file}, img.rgb, false, dir);
  }
}

// A bare 128-byte header declaring 65535 x 65535 pixels in 1 x 1 tiles: the
// job ends soon with the read error (the picture is not there) instead of
// reading billions of tiles after the end of the file.
TEST(TileFrame, HugeHeaderWithoutDataEndsSoonWithTheReadError) {
  TempRoot root;
  const std::string file = root.Path().string() + "/bare.tile";
  testsupport::RgbImage one;
  one.width = one.height = 1;
  one.rgb = {200, 100, 50};
  std::vector<uint8_t> bytes = testsupport::DicomedFile(one, 1, 1);
  bytes.resize(128);
  const uint8_t sizes[] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0xFE, 0xFF};
  std::memcpy(&bytes[20], sizes, sizeof sizes);
  WriteFileBytes(file, bytes.data(), bytes.size());
  const auto result = testsupport::ResultWithin(60, [&] {
    SimulatedRecorder sim;
    const int r = RunJob({"-ra", "-rav", "4", "-f", file, "-par", sim.Port(), "-umem", "-12000"});
    return sim.recorder().frames().empty() ? r : -1;
  });
  EXPECT_EQ(result, std::optional<int>(12));
}

// The run-length rows of the picture as Pillow writes them into a Targa.
std::vector<uint8_t> PictureRows(const testsupport::RgbImage &img, const std::string &dir) {
  const std::string ppm = dir + "/rows.ppm";
  WritePpm(ppm, img.rgb, img.width, img.height);
  return testsupport::TargaRlePixels(ppm, dir);
}

TEST(PackedRasterFrame, BlockGivesThePictureOnEveryPass) {
  TempRoot root;
  const std::string dir = root.Path().string();
  const testsupport::RgbImage img = PatternImage(9);
  const std::vector<uint8_t> rows = PictureRows(img, dir);
  ASSERT_FALSE(rows.empty());
  const std::string file = dir + "/image.knz";
  auto block = testsupport::PackedRasterBlock(kW, kH, rows);
  WriteFileBytes(file, block.data(), block.size());
  ExpectFrame({"-ra", "-rav", "5", "-f", file}, img.rgb, false, dir);
  // Two copies: every pass of both inflates the block again.
  SimulatedRecorder sim;
  ASSERT_EQ(RunJob({"-ra", "-rav", "5", "-f", file, "-nc", "2", "-par", sim.Port(), "-umem", "-12000"}), 0);
  ASSERT_EQ(sim.recorder().frames().size(), 2u);
  EXPECT_EQ(sim.recorder().frames()[0].rgb, sim.recorder().frames()[1].rgb);
}

TEST(PackedRasterFrame, BrokenBlocksEndTheJobCleanly) {
  TempRoot root;
  const std::string dir = root.Path().string();
  const testsupport::RgbImage img = PatternImage(2);
  const std::vector<uint8_t> rows = PictureRows(img, dir);
  ASSERT_FALSE(rows.empty());
  const auto block = testsupport::PackedRasterBlock(kW, kH, rows);
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    int code;
  };
  std::vector<uint8_t> cut(block.begin(), block.begin() + long(block.size() / 2));
  std::vector<uint8_t> fewRows =
      testsupport::PackedRasterBlock(kW, kH, std::vector<uint8_t>(rows.begin(), rows.begin() + long(rows.size() / 3)));
  fewRows.insert(fewRows.end(), 3000, 0x41);  // bytes behind the early end
  std::vector<uint8_t> trailing = block;
  trailing.insert(trailing.end(), 3000, 0x41);
  const Case cases[] = {
      // The data ending before the last row is the read error of any cut picture.
      {"truncated", cut, 12},
      {"too few rows, bytes behind", fewRows, 12},
      {"version 2", testsupport::PackedRasterHeader(kW, kH, 2), 171},
      {"trailing bytes", trailing, 0},
  };
  for (const Case &c : cases) {
    const std::string file = dir + "/broken.knz";
    WriteFileBytes(file, c.bytes.data(), c.bytes.size());
    SimulatedRecorder sim;
    EXPECT_EQ(RunJob({"-ra", "-rav", "5", "-f", file, "-par", sim.Port(), "-umem", "-12000"}), c.code) << c.what;
  }
}

// Where a PSD file's pixel data begins: behind the header, the three
// sections of stated length, the compression word and, for PackBits rows,
// the row count table.
size_t PsdPixelsAt(const std::vector<uint8_t> &f) {
  auto be = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n && at + size_t(i) < f.size(); ++i) v = v << 8 | f[at + size_t(i)];
    return v;
  };
  size_t at = 26;
  for (int section = 0; section < 3; ++section) at += 4 + be(at, 4);
  const bool packBits = be(at, 2) == 1;
  at += 2;
  return packBits ? at + size_t(be(12, 2)) * be(14, 4) * 2 : at;
}

// Pictures whose data ends early, in every form the raster sources read,
// each cut at a few points inside its pixel data: the job ends with the read
// error (12) and no frame is finished.  Pillow writes the Targa files (its
// footer taken off, so that the pixels end the file) and the TIFF files
// without compression (directory first); ImageMagick the PSD files.
TEST(CutPictures, EveryRasterSourceEndsWithTheReadError) {
  TempRoot root;
  const std::string dir = root.Path().string();
  const testsupport::RgbImage img = PatternImage(4);
  const std::string ppm = dir + "/pic.ppm";
  WritePpm(ppm, img.rgb, kW, kH);
  const char *script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]).convert('RGB')\n"
      "form, out = sys.argv[2], sys.argv[3]\n"
      "if form == 'tiff':\n"
      "    im.save(out, 'TIFF')\n"
      "else:\n"
      "    im.save(out, 'TGA', compression='tga_rle' if form == 'tga_rle' else None)\n"
      "    d = open(out, 'rb').read()\n"
      "    if d.endswith(b'TRUEVISION-XFILE.\\0'):\n"
      "        open(out, 'wb').write(d[:-26])\n";
  struct Form {
    const char *name, *rav;
    std::vector<std::string> magick;  // ImageMagick options; empty: Pillow
  };
  const Form forms[] = {
      {"tga", "0", {}},
      {"tga_rle", "0", {}},
      {"tiff", "1", {}},
      {"psd", "3", {"-depth", "8", "-compress", "None"}},
      {"psd_rle", "3", {"-depth", "8", "-compress", "RLE"}},
      {"tile", "4", {}},
      {"block", "5", {}},
  };
  for (const Form &f : forms) {
    SCOPED_TRACE(f.name);
    const std::string whole = dir + "/whole." + f.name;
    std::vector<uint8_t> bytes;
    if (std::string(f.name) == "tile") {
      bytes = testsupport::DicomedFile(img, 64, 48);
    } else if (std::string(f.name) == "block") {
      bytes = testsupport::PackedRasterBlock(kW, kH, PictureRows(img, dir));
    } else if (f.magick.empty()) {
      ASSERT_EQ(RunPillow(script, {ppm, f.name, whole}, dir), 0);
      bytes = ReadFileBytes(whole);
    } else {
      std::vector<std::string> args = {kConvert, ppm};
      args.insert(args.end(), f.magick.begin(), f.magick.end());
      args.push_back("psd:" + whole);
      ASSERT_EQ(RunProgram(args), 0);
      bytes = ReadFileBytes(whole);
    }
    ASSERT_GT(bytes.size(), 4096u);
    WriteFileBytes(whole, bytes.data(), bytes.size());
    {
      SimulatedRecorder sim;
      ASSERT_EQ(RunJob({"-ra", "-rav", f.rav, "-f", whole, "-par", sim.Port(), "-umem", "-12000"}), 0);
    }
    // ImageMagick's PSD files hold a layer section before the pixel data:
    // the cuts go into the pixel data after it.
    const size_t pixelsAt = f.rav == std::string("3") ? PsdPixelsAt(bytes) : 0;
    ASSERT_LT(pixelsAt, bytes.size());
    for (double at : {0.5, 0.8, 0.98}) {
      const std::string cut = dir + "/cut";
      WriteFileBytes(cut, bytes.data(), pixelsAt + size_t(double(bytes.size() - pixelsAt) * at));
      SimulatedRecorder sim;
      EXPECT_EQ(RunJob({"-ra", "-rav", f.rav, "-f", cut, "-par", sim.Port(), "-umem", "-12000"}), 12) << "at " << at;
      EXPECT_TRUE(sim.recorder().frames().empty()) << "at " << at;
    }
  }
}

// BKL files whose raster data is a compressed block, a TIFF or a tile file:
// the offsets inside a TIFF or tile file count from its own start, wherever
// the BKL file holds it.
TEST(PackedRasterFrame, BklFilesWithRasters) {
  TempRoot root;
  const std::string dir = root.Path().string();
  const testsupport::RgbImage img = PatternImage(4);
  const std::vector<uint8_t> rows = PictureRows(img, dir);
  ASSERT_FALSE(rows.empty());
  const std::string ppm = dir + "/picture.ppm", tif = dir + "/picture.tif";
  WritePpm(ppm, img.rgb, kW, kH);
  ASSERT_EQ(RunProgram({kConvert, ppm, "-compress", "LZW", tif}), 0);
  const std::vector<uint8_t> tiffBytes = ReadFileBytes(tif);
  ASSERT_FALSE(tiffBytes.empty());
  struct Case {
    const char *what;
    uint32_t source;
    std::vector<uint8_t> raster;
  };
  const Case cases[] = {
      {"compressed block", 5, testsupport::PackedRasterBlock(kW, kH, rows)},
      {"TIFF", 1, tiffBytes},
      {"tiles", 4, testsupport::DicomedFile(img, 40, 30)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::BklParts parts = testsupport::BklDefault(3);
    // The raster record: source, best fit, 100 per cent, square pixels,
    // black background (big-endian words).
    const uint32_t record[8] = {c.source, 0, 100, 0, 0, 0, 0, 0};
    for (uint32_t v : record)
      for (int sh = 24; sh >= 0; sh -= 8) parts.block.push_back(uint8_t(v >> sh));
    parts.raster = c.raster;
    const std::string file = dir + "/image.bkl";
    testsupport::WriteFile(file, testsupport::BklFile(parts));
    ExpectFrame({"-bk", "-f", file}, img.rgb, false, dir);
  }
}

}  // namespace
