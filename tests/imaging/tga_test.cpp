// The Targa reader against Pillow's and ImageMagick's own decodes.
#include <gtest/gtest.h>

#include <memory>

#include "detect.h"
#include "support/fixtures.h"
#include "support/images.h"

using namespace testsupport;

namespace {

// Writes Targa files that neither tool writes: 16-bit 5-5-5 pixels raw (type 2)
// and packed (type 10), and a colour-mapped file with 16-bit map entries.
// Every pixel has its top (attribute) bit set, which must not reach the colours.
const char *kTarga16 = R"(
import sys, struct
from PIL import Image
src, out, kind = sys.argv[1], sys.argv[2], sys.argv[3]
im = Image.open(src).convert('RGB')
w, h = im.size
def w555(p): return 0x8000 | ((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3)
rows = []
if kind == 'map':
    q = im.convert('P', palette=Image.ADAPTIVE, colors=40)
    pal = q.getpalette()[:40 * 3]
    cmap = b''.join(struct.pack('<H', w555(pal[3*i:3*i+3])) for i in range(40))
    head = struct.pack('<BBBHHBHHHHBB', 3, 1, 1, 0, 40, 16, 0, 0, w, h, 8, 0x20)
    data = bytes(q.getdata())
    open(out, 'wb').write(head + b'abc' + cmap + data)
    sys.exit(0)
px = [w555(p) for p in im.getdata()]
body = bytearray()
for y in range(h - 1, -1, -1):
    row = px[y * w:(y + 1) * w]
    if kind == 'raw':
        body += b''.join(struct.pack('<H', v) for v in row)
        continue
    i = 0
    while i < w:
        n = 1
        while i + n < w and n < 128 and row[i + n] == row[i]: n += 1
        if n > 1:
            body += bytes([0x80 | (n - 1)]) + struct.pack('<H', row[i]); i += n; continue
        n = 1
        while i + n < w and n < 128 and not (i + n + 1 < w and row[i + n] == row[i + n + 1]): n += 1
        body += bytes([n - 1]) + b''.join(struct.pack('<H', v) for v in row[i:i + n]); i += n
head = struct.pack('<BBBHHBHHHHBB', 0, 0, 2 if kind == 'raw' else 10, 0, 0, 0, 0, 0, w, h, 16, 0)
open(out, 'wb').write(head + bytes(body))
)";

// Chooses who writes the file and with it what the mode string of a Variant means. The orientation
// is passed on for Pillow alone, and a crafted file takes its packing from the mode string, not
// from rle.
enum class Maker { Pillow, Magick, Crafted };

struct Variant {
  const char *name;
  Maker maker;
  const char *mode;  // Pillow mode, ImageMagick type, or crafted kind
  bool rle;
  int orientation;  // Pillow: 1 top-down, -1 bottom-up
  // The base values are 1 for mapped, 2 for true colour and 3 for grey; packing adds 8, so packed
  // true colour is 10.
  int type;         // expected image type byte
  // For a mapped file this is the size of an index, not of a map entry: map555 expects 8 although
  // its entries have 16 bits.
  int depth;        // expected pixel depth
  // Decoders may widen five bits to eight differently: 31 can become 248 by a plain shift or 255
  // by repeating the high bits. Shifted right by 3, both give 31 again.
  bool fiveBits;    // compare the top five bits of each component only
};

const Variant kVariants[] = {
    {"rgb_bottom_up", Maker::Pillow, "RGB", false, -1, 2, 24, false},
    {"rgb_top_down", Maker::Pillow, "RGB", false, 1, 2, 24, false},
    {"rgb_rle_bottom_up", Maker::Pillow, "RGB", true, -1, 10, 24, false},
    {"rgb_rle_top_down", Maker::Pillow, "RGB", true, 1, 10, 24, false},
    {"rgba", Maker::Pillow, "RGBA", false, -1, 2, 32, false},
    {"rgba_rle", Maker::Pillow, "RGBA", true, 1, 10, 32, false},
    {"grey", Maker::Pillow, "L", false, -1, 3, 8, false},
    {"grey_rle", Maker::Pillow, "L", true, 1, 11, 8, false},
    {"mapped", Maker::Pillow, "P", false, -1, 1, 8, false},
    {"mapped_rle", Maker::Pillow, "P", true, -1, 9, 8, false},
    {"magick_rgb", Maker::Magick, "TrueColor", false, 0, 2, 24, false},
    {"magick_rgb_rle", Maker::Magick, "TrueColor", true, 0, 10, 24, false},
    {"magick_palette", Maker::Magick, "Palette", false, 0, 1, 8, false},
    {"magick_grey_rle", Maker::Magick, "Grayscale", true, 0, 11, 8, false},
    {"rgb555", Maker::Crafted, "raw", false, 0, 2, 16, true},
    {"rgb555_rle", Maker::Crafted, "rle", true, 0, 10, 16, true},
    {"map555", Maker::Crafted, "map", false, 0, 1, 8, true},
};

// GoogleTest finds this through the namespace of Variant and prints the name of a failing case in
// place of the raw bytes of the struct.
void PrintTo(const Variant &v, std::ostream *os) { *os << v.name; }

class TargaVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(TargaVariant, ClassifiedAndDeliversTheToolsDecode) {
  const Variant &v = GetParam();
  TempDir dir;
  std::string png = MakePicture(dir, "pic.png", 67, 41);
  std::string tga = dir.File(std::string(v.name) + ".tga");
  if (v.maker == Maker::Pillow) {
    PillowTarga(png, tga, v.mode, v.rle, v.orientation);
  } else if (v.maker == Maker::Magick) {
    std::vector<std::string> args{png, "-type", v.mode};
    if (v.rle) args.insert(args.end(), {"-compress", "RLE"});
    args.push_back(tga);
    Convert(args);
  } else {
    Python(kTarga16, {png, tga, v.mode});
  }
  Bytes file = ReadFileOrThrow(tga);
  // Bytes 2 and 16 are read next by plain indexing, so the 18-byte header has to be there.
  ASSERT_GE(file.size(), 18u);
  ASSERT_EQ(file[2], v.type) << "the tool wrote another image type";
  ASSERT_EQ(file[16], v.depth);

