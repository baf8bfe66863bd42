// PSD files of any content through the PSD source: no read or write outside
// the buffers, no hang, every record sent whole and of line width.
#include "raster_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint64_t pixels = 0;
  auto be32 = [&](size_t at) {
    return uint64_t(data[at]) << 24 | uint64_t(data[at + 1]) << 16 | uint64_t(data[at + 2]) << 8 | data[at + 3];
  };
  if (size >= 26) pixels = be32(14) * be32(18);
  return rasterfuzz::Run(PSDRead, data, size, pixels);
}
