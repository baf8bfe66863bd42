// The printer driver's settings block comes from outside the system: any
// 334 bytes are read without reading past them, and what is read is written
// back into a block of the same size.
#include <cstdint>
#include <cstring>
#include <string>

#include "driver_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < size_t(kDriverBlockSize)) return 0;
  uint8_t block[kDriverBlockSize];
  std::memcpy(block, data, sizeof block);
  (void)DriverBlockSize(block);
  CSettings record;
  std::string kcf, title;
  if (ReadDriverBlock(block, record, kcf, title)) {
    if (kcf.size() > 100 || title.size() > 100) __builtin_trap();
    record.m_strFilmTitle = title;
    WriteDriverBlock(record, kcf, block);
    WriteDriverBlockResult(block, 1);
  }
  return 0;
}