  int type = -1;
  {
    CDetect detect(tga.c_str(), 0);
    ASSERT_TRUE(detect.GetFileType(type));
  }
  EXPECT_EQ(type, kFileTypeTarga);

  Image want = PillowDecode(tga);
  std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(tga, kFileTypeTarga));
  ASSERT_TRUE(src);
  EXPECT_STREQ(src->GetRuntimeClassName(), "CTGASource");
  ASSERT_EQ(src->GetSize(), CSize(want.width, want.height));
  Image got = Deliver(*src, 7);
  ASSERT_EQ(got.rgb.size(), want.rgb.size());
  for (int y = 0; y < want.height; ++y) {
    for (int i = 0; i < want.width * 3; ++i) {
      size_t at = size_t(y) * want.width * 3 + i;
      int g = got.rgb[at], w = want.rgb[at];
      if (v.fiveBits) g >>= 3, w >>= 3;
      ASSERT_EQ(g, w) << v.name << " row " << y << " byte " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targa, TargaVariant, ::testing::ValuesIn(kVariants),
                         [](const auto &info) { return std::string(info.param.name); });

// Builds the source and asks for no row, so a fault counts only when it is found at construction.
// A file whose error showed up first while reading rows would return 0 here.
int FormatCode(const std::string &path, int type) {
  try {
    std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, type));
    return 0;
  } catch (const CGSourceException &e) {
    EXPECT_EQ(e.m_strModule, "CTGASource");
    return e.m_nCode;
  }
}

TEST(Targa, HeaderFaultsAreRefusedWithTheirCodes) {
  TempDir dir;
  std::string png = MakePicture(dir, "pic.png", 20, 10);
  std::string mapped = dir.File("m.tga"), rgb = dir.File("c.tga");
  PillowTarga(png, mapped, "P", false, 1);
  PillowTarga(png, rgb, "RGB", false, 1);
  const Bytes m = ReadFileOrThrow(mapped), c = ReadFileOrThrow(rgb);
  // Each case overwrites one byte and then cuts the file if asked to. Cases that test only the cut
  // write byte 0 back with its own value. "ID past the end" claims 200 bytes of ID, so the data
  // would start at 18 + 200 = 218 in a file of 100 bytes.
  struct Case {
    const char *name;
    const Bytes *base;
    size_t at;
    uint8_t value;
    size_t cut;  // keep this many bytes (0: all)
    int code;
  } cases[] = {
      {"map type 2", &c, 1, 2, 0, 1},
      {"right to left", &c, 17, 0x30, 0, 3},
      {"image type 5", &c, 2, 5, 0, 3},
      {"image type 0", &c, 2, 0, 0, 3},
      {"depth 15 true colour", &c, 16, 15, 0, 2},
      {"depth 16 grey", &m, 16, 16, 0, 2},
      {"map entries of 32 bits", &m, 7, 32, 0, 4},
      {"header cut short", &c, 0, c[0], 17, 1},
      {"map past the end", &m, 0, m[0], 18 + 30, 4},
      {"ID past the end", &c, 0, 200, 100, 1},
  };
  for (const auto &k : cases) {
    Bytes b = *k.base;
    b[k.at] = k.value;
    if (k.cut) b.resize(k.cut);
    std::string path = dir.File("case.tga");
    WriteFile(path, b);
    EXPECT_EQ(FormatCode(path, kFileTypeTarga), k.code) << k.name;
  }
  // Control: the unpatched true-colour file opens, so the codes of the cases based on it come from
  // their changes.
  EXPECT_EQ(FormatCode(rgb, kFileTypeTarga), 0);
}

