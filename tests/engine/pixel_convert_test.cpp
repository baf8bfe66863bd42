// The pixel converters: palette members against their definitions, and every
// line member against the channel values of random lines (stored raw, with
// horizontal differences, as Targa packets or as PackBits rows cut at random
// places), decoded back by a PackBits reader of the test's own.
#include "raster/pixel_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

namespace {

std::vector<uint8_t> Unpack(const std::vector<uint8_t> &p) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < p.size();) {
    int h = int8_t(p[i++]);
    if (h >= 0) {
      out.insert(out.end(), p.begin() + long(i), p.begin() + long(i) + h + 1);
      i += size_t(h) + 1;
    } else if (h != -128) {
      out.insert(out.end(), size_t(1 - h), p[i++]);
    }
  }
  return out;
}

// Runs a line converter over src (with room behind it) and answers its
// output and the source bytes it used.
std::vector<uint8_t> Convert(LineConverterProc f, std::vector<uint8_t> src, int width, int colour,
                             size_t *used = nullptr, bool bounded = true) {
  std::vector<uint8_t> out(size_t(ConvertedLineMax(width)) + 64, 0xEE);
  src.resize(src.size() + 16, 0);
  uint8_t *s = src.data(), *o = out.data();
  CVSrcEnd = bounded ? src.data() + src.size() - 16 : nullptr;
  f(&s, &o, width, colour);
  CVSrcEnd = nullptr;
  if (used) *used = size_t(s - src.data());
  EXPECT_LE(o - out.data(), ConvertedLineMax(width));
  out.resize(size_t(o - out.data()));
  return out;
}

TEST(PaletteConverters, Definitions) {
  uint16_t t[256];
  const uint8_t red16[2] = {0x00, 0x7C};  // five red bits set
  for (int c = 1; c <= 3; ++c) {
    CVMap16(red16, t, 1, c);
    EXPECT_EQ(t[0], c == 1 ? 0xFFFF : 0);
  }
  const uint8_t map32[8] = {10, 20, 30, 40, 1, 2, 3, 4};
  CVMap32(map32, t, 2, 1);
  EXPECT_EQ(t[0], 30 * 257);
  EXPECT_EQ(t[1], 3 * 257);
  CVMap32(map32, t, 2, 3);
  EXPECT_EQ(t[0], 10 * 257);
  const uint8_t map24[3] = {10, 20, 30};
  CVMap24(map24, t, 1, 2);
  EXPECT_EQ(t[0], 20 * 257);
  const uint8_t planar[6] = {1, 2, 3, 4, 5, 6};
  CVPlanar8(planar, t, 2, 3);
  EXPECT_EQ(t[1], 6 * 257);
  const uint8_t planar16[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  CVPlanar16LE(planar16, t, 2, 2);
  EXPECT_EQ(t[0], 0x0605);
  CVPlanar16BE(planar16, t, 2, 3);
  EXPECT_EQ(t[1], 0x0B0C);
  CVRamp(nullptr, t, 32, 1);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(t[i], i * 2114);
  EXPECT_EQ(t[31], 65534);
  CVRampInverse(nullptr, t, 2, 1);
  EXPECT_EQ(t[0], 0xFFFF);
  EXPECT_EQ(t[1], 0);
  // A ramp of one entry (or none) has no step to divide by.
  t[0] = 77;
  t[1] = 78;
  CVRamp(nullptr, t, 1, 1);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 78);
  CVRamp(nullptr, t, 0, 1);
  CVRampInverse(nullptr, t, 1, 1);
  EXPECT_EQ(t[0], 0xFFFF);
}

