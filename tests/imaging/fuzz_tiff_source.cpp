// Fuzz target: the TIFF reader (directory, strips, LZW, PackBits, predictor).
#include <array>

#include "detect.h"
#include "support/fuzz_seeds.h"
#include "support/fuzz_source.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Entry = std::array<uint32_t, 4>;  // tag, type, count, value (0xFFFFFFFF: the data's offset)

// Entries are written in the order given, so callers list them by ascending tag as TIFF requires.
Bytes Tiff(bool big, std::vector<Entry> entries, const Bytes &data) {
  Bytes f = big ? Bytes{'M', 'M', 0, 42, 0, 0, 0, 8} : Bytes{'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f.push_back(uint8_t(big ? v >> (8 * (n - 1 - i)) : v >> (8 * i)));
  };
  put(uint32_t(entries.size()), 2);
  // Data follows the header, the entry count, the 12-byte entries and the next-directory offset:
  // nine entries put it at 8 + 2 + 108 + 4 = 122.
  const uint32_t at = 8 + 2 + 12 * uint32_t(entries.size()) + 4;
  for (auto &e : entries) {
    put(e[0], 2), put(e[1], 2), put(e[2], 4);
    uint32_t v = e[3] == 0xFFFFFFFF ? at : e[3];
    // A single SHORT sits in the first two bytes of the value field. In a big-endian file a 4-byte
    // put would leave it in the last two, and it would read as 0.
    if (e[1] == 3 && e[2] == 1)
      put(v, 2), put(0, 2);
    else
      put(v, 4);
  }
  // A next-directory offset of zero ends the chain.
  put(0, 4);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// Every byte as a literal code: a valid LZW strip while the table stays
// below 511 entries.
Bytes LiteralLZW(const Bytes &raw) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  auto code = [&](int c) {
    // Old bits fall off the top of acc harmlessly, as at most 7 are still waiting when a 9-bit
    // code comes in.
    acc = (acc << 9) | uint32_t(c);
    for (bits += 9; bits >= 8; bits -= 8) out.push_back(uint8_t(acc >> (bits - 8)));
  };
  // 256 clears the table and 257 ends the strip; both are 9 bits wide like the literals, since the
  // code width never grows here.
  code(256);
  for (uint8_t b : raw) code(b);
  code(257);
  // The last bits are moved to the top of a final byte: 36 literals and two control codes make 342
  // bits, so 6 remain after 42 bytes.
  if (bits) out.push_back(uint8_t(acc << (8 - bits)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  const uint32_t D = 0xFFFFFFFF;
  Bytes rgb(4 * 3 * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 37);
  Bytes lzw = LiteralLZW(rgb);
  // A count byte n up to 127 copies n + 1 bytes, and one above 128 repeats the next byte 257 - n
  // times: 0x02 gives 1, 2, 3 and 0xFD gives four 9s, the 7 pixels of the first row. 0x80 does
  // nothing.
  Bytes packbits = {0x02, 1, 2, 3, 0xFD, 9, 0x00, 4, 0xFE, 5, 0x80, 0x01, 6, 7};
  testsupport::SeedCorpus(
      argc, argv,
      {
          Tiff(false,
               {{256, 3, 1, 4},
                {257, 3, 1, 3},
                {258, 3, 1, 8},
                {259, 3, 1, 1},
                {262, 3, 1, 2},
                {273, 4, 1, D},
                {277, 3, 1, 3},
                {278, 3, 1, 2},
                {279, 4, 1, uint32_t(rgb.size())}},
               rgb),
          Tiff(true,
               {{256, 3, 1, 4},
                {257, 3, 1, 3},
                {258, 3, 1, 8},
                {259, 3, 1, 5},
                {262, 3, 1, 2},
                {273, 4, 1, D},
                {277, 3, 1, 3},
                {279, 4, 1, uint32_t(lzw.size())},
                {317, 3, 1, 2}},
               lzw),
          Tiff(false,
               {{256, 3, 1, 7},
                {257, 3, 1, 2},
                {258, 3, 1, 8},
                {259, 3, 1, 32773},
                {262, 3, 1, 0},
                {273, 4, 1, D},
                {278, 3, 1, 1}},
               packbits),
          Tiff(true,
               {{256, 3, 1, 2},
                {257, 3, 1, 2},
                {258, 3, 1, 16},
                {259, 3, 1, 1},
                {262, 3, 1, 2},
                {273, 4, 1, D},
                {277, 3, 1, 3},
                {284, 3, 1, 2}},
               Bytes(2 * 2 * 2 * 3 * 2, 0x5A)),
          Tiff(false, {{256, 3, 1, 9}, {257, 3, 1, 2}, {258, 3, 1, 1}, {259, 3, 1, 5}, {262, 3, 1, 0}, {273, 4, 1, D}},
               LiteralLZW(Bytes{0xA5, 0x00, 0x5A, 0x80})),
      });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  testsupport::FuzzSource(testsupport::FuzzFile(data + 1, size - 1, ".tif"), kFileTypeTIFF, data[0]);
  return 0;
}
