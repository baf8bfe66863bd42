// The Photoshop reader against Pillow's decode of files ImageMagick wrote.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "detect.h"
#include "support/fixtures.h"
#include "support/images.h"

using namespace testsupport;

namespace {

// The fields the reader looks at, read back independently of it.
struct PsdFields {
  int channels, depth, mode, compression;
};
// Finds the compression word by walking the file: the fixed header ends at byte 26, and each of
// the three sections after it is a 4-byte length followed by that many bytes. With three empty
// sections the walk goes 26, 30, 34, 38. The lambdas use at(), so a file that ends too early
// throws.
PsdFields ReadFields(const Bytes &b) {
  auto u16 = [&](size_t at) { return int(b.at(at) << 8 | b.at(at + 1)); };
  auto u32 = [&](size_t at) {
    return size_t(b.at(at)) << 24 | size_t(b.at(at + 1)) << 16 | size_t(b.at(at + 2)) << 8 | b.at(at + 3);
  };
  size_t at = 26;
  for (int section = 0; section < 3; ++section) at += 4 + u32(at);
  return {u16(12), u16(22), u16(24), u16(at)};
}

struct Variant {
  const char *name;
  std::vector<std::string> args;  // ImageMagick options between the input and the output
  bool layers;                    // three images: the merged one is written first
  int mode, depth, compression;
  bool magick = false;  // compare with ImageMagick's decode (Pillow shows bitmap bits inverted)
};

void PrintTo(const Variant &v, std::ostream *os) { *os << v.name; }

const Variant kVariants[] = {
    {"rgb_raw", {"-depth", "8", "-compress", "None"}, false, 3, 8, 0},
    {"rgb_rle", {"-depth", "8", "-compress", "RLE"}, false, 3, 8, 1},
    {"rgba_rle",
     {"-depth", "8", "-alpha", "on", "-channel", "A", "-evaluate", "set", "50%", "+channel"},
     false,
     3,
     8,
     1},
    {"grey_raw", {"-depth", "8", "-colorspace", "Gray", "-compress", "None"}, false, 1, 8, 0},
    {"grey_rle", {"-depth", "8", "-colorspace", "Gray", "-compress", "RLE"}, false, 1, 8, 1},
    {"indexed_raw", {"-depth", "8", "-colors", "23", "-type", "Palette", "-compress", "None"}, false, 2, 8, 0},
    {"indexed_rle", {"-depth", "8", "-colors", "23", "-type", "Palette", "-compress", "RLE"}, false, 2, 8, 1},
    {"bitmap_raw", {"-monochrome", "-depth", "1", "-type", "Bilevel", "-compress", "None"}, false, 0, 1, 0, true},
    {"rgb_layers", {"-depth", "8", "-compress", "RLE"}, true, 3, 8, 1},
    {"grey_layers", {"-depth", "8", "-colorspace", "Gray", "-compress", "None"}, true, 1, 8, 0},
};

class PsdVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(PsdVariant, ClassifiedAndDeliversTheToolsDecode) {
  const Variant &v = GetParam();
  TempDir dir;
  std::string png = MakePicture(dir, "pic.png", 53, 37);
  std::string psd = dir.File(std::string(v.name) + ".psd");
  std::vector<std::string> args{png};
  // The options are added after these images, so operators such as -colorspace act on all three
  // and not just the first picture.
  if (v.layers) args.insert(args.end(), {"(", png, "-flip", ")", "(", png, "-negate", ")"});
  args.insert(args.end(), v.args.begin(), v.args.end());
  args.push_back(psd);
  Convert(args);
  PsdFields f = ReadFields(ReadFileOrThrow(psd));
  // These three checks guard the test itself: if the tool chose another mode, depth or compression
  // than the table names, the comparison below would exercise a different path of the reader.
  ASSERT_EQ(f.mode, v.mode);
  ASSERT_EQ(f.depth, v.depth);
  ASSERT_EQ(f.compression, v.compression);

  int type = -1;
  {
    CDetect detect(psd.c_str(), 0);
    ASSERT_TRUE(detect.GetFileType(type));
  }
  EXPECT_EQ(type, kFileTypePSD);

