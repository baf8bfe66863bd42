/*
 * Assembles job files in memory and decodes their headers for checks. A test takes the default
 * parts, changes what it needs and passes them to the writer, which fills in the lengths and the
 * checksum unless told not to. Separately, a converter walks a primitives list record by record
 * and swaps its 16-bit fields.
 */
#include "support/bkl_fixture.h"

#include <stdexcept>

#include "support/kcf_fixture.h"

namespace testsupport {

BklParts BklDefault(int contentKind) {
  BklParts p;
  auto &h = p.header;
  h[0] = 0x101;
  h[1] = 1;
  h[2] = 1;
  h[5] = 1;  // Cop
  h[9] = uint32_t(-1);
  h[12] = h[13] = h[14] = 100;
  // The top byte holds 2 and the low bits the kind, so kind 3 gives 0x02000003.
  h[26] = uint32_t(contentKind) | 2u << 24;
  return p;
}

static uint32_t Sum(const std::vector<uint8_t> &b) {
  uint32_t s = 0;
  for (uint8_t v : b) s += v;
  return s;
}

// The parts come by value, so the computed words never reach the caller's copy. Without fixLengths
// the header goes out as set, even if it contradicts the data.
std::vector<uint8_t> BklFile(BklParts p, bool fixLengths) {
  if (fixLengths) {
    p.header[25] = uint32_t(p.kcf.size());
    p.header[30] = Sum(p.block);
    p.header[31] = uint32_t(p.block.size());
    if (!p.raster.empty()) p.header[28] = uint32_t(p.raster.size());
  }
  std::vector<uint8_t> out(128);
  for (int i = 0; i < 32; ++i) PutBe32(out, 4 * size_t(i), p.header[size_t(i)]);
  out.insert(out.end(), p.kcf.begin(), p.kcf.end());
  out.insert(out.end(), p.block.begin(), p.block.end());
  out.insert(out.end(), p.raster.begin(), p.raster.end());
  return out;
}

std::array<uint32_t, 32> BklHeaderWords(const std::vector<uint8_t> &f) {
  std::array<uint32_t, 32> w{};
  // Stops at the first word that is not wholly present: 10 bytes give words 0 and 1, the rest stay
  // zero.
  for (size_t i = 0; i < 32 && 4 * i + 3 < f.size(); ++i)
    w[i] = uint32_t(f[4 * i]) << 24 | uint32_t(f[4 * i + 1]) << 16 | uint32_t(f[4 * i + 2]) << 8 | f[4 * i + 3];
  return w;
}

namespace {

uint16_t Rd(const std::vector<uint8_t> &b, size_t off) {
  return uint16_t(b[off] | b[off + 1] << 8);
}  // little-endian host
void Sw(std::vector<uint8_t> &b, size_t from, size_t to) {
  for (size_t o = from; o + 2 <= to; o += 2) std::swap(b[o], b[o + 1]);
}

}  // namespace

std::vector<uint8_t> PrimListToBigEndian(const uint8_t *list, size_t length) {
  std::vector<uint8_t> b(list, list + length);
  size_t p = 0;
  while (p < b.size()) {
    int kind = b[p];
    size_t len;
    switch (kind) {
      case 1:
      case 3:
        // The count is a single byte and is not swapped. A count of 3 gives 18 bytes, of which
        // bytes 2 to 17 are swapped as eight 16-bit values.
        len = 6 + 4 * size_t(b[p + 1]);
        Sw(b, p + 2, p + len);
        break;
      case 2:
      case 4:
        len = 8 + 4 * size_t(Rd(b, p + 2));
        Sw(b, p + 2, p + len);
        break;
      case 10:
      case 16:
        len = 10;
        Sw(b, p + 2, p + 10);
        break;
      case 32:
        len = 6;
        Sw(b, p + 2, p + 6);
        break;
      case 33: len = 4; break;
      case 34:
      case 35:
      case 61: len = 2; break;
      case 54: len = 8; break;
      case 55: len = 20; break;
      case 50:
        len = 10 + 2 * size_t(Rd(b, p + 8));
        Sw(b, p + 2, p + 10);
        break;
      case 51:
        len = 50;
        Sw(b, p + 2, p + 50);
        break;
      case 52:
        len = Rd(b, p + 4);
        Sw(b, p + 2, p + 6);
        break;
      case 53:
        // The length is split in two halves, high one first: 1 and 16 give 65552. Both must be
        // read before the swap below reverses them.
        len = size_t(Rd(b, p + 24)) << 16 | Rd(b, p + 26);
        Sw(b, p + 2, p + 28);
        break;
      case 56:
        len = Rd(b, p + 8);
        Sw(b, p + 8, p + 14);
        break;
      case 60: {
        len = Rd(b, p + 16);
        size_t used = Rd(b, p + 18);
        // Each entry starts with its own byte length, which has to be read before the entry is
        // swapped.
        for (size_t e = p + 20; e < p + 20 + used;) {
          size_t n = Rd(b, e);
          Sw(b, e, e + n);
          e += n;
        }
        Sw(b, p + 4, p + 20);
        break;
      }
      default: throw std::runtime_error("unknown primitive kind " + std::to_string(kind));
    }
    p += len;
  }
  return b;
}

}  // namespace testsupport
