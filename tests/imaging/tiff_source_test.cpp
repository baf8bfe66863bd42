// The TIFF reader against libtiff's own decode (tiff2rgba) of a matrix of
// files made by tiffcp and ImageMagick: no compression, LZW, LZW with the
// predictor and PackBits; both byte orders; 1, 8 and 16-bit samples; grey
// both ways round, palette, RGB and RGB with alpha, chunky and in separate
// planes; several rows a strip, no rows-per-strip or byte-count tag; and
// directories that must be refused.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "detect.h"
#include "support/fixtures.h"
#include "support/reader_cases.h"

using namespace testsupport;

TEST(TIFFSource, MatrixDeliversTheToolsPixels) {
  TempDir dir;
  auto cases = MakeReaderCases(WINCORVAD_SOURCE_DIR, "tiff", dir);
  ASSERT_GT(cases.size(), 90u);
  for (const auto &c : cases) EXPECT_EQ("", CheckReaderCase(c, kFileTypeTIFF)) << c.name;
}

namespace {

// A little-endian TIFF of 8-bit grey rows held in one uncompressed strip,
// with the entries given (tag, type, count, value) after width and height.
Bytes GreyTiff(int w, int h, const std::vector<std::array<uint32_t, 4>> &extra, const Bytes &pixels) {
  std::vector<std::array<uint32_t, 4>> entries = {{256, 3, 1, uint32_t(w)}, {257, 3, 1, uint32_t(h)}};
  entries.insert(entries.end(), extra.begin(), extra.end());
  Bytes f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint32_t v) { f.push_back(uint8_t(v)), f.push_back(uint8_t(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  put16(uint32_t(entries.size()));
  const uint32_t data = 8 + 2 + 12 * uint32_t(entries.size()) + 4;
  for (auto &e : entries) {
    put16(e[0]), put16(e[1]), put32(e[2]);
    put32(e[3] == 0xFFFFFFFF ? data : e[3]);  // the strip offset placeholder
  }
  put32(0);
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

}  // namespace

// Directories written by hand for what the tools never write: entries that a
// reader must not trust.
TEST(TIFFSource, HandWrittenDirectories) {
  TempDir dir;
  Bytes rows(6 * 4);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(i * 10);
  const uint32_t kOffset = 0xFFFFFFFF;
  struct Case {
    const char *name;
    std::vector<std::array<uint32_t, 4>> entries;
    int code;  // 0: the rows come out as stored
  } cases[] = {
      {"grey, one strip", {{262, 3, 1, 1}, {273, 4, 1, kOffset}}, 0},
      {"rows per strip 0 means one strip", {{262, 3, 1, 1}, {273, 4, 1, kOffset}, {278, 3, 1, 0}}, 0},
      {"rows per strip beyond the height", {{262, 3, 1, 1}, {273, 4, 1, kOffset}, {278, 4, 1, 0xFFFFFFFF}}, 0},
      {"no strip offsets", {{262, 3, 1, 1}}, 2},
      {"strip offset past the end", {{262, 3, 1, 1}, {273, 4, 1, 5000}}, 2},
      {"offsets as rationals", {{262, 3, 1, 1}, {273, 5, 1, kOffset}}, 2},
      {"value array past the end", {{262, 3, 1, 1}, {273, 4, 1, kOffset}, {320, 3, 768, 60000}}, 0},
      {"photometric RGB with one sample", {{262, 3, 1, 2}, {273, 4, 1, kOffset}}, 3},
      {"photometric 5", {{262, 3, 1, 5}, {273, 4, 1, kOffset}}, 3},
      {"4-bit samples", {{258, 3, 1, 4}, {262, 3, 1, 1}, {273, 4, 1, kOffset}}, 5},
      {"two samples", {{262, 3, 1, 1}, {273, 4, 1, kOffset}, {277, 3, 1, 2}}, 5},
      {"compression 7", {{259, 3, 1, 7}, {262, 3, 1, 1}, {273, 4, 1, kOffset}}, 3},
      {"predictor 3", {{262, 3, 1, 1}, {273, 4, 1, kOffset}, {317, 3, 1, 3}}, 3},
      {"planar configuration 3", {{262, 3, 1, 1}, {273, 4, 1, kOffset}, {284, 3, 1, 3}}, 3},
      {"palette shorter than its entries", {{262, 3, 1, 3}, {273, 4, 1, kOffset}, {320, 3, 3, 0}}, 4},
      {"palette past the end", {{262, 3, 1, 3}, {273, 4, 1, kOffset}, {320, 3, 768, 60000}}, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::array<uint32_t, 4>> entries = {{258, 3, 1, 8}};
    for (const auto &e : c.entries) {
      if (e[0] == 258) entries.clear();
      entries.push_back(e);
    }
    std::string path = dir.File("hand.tif");
    WriteFile(path, GreyTiff(6, 4, entries, rows));
    try {
      std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, kFileTypeTIFF));
      Image im = Deliver(*src);
      EXPECT_EQ(0, c.code) << "read without error";
      ASSERT_EQ(6, im.width);
      ASSERT_EQ(4, im.height);
      for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], im.rgb[3 * i]) << i;
    } catch (const CGSourceException &e) {
      EXPECT_EQ(c.code, e.m_nCode);
      EXPECT_STREQ("CTIFFSource", e.m_strModule.c_str());
    }
  }
}

// A file that is not TIFF at all, or a TIFF of another version.
TEST(TIFFSource, RefusesOtherFiles) {
  TempDir dir;
  const Bytes files[] = {
      {},
      {'I', 'I', 42},
      {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0},
      {'M', 'M', 42, 0, 8, 0, 0, 0, 0, 0},
      {'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0},
      {'I', 'I', 42, 0, 0xF0, 0xFF, 0, 0},
  };
  for (const Bytes &b : files) {
    WriteFile(dir.File("x.tif"), b);
    try {
      std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(dir.File("x.tif"), kFileTypeTIFF));
      ADD_FAILURE() << "accepted " << b.size() << " bytes";
    } catch (const CGSourceException &e) {
      EXPECT_GE(e.m_nCode, 1);
      EXPECT_LE(e.m_nCode, 2);
    }
  }
}
