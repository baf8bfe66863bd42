// Fuzz target: CCompress.  The input is stored and restored with every
// method (which must give it back), and loaded as an archive whose block is
// restored (which must end, in success or failure, and stay in bounds).
#include <cstdlib>
#include <cstring>

#include "compress.h"
#include "platform/archive.h"
#include "support/fuzz_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  for (int method : {0, 2, 5}) {
    CCompress c;
    if (!c.Store(const_cast<uint8_t *>(data), int(size), method)) std::abort();
    std::vector<uint8_t> back(size);
    if (!c.Restore(back.data(), int(size)) || (size && std::memcmp(back.data(), data, size) != 0)) std::abort();
  }
  // As an archive: method, size, bytes; the first two input bytes choose how
  // much the block is asked to give back.
  if (size < 2) return 0;
  const int want = (data[0] | data[1] << 8) * 7;
  std::string path = testsupport::FuzzFile(data + 2, size - 2, ".cmp");
  try {
    platform::File f(path, platform::File::modeRead);
    platform::Archive ar(f, platform::Archive::load);
    CCompress c;
    c.Serialize(ar);
    std::vector<uint8_t> out(size_t(want) + 1, 0xA5);
    c.Restore(out.data(), want);
    if (out[size_t(want)] != 0xA5) std::abort();  // wrote past the size asked for
  } catch (const platform::ArchiveException &) {
  }
  return 0;
}
