// Fuzz target: file-type detection and the BKL header accessors, under the
// extensions that switch tests on.
#include "detect.h"
#include "support/fuzz_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char *kExt[] = {".plt", ".tga", ".tif", ".pkl", ".bkl", ".hpg", ".TAR", ""};
  if (size < 1) return 0;
  std::string path = testsupport::FuzzFile(data + 1, size - 1, kExt[data[0] & 7]);
  try {
    CDetect d(path.c_str(), 0);
    int type = -1;
    d.GetFileType(type);
    d.GetRasterOffset();
    d.IsTargaBKL();
    d.IsLzwBKL();
    d.WriteHeader(128);  // read-only: must answer false, never write
  } catch (const platform::FileException &) {
  }
  return 0;
}
