// Shared body of the raster source fuzz targets: the input becomes a file
// that a source reads, placed in a small frame and exposed onto a device that
// only checks the records it is sent.  A file that declares more pixels than
// a fuzz run can go through in a moment is passed by (the engine would go
// through it all, however slowly).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/job/job_driver.h"
#include "core/job_params.h"
#include "device/host_raster.h"
#include "device/kcf_table.h"
#include "fuzz_input.h"
#include "raster/psd_source.h"
#include "raster/raster_placement.h"
#include "raster/raster_sources.h"
#include "raster/targa_source.h"

namespace rasterfuzz {

inline DeviceDescT Desc;
inline DeviceDescT *DescGet() { return &Desc; }

inline int Expose(int, int, int) { return 1; }
inline int StartPass(int, uint8_t, const void *) { return 1; }
// Every record must be whole and decode to the line width.
inline int Send(const void *bytes, int length, int *done) {
  const uint8_t *p = static_cast<const uint8_t *>(bytes);
  *done = -1;
  if (!(HRCapabilityFlags & kHRCapPackedLines)) {
    if (length != IMPipe.W) __builtin_trap();
    return 1;
  }
  for (int i = 0; i < length;) {
    if (i + 2 > length) __builtin_trap();
    const int n = int16_t(p[i] << 8 | p[i + 1]);
    i += 2;
    if (n < 0 && n != -IMPipe.W) __builtin_trap();
    if (n > 0) {
      int out = 0;
      for (int k = i; k < i + n;) {
        const int h = int8_t(p[k++]);
        if (h >= 0) {
          out += h + 1;
          k += h + 1;
        } else if (h != -128) {
          out += 1 - h;
          ++k;
        }
        if (k > i + n) __builtin_trap();
      }
      if (out != IMPipe.W) __builtin_trap();
    }
    i += n > 0 ? n : -n;
  }
  return 1;
}
inline int EndPass() { return 1; }
inline const IMDeviceT Device = {Expose, StartPass, Send, EndPass};
inline int Progress(int, int, int) { return 0; }
inline int Status(int, int) { return 0; }

inline int Run(RasterSourceProc source, const uint8_t *data, size_t size, uint64_t pixels) {
  if (pixels > (1u << 20)) return 0;
  fuzzinput::MemFile input(data, size);
  if (!input.Ok()) return 0;
  // A 200 x 130 frame; the capability flags and the fit from the input.
  Desc = DeviceDescT{3, {1, 2, 3}, 200, 130, 5, 10, 124, 189, 0, 0, 0, 1};
  CurrentDescGetter = DescGet;
  IMDevice = &Device;
  const uint8_t flags = size ? data[size - 1] : 0;
  HRCapabilityFlags = flags & 6;
  JobState = JobStateT{};
  IMPlace = RasterPlaceT{};
  IMPlace.fitMode = (flags >> 3) % 3;
  IMPlace.scale = 25 + (flags >> 5) * 50;
  JobParamsReset();
  KCFTableClear();
  static std::vector<uint8_t> work(3 << 20);
  AbortState.store(kAbortRunning);
  ErrorFrame([&] {
    FileId file = FileOpen(input.Path(), 0, 0);
    int r = ErrorFrame([&] { return source(1, 1, Progress, Status, work.data(), int(work.size()), file); });
    FileClose(file, 13);
    return r;
  });
  return 0;
}

}  // namespace rasterfuzz
