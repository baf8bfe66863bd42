// Targa files of any content through the Targa source: no read or write
// outside the buffers, no hang, every record sent whole and of line width.
#include "raster_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint64_t pixels = 0;
  if (size >= 18) pixels = uint64_t(data[12] | data[13] << 8) * uint64_t(data[14] | data[15] << 8);
  return rasterfuzz::Run(TGARead, data, size, pixels);
}
