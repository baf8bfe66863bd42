// The line decoders of the image source core, each on hand-made stored lines:
// pixel layouts, running differences, run-length packets, and stored lines
// cut short by the end of the file.
#include <gtest/gtest.h>

#include <memory>

#include "gsource.h"
#include "platform/file.h"
#include "support/fixtures.h"

using namespace testsupport;

namespace {

// A source over a file of stored-line bytes, showing the decoders.
class LineSource : public CGSource {
 public:
  // Describes a picture of the given width and one line, so a stored line cut short can only come
  // from the file ending early, not from a next line.
  LineSource(const std::string &path, int width) : CGSource(path.c_str()) {
    Describe(width, 1);
    SetDstOrder(0, 1, 2);  // stored component k lands in byte k
    // The three bytes of an entry differ for nearly every index, so a decoder that swaps
    // components or takes the wrong entry is caught: entry 10 is 10, 245, 5.
    for (int i = 0; i < 256; ++i)
      m_pal[i][0] = uint8_t(i), m_pal[i][1] = uint8_t(255 - i), m_pal[i][2] = uint8_t(i / 2);
  }
  // Does nothing, because the tests call the line decoders directly through Decode.
  void GetLineRGB(int, uint8_t *, int, int) override {}
  using CGSource::DecodeLineFn;
  using CGSource::SetDecodeSpan;
  using CGSource::SetRLEType;
  // Decodes the file's bytes; answers how many were consumed.
  size_t Decode(DecodeLineFn fn, uint8_t *buf, int component = 0) {
    // The decoder moves this cursor through its address, and the distance from m_pView is the
    // count of bytes consumed. With no view, the answer is 0 and no pointers are subtracted.
    const uint8_t *cursor = m_pView;
    (this->*fn)(buf, &cursor, component);
    return m_pView ? size_t(cursor - m_pView) : 0;
  }
  void SetStride(int s) { m_nPixelStride = s; }

