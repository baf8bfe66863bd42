// Writer of calibration (KCF) files for tests, written from the file layout:
// every multi-byte value big-endian, a 172-byte header, up to four 8-byte
// directory entries, then the records.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

void PutBe16(std::vector<uint8_t> &b, size_t off, uint16_t v);
void PutBe32(std::vector<uint8_t> &b, size_t off, uint32_t v);

// A calibration record as host-order 16-bit words (807 words, or 1591 with
// the extension), valid for the record check: 2048 x 1366 frame, recorder
// type 1000, reference gamma 256, three passes with no film or factors, and
// falling curves.  The 32-bit values at words 813-818 are high word first.
std::vector<uint16_t> KcfRecordWords(int resolutionIndex, bool extension = false);

// The record in file order.  Bytes 1586-1611 (words 793-805) are stored as
// they are: `raw` (26 bytes) when given.
std::vector<uint8_t> KcfRecordBytes(const std::vector<uint16_t> &words, const uint8_t *raw = nullptr);

struct KcfEntry {
  uint16_t index;
  std::vector<uint8_t> record;
};

// A whole file: header (signature, version 1, recorder type 1000, title),
// the directory (offsets computed) and the records in order.
std::vector<uint8_t> KcfFile(const std::string &title, const std::vector<KcfEntry> &entries);

}  // namespace testsupport
