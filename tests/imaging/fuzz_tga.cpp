// Fuzz target: the Targa reader, alone and inside a BKL job file.
#include "detect.h"
#include "support/fixtures.h"
#include "support/fuzz_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t knobs = data[0];
  testsupport::Bytes body(data + 1, data + size);
  if (knobs & 0x80) {
    testsupport::Bytes job = testsupport::RasterJob(0, body);
    testsupport::FuzzSource(testsupport::FuzzFile(job.data(), job.size(), ".bkl"), kFileTypeBKLTarga, knobs);
  } else {
    testsupport::FuzzSource(testsupport::FuzzFile(body.data(), body.size(), ".tga"), kFileTypeTarga, knobs);
  }
  return 0;
}