  // Naming the decoders inside the derived class gives the case tables outside it short constants
  // to choose from; Decode then calls the chosen one on its own object.
  static constexpr DecodeLineFn k1 = &LineSource::RGBDecodeLine1, k8 = &LineSource::RGBDecodeLine8,
                                k8diff = &LineSource::RGBDecodeLine8diff, k8RLE = &LineSource::RGBDecodeLine8RLE,
                                k16 = &LineSource::RGBDecodeLine16, k16RLE = &LineSource::RGBDecodeLine16RLE,
                                k16Mono = &LineSource::RGBDecodeLine16Mono,
                                k16MonoDiff = &LineSource::RGBDecodeLine16MonoDiff, k24 = &LineSource::RGBDecodeLine24,
                                k24diff = &LineSource::RGBDecodeLine24diff, k24X = &LineSource::RGBDecodeLine24X,
                                k24Xdiff = &LineSource::RGBDecodeLine24Xdiff, k24RLE = &LineSource::RGBDecodeLine24RLE,
                                k24XRLE = &LineSource::RGBDecodeLine24XRLE, k32 = &LineSource::RGBDecodeLine32,
                                k32RLE = &LineSource::RGBDecodeLine32RLE, k48 = &LineSource::RGBDecodeLine48,
                                k48diff = &LineSource::RGBDecodeLine48diff, k24c = &LineSource::RGBDecodeLine24c,
                                k24cRLE = &LineSource::RGBDecodeLine24cRLE;
};

// Palette entry i as the test source sets it.
Bytes Pal(std::initializer_list<int> idx) {
  // Must use the same formulas as the LineSource constructor, or every palette case fails.
  // Pal({10}) gives 10, 245, 5.
  Bytes out;
  for (int i : idx) out.insert(out.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
  return out;
}

struct Case {
  const char *name;
  LineSource::DecodeLineFn fn;
  int width;
  Bytes stored;
  Bytes want;       // R, G, B of each pixel; 0xEE where a pixel is left as it was
  size_t consumed;  // bytes the cursor moves on
  // How packet headers are read. With 1, a set top bit marks a run of the low seven bits plus one,
  // so 0x81 is two pixels. With 0, 0x80 is skipped and 0xFE is a run of 257 - 254 = 3. With 2,
  // 0x80 is a run too.
  int rleType = 1;
  // Bytes from one stored pixel to the next. At 5, the decoder takes three bytes and passes over
  // two.
  int stride = 3;
  // The byte within each pixel that the one-plane decoders fill; the other two must keep their old
  // value.
  int component = 0;
};

TEST(Decode, EveryDecoder) {
  const uint8_t E = 0xEE;
  // Differences wrap at the sample's width: 10, 5, 250, 2 gives 10, 15, 9, 11. The 16-bit ones are
  // summed whole before the high byte is taken: 0x1080 + 0x0080 = 0x1100, then + 0xF000 wraps to
  // 0x0100, giving 0x10, 0x11, 0x01. A packet longer than the line is cut: 0x84 claims five
  // pixels, three are written and the cursor stops after its two bytes.
  const Case cases[] = {
      {"1 bit", LineSource::k1, 10, {0b10100000, 0b01000000}, Pal({1, 0, 1, 0, 0, 0, 0, 0, 0, 1}), 2},
      {"8", LineSource::k8, 3, {7, 0, 255}, Pal({7, 0, 255}), 3},
      {"8 differences", LineSource::k8diff, 4, {10, 5, 250, 2}, Pal({10, 15, 9, 11}), 4},
      {"8 packets", LineSource::k8RLE, 5, {0x81, 9, 0x01, 3, 4, 0x80, 6}, Pal({9, 9, 3, 4, 6}), 7},
      {"8 packets cut at the line end", LineSource::k8RLE, 3, {0x84, 9, 0x00, 1}, Pal({9, 9, 9}), 2},
      {"8 PackBits", LineSource::k8RLE, 5, {0x80, 0xFE, 9, 0x01, 3, 4}, Pal({9, 9, 9, 3, 4}), 6, 0},
      {"8 PackBits 128 as a run", LineSource::k8RLE, 4, {0x80, 5}, Pal({5, 5, 5, 5}), 2, 2},
      {"5-5-5", LineSource::k16, 2, {0x1F, 0x7C, 0xE0, 0x83}, {248, 0, 248, 0, 248, 0}, 4},
      {"5-5-5 packets", LineSource::k16RLE, 3, {0x82, 0xFF, 0xFF}, {248, 248, 248, 248, 248, 248, 248, 248, 248}, 3},
      {"16 grey", LineSource::k16Mono, 2, {0xFF, 0x10, 0x00, 0xC8}, Pal({0x10, 0xC8}), 4},
      {"16 grey differences",
       LineSource::k16MonoDiff,
       3,
       {0x80, 0x10, 0x80, 0x00, 0x00, 0xF0},
       Pal({0x10, 0x11, 0x01}),
       6},
      {"24", LineSource::k24, 2, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 6},
      {"24 differences", LineSource::k24diff, 2, {1, 2, 3, 255, 5, 6}, {1, 2, 3, 0, 7, 9}, 6},
      {"24 at a stride", LineSource::k24X, 2, {1, 2, 3, 9, 9, 4, 5, 6, 9, 9}, {1, 2, 3, 4, 5, 6}, 10, 1, 5},
      {"24 differences at a stride", LineSource::k24Xdiff, 2, {1, 2, 3, 9, 1, 1, 1, 9}, {1, 2, 3, 2, 3, 4}, 8, 1, 4},
      {"24 packets", LineSource::k24RLE, 3, {0x81, 1, 2, 3, 0x00, 7, 8, 9}, {1, 2, 3, 1, 2, 3, 7, 8, 9}, 8},
      {"24 packets at a stride",
       LineSource::k24XRLE,
       3,
       {0x01, 1, 2, 3, 0, 4, 5, 6, 0, 0x80, 7, 8, 9, 0},
       {1, 2, 3, 4, 5, 6, 7, 8, 9},
       14,
       1,
       4},
      {"32", LineSource::k32, 2, {1, 2, 3, 99, 4, 5, 6, 99}, {1, 2, 3, 4, 5, 6}, 8},
      {"32 packets", LineSource::k32RLE, 2, {0x81, 1, 2, 3, 99}, {1, 2, 3, 1, 2, 3}, 5},
      {"48", LineSource::k48, 1, {0x11, 0xA1, 0x22, 0xB2, 0x33, 0xC3}, {0xA1, 0xB2, 0xC3}, 6},
      {"48 differences",
       LineSource::k48diff,
       2,
       {0x00, 0x80, 0, 1, 0, 2, 0x00, 0x81, 0, 1, 0, 0xFF},
       {0x80, 1, 2, 0x01, 2, 1},
       12},
      {"one plane", LineSource::k24c, 3, {10, 20, 30}, {E, 10, E, E, 20, E, E, 30, E}, 3, 1, 3, 1},
      {"one plane in packets",
       LineSource::k24cRLE,
       4,
       {0xFE, 10, 0x00, 20},
       {E, E, 10, E, E, 10, E, E, 10, E, E, 20},
       4,
       0,
       3,
       2},
  };
  TempDir dir;
  // Each round writes the same file name again, which works because src is destroyed at the end of
  // the round before.
  for (const auto &k : cases) {
    std::string path = dir.File("line.bin");
    WriteFile(path, k.stored);
    LineSource src(path, k.width);
    src.SetRLEType(k.rleType);
    src.SetStride(k.stride);
    Bytes buf(size_t(k.width) * 3, E);
    // Checked apart from the pixels: a decoder may fill the line correctly and still leave the
    // cursor where the next line would start wrongly.
    EXPECT_EQ(src.Decode(k.fn, buf.data(), k.component), k.consumed) << k.name;
    EXPECT_EQ(buf, k.want) << k.name;
  }
}

// Stored lines that the file's end cuts short: the pixels that are there are
// decoded, the rest is left alone, and the cursor stops at the end.
TEST(Decode, LinesCutByTheEndOfTheFile) {
  const uint8_t E = 0xEE;
  // Only whole pixels count as consumed. Five bytes of 24-bit data hold one pixel, so the cursor
  // rests at 3. In the run without its pixel, the header at offset 4 is consumed but the lone 7 is
  // not, giving 5.
  const Case cases[] = {
      {"24", LineSource::k24, 3, {1, 2, 3, 4, 5}, {1, 2, 3, E, E, E, E, E, E}, 3},
      {"24 packets, run without its pixel",
       LineSource::k24RLE,
       3,
       {0x00, 1, 2, 3, 0x81, 7},
       {1, 2, 3, E, E, E, E, E, E},
       5},
      {"24 packets, literal cut", LineSource::k24RLE, 3, {0x02, 1, 2, 3, 4}, {1, 2, 3, E, E, E, E, E, E}, 4},
      {"1 bit", LineSource::k1, 12, {0xFF}, Pal({1, 1, 1, 1, 1, 1, 1, 1}), 1},
      {"48", LineSource::k48, 2, {0, 1, 0, 2, 0, 3, 0, 4}, {1, 2, 3, E, E, E}, 6},
      {"8 differences", LineSource::k8diff, 3, {4, 4}, Pal({4, 8}), 2},
      {"empty file", LineSource::k8RLE, 2, {}, {E, E, E, E, E, E}, 0},
  };
  TempDir dir;
  for (const auto &k : cases) {
    std::string path = dir.File("cut.bin");
    WriteFile(path, k.stored);
    // Held by pointer so that construction alone sits inside the try block while the object lives
    // on after it. An empty file must open as well, or the last case fails here.
    std::unique_ptr<LineSource> src;
    try {
      src = std::make_unique<LineSource>(path, k.width);
    } catch (const platform::FileException &) {
      FAIL() << k.name;
    }
    src->SetRLEType(k.rleType);
    Bytes buf(size_t(k.width) * 3, E);
    EXPECT_EQ(src->Decode(k.fn, buf.data()), k.consumed) << k.name;
    Bytes want = k.want;
    // A case may list just the pixels that are decoded: the 1-bit one names 8 of 12, and the
    // remaining four are expected to hold the marker.
    if (want.size() < buf.size()) want.resize(buf.size(), E);
    EXPECT_EQ(buf, want) << k.name;
  }
}

// Plain layouts decode only the columns asked for.
TEST(Decode, SpanOfColumns) {
  TempDir dir;
  std::string path = dir.File("span.bin");
  WriteFile(path, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  LineSource src(path, 4);
  // The end is exclusive: columns 1 and 2 are written, 0 and 3 are left alone. The cursor still
  // passes all four pixels, hence 12 bytes consumed.
  src.SetDecodeSpan(1, 3);
  Bytes buf(12, 0xEE);
  EXPECT_EQ(src.Decode(LineSource::k24, buf.data()), 12u);
  EXPECT_EQ(buf, (Bytes{0xEE, 0xEE, 0xEE, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE}));
  src.SetDstOrder(2, 1, 0);
  // Filled afresh so that pixels left from the first pass cannot pass for output of the second,
  // where stored 4, 5, 6 must come out as 6, 5, 4.
  buf.assign(12, 0xEE);
  EXPECT_EQ(src.Decode(LineSource::k24, buf.data()), 12u);
  EXPECT_EQ(buf, (Bytes{0xEE, 0xEE, 0xEE, 6, 5, 4, 9, 8, 7, 0xEE, 0xEE, 0xEE}));
}

}  // namespace
