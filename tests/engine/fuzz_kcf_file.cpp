// Fuzz target: a calibration file through the title and mask reader (its own
// descriptors) and the loader of every resolution's record (engine files,
// check before swap).  The first input byte chooses the form: odd values take
// the rest as a whole file; even values put a good header with an entry count
// of (byte / 2) % 5 in front of the rest, so that directories and records are
// reached.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_table.h"
#include "core/host_interface.h"
#include "device/kcf_table.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> file;
  if (data[0] & 1) {
    file.assign(data + 1, data + size);
  } else {
    static const char sig[] = "Kestrelvision Film Calibration Table";
    file.assign(KCFHeaderSize, 0);
    std::memcpy(file.data(), sig, sizeof sig);
    file[41] = 1;
    file[171] = uint8_t(data[0] / 2 % 5);
    file.insert(file.end(), data + 1, data + size);
  }
  fuzzinput::MemFile input(file.data(), file.size());
  if (!input.Ok()) return 0;

  char title[48];
  uint16_t mask;
  KCFGetInfo(input.Path(), title, &mask);
  for (int index = 0; index < 4; ++index) {
    ErrorFrame([&] {
      KCFTableLoad(input.Path(), 0, 0, index);
      return 0;
    });
    if (KCFTableGet()) KCFRecordCheck(KCFTableGet(), KCFTableSize());
  }
  KCFTableClear();
  FileCloseAll();
  return 0;
}
