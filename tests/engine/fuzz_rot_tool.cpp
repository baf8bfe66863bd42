// Hostile rotation tables: any table entries (turn, geometry, pack type,
// pixel size, layout, offsets) over any raster bytes must end in turned data
// or a clear engine error, never in a read or write outside the work memory,
// and leave no file open and no scratch file behind after a failure.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/job/exports.h"
#include "core/rot_table.h"
#include "raster/rot_tool.h"
#include "support/temp_dir.h"

namespace {

// A folder of its own for the run, removed with its files at exit.
const std::string &Folder() {
  static const testsupport::TempDir folder("fuzz-rot");
  static const std::string path = folder.Path().string();
  return path;
}

void Put32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  // Byte 0: entries (1 to 4) and whether the rows lie in a separate file.
  const int entries = 1 + (data[0] & 3);
  const bool separate = (data[0] & 4) != 0;
  data += 1;
  size -= 1;
  const size_t table = std::min(size, size_t(entries) * 40);
  std::vector<uint8_t> job(128, 0);
  Put32(&job[0], 0x101);
  Put32(&job[26 * 4], 2u << 24);
  Put32(&job[27 * 4], uint32_t(table));
  Put32(&job[28 * 4], separate ? 0xFFFFFFFFu : uint32_t(size - table));
  job.insert(job.end(), data, data + (separate ? table : size));
  if (Folder().empty()) return 0;
  const std::string jobPath = Folder() + "/job.BKL", rasterPath = Folder() + "/job.RKL";
  const std::string scratch = Folder() + "/job.TKL";
  FILE *f = fopen(jobPath.c_str(), "wb");
  if (!f) return 0;
  fwrite(job.data(), 1, job.size(), f);
  fclose(f);
  if (separate) {
    f = fopen(rasterPath.c_str(), "wb");
    if (!f) return 0;
    fwrite(data + table, 1, size - table, f);
    fclose(f);
  }
  std::string a0 = "-f", a1 = jobPath, a2 = "-umem", a3 = "-64";
  char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  AbortState.store(kAbortRunning);
  const int r = Crvd32_multrot(nullptr, 4, argv);
  if (r == 0) {
    if (RotTableWidest() > 65535) __builtin_trap();
    RotFileRelease();
    RotTableFree();
  } else if (access(scratch.c_str(), F_OK) == 0 || RotTablePresent()) {
    __builtin_trap();  // a failure left the scratch file or the table
  }
  if (FileOpenCount() != 0) __builtin_trap();
  return 0;
}
