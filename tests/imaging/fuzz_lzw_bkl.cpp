// Fuzz target: the compressed raster reader.  By the first byte the rest is
// the block (its header and zlib stream) behind a good job header, a whole
// job file, or a width, a height and packet data that are deflated here, so
// that the packet decoder is reached without the fuzzer having to find zlib.
#include "detect.h"
#include "support/fixtures.h"
#include "support/fuzz_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t knobs = data[0];
  fixtures::Bytes body(data + 1, data + size);
  fixtures::Bytes file;
  switch (knobs >> 6) {
    case 0: file = fixtures::RasterJob(5, body); break;
    case 1: file = body; break;
    default: {
      if (body.size() < 4) return 0;
      int w = body[0] | body[1] << 8, h = body[2] | body[3] << 8;
      fixtures::Bytes packets(body.begin() + 4, body.end());
      file = fixtures::RasterJob(5, fixtures::CompressedBlock(w, h, packets));
    }
  }
  fixtures::FuzzSource(fixtures::FuzzFile(file.data(), file.size(), ".bkl"), kFileTypeBKLCompressed, knobs);
  return 0;
}