TEST(LineConverters, DefinitionExamples) {
  const std::vector<uint8_t> bgr = {10, 20, 30};
  for (int c = 1; c <= 3; ++c)
    EXPECT_EQ(Unpack(Convert(CVTga24, bgr, 1, c)), std::vector<uint8_t>{uint8_t(40 - 10 * c)});
  EXPECT_EQ(Unpack(Convert(CVBytes8Diff, {0x10, 0x05, 0xFB}, 3, 1)), (std::vector<uint8_t>{0x10, 0x15, 0x10}));
  const std::vector<uint8_t> packets = {0x02, 0x41, 0x42, 0x43, 0xFE, 0x44};
  EXPECT_EQ(Convert(CVPackBits8, packets, 6, 1), packets);
  EXPECT_EQ(Unpack(Convert(CVTga16, {0x00, 0x7C}, 1, 1)), std::vector<uint8_t>{31});
  EXPECT_EQ(Unpack(Convert(CVBits1, {0xA0}, 3, 1)), (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_EQ(Unpack(Convert(CVBits4, {0xA5, 0xF0}, 3, 1)), (std::vector<uint8_t>{10, 5, 15}));
}

TEST(LineConverters, TargaPacketsCarryOverLineEnds) {
  // A run of 128 that starts 28 pixels before the end of a 50-pixel line.
  std::vector<uint8_t> src;
  src.push_back(21);  // 22 literal pixels
  for (int i = 0; i < 22; ++i) src.push_back(uint8_t(i * 3));
  src.push_back(0x80 | 127);
  src.push_back(99);
  CVSplitClear();
  size_t used;
  auto first = Convert(CVTgaRle8, src, 50, 1, &used);
  EXPECT_EQ(used, src.size());
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[first.size() - 2], uint8_t(1 - 28));
  EXPECT_EQ(first.back(), 99);
  auto second = Convert(CVTgaRle8, {}, 100, 1, &used);
  EXPECT_EQ(used, 0u);
  ASSERT_GE(second.size(), 2u);
  EXPECT_EQ(second[0], uint8_t(1 - 100));
  EXPECT_EQ(second[1], 99);
  EXPECT_EQ(CVSplit.pending, 0);
  // A literal packet of 10 that starts 4 pixels before the end: the other 6
  // pixels are read at the next line.
  CVSplitClear();
  std::vector<uint8_t> lit = {9};
  for (int i = 0; i < 10; ++i) lit.push_back(uint8_t(100 + i));
  auto a = Unpack(Convert(CVTgaRle8, lit, 4, 1, &used));
  EXPECT_EQ(a, (std::vector<uint8_t>{100, 101, 102, 103}));
  EXPECT_EQ(used, 5u);
  auto b = Unpack(Convert(CVTgaRle8, std::vector<uint8_t>(lit.begin() + 5, lit.end()), 6, 1, &used));
  EXPECT_EQ(b, (std::vector<uint8_t>{104, 105, 106, 107, 108, 109}));
}

TEST(LineConverters, ShortInputEndsInZeros) {
  CVSplitClear();
  auto line = Unpack(Convert(CVTgaRle24, {0x83, 1, 2, 3}, 10, 1));
  EXPECT_EQ(line, (std::vector<uint8_t>{3, 3, 3, 3, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(CVLineStatus, kCVLineShortInput);
  CVSplitClear();
  line = Unpack(Convert(CVPackBits24, {0x05, 1, 2, 3, 4, 5, 6}, 4, 3));
  EXPECT_EQ(line, (std::vector<uint8_t>{3, 6, 0, 0}));
  EXPECT_EQ(CVLineStatus, kCVLineShortInput);
  // A packet that runs past the line.
  line = Unpack(Convert(CVPackBits8, {0xF0, 7}, 4, 1));
  EXPECT_EQ(line, (std::vector<uint8_t>{7, 7, 7, 7}));
  EXPECT_EQ(CVLineStatus, kCVLineOverrun);
}

// Stored forms of a line of pixels (bytes per pixel b), for the reference.
struct Member {
  const char *name;
  LineConverterProc proc;
  int bytes;  // bytes a pixel (0: 4-bit, -1: 1-bit)
  enum Form { kRaw, kDiff, kTarga, kPackBits } form;
  std::function<uint8_t(const uint8_t *px, int colour)> pick;
};

uint8_t Bgr(const uint8_t *p, int c) { return p[3 - c]; }
uint8_t Rgb(const uint8_t *p, int c) { return p[c - 1]; }
uint8_t Five(const uint8_t *p, int c) { return uint8_t(((p[0] | p[1] << 8) >> ((3 - c) * 5)) & 31); }
uint8_t Byte(const uint8_t *p, int) { return p[0]; }

// PackBits packets of random lengths over the bytes, repeat packets wherever
// a byte repeats (so runs begin at any byte of a pixel), and a no-op now and
// then.
std::vector<uint8_t> RandomPackBits(const std::vector<uint8_t> &b, std::mt19937 &rng) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < b.size();) {
    if (rng() % 17 == 0) out.push_back(0x80);
    size_t run = 1;
    while (i + run < b.size() && run < 128 && b[i + run] == b[i]) ++run;
    if (run >= 2 && rng() % 4) {
      run = 2 + rng() % (run - 1);
      out.push_back(uint8_t(1 - int(run)));
      out.push_back(b[i]);
      i += run;
      continue;
    }
    size_t n = 1 + rng() % std::min<size_t>(128, b.size() - i);
    out.push_back(uint8_t(n - 1));
    out.insert(out.end(), b.begin() + long(i), b.begin() + long(i + n));
    i += n;
  }
  return out;
}

// Targa packets of random lengths (runs of repeated pixels, literals).
std::vector<uint8_t> RandomTarga(const std::vector<uint8_t> &b, int bpp, std::mt19937 &rng) {
  std::vector<uint8_t> out;
  const size_t n = b.size() / bpp;
  for (size_t i = 0; i < n;) {
    size_t run = 1;
    while (i + run < n && run < 128 &&
           std::equal(b.begin() + long(i * bpp), b.begin() + long((i + 1) * bpp), b.begin() + long((i + run) * bpp)))
      ++run;
    if (run >= 2 || rng() % 3 == 0) {
      out.push_back(uint8_t(0x80 | (run - 1)));
      out.insert(out.end(), b.begin() + long(i * bpp), b.begin() + long((i + 1) * bpp));
      i += run;
      continue;
    }
    size_t k = 1 + rng() % std::min<size_t>(128, n - i);
    out.push_back(uint8_t(k - 1));
    out.insert(out.end(), b.begin() + long(i * bpp), b.begin() + long((i + k) * bpp));
    i += k;
  }
  return out;
}

TEST(LineConverters, EveryMemberAgainstTheChannelValues) {
  const Member members[] = {
      {"Bytes8", CVBytes8, 1, Member::kRaw, Byte},
      {"Bytes8Diff", CVBytes8Diff, 1, Member::kDiff, Byte},
      {"Tga16", CVTga16, 2, Member::kRaw, Five},
      {"Tga24", CVTga24, 3, Member::kRaw, Bgr},
      {"Tga32", CVTga32, 4, Member::kRaw, Bgr},
      {"Rgb24", CVRgb24, 3, Member::kRaw, Rgb},
      {"Rgb24Diff", CVRgb24Diff, 3, Member::kDiff, Rgb},
      {"Rgb32", CVRgb32, 4, Member::kRaw, Rgb},
      {"Rgb32Diff", CVRgb32Diff, 4, Member::kDiff, Rgb},
      {"TgaRle8", CVTgaRle8, 1, Member::kTarga, Byte},
      {"TgaRle16", CVTgaRle16, 2, Member::kTarga, Five},
      {"TgaRle24", CVTgaRle24, 3, Member::kTarga, Bgr},
      {"TgaRle32", CVTgaRle32, 4, Member::kTarga, Bgr},
      {"PackBits8", CVPackBits8, 1, Member::kPackBits, Byte},
      {"PackBits24", CVPackBits24, 3, Member::kPackBits, Rgb},
      {"PackBits32", CVPackBits32, 4, Member::kPackBits, Rgb},
  };
  std::mt19937 rng(99);
  for (const Member &m : members) {
    SCOPED_TRACE(m.name);
    for (int trial = 0; trial < 40; ++trial) {
      const int width = 1 + int(rng() % (trial < 20 ? 40 : 5000));
      std::vector<uint8_t> px(size_t(width) * m.bytes);
      // Long runs, short runs and noise.
      for (size_t i = 0; i < px.size();) {
        const size_t n = std::min(px.size() - i, size_t(1 + rng() % 300));
        const int kind = int(rng() % 3);
        for (size_t k = 0; k < n; ++k) px[i + k] = kind == 0 ? uint8_t(rng()) : kind == 1 ? 0x55 : uint8_t(k / 7);
        i += n;
      }
      std::vector<uint8_t> stored = px;
      if (m.form == Member::kDiff)
        for (int x = width - 1; x > 0; --x)
          for (int k = 0; k < m.bytes; ++k)
            stored[x * m.bytes + k] = uint8_t(px[x * m.bytes + k] - px[(x - 1) * m.bytes + k]);
      if (m.form == Member::kTarga) stored = RandomTarga(px, m.bytes, rng);
      if (m.form == Member::kPackBits) stored = RandomPackBits(px, rng);
      for (int c = 1; c <= 3; ++c) {
        std::vector<uint8_t> want(width);
        for (int x = 0; x < width; ++x) want[x] = m.pick(&px[size_t(x) * m.bytes], c);
        CVSplitClear();
        size_t used = 0;
        auto got = Unpack(Convert(m.proc, stored, width, c, &used));
        ASSERT_EQ(got, want) << "width " << width << " colour " << c;
        EXPECT_EQ(used, stored.size());
        if (m.form == Member::kTarga || m.form == Member::kPackBits) {
          EXPECT_EQ(CVLineStatus, kCVLineOk);
        }
      }
    }
  }
}

// The unpacked channel of blue, green, red pixels, for every width about the
// sixteen-pixel steps and beyond; the source holds exactly the line, so a
// read past it is caught.
TEST(LineConverters, PickedChannelOfBgrPixels) {
  std::mt19937 rng(5);
  std::vector<int> widths;
  for (int w = 0; w <= 70; ++w) widths.push_back(w);
  for (int w : {255, 256, 257, 16383, 16384}) widths.push_back(w);
  for (int width : widths) {
    std::vector<uint8_t> px(size_t(width) * 3);
    for (auto &b : px) b = uint8_t(rng());
    for (int c = 0; c <= 4; ++c) {  // outside 1-3: the nearest channel
      std::vector<uint8_t> want(px.size() / 3), got(px.size() / 3 + 16, 0xEE);
      for (int x = 0; x < width; ++x) want[size_t(x)] = Bgr(&px[size_t(x) * 3], std::clamp(c, 1, 3));
      CVPickTga24(px.data(), got.data(), width, c);
      EXPECT_EQ(std::vector<uint8_t>(got.begin() + width, got.end()), std::vector<uint8_t>(16, 0xEE));
      got.resize(size_t(width));
      ASSERT_EQ(got, want) << "width " << width << " colour " << c;
    }
  }
}

TEST(LineConverters, PackBitsOfSubBytePixels) {
  std::mt19937 rng(5);
  std::vector<uint8_t> scratch(4096);
  CVScratch = scratch.data();
  CVScratchSize = int(scratch.size());
  for (int trial = 0; trial < 50; ++trial) {
    const int width = 1 + int(rng() % 3000);
    // 4-bit pixels: a repeat packet of a byte with two nibbles, or of equal ones.
    std::vector<uint8_t> nib((width + 1) / 2);
    for (auto &b : nib) b = rng() % 3 ? uint8_t(0x77) : uint8_t(rng());
    std::vector<uint8_t> want4(width);
    for (int x = 0; x < width; ++x) want4[x] = uint8_t(x % 2 ? nib[x / 2] & 15 : nib[x / 2] >> 4);
    ASSERT_EQ(Unpack(Convert(CVPackBits4, RandomPackBits(nib, rng), width, 1)), want4);
    // 1-bit pixels through the scratch buffer.
    std::vector<uint8_t> bits((width + 7) / 8);
    for (auto &b : bits) b = rng() % 2 ? uint8_t(0) : uint8_t(rng());
    std::vector<uint8_t> want1(width);
    for (int x = 0; x < width; ++x) want1[x] = (bits[x / 8] >> (7 - x % 8)) & 1;
    ASSERT_EQ(Unpack(Convert(CVPackBits1, RandomPackBits(bits, rng), width, 1)), want1);
  }
  CVScratch = nullptr;
  CVScratchSize = 0;
}

TEST(LineConverters, RepackingCountsEachChannelByteOfARun) {
  // A repeat packet of 5 bytes that starts on the green byte of a pixel of
  // 3: it holds green twice, blue twice and red once.  A literal packet that
  // holds no red byte adds nothing for red.
  const std::vector<uint8_t> s = {0x00, 9, 0xFC, 4, 0x00, 8, 0x00, 7};
  // Bytes: 9 | 4 4 4 4 4 | 8 | 7  ->  pixels (9,4,4) (4,4,4) (8,7,?) short
  EXPECT_EQ(Unpack(Convert(CVPackBits24, s, 3, 1)), (std::vector<uint8_t>{9, 4, 8}));
  EXPECT_EQ(Unpack(Convert(CVPackBits24, s, 3, 2)), (std::vector<uint8_t>{4, 4, 7}));
  EXPECT_EQ(Unpack(Convert(CVPackBits24, s, 3, 3)), (std::vector<uint8_t>{4, 4, 0}));
}

TEST(LineConverters, ManyShortTargaPacketsStayWithinTheBound) {
  // One-pixel packets, runs of two: the worst cases for packet-for-packet
  // translation.
  for (int bpp : {1, 3}) {
    const int width = 1000;
    std::vector<uint8_t> s;
    for (int x = 0; x < width; x += 3) {
      s.push_back(0);
      for (int k = 0; k < bpp; ++k) s.push_back(uint8_t(x));
      s.push_back(0x81);
      for (int k = 0; k < bpp; ++k) s.push_back(uint8_t(x + 1));
    }
    CVSplitClear();
    auto out = Convert(bpp == 1 ? CVTgaRle8 : CVTgaRle24, s, width, 1);
    EXPECT_LE(int(out.size()), ConvertedLineMax(width));
    EXPECT_EQ(int(Unpack(out).size()), width);
  }
}

}  // namespace
