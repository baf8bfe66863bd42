// CLZW against libtiff's LZW coder (strips written by tiffcp) and against
// hand-made code streams for the cases a strip can hold: the code not yet in
// the table, clears, strings longer than the caller's space, the end code,
// and the faults (invalid codes, a strip that ends early).
#include "lzw.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "detect.h"
#include "support/fixtures.h"

using namespace testsupport;

namespace {

// Codes packed most significant bit first, each with its width.
Bytes Pack(const std::vector<std::pair<int, int>> &codes) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    acc = (acc << width) | uint32_t(code);
    bits += width;
    while (bits >= 8) {
      out.push_back(uint8_t(acc >> (bits - 8)));
      bits -= 8;
    }
  }
  if (bits) out.push_back(uint8_t(acc << (8 - bits)));
  return out;
}

struct Result {
  int answer;
  std::string bytes;
};

Result Decode(const Bytes &strip, int n, uint32_t stripBytes) {
  CLZW lzw;
  lzw.LZWStrip(stripBytes);
  std::string out(n, '\0');
  uint8_t *src = const_cast<uint8_t *>(strip.data());
  int answer = lzw.LZWFill(reinterpret_cast<uint8_t *>(out.data()), n, &src);
  out.resize(lzw.BytesWritten());
  return {answer, out};
}

}  // namespace

