// PackBits and the 16-bit-unit run decoders, checked against libtiff and
// ImageMagick (files made and read by them), and the pixel expanders.
#include "core/packbits.h"

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "raster/pixel_convert.h"

using devtest::ReadFileBytes;
using devtest::RunProgram;
using devtest::TempRoot;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const Bytes &in) {
  Bytes out(size_t(PackBitsMaxPacked(int(in.size()))) + 1, 0xEE);
  const uint8_t *s = in.data();
  uint8_t *d = out.data();
  PackBitsEncode(&s, &d, int(in.size()));
  EXPECT_EQ(s, in.data() + in.size());
  out.resize(size_t(d - out.data()));
  return out;
}

Bytes Decode(const Bytes &packed, int n) {
  Bytes out(static_cast<size_t>(n));
  const uint8_t *s = packed.data();
  uint8_t *d = out.data();
  PackBitsDecode(&s, &d, n);
  EXPECT_EQ(d, out.data() + n);
  return out;
}

// Test data: flat, ramps with short runs, noise, and mixes with pairs and
// triples at every alignment.
Bytes Sample(int kind, int n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    switch (kind) {
      case 0: b[i] = 0x5A; break;
      case 1: b[i] = uint8_t(i / 7); break;
      case 2: b[i] = uint8_t(rng()); break;
      default: {
        // Runs of random length 1-5 and occasionally long.
        int r = int(rng() % 6);
        uint8_t v = uint8_t(rng() % 4);
        if (rng() % 50 == 0) r = 200;
        for (int k = 0; k < r && i < n; ++k) b[i++] = v;
        --i;
      }
    }
  }
  return b;
}

TEST(PackBits, KnownPackets) {
  EXPECT_EQ(Encode({0x41, 0x41, 0x42}), (Bytes{0xFF, 0x41, 0x00, 0x42}));
  EXPECT_EQ(Encode({0x33}), (Bytes{0x00, 0x33}));
  EXPECT_EQ(Encode(Bytes(300, 0x77)), (Bytes{0x81, 0x77, 0x81, 0x77, 0xD5, 0x77}));
  EXPECT_EQ(Encode({1, 2}), (Bytes{0x01, 1, 2}));
  EXPECT_EQ(Encode({9, 9}), (Bytes{0xFF, 9}));
  // A pair inside a literal stays in it; three equal bytes end it.
  EXPECT_EQ(Encode({1, 2, 2, 3, 4, 4, 4, 4}), (Bytes{0x03, 1, 2, 2, 3, 0xFD, 4}));
  // What a run leaves over past its packets of 128 is a packet of its own,
  // even a single byte that a literal could have taken.
  auto run = [](int n, Bytes tail) {
    Bytes b(size_t(n), 0x41);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  EXPECT_EQ(Encode(run(129, {0x42, 0x43})), (Bytes{0x81, 0x41, 0x00, 0x41, 0x01, 0x42, 0x43}));
  EXPECT_EQ(Encode(run(130, {0x42, 0x43})), (Bytes{0x81, 0x41, 0xFF, 0x41, 0x01, 0x42, 0x43}));
  EXPECT_EQ(Encode(run(257, {0x42})), (Bytes{0x81, 0x41, 0x81, 0x41, 0x00, 0x41, 0x00, 0x42}));
  EXPECT_EQ(Encode(run(129, {})), (Bytes{0x81, 0x41, 0x00, 0x41}));
  EXPECT_EQ(Encode(run(128, {0x42, 0x43})), (Bytes{0x81, 0x41, 0x01, 0x42, 0x43}));
  // 129 different bytes: a literal of 128 and one of 1.
  Bytes lit(129);
  for (int i = 0; i < 129; ++i) lit[i] = uint8_t(i);
  Bytes enc = Encode(lit);
  ASSERT_EQ(enc.size(), 131u);
  EXPECT_EQ(enc[0], 0x7F);
  EXPECT_EQ(enc[129], 0x00);
  EXPECT_TRUE(Encode({}).empty());

  EXPECT_EQ(Decode({0x80, 0x00, 0x41}, 1), (Bytes{0x41}));
  // A packet running past n is cut at n.
  EXPECT_EQ(Decode({0xFC, 0x11}, 3), (Bytes{0x11, 0x11, 0x11}));
  EXPECT_EQ(Decode({0x04, 1, 2, 3, 4, 5}, 2), (Bytes{1, 2}));
}

TEST(PackBits, RoundTripsWithinTheBound) {
  for (int kind = 0; kind < 4; ++kind) {
    for (int n : {0, 1, 2, 3, 4, 5, 127, 128, 129, 130, 255, 256, 257, 1000, 16384}) {
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        Bytes in = Sample(kind, n, seed * 31 + uint32_t(n));
        Bytes enc = Encode(in);
        EXPECT_LE(int(enc.size()), PackBitsMaxPacked(n)) << kind << " " << n;
        EXPECT_EQ(Decode(enc, n), in) << kind << " " << n;
        // The checked decoder agrees and uses the whole source.
        Bytes out(size_t(n) + 1);
        int used = -1;
        EXPECT_EQ(PackBitsDecodeChecked(enc.data(), int(enc.size()), out.data(), n, &used), n);
        EXPECT_EQ(used, int(enc.size()));
        out.resize(size_t(n));
        EXPECT_EQ(out, in);
      }
    }
  }
}

