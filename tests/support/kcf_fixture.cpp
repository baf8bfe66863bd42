/*
 * Builds calibration files in memory from the inside out. A record starts as host-order words, is
 * turned into big-endian bytes, and is then placed behind a header and a directory that gives its
 * index, size and offset. Everything is written at absolute offsets into a vector that grows on
 * demand, so the fields need not be written in order.
 */
#include "support/kcf_fixture.h"

#include <algorithm>
#include <cstring>

namespace testsupport {

// Grows the buffer when the value would end past it, filling any gap with zeros, and never shrinks
// it.
void PutBe16(std::vector<uint8_t> &b, size_t off, uint16_t v) {
  if (b.size() < off + 2) b.resize(off + 2);
  b[off] = uint8_t(v >> 8);
  b[off + 1] = uint8_t(v);
}

void PutBe32(std::vector<uint8_t> &b, size_t off, uint32_t v) {
  PutBe16(b, off, uint16_t(v >> 16));
  PutBe16(b, off + 2, uint16_t(v));
}

std::vector<uint16_t> KcfRecordWords(int resolutionIndex, bool extension) {
  std::vector<uint16_t> w(extension ? 1591 : 807, 0);
  // The record's own length in bytes: 807 words give 1614.
  w[0] = uint16_t(w.size() * 2);
  w[1] = 1;
  w[2] = 2048;
  w[3] = 1366;
  w[4] = 10;
  w[5] = 20;
  w[6] = 2000;
  w[7] = 1300;
  w[8] = 0;
  w[9] = 256;
  w[10] = 1000;
  w[11] = uint16_t(resolutionIndex);
  // Entry 0 is 65535 for every c, since adding c there would wrap past 16 bits. Entry 255 is just
  // c.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) w[18 + 256 * c + i] = uint16_t(65535 - i * 257 + (i ? c : 0));
  if (extension) {
    w[806] = 1;
    for (int i = 807; i <= 812; ++i) w[i] = uint16_t(0x1100 + i - 807);
    // three 32-bit values, high word first
    const uint32_t v32[3] = {0x01020304u, 0xA0B0C0D0u, 0x00FF00FFu};
    for (int k = 0; k < 3; ++k) {
      w[813 + 2 * k] = uint16_t(v32[k] >> 16);
      w[814 + 2 * k] = uint16_t(v32[k]);
    }
    for (int i = 819; i <= 822; ++i) w[i] = uint16_t(0x2200 + i - 819);
    for (int i = 823; i <= 1590; ++i) w[i] = uint16_t(i * 31);
  }
  return w;
}

std::vector<uint8_t> KcfRecordBytes(const std::vector<uint16_t> &words, const uint8_t *raw) {
  std::vector<uint8_t> b(words.size() * 2);
  for (size_t i = 0; i < words.size(); ++i) PutBe16(b, 2 * i, words[i]);
  // Copied after the byte swap, so these 26 bytes keep the order given.
  if (raw && b.size() >= 1612) std::memcpy(b.data() + 1586, raw, 26);
  return b;
}

std::vector<uint8_t> KcfFile(const std::string &title, const std::vector<KcfEntry> &entries) {
  static const char sig[] = "Kestrelvision Film Calibration Table";
  std::vector<uint8_t> b(172, 0);
  std::memcpy(b.data(), sig, sizeof sig);
  PutBe16(b, 40, 1);
  PutBe16(b, 44, 1000);
  std::memcpy(b.data() + 78, title.data(), std::min<size_t>(title.size(), 47));
  PutBe16(b, 170, uint16_t(entries.size()));
  // With two entries the first record starts at 188, exactly where the directory ends.
  uint32_t offset = uint32_t(172 + 8 * entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    PutBe16(b, 172 + 8 * i, entries[i].index);
    PutBe16(b, 174 + 8 * i, uint16_t(entries[i].record.size()));
    PutBe32(b, 176 + 8 * i, offset);
    offset += uint32_t(entries[i].record.size());
  }
  for (const auto &e : entries) b.insert(b.end(), e.record.begin(), e.record.end());
  return b;
}

}  // namespace testsupport
