// The PSD writer: header, resource and run bytes against the format's
// layout, and whole files (RGB with PackBits rows from each encoder, with and
// without resolution, and indexed) read back by Pillow and ImageMagick.
#include "raster/psd_writer.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/file_table.h"
#include "core/host_interface.h"
#include "support/raster_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The abort state is put back to running first, so one left by an earlier call cannot carry over.
// ErrorFrame hands back an int, and the bodies end in return 0, so callers compare the result with
// 0 to learn that the body ran to its end.
int InFrame(const std::function<int()> &body) {
  AbortState.store(kAbortRunning);
  return ErrorFrame([&] { return body(); });
}

// Depth is fixed at 8 and the last argument at 1, which becomes the compression word closing the
// header. The same file name is used each time, so a call's bytes must be read before the next
// one, as the return does.
Bytes HeaderBytes(const testsupport::TempDir &dir, uint16_t channels, uint32_t h, uint32_t w, uint16_t mode,
                  const uint8_t *palette, uint32_t hRes, uint32_t vRes) {
  const std::string path = dir.File("h.psd");
  EXPECT_EQ(InFrame([&] {
              FileId f = FileCreate(path.c_str(), 0, 0, 30);
              PSDHeaderWrite(f, channels, h, w, 8, mode, palette, hRes, vRes, 1);
              FileClose(f, 13);
              return 0;
            }),
            0);
  return testsupport::ReadFileBytes(path);
}

// The encoder moves the pointer past what it wrote, so the distance from the buffer's start is the
// encoded length. Nothing checks the 4096-byte limit: a row's worst-case output has to fit.
Bytes Encoded(const std::function<void(uint8_t **)> &enc) {
  Bytes out(4096);
  uint8_t *d = out.data();
  enc(&d);
  out.resize(size_t(d - out.data()));
  return out;
}