  Image want = v.magick ? MagickDecode(psd) : PillowDecode(psd);
  std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(psd, kFileTypePSD));
  ASSERT_TRUE(src);
  EXPECT_STREQ(src->GetRuntimeClassName(), "CPSDSource");
  // Must stop the test here, because the loop below uses the width and height of want to index the
  // pixels of got.
  ASSERT_EQ(src->GetSize(), CSize(want.width, want.height));
  Image got = Deliver(*src, 5);
  for (int y = 0; y < want.height; ++y) {
    size_t at = size_t(y) * want.width * 3;
    ASSERT_TRUE(std::equal(want.rgb.begin() + at, want.rgb.begin() + at + want.width * 3, got.rgb.begin() + at))
        << v.name << " row " << y;
  }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// new entries in kVariants have to keep to that.
INSTANTIATE_TEST_SUITE_P(Psd, PsdVariant, ::testing::ValuesIn(kVariants),
                         [](const auto &info) { return std::string(info.param.name); });

// A hand-made PSD: RGB or another mode, raw or PackBits rows given as bytes.
struct PsdBuilder {
  // The defaults describe an RGB file of 4 x 2 pixels with raw rows. Nothing ties the fields
  // together: the caller sizes rows and counts to match, or leaves them mismatched to build a bad
  // file.
  int width = 4, height = 2, channels = 3, depth = 8, mode = 3, compression = 0;
  Bytes modeData, rows;
  std::vector<uint16_t> counts;
  // Without modeData the mode length is at byte 26, the resources length at 30, the layer length
  // at 34 and the compression word at 38, and the file goes on at 40 with the counts and rows. The
  // tests that patch bytes rely on these offsets.
  Bytes Build() const {
    Bytes b{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
    auto be16 = [&](int v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); };
    be16(channels);
    AppendBE32(b, uint32_t(height));
    AppendBE32(b, uint32_t(width));
    be16(depth);
    be16(mode);
    AppendBE32(b, uint32_t(modeData.size()));
    b.insert(b.end(), modeData.begin(), modeData.end());
    AppendBE32(b, 0);
    AppendBE32(b, 0);
    be16(compression);
    for (uint16_t c : counts) be16(c);
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
  }
};

// Construction and delivery share one try block, so a fault counts whichever of the two reports
// it; 0 means both went through. An exception of another type passes through and fails the test.
int FormatCode(const TempDir &dir, const Bytes &file) {
  std::string path = dir.File("case.psd");
  WriteFile(path, file);
  try {
    std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, kFileTypePSD));
    Deliver(*src);
    return 0;
  } catch (const CGSourceException &e) {
    EXPECT_EQ(e.m_strModule, "CPSDSource");
    return e.m_nCode;
  }
}

TEST(Psd, HeaderFaultsAreRefusedWithTheirCodes) {
  TempDir dir;
  PsdBuilder good;
  good.rows.assign(3 * 4 * 2, 7);
  // Baseline: the cases below change a copy of this file, so their codes mean something only if it
  // reads without error.
  ASSERT_EQ(FormatCode(dir, good.Build()), 0);
  struct Case {
    const char *name;
    std::function<void(PsdBuilder &)> change;
    int code;
  } cases[] = {
      {"depth 16", [](PsdBuilder &p) { p.depth = 16; }, 4},
      {"CMYK", [](PsdBuilder &p) { p.mode = 4; }, 3},
      {"Lab", [](PsdBuilder &p) { p.mode = 9; }, 3},
      {"bitmap with PackBits",
       [](PsdBuilder &p) {
         p.mode = 0, p.depth = 1, p.channels = 1, p.compression = 1, p.counts = {1, 1};
       },
       3},
      {"RGB of two channels", [](PsdBuilder &p) { p.channels = 2; }, 1},
      {"grey of no channel", [](PsdBuilder &p) { p.mode = 1, p.channels = 0; }, 1},
      {"RGB at one bit", [](PsdBuilder &p) { p.depth = 1; }, 3},
      {"bitmap at eight bits", [](PsdBuilder &p) { p.mode = 0, p.channels = 1; }, 3},
      {"unknown compression", [](PsdBuilder &p) { p.compression = 2; }, 3},
      {"zero width", [](PsdBuilder &p) { p.width = 0; }, 1},
      // No pixel data at all: the picture is not there, a read error.
      {"colour data past the end", [](PsdBuilder &p) { p.modeData.assign(10, 0), p.rows.clear(); }, 2},
  };
  for (auto &k : cases) {
    PsdBuilder p = good;
    k.change(p);
    EXPECT_EQ(FormatCode(dir, p.Build()), k.code) << k.name;
  }
  // Lengths that lead outside the file.
  Bytes b = good.Build();
  // The length at byte 26 is still positive as a signed 32-bit number, but adding the 30 bytes in
  // front of the data gives 0x8000000E, which no longer fits one.
  PutBE32(b, 26, 0x7FFFFFF0);
  EXPECT_EQ(FormatCode(dir, b), 2) << "colour-mode length";
  b = good.Build();
  // As a signed 32-bit number this is -1, and in unsigned 32-bit arithmetic 34 + 0xFFFFFFFF wraps
  // to 33, a position back inside the file.
  PutBE32(b, 30, 0xFFFFFFFF);
  EXPECT_EQ(FormatCode(dir, b), 2) << "resources length";
  b = good.Build();
  // Keeps three of the four bytes of the resources length at 30.
  b.resize(33);
  EXPECT_EQ(FormatCode(dir, b), 2) << "cut inside the section lengths";
  b = good.Build();
  b[0] = 'X';
  EXPECT_EQ(FormatCode(dir, b), 1) << "signature";
  b = good.Build();
  b[5] = 2;
  EXPECT_EQ(FormatCode(dir, b), 1) << "version";
  // PackBits byte counts that cannot all be in the file.
  PsdBuilder packed = good;
  packed.compression = 1;
  // 40000 rows of three channels need 240000 bytes of counts, while the file ends at byte 40,
  // right after the compression word.
  packed.height = 40000;
  packed.rows.clear();
  EXPECT_EQ(FormatCode(dir, packed.Build()), 2) << "row counts past the end";
}

