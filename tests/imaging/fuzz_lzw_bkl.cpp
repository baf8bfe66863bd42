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
  testsupport::Bytes body(data + 1, data + size);
  testsupport::Bytes file;
  switch (knobs >> 6) {
    case 0: file = testsupport::RasterJob(5, body); break;
    case 1: file = body; break;
    default: {
      if (body.size() < 4) return 0;
      int w = body[0] | body[1] << 8, h = body[2] | body[3] << 8;
      testsupport::Bytes packets(body.begin() + 4, body.end());
      file = testsupport::RasterJob(5, testsupport::CompressedBlock(w, h, packets));
    }
  }
  testsupport::FuzzSource(testsupport::FuzzFile(file.data(), file.size(), ".bkl"), kFileTypeBKLCompressed, knobs);
  return 0;
}
