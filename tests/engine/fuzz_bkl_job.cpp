// Fuzz target: a BKL job file through the header reader, the block reader
// with its byte sum and swap walker, and the walkers of the installed list.
// The first input byte chooses the form: odd values take the rest as a whole
// file; even values wrap the rest as the block of a header whose lengths and
// byte sum are right (content kind from the byte), so that the swap walker
// sees every input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/job/job_header.h"
#include "device/kcf_table.h"
#include "fuzz_input.h"
#include "graphics/prim_list.h"
#include "graphics/prim_walk.h"

namespace {

void Put32(std::vector<uint8_t> &b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> file;
  if (data[0] & 1) {
    file.assign(data + 1, data + size);
  } else {
    file.assign(128, 0);
    uint32_t sum = 0;
    for (size_t i = 1; i < size; ++i) sum += data[i];
    Put32(file, 0, 0x101);
    Put32(file, 4, 1);
    Put32(file, 8, 1);
    Put32(file, 26 * 4, uint32_t(data[0] >> 1 & 3) | 2u << 24);
    Put32(file, 30 * 4, sum);
    Put32(file, 31 * 4, uint32_t(size - 1));
    file.insert(file.end(), data + 1, data + size);
  }
  fuzzinput::MemFile input(file.data(), file.size());
  if (!input.Ok()) return 0;

  KCFTableClear();
  ErrorFrame([&] {
    RIPSpaceInit(-256);
    FileId f = FileOpen(input.Path(), 0, 0);
    int copies, res, screen, kind;
    uint32_t options[22], raster;
    JobReadHeader(&copies, &res, options, &screen, &kind, &raster, f);
    JobReadPrimitives(f);
    if (kind == 0) {
      PrimDumpText(PrimBase(), PrimTop(), PrimSize(), 0);
      PrimCursor cur(PrimBase(), PrimTop());
      while (cur.Next()) {
      }
    }
    if (KCFTableGet()) KCFRecordCheck(KCFTableGet(), KCFTableSize());
    FileClose(f, kErrClose);
    return 0;
  });
  KCFTableClear();
  FileCloseAll();
  RIPSpaceFree();
  return 0;
}
