// Targa and PSD files made by ImageMagick and Pillow (and 16-bit Targa files
// written here, which neither tool writes) are exposed by raster jobs onto
// the simulated recorder at 2K and 4K: each frame must equal the tool's own
// decode of the file, resized by nearest neighbour and placed in the frame.
// Source sizes are odd, so that no device pixel centre falls on a boundary
// between two source pixels (no ties).
#include "raster_fixture.h"

using namespace rastertest;

namespace {

constexpr int kW = 301, kH = 203;

enum Maker {
  kIM,          // made and decoded by ImageMagick
  kIMPillow,    // made by ImageMagick, decoded by Pillow (ImageMagick cannot read it back)
  kPillow,      // made and decoded by Pillow
  kSelf16,      // 16-bit Targa written here, decoded by Pillow
  kSelfBitmap,  // bitmap PSD (mode 0) written here, decoded by ImageMagick (Pillow takes a
                // set bit for white, the format's 1 is black)
};

struct FileCase {
  const char *name;
  Maker maker;
  std::vector<std::string> args;  // ImageMagick options, or Pillow: mode, rle, orientation
  const char *ext;                // "tga" or "psd"
  int rav;
  int type;         // Targa image type / PSD colour mode expected in the file
  int compression;  // PSD: 0 raw, 1 PackBits; Targa: unused
  bool bottomUp;
  bool layers = false;
};

// A 16-bit Targa (5-5-5, alpha bit count 1), raw or run-length packed line by
// line, in either row order.
std::vector<uint8_t> Targa16(const std::vector<uint8_t> &rgb, int w, int h, bool rle, bool bottomUp) {
  std::vector<uint8_t> f(18, 0);
  f[2] = rle ? 10 : 2;
  f[12] = uint8_t(w);
  f[13] = uint8_t(w >> 8);
  f[14] = uint8_t(h);
  f[15] = uint8_t(h >> 8);
  f[16] = 16;
  f[17] = uint8_t(1 | (bottomUp ? 0 : 0x20));
  for (int i = 0; i < h; ++i) {
    const int y = bottomUp ? h - 1 - i : i;
    std::vector<uint16_t> px(w);
    for (int x = 0; x < w; ++x) {
      const uint8_t *p = &rgb[(size_t(y) * w + x) * 3];
      px[x] = uint16_t((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
    }
    auto put = [&](uint16_t v) {
      f.push_back(uint8_t(v));
      f.push_back(uint8_t(v >> 8));
    };
    if (!rle) {
      for (uint16_t v : px) put(v);
      continue;
    }
    for (int x = 0; x < w;) {
      int run = 1;
      while (x + run < w && run < 128 && px[x + run] == px[x]) ++run;
      if (run >= 2) {
        f.push_back(uint8_t(0x80 | (run - 1)));
        put(px[x]);
        x += run;
        continue;
      }
      int n = 1;
      while (x + n < w && n < 128 && !(x + n + 1 < w && px[x + n] == px[x + n + 1])) ++n;
      f.push_back(uint8_t(n - 1));
      for (int k = 0; k < n; ++k) put(px[x + k]);
      x += n;
    }
  }
  return f;
}

// A few PackBits packets: runs of two or more, literals otherwise.
void PackBitsRow(const uint8_t *p, int n, std::vector<uint8_t> &out) {
  for (int x = 0; x < n;) {
    int run = 1;
    while (x + run < n && run < 128 && p[x + run] == p[x]) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(1 - run));
      out.push_back(p[x]);
      x += run;
      continue;
    }
    int k = 1;
    while (x + k < n && k < 128 && !(x + k + 1 < n && p[x + k] == p[x + k + 1])) ++k;
    out.push_back(uint8_t(k - 1));
    out.insert(out.end(), p + x, p + x + k);
    x += k;
  }
}

void Put(std::vector<uint8_t> &f, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) f.push_back(uint8_t(v >> (8 * i)));
}

// A bitmap PSD (mode 0, depth 1; a set bit is black) of the picture's green
// channel below 128, raw or with PackBits rows.
std::vector<uint8_t> PsdBitmap(const std::vector<uint8_t> &rgb, int w, int h, bool rle) {
  std::vector<uint8_t> f = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  Put(f, 1, 2);
  Put(f, uint32_t(h), 4);
  Put(f, uint32_t(w), 4);
  Put(f, 1, 2);
  Put(f, 0, 2);
  Put(f, 0, 4);  // colour-mode data
  Put(f, 0, 4);  // resources
  Put(f, 0, 4);  // layers
  Put(f, rle ? 1 : 0, 2);
  const int bpl = (w + 7) / 8;
  std::vector<std::vector<uint8_t>> rows(h);
  for (int y = 0; y < h; ++y) {
    std::vector<uint8_t> bits(bpl, 0);
    for (int x = 0; x < w; ++x)
      if (rgb[(size_t(y) * w + x) * 3 + 1] < 128) bits[x / 8] |= uint8_t(0x80 >> (x % 8));
    if (rle)
      PackBitsRow(bits.data(), bpl, rows[y]);
    else
      rows[y] = bits;
  }
  if (rle)
    for (auto &r : rows) Put(f, uint32_t(r.size()), 2);
  for (auto &r : rows) f.insert(f.end(), r.begin(), r.end());
  return f;
}