TEST(PsdWriter, HeaderResourceAndRunBytes) {
  testsupport::TempDir dir("psdh");
  Bytes plain = HeaderBytes(dir, 3, 100, 200, kPSDModeRGB, nullptr, 0, 0);
  // 26 fixed bytes, three empty section lengths of 4 bytes each and the 2-byte compression word
  // make 40.
  ASSERT_EQ(plain.size(), 40u);
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 4), (Bytes{'8', 'B', 'P', 'S'}));
  // Big-endian fields after the signature: version 1, six zero bytes, 3 channels, then height (100
  // = 0x64) before width (200 = 0xC8), depth 8 and mode 3. Unequal sides make a swap visible.
  EXPECT_EQ(Bytes(plain.begin() + 4, plain.begin() + 26),
            (Bytes{0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0x64, 0, 0, 0, 0xC8, 0, 8, 0, 3}));
  EXPECT_EQ(Bytes(plain.begin() + 26, plain.end()), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));

  // Resolutions are 16.16 fixed point, so 72 << 16 is stored as the bytes 0, 0x48, 0, 0.
  Bytes res = HeaderBytes(dir, 3, 100, 200, kPSDModeRGB, nullptr, 72 << 16, 72 << 16);
  // The resolution block adds 4 signature, 2 id, 2 empty name, 4 size and 16 data bytes, 28 in
  // all. That is the 0x1C now held by the resource section's length at offset 30.
  ASSERT_EQ(res.size(), 40u + 28u);
  EXPECT_EQ(Bytes(res.begin() + 30, res.begin() + 62),
            (Bytes{0, 0,    0, 0x1C, '8', 'B', 'I', 'M', 3, 0xED, 0, 0, 0, 0, 0, 0x10,
                   0, 0x48, 0, 0,    0,   1,   0,   1,   0, 0x48, 0, 0, 0, 1, 0, 1}));

  uint8_t pal[768];
  for (int i = 0; i < 768; ++i) pal[i] = uint8_t(i * 7);
  Bytes indexed = HeaderBytes(dir, 1, 4, 4, kPSDModeIndexed, pal, 0, 0);
  ASSERT_EQ(indexed.size(), 40u + 768u);
  // The colour section length is 768 = 0x0300. The palette follows it directly and pushes the
  // later sections back by 768 bytes.
  EXPECT_EQ(Bytes(indexed.begin() + 26, indexed.begin() + 30), (Bytes{0, 0, 3, 0}));
  EXPECT_EQ(Bytes(indexed.begin() + 30, indexed.begin() + 798), Bytes(pal, pal + 768));

  struct RunCase {
    const char *name;
    std::function<void(uint8_t **)> enc;
    Bytes want;
  };
  // Big-endian 5-5-5 pixels: full red, full green, full blue, and 16 in every channel. Widening
  // repeats the top bits at the bottom, so 16 gives 16 << 3 | 16 >> 2 = 132.
  const Bytes p555 = {0x7C, 0x00, 0x03, 0xE0, 0x00, 0x1F, 0x42, 0x10};
  const Bytes one = {9, 1, 2, 3}, two = {9, 1, 2, 3, 9, 4, 5, 6};
  // A header below 128 announces header + 1 literal bytes; one above 128 repeats the next byte 257
  // - header times. So 300 zeros split as 128 + 128 + 44, with 0xD5 = 213 giving the 44. The red
  // case keeps its inner pair of zeros inside one literal, while the blue case opens with a
  // repeat.
  std::vector<RunCase> runs = {
      {"zeros 300", [](uint8_t **d) { PackBitsZeros(d, 300); }, {0x81, 0, 0x81, 0, 0xD5, 0}},
      {"zeros 0", [](uint8_t **d) { PackBitsZeros(d, 0); }, {}},
      {"red",
       [&](uint8_t **d) {
         const uint8_t *s = p555.data();
         PackBits555Red(&s, d, 4);
       },
       {0x03, 255, 0, 0, 132}},
      {"green",
       [&](uint8_t **d) {
         const uint8_t *s = p555.data();
         PackBits555Green(&s, d, 4);
       },
       {0x03, 0, 255, 0, 132}},
      {"blue",
       [&](uint8_t **d) {
         const uint8_t *s = p555.data();
         PackBits555Blue(&s, d, 4);
       },
       {0xFF, 0, 0x01, 255, 132}},
      {"one value",
       [&](uint8_t **d) {
         const uint8_t *s = one.data();
         PackBitsChannel32(&s, d, 1, 0);
       },
       {0x00, 9}},
      {"two equal",
       [&](uint8_t **d) {
         const uint8_t *s = two.data();
         PackBitsChannel32(&s, d, 2, 0);
       },
       {0xFF, 9}},
      {"channel 3",
       [&](uint8_t **d) {
         const uint8_t *s = two.data();
         PackBitsChannel32(&s, d, 2, 3);
       },
       {0x01, 3, 6}},
  };
  for (const RunCase &c : runs) EXPECT_EQ(Encoded(c.enc), c.want) << c.name;
}

// The picture, its rows and the reference decodes.
struct Rgb {
  int w, h;
  Bytes px;  // R, G, B
};

// Tiles of 13 by 7 pixels: two of every three along a row or column are flat and the third is
// noise, so rows mix repeats with literals. The generator is seeded with a constant, so each run
// gives the same picture.
Rgb MakeRgb(int w, int h) {
  Rgb p{w, h, Bytes(size_t(w) * h * 3)};
  uint32_t s = 3;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 22695477u + 1;
      // The tile at x = 13, y = 0 has (1 + 0) % 3 = 1 and is flat with R, G, B = 40, 110, 180; the
      // tile at the origin gives 0 and is noise.
      const bool flat = ((x / 13 + y / 7) % 3) != 0;
      for (int k = 0; k < 3; ++k)
        p.px[(size_t(y) * w + x) * 3 + k] = flat ? uint8_t((x / 13) * 40 + k * 70 + y / 7) : uint8_t(s >> (8 + 4 * k));
    }
  return p;
}

