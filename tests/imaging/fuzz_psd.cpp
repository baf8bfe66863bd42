// Fuzz target: the Photoshop reader.
#include "detect.h"
#include "support/fuzz_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  // Byte 0 goes to FuzzSource apart from the file, so one-byte input makes an empty file.
  testsupport::FuzzSource(testsupport::FuzzFile(data + 1, size - 1, ".psd"), kFileTypePSD, data[0]);
  return 0;
}