const char kPillowSave[] =
    "import sys\nfrom PIL import Image\n"
    "im = Image.open(sys.argv[1])\n"
    "mode, rle, orient = sys.argv[3], sys.argv[4] == '1', int(sys.argv[5])\n"
    "im = im.quantize(200) if mode == 'P' else im.convert(mode)\n"
    "im.save(sys.argv[2], compression='tga_rle' if rle else None, orientation=orient)\n";

class RasterFrame : public ::testing::TestWithParam<FileCase> {};

TEST_P(RasterFrame, FrameIsTheToolsDecodeResized) {
  const FileCase c = GetParam();
  TempRoot root;
  const std::string dir = root.Path().string();
  const std::vector<uint8_t> picture = Pattern(kW, kH);
  const std::string ppm = dir + "/picture.ppm";
  WritePpm(ppm, picture, kW, kH);
  const std::string file = dir + "/image." + c.ext;

  std::vector<uint8_t> decode;
  if (c.maker == kIM || c.maker == kIMPillow) {
    std::vector<std::string> cmd = {kConvert, ppm};
    if (c.layers) {
      // The merged image first, then two layers.
      cmd.insert(cmd.end(), {"(", ppm, "-negate", ")", "(", ppm, "-flop", ")"});
    }
    cmd.insert(cmd.end(), c.args.begin(), c.args.end());
    cmd.push_back(file);
    ASSERT_EQ(RunProgram(cmd), 0);
    decode = c.maker == kIM ? DecodeIM(file, dir) : DecodePillow(file, dir);
  } else if (c.maker == kPillow) {
    std::vector<std::string> args = {ppm, file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(RunPillow(kPillowSave, args, dir), 0);
    decode = DecodePillow(file, dir);
  } else if (c.maker == kSelf16) {
    auto f = Targa16(picture, kW, kH, c.type == 10, c.bottomUp);
    WriteFileBytes(file, f.data(), f.size());
    decode = DecodePillow(file, dir);
  } else {
    auto f = PsdBitmap(picture, kW, kH, c.compression == 1);
    WriteFileBytes(file, f.data(), f.size());
    decode = DecodeIM(file, dir);
  }
  ASSERT_EQ(decode.size(), size_t(kW) * kH * 3);

  // The file is of the kind the case is about.
  const auto bytes = ReadFileBytes(file);
  ASSERT_GT(bytes.size(), 26u);
  if (c.rav == 0) {
    EXPECT_EQ(bytes[2], c.type);
    EXPECT_EQ((bytes[17] & 0x20) == 0, c.bottomUp);
  } else {
    EXPECT_EQ(bytes[25], c.type);
  }

  // 2K and 4K through the packed writer; 2K again through the unpacking
  // writer (a recorder without the colour-table capability).
  struct Run {
    int res, colourTable;
  } runs[] = {{1, 1}, {2, 1}, {1, 0}};
  for (const Run &run : runs) {
    SCOPED_TRACE((run.res == 1 ? "2K" : "4K") + std::string(run.colourTable ? " packed" : " unpacking"));
    const int fw = run.res == 1 ? 2048 : 4096, fh = run.res == 1 ? 1365 : 2731;
    sim::RecorderSettings rs;
    rs.colourTable = run.colourTable;
    SimulatedRecorder sim(rs);
    std::vector<std::string> job = {"-ra",   "-rav",  std::to_string(c.rav), "-f", file, "-par", sim.Port(),
                                    "-umem", "-12000"};
    if (run.res == 2) job.push_back("-r");
    ASSERT_EQ(RunJob(job), 0);
    ASSERT_EQ(sim.recorder().frames().size(), 1u);
    const sim::Frame &f = sim.recorder().frames()[0];
    ASSERT_EQ(f.width, fw);
    EXPECT_EQ(f.compressed, run.colourTable == 1);
    EXPECT_EQ(f.mirror, c.bottomUp ? 0 : 1);
    const Rect r = BestFit(kW, kH, fw, fh);
    auto sampled = Sample(decode, kW, kH, r.right - r.left, r.bottom - r.top, dir);
    ASSERT_FALSE(sampled.empty());
    // Lines go to the recorder in stored order, with the row order as its
    // mirror flag, and a recorder told mirror 0 exposes them from the bottom
    // of the frame up.  Pillow's decode is in display order; ImageMagick's
    // keeps the stored order and only notes the orientation ("BottomLeft").
    const bool flip = c.bottomUp && c.maker != kIM;
    // 16-bit pixels carry 5-bit channels: the pass table is their ramp
    // (value v to 65535 * v / 31), and the tool's 8-bit decode d holds v in
    // its top five bits.
    uint8_t ramp[3][256];
    for (int k = 0; k < 3; ++k)
      for (int d = 0; d < 256; ++d) ramp[k][d] = uint8_t(((d >> 3) * (65535 / 31)) >> 8);
    auto want =
        OnFilm(ExpectedFrame(sampled, r, fw, fh, flip, c.maker == kSelf16 ? ramp : nullptr), fw, fh, c.bottomUp);
    EXPECT_EQ(FirstDifference(f.rgb, want, fw), "");
  }
}

const FileCase kCases[] = {
    // Targa by ImageMagick (it stores the bottom row first).
    {"ImTrueColour", kIM, {"-type", "TrueColor", "-compress", "None"}, "tga", 0, 2, 0, true},
    {"ImTrueColourRle", kIM, {"-type", "TrueColor", "-compress", "RLE"}, "tga", 0, 10, 0, true},
    {"ImTrueColourAlpha", kIM, {"-alpha", "set", "-type", "TrueColorAlpha", "-compress", "None"}, "tga", 0, 2, 0, true},
    {"ImTrueColourAlphaRle",
     kIM,
     {"-alpha", "set", "-type", "TrueColorAlpha", "-compress", "RLE"},
     "tga",
     0,
     10,
     0,
     true},
    {"ImPalette", kIM, {"-colors", "200", "-type", "Palette", "-compress", "None"}, "tga", 0, 1, 0, true},
    {"ImPaletteRle", kIM, {"-colors", "200", "-type", "Palette", "-compress", "RLE"}, "tga", 0, 9, 0, true},
    {"ImGrey", kIM, {"-type", "Grayscale", "-compress", "None"}, "tga", 0, 3, 0, true},
    {"ImGreyRle", kIM, {"-type", "Grayscale", "-compress", "RLE"}, "tga", 0, 11, 0, true},
    {"ImTrueColourTopDown",
     kIM,
     {"-orient", "TopLeft", "-type", "TrueColor", "-compress", "None"},
     "tga",
     0,
     2,
     0,
     false},
    {"ImPaletteRleTopDown",
     kIM,
     {"-orient", "TopLeft", "-colors", "100", "-type", "Palette", "-compress", "RLE"},
     "tga",
     0,
     9,
     0,
     false},
    // Targa by Pillow, both row orders.
    {"PilRgbTopDown", kPillow, {"RGB", "0", "1"}, "tga", 0, 2, 0, false},
    {"PilRgbRleBottomUp", kPillow, {"RGB", "1", "-1"}, "tga", 0, 10, 0, true},
    {"PilRgbaRleTopDown", kPillow, {"RGBA", "1", "1"}, "tga", 0, 10, 0, false},
    {"PilRgbaBottomUp", kPillow, {"RGBA", "0", "-1"}, "tga", 0, 2, 0, true},
    {"PilGreyRleTopDown", kPillow, {"L", "1", "1"}, "tga", 0, 11, 0, false},
    {"PilPaletteTopDown", kPillow, {"P", "0", "1"}, "tga", 0, 1, 0, false},
    {"PilPaletteRleBottomUp", kPillow, {"P", "1", "-1"}, "tga", 0, 9, 0, true},
    // 16-bit 5-5-5 Targa, decoded by Pillow.
    {"Sixteen", kSelf16, {}, "tga", 0, 2, 0, false},
    {"SixteenRleBottomUp", kSelf16, {}, "tga", 0, 10, 0, true},
    // PSD by ImageMagick.
    {"PsdRgbRaw", kIM, {"-compress", "None"}, "psd", 3, 3, 0, false},
    {"PsdRgbRle", kIM, {"-compress", "RLE"}, "psd", 3, 3, 1, false},
    {"PsdGreyRaw", kIM, {"-type", "Grayscale", "-compress", "None"}, "psd", 3, 1, 0, false},
    {"PsdGreyRle", kIM, {"-type", "Grayscale", "-compress", "RLE"}, "psd", 3, 1, 1, false},
    {"PsdIndexedRaw", kIMPillow, {"-colors", "200", "-type", "Palette", "-compress", "None"}, "psd", 3, 2, 0, false},
    {"PsdIndexedRle", kIMPillow, {"-colors", "200", "-type", "Palette", "-compress", "RLE"}, "psd", 3, 2, 1, false},
    {"PsdBilevelRle", kIM, {"-type", "Bilevel", "-compress", "RLE"}, "psd", 3, 1, 1, false},
    {"PsdBitmapRaw", kSelfBitmap, {}, "psd", 3, 0, 0, false},
    {"PsdBitmapRle", kSelfBitmap, {}, "psd", 3, 0, 1, false},
    // Four channels: the alpha channel's row counts are passed over.
    {"PsdRgbAlphaRle", kIM, {"-alpha", "set", "-compress", "RLE"}, "psd", 3, 3, 1, false},
    {"PsdLayersRle", kIM, {"-compress", "RLE"}, "psd", 3, 3, 1, false, true},
};

INSTANTIATE_TEST_SUITE_P(Files, RasterFrame, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