// An RGB file with PackBits rows (the row byte counts, then every row of
// red, of green, of blue), each channel row made by `row`.
void WriteRgbPsd(const std::string &path, const Rgb &p, uint32_t res,
                 const std::function<Bytes(int y, int channel)> &row) {
  // All rows are encoded before anything is written, because the table of their sizes precedes the
  // data. The channel is the outer loop, which gives the planar order for both the table and the
  // rows.
  std::vector<Bytes> rows;
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < p.h; ++y) rows.push_back(row(y, c));
  ASSERT_EQ(InFrame([&] {
              FileId f = FileCreate(path.c_str(), 0, 0, 30);
              PSDHeaderWrite(f, 3, uint32_t(p.h), uint32_t(p.w), 8, kPSDModeRGB, nullptr, res, res, 1);
              Bytes counts;
              // Each size is a big-endian 16-bit number, so an encoded row must stay below 65536
              // bytes.
              for (const Bytes &r : rows) counts.push_back(uint8_t(r.size() >> 8)), counts.push_back(uint8_t(r.size()));
              FileWrite(counts.data(), int(counts.size()), f, 29);
              for (const Bytes &r : rows) FileWrite(r.data(), int(r.size()), f, 29);
              FileClose(f, 13);
              return 0;
            }),
            0);
}

// Returns the output path, or an empty string if the script fails. The palette goes to a second
// file with .pal appended, left empty unless the picture opened in mode P.
std::string PillowRaw(const std::string &psd, const std::string &out, const char *mode) {
  const std::string script =
      "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
      "print(im.mode, im.size[0], im.size[1])\n"
      "open(sys.argv[2], 'wb').write(im.convert(sys.argv[3]).tobytes())\n"
      "open(sys.argv[2] + '.pal', 'wb').write(bytes(im.getpalette() or []) if im.mode == 'P' else b'')\n";
  return testsupport::RunProgram({"/usr/bin/python3", "-c", script, psd, out, mode}) == 0 ? out : "";
}

TEST(PsdWriter, RgbFilesReadBackByPillowAndImageMagick) {
  testsupport::TempDir dir("psdrgb");
  const Rgb p = MakeRgb(301, 67);
  // Three ways to the same channel rows: 32-bit pixels, planes compressed
  // together, and (with the picture cut to 5 bits) 5-5-5 pixels.
  auto from32 = [&](int y, int c) {
    Bytes px32;
    for (int x = 0; x < p.w; ++x) {
      const uint8_t *s = &p.px[(size_t(y) * p.w + x) * 3];
      // The fourth byte is a filler that must not reach the output, since only channels 0 to 2 are
      // requested.
      px32.insert(px32.end(), {s[0], s[1], s[2], 0xAA});
    }
    return Encoded([&](uint8_t **d) {
      const uint8_t *s = px32.data();
      PackBitsChannel32(&s, d, p.w, c);
    });
  };
  auto fromPlanes = [&](int y, int c) {
    Bytes planes[3];
    for (int x = 0; x < p.w; ++x)
      for (int k = 0; k < 3; ++k) planes[k].push_back(p.px[(size_t(y) * p.w + x) * 3 + k]);
    Bytes heads(4096), data[3] = {Bytes(4096), Bytes(4096), Bytes(4096)};
    const uint8_t *r = planes[0].data(), *g = planes[1].data(), *b = planes[2].data();
    uint8_t *h = heads.data(), *o[3] = {data[0].data(), data[1].data(), data[2].data()};
    // One header stream serves all three channels, so a repeat has to hold in each of them at
    // once; the values go to three separate buffers.
    PackBitsRGB(&r, &g, &b, &h, &o[0], &o[1], &o[2], p.w);
    // One channel's row: the shared headers with that channel's bytes.
    Bytes row;
    const uint8_t *v = data[c].data();
    for (const uint8_t *q = heads.data(); q < h; ++q) {
      row.push_back(*q);
      // Header 0x03 takes four value bytes and 0xFF takes one. The value pointer advances by the
      // same count, or every later header would be paired with the wrong bytes.
      const int n = *q < 128 ? *q + 1 : 1;
      row.insert(row.end(), v, v + n);
      v += n;
    }
    return row;
  };
  const std::string a = dir.File("a.psd"), b = dir.File("b.psd");
  WriteRgbPsd(a, p, 0, from32);
  WriteRgbPsd(b, p, 300u << 16, fromPlanes);
  for (const std::string &f : {a, b}) {
    ASSERT_FALSE(PillowRaw(f, f + ".raw", "RGB").empty()) << f;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing all 60501 bytes.
    EXPECT_TRUE(testsupport::ReadFileBytes(f + ".raw") == p.px) << f;
    testsupport::RgbImage im = testsupport::ImageToRgb(f, p.w, p.h);
    EXPECT_TRUE(im.rgb == p.px) << f;
  }
  // ImageMagick reads the resolution record.
  const std::string out = dir.File("res.txt");
  ASSERT_EQ(testsupport::RunProgram({"/usr/bin/convert", b, "-format", "%x %y %U", "info:" + out}), 0);
  const Bytes txt = testsupport::ReadFileBytes(out);
  EXPECT_EQ(std::string(txt.begin(), txt.end()), "300 300 PixelsPerInch");

  // 5-5-5 pixels: each channel widened to 8 bits.
  Rgb cut = p;
  Bytes px16;
  for (size_t i = 0; i < p.px.size(); i += 3) {
    int v[3];
    // The reference picture loses its low bits the same way: 200 becomes 25, then 25 << 3 | 25 >>
    // 2 = 206.
    for (int k = 0; k < 3; ++k) v[k] = p.px[i + k] >> 3, cut.px[i + k] = uint8_t(v[k] << 3 | v[k] >> 2);
    const int word = v[0] << 10 | v[1] << 5 | v[2];
    px16.push_back(uint8_t(word >> 8));
    px16.push_back(uint8_t(word));
  }
  const std::string c = dir.File("c.psd");
  WriteRgbPsd(c, cut, 0, [&](int y, int ch) {
    return Encoded([&](uint8_t **d) {
      // Rows are packed without padding, two bytes a pixel, so row y starts at y * 602.
      const uint8_t *s = &px16[size_t(y) * p.w * 2];
      (ch == 0 ? PackBits555Red : ch == 1 ? PackBits555Green : PackBits555Blue)(&s, d, p.w);
    });
  });
  ASSERT_FALSE(PillowRaw(c, c + ".raw", "RGB").empty());
  EXPECT_TRUE(testsupport::ReadFileBytes(c + ".raw") == cut.px);
}