// A cut file is a read error (code 2) once a row whose data is missing is
// asked for, and nothing is read past the end of the file; the rows before
// the cut are still delivered whole.
TEST(Targa, TruncatedPixelDataIsAReadError) {
  TempDir dir;
  std::string png = MakePicture(dir, "pic.png", 30, 20);
  for (bool rle : {false, true}) {
    std::string full = dir.File(rle ? "r.tga" : "u.tga");
    PillowTarga(png, full, "RGB", rle, 1);
    Image want = PillowDecode(full);
    // The resize below keeps 18 + 450 + 4 = 472 bytes: in the plain file that is the header, five
    // whole rows, and one pixel and a byte of the sixth. The packed file must be longer than this,
    // since resize would fill a shorter one with zeros.
    Bytes b = ReadFileOrThrow(full);
    // Pillow may append a footer; cut well inside the pixel data.
    b.resize(18 + 30 * 3 * 5 + 4);
    std::string cut = dir.File("cut.tga");
    WriteFile(cut, b);
    // Outside the try block: opening a cut file has to succeed, and the error may come only when
    // rows are asked for.
    std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(cut, kFileTypeTarga));
    // The number of whole rows before the cut is known for plain data; packed rows vary in length
    // with their content.
    if (!rle) {
      // The first five top-down rows are whole.
      Image top = DeliverRect(*src, CRect(0, 0, 30, 5));
      EXPECT_TRUE(std::equal(top.rgb.begin(), top.rgb.end(), want.rgb.begin()));
    }
    int code = 0;
    try {
      Deliver(*src);
    } catch (const CGSourceException &e) {
      code = e.m_nCode;
    }
    EXPECT_EQ(code, 2) << (rle ? "packed" : "plain");
  }
}

// Packed rows reached in any order give the same pixels as in sequence: the
// row-start table fills in wherever decoding begins.
TEST(Targa, PackedRowsInAnyOrder) {
  TempDir dir;
  std::string png = MakePicture(dir, "pic.png", 41, 33);
  std::string tga = dir.File("r.tga");
  // Stored bottom-up, so image row y is file row 32 - y: row 32 comes first in the file and row 0
  // last.
  PillowTarga(png, tga, "RGB", true, -1);
  Image want = PillowDecode(tga);
  // One source serves all the requests, so what it remembers from earlier rows is part of the
  // test.
  std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(tga, kFileTypeTarga));
  // Starts in the middle and jumps both ways: file rows 15, 29, 0, 32, 1 and so on. Asking for 1
  // and then 2 steps back by a single file row.
  const int order[] = {17, 3, 32, 0, 31, 16, 18, 1, 2, 30};
  for (int y : order) {
    Image row = DeliverRect(*src, CRect(0, y, 41, y + 1));
    EXPECT_TRUE(std::equal(row.rgb.begin(), row.rgb.end(), want.rgb.begin() + y * 41 * 3)) << "row " << y;
  }
}

// A Targa raster inside a BKL job file is read from the job's raster offset.
TEST(Targa, InsideABKLJob) {
  TempDir dir;
  std::string png = MakePicture(dir, "pic.png", 25, 19);
  std::string tga = dir.File("r.tga");
  PillowTarga(png, tga, "RGB", true, -1);
  Image want = PillowDecode(tga);
  // The calibration size moves the raster: the offset expected below is 128 + 0 + 32 = 160 in the
  // first pass and 128 + 1614 + 32 = 1774 in the second.
  for (uint32_t calibration : {0u, 1614u}) {
    std::string bkl = dir.File("job.bkl");
    WriteFile(bkl, RasterJob(0, ReadFileOrThrow(tga), calibration));
    int type = -1;
    {
      CDetect detect(bkl.c_str(), 0);
      ASSERT_TRUE(detect.GetFileType(type));
      EXPECT_EQ(detect.GetRasterOffset(), int64_t(128 + calibration + 32));
    }
    ASSERT_EQ(type, kFileTypeBKLTarga);
    // The offset found by the detector is not passed on; the reader gets the path and type and has
    // to find the raster itself.
    std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(bkl, type));
    Image got = Deliver(*src);
    EXPECT_EQ(got.rgb, want.rgb) << "calibration " << calibration;
  }
}

}  // namespace
