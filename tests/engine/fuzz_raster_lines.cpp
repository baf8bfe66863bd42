// Raster records and their rows from a job file are outside input: any record
// fields over any file content must end in rows or a read error, never in a
// read or write outside the buffers.

#include <cstdint>
#include <cstring>
#include <string>

#include "core/arena.h"
#include "core/file_table.h"
#include "core/input_stream.h"
#include "core/job/job_driver.h"
#include "fuzz_input.h"
#include "graphics/prim_list.h"
#include "graphics/raster_lines.h"

namespace {
void Discard(const void *, int) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < PrimMacRasterT::Size + 8) return 0;
  uint8_t rec[PrimMacRasterT::Size];
  std::memcpy(rec, data, sizeof rec);
  rec[0] = 51;
  const int width = (data[sizeof rec] << 8 | data[sizeof rec + 1]) & 0x1FFF;
  const int lo = int16_t(data[sizeof rec + 2] << 8 | data[sizeof rec + 3]);
  const int hi = int16_t(data[sizeof rec + 4] << 8 | data[sizeof rec + 5]);
  const int colour = data[sizeof rec + 6] % 3;
  const size_t head = sizeof rec + 8;
  fuzzinput::MemFile file(data + head, size - head);
  if (!file.Ok()) return 0;
  AbortState.store(kAbortRunning);
  ErrorFrame([&] {
    RIPSpaceInit(-512);
    StreamInit();
    FileId id = FileOpen(file.Path(), 0, 0);
    for (auto &f : JobRasterFiles) f = {id, 0, 0};
    JobRasterDataLength = uint32_t(size - head);
    int len = 1 << 18;
    char *window = static_cast<char *>(RIPSpaceGet(len));
    RLInit(&window, &len, width);
    RLCheckFormat(rec);
    uint8_t table[256];
    RLSetup(rec, colour, table);
    for (int y : {0, 3, 1, 2}) RLGetLine(rec, y);
    RLGetPack(rec, lo, hi, Discard, colour);
    RLPrefetch(rec, lo, hi);
    RLCopyRaw(Discard);
    return 0;
  });
  FileCloseAll();
  RIPSpaceFree();
  CleanupList(kCleanupClear, nullptr);
  return 0;
}