TEST(PsdWriter, IndexedFilesWithAndWithoutPalette) {
  testsupport::TempDir dir("psdidx");
  const int w = 150, h = 40;
  Bytes idx(size_t(w) * h);
  // Bands ten columns wide step by 17 and each row adds 1. The last pixel's 14 * 17 + 39 = 277
  // wraps to 21.
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t((i % w) / 10 * 17 + i / w);
  uint8_t pal[768];
  // The palette is planar: 256 reds, then 256 greens, then 256 blues.
  for (int i = 0; i < 256; ++i) pal[i] = uint8_t(255 - i), pal[256 + i] = uint8_t(i * 3), pal[512 + i] = uint8_t(i / 2);
  for (bool withPalette : {true, false}) {
    const std::string f = dir.File(withPalette ? "p.psd" : "n.psd");
    ASSERT_EQ(InFrame([&] {
                FileId id = FileCreate(f.c_str(), 0, 0, 30);
                // The final 0 marks the rows as uncompressed, so the pixels follow with no table
                // of row sizes. Passing a null palette must still give a usable one, checked below
                // as a grey ramp.
                PSDHeaderWrite(id, 1, h, w, 8, kPSDModeIndexed, withPalette ? pal : nullptr, 0, 0, 0);
                FileWrite(idx.data(), int(idx.size()), id, 29);  // raw rows
                FileClose(id, 13);
                return 0;
              }),
              0);
    ASSERT_FALSE(PillowRaw(f, f + ".raw", "P").empty()) << f;
    EXPECT_TRUE(testsupport::ReadFileBytes(f + ".raw") == idx) << f;
    // Pillow keeps the palette as R, G, B triples.
    const Bytes got = testsupport::ReadFileBytes(f + ".raw.pal");
    // Stops here on a short palette, because the loop below reads up to byte 767.
    ASSERT_GE(got.size(), 768u) << f;
    for (int i = 0; i < 256; ++i) {
      // Entry 10 should read 245, 30, 5 from the planar palette, or 10, 10, 10 when none was
      // given.
      const uint8_t want[3] = {withPalette ? pal[i] : uint8_t(i), withPalette ? pal[256 + i] : uint8_t(i),
                               withPalette ? pal[512 + i] : uint8_t(i)};
      for (int k = 0; k < 3; ++k) ASSERT_EQ(got[size_t(3 * i + k)], want[k]) << f << " entry " << i;
    }
  }
}

}  // namespace
