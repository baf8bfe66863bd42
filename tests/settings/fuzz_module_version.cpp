// A module file whose version is read as data (a driver file, a language
// library before it is loaded) may hold anything: every offset and size it
// names is checked against the file, and a version is found or not.
#include <cstddef>
#include <cstdint>

#include "platform/module.h"
#include "support/fuzz_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = testsupport::FuzzFile(data, size, ".sys");
  platform::FileVersion version;
  (void)platform::ModuleFileVersion(path, &version);
  return 0;
}
