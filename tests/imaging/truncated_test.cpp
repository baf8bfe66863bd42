// Pictures whose data ends early: files of every format made by Pillow and
// ImageMagick, each cut at a few points, and the compressed and Targa rasters
// inside BKL job files.  Every cut picture must end in the read error (code
// 2), at construction or while its rows are delivered; a picture that is not
// there is never delivered in part.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "detect.h"
#include "support/fixtures.h"

using namespace testsupport;

namespace {

// Writes the picture of 64 x 48 pixels (runs and noise, so that the packed
// forms hold both kinds of packet) in the form given by argv[2] to argv[1].
// Targa files lose Pillow's footer, so that the pixel data ends the file.
const char *kMakeScript = R"(
import sys, random
from PIL import Image
path, form = sys.argv[1], sys.argv[2]
random.seed(7)
im = Image.new('RGB', (64, 48))
for y in range(48):
    for x in range(64):
        if (x // 8 + y // 6) % 3:
            im.putpixel((x, y), ((x // 8) * 30, (y // 6) * 28, 90))
        else:
            im.putpixel((x, y), (random.randrange(256), random.randrange(256), random.randrange(256)))
if form == 'tga':
    im.save(path, 'TGA')
elif form == 'tga_rle':
    im.save(path, 'TGA', compression='tga_rle')
elif form == 'tiff':
    im.save(path, 'TIFF')
elif form in ('tiff_lzw', 'packbits'):
    im.save(path, 'TIFF', compression=form)
elif form == 'jpeg':
    im.save(path, 'JPEG', quality=90)
elif form == 'jpeg_progressive':
    im.save(path, 'JPEG', quality=90, progressive=True)
elif form == 'pcx':
    im.save(path, 'PCX')
elif form == 'bmp':
    im.save(path, 'BMP')
else:
    im.save(path, form.upper())
if form.startswith('tga'):
    data = open(path, 'rb').read()
    if data.endswith(b'TRUEVISION-XFILE.\0'):
        open(path, 'wb').write(data[:-26])
)";

// What a cut file gives: the code of the CGSourceException it ends in, or 0
// when it was delivered whole (and -1 for any other failure).
int CutResult(const std::string &path, int type) {
  try {
    std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, type));
    if (!src) return -1;
    Deliver(*src, 7);
    return 0;
  } catch (const CGSourceException &e) {
    return e.m_nCode;
  } catch (...) {
    return -1;
  }
}

struct Form {
  const char *name;
  int type;
  std::string tool;  // "pillow" or an ImageMagick output format
  std::vector<std::string> options;
  size_t tail = 0;  // bytes behind the pixel data (a palette PCX's palette)
};

// Every form, cut at three places inside its data: the whole file is
// delivered, every cut one ends in code 2.  (A palette PCX cut inside its
// trailing palette reads in grey: nothing tells it from a file without one.)
TEST(TruncatedPictures, EveryReaderEndsInTheReadError) {
  TempDir dir;
  const std::string png = dir.File("pic.png");
  Python(std::string(kMakeScript), {png, "png"});
  const Form forms[] = {
      {"tga", kFileTypeTarga, "pillow", {}},
      {"tga_rle", kFileTypeTarga, "pillow", {}},
      {"tiff", kFileTypeTIFF, "pillow", {}},
      {"tiff_lzw", kFileTypeTIFF, "pillow", {}},
      {"packbits", kFileTypeTIFF, "pillow", {}},
      {"jpeg", kFileTypeJPEG, "pillow", {}},
      {"jpeg_progressive", kFileTypeJPEG, "pillow", {}},
      {"pcx", kFileTypePCX, "pillow", {}},
      {"bmp", kFileTypeBMP, "pillow", {}},
      {"psd", kFileTypePSD, "psd", {"-depth", "8", "-compress", "None"}},
      {"psd_rle", kFileTypePSD, "psd", {"-depth", "8", "-compress", "RLE"}},
      {"tiff_magick_lzw", kFileTypeTIFF, "tiff", {"-compress", "LZW", "-define", "tiff:rows-per-strip=5"}},
      {"pcx_magick", kFileTypePCX, "pcx", {"-type", "Palette"}, 769},
  };
  for (const Form &f : forms) {
    SCOPED_TRACE(f.name);
    const std::string whole = dir.File(std::string("whole_") + f.name);
    if (f.tool == "pillow") {
      Python(std::string(kMakeScript), {whole, f.name});
    } else {
      std::vector<std::string> args = {png};
      args.insert(args.end(), f.options.begin(), f.options.end());
      args.push_back(f.tool + ":" + whole);
      Convert(args);
    }
    ASSERT_EQ(CutResult(whole, f.type), 0);
    const Bytes b = ReadFileOrThrow(whole);
    for (double at : {0.45, 0.7, 0.93}) {
      const Bytes cut(b.begin(), b.begin() + long(double(b.size() - f.tail) * at));
      const std::string path = dir.File("cut");
      WriteFile(path, cut);
      EXPECT_EQ(CutResult(path, f.type), 2) << "cut at " << cut.size() << " of " << b.size();
    }
  }
}

// The rasters inside BKL job files: a Targa raster and a compressed block
// whose data ends before the last row.
TEST(TruncatedPictures, RastersInsideJobFilesEndInTheReadError) {
  TempDir dir;
  const std::string tga = dir.File("r.tga");
  Python(std::string(kMakeScript), {tga, "tga_rle"});
  const Bytes targa = ReadFileOrThrow(tga);
  // Packets of 3-byte pixels for the compressed block: runs and literals.
  Bytes pixels;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x)
      pixels.insert(pixels.end(), {uint8_t(x / 5 * 40), uint8_t(y * 11 + x % 3), uint8_t(x * y)});
  const Bytes packets = TargaRLE(pixels, 30, 20, false);
  struct Case {
    const char *name;
    int type;
    Bytes raster;
  } const cases[] = {
      {"Targa", kFileTypeBKLTarga, targa},
      {"compressed", kFileTypeBKLCompressed, CompressedBlock(30, 20, packets)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("job.bkl");
    WriteFile(path, RasterJob(c.type == kFileTypeBKLTarga ? 0 : 5, c.raster));
    ASSERT_EQ(CutResult(path, c.type), 0);
    const Bytes whole = ReadFileOrThrow(path);
    for (double at : {0.5, 0.8, 0.97}) {
      const size_t keep = 160 + size_t(double(c.raster.size()) * at);
      WriteFile(path, Bytes(whole.begin(), whole.begin() + long(keep)));
      EXPECT_EQ(CutResult(path, c.type), 2) << "cut at " << keep << " of " << whole.size();
    }
  }
}

}  // namespace

// A picture its dropper shortens, empties or rewrites in place while its
// job runs: a reader that holds the file's bytes delivers the picture as it
// was when it was opened, whatever happens to the file afterwards; the JPEG
// reader, which reads the file as it decodes, delivers it too or ends in the
// read error.  The process lives on either way.
TEST(ChangedPictures, ASourceDeliversThePictureItOpenedOrEndsInTheReadError) {
  TempDir dir;
  struct Case {
    const char *form;
    int type;
  } const cases[] = {
      {"tiff", kFileTypeTIFF}, {"tiff_lzw", kFileTypeTIFF}, {"packbits", kFileTypeTIFF},
      {"tga", kFileTypeTarga}, {"tga_rle", kFileTypeTarga}, {"pcx", kFileTypePCX},
      {"bmp", kFileTypeBMP},   {"jpeg", kFileTypeJPEG},     {"jpeg_progressive", kFileTypeJPEG},
  };
  enum class Change { kEmptied, kShortened, kRewritten };
  for (const Case &c : cases) {
    const std::string path = dir.File(std::string("pic_") + c.form);
    Python(std::string(kMakeScript), {path, c.form});
    const Bytes original = ReadFileOrThrow(path);
    Image expected;
    {
      std::unique_ptr<CGSource> fresh(CGSource::CreateGSourceObject(path, c.type));
      ASSERT_TRUE(fresh);
      expected = Deliver(*fresh, 7);
    }
    for (Change change : {Change::kEmptied, Change::kShortened, Change::kRewritten}) {
      SCOPED_TRACE(std::string(c.form) + " change " + std::to_string(int(change)));
      WriteFile(path, original);
      std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, c.type));
      ASSERT_TRUE(src);
      // The same file, changed in place (never replaced by another one).
      if (change == Change::kRewritten) {
        std::FILE *f = std::fopen(path.c_str(), "r+b");
        ASSERT_TRUE(f);
        const Bytes noise(original.size(), 0x5A);
        std::fwrite(noise.data(), 1, noise.size(), f);
        std::fclose(f);
      } else {
        ASSERT_EQ(truncate(path.c_str(), change == Change::kEmptied ? 0 : off_t(original.size() / 3)), 0);
      }
      // Rows asked for from the bottom up as well: a stream reader starts
      // its decoding again from the file.
      try {
        const Image got = Deliver(*src, 7);
        src->SetRotation(180);
        const Image turned = Deliver(*src, 7);
        EXPECT_EQ(got.width, expected.width);
        EXPECT_EQ(got.height, expected.height);
        EXPECT_TRUE(got.rgb == expected.rgb);
        EXPECT_EQ(turned.rgb.size(), expected.rgb.size());
      } catch (const CGSourceException &e) {
        EXPECT_EQ(c.type, kFileTypeJPEG) << "only a reader reading as it decodes may fail";
        EXPECT_EQ(e.m_nCode, 2);
      }
    }
  }
}