// The joined packing is the merging packer's (the pipeline's own, fed each
// stretch of equal bytes at once) for every kind of data and length; it
// stays inside its room and decodes back to its input.
TEST(PackBits, JoinedPackingIsTheMergingPackersOutput) {
  for (int kind = 0; kind < 4; ++kind) {
    for (int n : {0, 1, 2, 3, 4, 5, 17, 127, 128, 129, 130, 131, 255, 256, 257, 1000, 16384}) {
      for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(n));
        const Bytes in = Sample(kind, n, seed * 37 + uint32_t(n));
        Bytes want(size_t(PackBitsMaxPacked(n)) + 2);
        CVPackOut po{want.data()};
        for (int i = 0; i < n;) {
          int r = 1;
          while (i + r < n && in[size_t(i + r)] == in[size_t(i)]) ++r;
          po.Rep(in[size_t(i)], r);
          i += r;
        }
        want.resize(size_t(po.o - want.data()));

        const size_t room = size_t(PackBitsMaxPacked(n));
        Bytes got(room + 16, 0xEE);
        const uint8_t *s = in.data();
        uint8_t *d = got.data();
        PackBitsEncodeJoined(&s, &d, n);
        EXPECT_EQ(s, in.data() + n);
        EXPECT_EQ(Bytes(got.begin() + ptrdiff_t(room), got.end()), Bytes(16, 0xEE));
        got.resize(size_t(d - got.data()));
        EXPECT_EQ(got, want);
        EXPECT_EQ(Decode(got, n), in);
      }
    }
  }
}

// The bounded decoder stops while a packet might reach past the source; a
// checked decoder finishes the rest, and nothing is read outside the exact
// source allocation (AddressSanitizer watches).
TEST(PackBits, BoundedDecoderLeavesTheTailToTheCaller) {
  for (int kind = 0; kind < 4; ++kind) {
    Bytes in = Sample(kind, 5000, 77 + kind);
    Bytes enc = Encode(in);
    auto src = std::make_unique<uint8_t[]>(enc.size());
    std::memcpy(src.get(), enc.data(), enc.size());
    Bytes out(in.size());
    const uint8_t *s = src.get();
    uint8_t *d = out.data();
    PackBitsDecodeBounded(&s, int(enc.size()), &d, int(out.size()));
    const long left = long(enc.size()) - (s - src.get());
    EXPECT_LT(left, 129 + 129);
    int used = 0;
    int produced = PackBitsDecodeChecked(s, int(left), d, int(out.data() + out.size() - d), &used);
    EXPECT_EQ(d + produced, out.data() + out.size());
    EXPECT_EQ(out, in) << kind;
  }
  // Output full before the source is used up: a long run is cut at dstLen.
  Bytes big(400, 0xFD);  // -3 headers: 4 bytes each
  for (size_t i = 1; i < big.size(); i += 2) big[i] = 0x10;
  Bytes out(10);
  const uint8_t *s = big.data();
  uint8_t *d = out.data();
  PackBitsDecodeBounded(&s, int(big.size()), &d, 10);
  EXPECT_EQ(d, out.data() + 10);
  EXPECT_EQ(out, Bytes(10, 0x10));
}