TEST(LZW, HandMadeStreams) {
  struct Case {
    const char *name;
    std::vector<std::pair<int, int>> codes;
    int want;  // bytes asked for
    int answer;
    std::string bytes;
  } cases[] = {
      {"strings from the table", {{256, 9}, {'A', 9}, {'B', 9}, {258, 9}, {257, 9}}, 10, 0, "ABAB"},
      {"the code being made", {{256, 9}, {'A', 9}, {258, 9}, {257, 9}}, 10, 0, "AAA"},
      {"filled before the end code", {{256, 9}, {'A', 9}, {'B', 9}, {258, 9}, {257, 9}}, 3, 1, "ABA"},
      // After the clear 258 is made anew: "CD", no longer "AB".
      {"clear in the middle",
       {{256, 9}, {'A', 9}, {'B', 9}, {256, 9}, {'C', 9}, {'D', 9}, {258, 9}, {257, 9}},
       10,
       0,
       "ABCDCD"},
      {"a code beyond the table", {{256, 9}, {'A', 9}, {300, 9}, {257, 9}}, 10, -1, "A"},
      {"a string code first after a clear", {{256, 9}, {258, 9}, {257, 9}}, 10, -1, ""},
      {"no end code", {{256, 9}, {'A', 9}, {'B', 9}}, 10, -1, "AB"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes strip = Pack(c.codes);
    Result r = Decode(strip, c.want, uint32_t(strip.size()));
    EXPECT_EQ(c.answer, r.answer);
    EXPECT_EQ(c.bytes, r.bytes);
  }
}

// The decoder stops at the strip's end even when more bytes follow in
// memory: the end code lying past it is not seen.
TEST(LZW, NeverReadsPastTheStrip) {
  Bytes strip = Pack({{256, 9}, {'A', 9}, {'B', 9}, {257, 9}});
  Result whole = Decode(strip, 10, uint32_t(strip.size()));
  EXPECT_EQ(0, whole.answer);
  // 36 bits of codes in 5 bytes: 4 bytes hold the first three codes only.
  ASSERT_EQ(5u, strip.size());
  Result cut = Decode(strip, 10, 4);
  EXPECT_EQ(-1, cut.answer);
  EXPECT_EQ("AB", cut.bytes);
  // After a fault every call fails until the next strip.
  CLZW lzw;
  lzw.LZWStrip(4);
  uint8_t *src = strip.data(), out[10];
  EXPECT_EQ(-1, lzw.LZWFill(out, 10, &src));
  EXPECT_EQ(-1, lzw.LZWFill(out, 1, &src));
  EXPECT_EQ(src, strip.data() + 4);
  lzw.LZWStrip(5);
  src = strip.data();
  EXPECT_EQ(0, lzw.LZWFill(out, 10, &src));
}

namespace {

// An image written uncompressed and as one LZW strip by libtiff; answers the
// raw pixels and the compressed strip.
std::pair<Bytes, Bytes> LibtiffStrip(const TempDir &dir, int w, int h, int seed) {
  static const char *kScript =
      "import random, subprocess, sys\n"
      "from PIL import Image\n"
      "w, h, seed, out = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]\n"
      "r = random.Random(seed)\n"
      "# runs of a few values make long strings; noise makes many short ones\n"
      "px = bytes(r.choice((r.randrange(256), 7, 7, 9)) for _ in range(w * h * 3))\n"
      "Image.frombytes('RGB', (w, h), px).save(out + '.raw.tif')\n"
      "subprocess.run(['/usr/bin/tiffcp', '-c', 'lzw', '-r', str(h), out + '.raw.tif', out + '.lzw.tif'],"
      " check=True)\n"
      "im = Image.open(out + '.lzw.tif')\n"
      "off, n = im.tag_v2[273][0], im.tag_v2[279][0]\n"
      "open(out + '.strip', 'wb').write(open(out + '.lzw.tif', 'rb').read()[off:off + n])\n"
      "open(out + '.pixels', 'wb').write(px)\n";
  std::string base = dir.File("img" + std::to_string(seed));
  Python(kScript, {std::to_string(w), std::to_string(h), std::to_string(seed), base});
  return {ReadFileOrThrow(base + ".pixels"), ReadFileOrThrow(base + ".strip")};
}

}  // namespace

// Strips long enough to widen the codes to 12 bits and fill the table, so
// that the writer clears it; decoded whole and in pieces of odd sizes.
TEST(LZW, DecodesLibtiffStrips) {
  TempDir dir;
  for (auto [w, h, seed] : {std::tuple{5, 3, 1}, {300, 200, 2}, {1000, 7, 3}}) {
    SCOPED_TRACE(seed);
    auto [pixels, strip] = LibtiffStrip(dir, w, h, seed);
    Result whole = Decode(strip, int(pixels.size()), uint32_t(strip.size()));
    EXPECT_EQ(1, whole.answer);
    EXPECT_TRUE(whole.bytes == std::string(pixels.begin(), pixels.end()));

    for (int piece : {1, 2, 997}) {
      CLZW lzw;
      lzw.LZWStrip(uint32_t(strip.size()));
      uint8_t *src = strip.data();
      Bytes out;
      int answer = 1;
      while (answer == 1) {
        Bytes part(piece);
        answer = lzw.LZWFill(part.data(), piece, &src);
        out.insert(out.end(), part.begin(), part.begin() + lzw.BytesWritten());
      }
      EXPECT_EQ(0, answer) << piece;
      EXPECT_TRUE(out == pixels) << piece;
      EXPECT_LE(src, strip.data() + strip.size());
    }
  }
}

// The TIFF reader's rows of LZW files as the queue manager takes them (RGB,
// 8 rows a strip, in bands), against tiffcp's own decompression of the same
// files: widths that end a row inside a string, pictures of long and of short
// strings, with and without the predictor.
TEST(LZW, ReaderRowsMatchTiffcpsDecode) {
  static const char *kScript =
      "import random, subprocess, sys\n"
      "from PIL import Image\n"
      "w, h, seed, pred, out = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]\n"
      "r = random.Random(seed)\n"
      "row = lambda y: bytes(min(255, (x * 7 + y * 3) // 5 + r.randrange(seed * 4)) for x in range(w * 3))\n"
      "Image.frombytes('RGB', (w, h), b''.join(row(y) for y in range(h))).save(out + '.raw.tif')\n"
      "lzw = 'lzw:2' if pred == '1' else 'lzw'\n"
      "subprocess.run(['/usr/bin/tiffcp', '-c', lzw, '-r', '8', out + '.raw.tif', out + '.lzw.tif'], check=True)\n"
      "subprocess.run(['/usr/bin/tiffcp', '-c', 'none', out + '.lzw.tif', out + '.back.tif'], check=True)\n"
      "open(out + '.pixels', 'wb').write(Image.open(out + '.back.tif').convert('RGB').tobytes())\n";
  TempDir dir;
  for (auto [w, h, seed, pred] : {std::tuple{1001, 37, 1, 0}, {1001, 37, 1, 1}, {3333, 20, 16, 0}, {77, 9, 64, 1}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h << " seed " << seed << " predictor " << pred);
    const std::string base = dir.File("road" + std::to_string(seed) + "-" + std::to_string(pred));
    Python(kScript, {std::to_string(w), std::to_string(h), std::to_string(seed), std::to_string(pred), base});
    std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(base + ".lzw.tif", kFileTypeTIFF));
    ASSERT_TRUE(src);
    src->SetFilmRecorderOptions(false, 0, false, CSize(w, h), 0);
    const Bytes want = ReadFileOrThrow(base + ".pixels");
    for (int band : {0, 5, 64}) EXPECT_TRUE(Deliver(*src, band).rgb == want) << "band " << band;
  }
}