// Set bits are black, clear bits white; the header byte 128 of PackBits is a
// no-op and 0xFE a run of three.
TEST(Psd, BitmapAndPackBitsDetails) {
  TempDir dir;
  PsdBuilder bits;
  bits.mode = 0, bits.depth = 1, bits.channels = 1, bits.width = 10, bits.height = 1;
  // Ten pixels take two bytes, highest bit first: the first byte blackens pixels 0 and 2, the
  // second pixel 9, and its last six bits are padding.
  bits.rows = {0b10100000, 0b01000000};
  std::string path = dir.File("b.psd");
  WriteFile(path, bits.Build());
  std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, kFileTypePSD));
  Image got = Deliver(*src);
  const int black[] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  for (int x = 0; x < 10; ++x)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(got.rgb[3 * x + c], black[x] ? 0 : 255) << x;

  PsdBuilder grey;
  grey.mode = 1, grey.channels = 1, grey.width = 6, grey.height = 1, grey.compression = 1;
  grey.rows = {0x80, 0xFE, 9, 0x01, 4, 5, 0x80, 0x00, 6};  // no-op, run of 3, 2 literals, no-op, 1 literal
  // The count covers the packed bytes, no-ops included: 9 here, although they unpack to 3 + 2 + 1
  // = 6 pixels.
  grey.counts = {uint16_t(grey.rows.size())};
  path = dir.File("g.psd");
  WriteFile(path, grey.Build());
  src.reset(CGSource::CreateGSourceObject(path, kFileTypePSD));
  got = Deliver(*src);
  const uint8_t want[] = {9, 9, 9, 4, 5, 6};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(got.rgb[3 * x], want[x]) << x;
}

// The colour mask: an RGB line read with mask (0, 1, 0) fills only the green
// bytes, from channel 1's row.
TEST(Psd, ColourMaskFillsOnlyTheChosenColours) {
  TempDir dir;
  PsdBuilder p;
  p.width = 3, p.height = 12;
  // The planes are stored one after another, so the channel loop is outermost. Samples wrap at
  // 256: in row 10 channel 0 holds 80 to 82, channel 1 180 to 182 and channel 2 24 to 26, so a
  // byte taken from the wrong plane shows up.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 12; ++r)
      for (int x = 0; x < 3; ++x) p.rows.push_back(uint8_t(100 * c + 8 * r + x));
  std::string path = dir.File("m.psd");
  WriteFile(path, p.Build());
  std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, kFileTypePSD));
  src->SetColorMask(0, 1, 0);
  uint8_t row[9];
  // 0xEE is 238, which no channel holds in row 10, so a byte still at 0xEE did not come from that
  // row.
  std::memset(row, 0xEE, sizeof row);
  src->GetLineRGB(10, row, 0, 3);
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(row[3 * x + 0], 0xEE);  // blue untouched
    EXPECT_EQ(row[3 * x + 1], 100 + 80 + x);
    EXPECT_EQ(row[3 * x + 2], 0xEE);  // red untouched
  }
}

// Rows of a cut file deliver what is there without reading past its end.
TEST(Psd, TruncatedFilesStayInside) {
  TempDir dir;
  std::string png = MakePicture(dir, "pic.png", 40, 30);
  for (const char *comp : {"None", "RLE"}) {
    std::string psd = dir.File("f.psd");
    Convert({png, "-depth", "8", "-compress", comp, psd});
    Bytes b = ReadFileOrThrow(psd);
    for (size_t keep : {b.size() - 1, b.size() * 2 / 3, b.size() / 3}) {
      Bytes cut(b.begin(), b.begin() + long(keep));
      std::string path = dir.File("cut.psd");
      WriteFile(path, cut);
      // Both outcomes are accepted: an image of full size, whatever its missing rows hold, or the
      // read error 2. Another code or exception type fails the test.
      try {
        std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, kFileTypePSD));
        Image got = Deliver(*src);
        EXPECT_EQ(got.rgb.size(), size_t(40 * 30 * 3));
      } catch (const CGSourceException &e) {
        EXPECT_EQ(e.m_nCode, 2) << comp << " " << keep;
      }
    }
  }
}

}  // namespace