TEST(PackBits, CheckedDecodersSurviveBrokenData) {
  std::mt19937 rng(99);
  for (int round = 0; round < 2000; ++round) {
    const int srcLen = int(rng() % 300);
    auto src = std::make_unique<uint8_t[]>(size_t(srcLen) + 1);
    for (int i = 0; i < srcLen; ++i) src[i] = uint8_t(rng());
    const int dstLen = int(rng() % 400);
    auto dst = std::make_unique<uint8_t[]>(size_t(dstLen) + 1);
    int used = -1;
    int n = PackBitsDecodeChecked(src.get(), srcLen, dst.get(), dstLen, &used);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, dstLen);
    EXPECT_LE(used, srcLen);
    n = WordRunDecodeChecked(src.get(), srcLen, dst.get(), dstLen, &used);
    EXPECT_LE(n, dstLen);
    EXPECT_LE(used, srcLen);
  }
  // A literal cut short is not taken.
  const uint8_t cut[] = {0x05, 1, 2};
  uint8_t out[8];
  int used = -1;
  EXPECT_EQ(PackBitsDecodeChecked(cut, 3, out, 8, &used), 0);
  EXPECT_EQ(used, 0);
}

TEST(WordRun, UnitsOfTwoBytes) {
  // h = 1 copies two units; h = -2 repeats the pair three times, in order.
  const Bytes packed = {0x01, 1, 2, 3, 4, 0xFE, 0xAB, 0xCD, 0x80, 0x00, 9, 8};
  Bytes out(12);
  const uint8_t *s = packed.data();
  uint8_t *d = out.data();
  WordRunDecode(&s, &d, 12);
  EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 9, 8}));
  EXPECT_EQ(s, packed.data() + packed.size());
  // Cut at an odd count.
  Bytes odd(5);
  s = packed.data();
  d = odd.data();
  WordRunDecode(&s, &d, 5);
  EXPECT_EQ(odd, (Bytes{1, 2, 3, 4, 0xAB}));
  // The bounded form does nothing with fewer than 258 source bytes left.
  s = packed.data();
  d = out.data();
  WordRunDecodeBounded(&s, int(packed.size()), &d, 12);
  EXPECT_EQ(s, packed.data());
  // With enough source it decodes whole packets until the output is full.
  Bytes many;
  for (int i = 0; i < 100; ++i) many.insert(many.end(), {0xFF, uint8_t(i), uint8_t(i + 1)});
  Bytes wide(40);
  s = many.data();
  d = wide.data();
  WordRunDecodeBounded(&s, int(many.size()), &d, 40);
  EXPECT_EQ(d, wide.data() + 40);
  EXPECT_EQ(wide[0], 0);
  EXPECT_EQ(wide[1], 1);
  EXPECT_EQ(wide[4], 1);
  EXPECT_EQ(wide[5], 2);
  int used = 0;
  Bytes chk(12);
  EXPECT_EQ(WordRunDecodeChecked(packed.data(), int(packed.size()), chk.data(), 12, &used), 12);
  EXPECT_EQ(chk, out);
}

// Which PixMap rows a raster file stores packed, and what an unpacked row
// takes: pack type 2 rows keep three of every four bytes at any width.
TEST(PixMapRows, PackedRowsAndStoredBytes) {
  struct Case {
    int packType, rowBytes;
    bool packed;
    int unpackedBytes;
  };
  const Case cases[] = {
      {0, 8, true, 8},       {0, 7, false, 7}, {1, 400, false, 400}, {2, 400, false, 300},
      {2, 4, false, 3},      {2, 8, false, 6}, {3, 8, true, 8},      {3, 6, false, 6},
      {4, 1200, true, 1200}, {4, 4, false, 4}, {5, 251, true, 251},  {0, 0, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "packType " << c.packType << ", rowBytes " << c.rowBytes);
    EXPECT_EQ(PixMapRowsPacked(c.packType, c.rowBytes), c.packed);
    EXPECT_EQ(PixMapUnpackedRowBytes(c.packType, c.rowBytes), c.unpackedBytes);
  }
}

TEST(Expand, PixelsFirstInTheTopBits) {
  const uint8_t src[] = {0xB4, 0x1F};
  uint8_t out[16];
  std::memset(out, 0xEE, sizeof out);
  ExpandPixels1(src, out, 2);
  EXPECT_EQ(Bytes(out, out + 16), (Bytes{1, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1}));
  std::memset(out, 0xEE, sizeof out);
  ExpandPixels2(src, out, 2);
  EXPECT_EQ(Bytes(out, out + 9), (Bytes{2, 3, 1, 0, 0, 1, 3, 3, 0xEE}));
  std::memset(out, 0xEE, sizeof out);
  ExpandPixels4(src, out, 2);
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{0xB, 0x4, 0x1, 0xF, 0xEE}));
}

// ---------------------------------------------------------------------------
// TIFF files of one 8-bit grey channel, written and read here only as far as
// the tests need: the strips.

void Put16(Bytes &b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// One strip per row (PackBits in TIFF never crosses a row).
Bytes WriteTiff(int w, int h, uint16_t compression, const std::vector<Bytes> &rows) {
  const uint16_t entries = 10;
  const size_t ifd = 8, after = ifd + 2 + entries * 12 + 4;
  const size_t offsets = after, counts = offsets + 4 * size_t(h), data = counts + 4 * size_t(h);
  size_t total = data;
  for (auto &r : rows) total += r.size();
  Bytes b(total, 0);
  b[0] = b[1] = 'I';
  Put16(b, 2, 42);
  Put32(b, 4, uint32_t(ifd));
  Put16(b, ifd, entries);
  size_t e = ifd + 2;
  auto tag = [&](uint16_t t, uint16_t type, uint32_t count, uint32_t value) {
    Put16(b, e, t);
    Put16(b, e + 2, type);
    Put32(b, e + 4, count);
    if (type == 3 && count == 1)
      Put16(b, e + 8, uint16_t(value));
    else
      Put32(b, e + 8, value);
    e += 12;
  };
  tag(256, 4, 1, uint32_t(w));
  tag(257, 4, 1, uint32_t(h));
  tag(258, 3, 1, 8);
  tag(259, 3, 1, compression);
  tag(262, 3, 1, 1);
  tag(273, 4, uint32_t(h), uint32_t(offsets));
  tag(277, 3, 1, 1);
  tag(278, 4, 1, 1);
  tag(279, 4, uint32_t(h), uint32_t(counts));
  tag(284, 3, 1, 1);
  size_t at = data;
  for (int y = 0; y < h; ++y) {
    Put32(b, offsets + 4 * size_t(y), uint32_t(at));
    Put32(b, counts + 4 * size_t(y), uint32_t(rows[size_t(y)].size()));
    std::memcpy(b.data() + at, rows[size_t(y)].data(), rows[size_t(y)].size());
    at += rows[size_t(y)].size();
  }
  return b;
}

struct Strips {
  uint32_t width = 0, height = 0, rowsPerStrip = 0xFFFFFFFF;
  uint16_t compression = 1, bits = 1, samples = 1;
  std::vector<Bytes> strips;
};

// Reads the first image's strips, either byte order, every offset checked.
bool ReadStrips(const Bytes &f, Strips *out) {
  if (f.size() < 8) return false;
  const bool le = f[0] == 'I';
  auto u16 = [&](size_t at) -> uint32_t {
    if (at + 2 > f.size()) throw std::out_of_range("tiff");
    return le ? f[at] | f[at + 1] << 8 : f[at] << 8 | f[at + 1];
  };
  auto u32 = [&](size_t at) -> uint32_t {
    if (at + 4 > f.size()) throw std::out_of_range("tiff");
    return le ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  try {
    size_t ifd = u32(4);
    uint32_t n = u16(ifd);
    std::vector<uint32_t> offsets, counts;
    auto values = [&](size_t e, std::vector<uint32_t> *v) {
      uint32_t type = u16(e + 2), count = u32(e + 4);
      size_t size = type == 3 ? 2 : 4;
      size_t at = count * size <= 4 ? e + 8 : u32(e + 8);
      for (uint32_t i = 0; i < count; ++i) v->push_back(type == 3 ? u16(at + i * 2) : u32(at + i * 4));
    };
    for (uint32_t i = 0; i < n; ++i) {
      size_t e = ifd + 2 + 12 * i;
      uint32_t t = u16(e);
      std::vector<uint32_t> v;
      values(e, &v);
      if (v.empty()) continue;
      if (t == 256) out->width = v[0];
      if (t == 257) out->height = v[0];
      if (t == 258) out->bits = uint16_t(v[0]);
      if (t == 259) out->compression = uint16_t(v[0]);
      if (t == 277) out->samples = uint16_t(v[0]);
      if (t == 278) out->rowsPerStrip = v[0];
      if (t == 273) offsets = v;
      if (t == 279) counts = v;
    }
    if (offsets.size() != counts.size()) return false;
    for (size_t i = 0; i < offsets.size(); ++i) {
      if (uint64_t(offsets[i]) + counts[i] > f.size()) return false;
      out->strips.emplace_back(f.begin() + offsets[i], f.begin() + offsets[i] + counts[i]);
    }
    return true;
  } catch (const std::out_of_range &) {
    return false;
  }
}

// An image with every kind of row.
Bytes Image(int w, int h) {
  Bytes img;
  for (int y = 0; y < h; ++y) {
    Bytes row = Sample(y % 4, w, uint32_t(y) + 5);
    img.insert(img.end(), row.begin(), row.end());
  }
  return img;
}

// Unpacks the strips of a PackBits TIFF of one grey channel.
Bytes UnpackStrips(const Strips &s) {
  Bytes img;
  uint32_t rps = std::min(s.rowsPerStrip, s.height);
  for (size_t i = 0; i < s.strips.size(); ++i) {
    uint32_t rows = std::min<uint32_t>(rps, s.height - uint32_t(i) * rps);
    const int n = int(rows * s.width);
    Bytes part(static_cast<size_t>(n));
    // The strip's packets end where its rows end: the checked decoder must
    // use the strip exactly.
    int used = 0;
    EXPECT_EQ(PackBitsDecodeChecked(s.strips[i].data(), int(s.strips[i].size()), part.data(), n, &used), n);
    EXPECT_EQ(used, int(s.strips[i].size()));
    Bytes again = Decode(s.strips[i], n);
    EXPECT_EQ(again, part);
    img.insert(img.end(), part.begin(), part.end());
  }
  return img;
}

TEST(PackBitsTiff, LibtiffDecodesOurEncoding) {
  TempRoot root;
  for (int w : {1, 2, 3, 129, 300, 16384}) {
    const int h = w == 16384 ? 4 : 23;
    Bytes img = Image(w, h);
    std::vector<Bytes> rows;
    for (int y = 0; y < h; ++y)
      rows.push_back(Encode(Bytes(img.begin() + size_t(y) * w, img.begin() + size_t(y + 1) * w)));
    Bytes tif = WriteTiff(w, h, 32773, rows);
    devtest::WriteFileBytes(root / "packed.tif", tif.data(), tif.size());
    ASSERT_EQ(RunProgram({"/usr/bin/tiffcp", "-c", "none", root / "packed.tif", root / "plain.tif"}), 0) << w;
    Strips s;
    ASSERT_TRUE(ReadStrips(ReadFileBytes(root / "plain.tif"), &s));
    EXPECT_EQ(s.compression, 1);
    Bytes got;
    for (auto &st : s.strips) got.insert(got.end(), st.begin(), st.end());
    EXPECT_EQ(got, img) << "width " << w;
  }
}

TEST(PackBitsTiff, WeDecodeLibtiffsEncoding) {
  TempRoot root;
  for (int w : {1, 7, 128, 131, 2048}) {
    const int h = 37;
    Bytes img = Image(w, h);
    std::vector<Bytes> rows;
    for (int y = 0; y < h; ++y) rows.emplace_back(img.begin() + size_t(y) * w, img.begin() + size_t(y + 1) * w);
    Bytes tif = WriteTiff(w, h, 1, rows);
    devtest::WriteFileBytes(root / "plain.tif", tif.data(), tif.size());
    ASSERT_EQ(RunProgram({"/usr/bin/tiffcp", "-c", "packbits", "-r", "8", root / "plain.tif", root / "lt.tif"}), 0);
    Strips s;
    ASSERT_TRUE(ReadStrips(ReadFileBytes(root / "lt.tif"), &s));
    EXPECT_EQ(s.compression, 32773);
    EXPECT_EQ(s.width, uint32_t(w));
    EXPECT_EQ(UnpackStrips(s), img) << "width " << w;
  }
}

TEST(PackBitsTiff, WeDecodeImageMagicksEncoding) {
  TempRoot root;
  for (int w : {5, 200, 1000}) {
    const int h = 41;
    Bytes img = Image(w, h);
    devtest::WriteFileBytes(root / "in.gray", img.data(), img.size());
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    ASSERT_EQ(RunProgram({"/usr/bin/convert", "-size", size, "-depth", "8", "gray:" + (root / "in.gray"), "-compress",
                          "RLE", root / "im.tif"}),
              0);
    Strips s;
    ASSERT_TRUE(ReadStrips(ReadFileBytes(root / "im.tif"), &s));
    ASSERT_EQ(s.compression, 32773);
    ASSERT_EQ(s.bits, 8);
    ASSERT_EQ(s.samples, 1);
    EXPECT_EQ(UnpackStrips(s), img) << "width " << w;
  }
}

}  // namespace
