// The server link serving a 4096-pixel-wide 24-bit raster to the simulated
// recorder server in bands of 100 lines, pass by pass: bytes sent a second,
// and the raster file's reads (read calls of the process) a band.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/input_stream.h"
#include "core/job_state.h"
#include "device/server_link.h"
#include "graphics/prim_list.h"
#include "platform/os_personality.h"
#include "platform/scsi_host.h"
#include "simulator/simulator.h"
#include "support/server_fixture.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using R = PrimMacRasterT;

constexpr int kWidth = 4096, kRows = 1000, kBand = 100, kPasses = 3;

// The process's read calls so far (every file read of the engine is one).
long ReadCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return 0;
}

// 24-bit rows (three bytes a pixel, the 32-bit record's packing 2): a
// photograph-like gradient with a little noise.
Bytes RasterFile() {
  std::mt19937 rng(7);
  Bytes d;
  d.reserve(size_t(kWidth) * 3 * kRows);
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) d.push_back(uint8_t(x / 16 + y * (c + 1) + (rng() & 3)));
  return d;
}

Bytes RequestTable() {
  Bytes t(20, 0);
  auto put16 = [&](Bytes &b, size_t at, int v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
  };
  put16(t, 0, 1);
  put16(t, 2, kBand);
  put16(t, 4, kRows - 1);
  put16(t, 6, 0);
  t[15] = kPasses;
  t[16] = 1, t[17] = 2, t[18] = 3;
  Bytes rec(60, 0);
  rec[0] = PrimKindMacRaster;
  rec[1] = 32;
  put16(rec, R::YTop, kRows - 1);
  put16(rec, R::RXMax, kWidth - 1);
  put16(rec, R::RYMax, kRows - 1);
  put16(rec, R::RowBytes, kWidth * 4);
  put16(rec, R::PackType, 2);
  put16(rec, R::CmpSize, 8);
  put16(rec, R::PixelType, 16);
  put16(rec, R::CmpCount, 3);
  rec[51] = 1;
  t.insert(t.end(), rec.begin(), rec.end());
  t.insert(t.end(), 60, 0);
  return t;
}

void NoWait() {}

void BM_ServerRasterBands(benchmark::State &state) {
  testsupport::TempDir dir;
  const std::string path = dir.File("raster.bin");
  {
    const Bytes data = RasterFile();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), long(data.size()));
  }
  platform::OsSetNt(true);
  ServerSetWait(NoWait);
  Bytes work(4 << 20);
  uint8_t prims[8] = {33, 0, 0, 0, 0, 0, 0, 0};
  uint64_t bytes = 0;
  long reads = 0, bands = 0;
  // The reads of looking at the count itself.
  const long probe = ReadCalls(), probeCost = ReadCalls() - probe;
  for (auto _ : state) {
    state.PauseTiming();
    sim::Simulator &s = testsupport::InstallServerForPage(testsupport::ServerSettings(RequestTable()));
    state.ResumeTiming();
    const long before = ReadCalls();
    const int rc = ErrorFrame([&] {
      RIPSpaceInit(-4096);
      StreamInit();
      const FileId f = FileOpen(path.c_str(), 0, 0);
      for (auto &r : JobRasterFiles) r = {f, 0, 0};
      JobRasterDataLength = uint32_t(FileLength(f));
      ServerJobSet({0, JobRasterDataLength, 0, 0, 0, 0});
      ServerConnect();
      ServerPageOut(0, 2, 1, nullptr, nullptr, prims, sizeof prims, work.data(), int(work.size()));
      ServerDisconnect();
      return 0;
    });
    reads += ReadCalls() - before - probeCost;
    state.PauseTiming();
    if (rc != 0) state.SkipWithError("the page failed");
    bands += long(kPasses) * ((kRows + kBand - 1) / kBand);
    for (const auto &r : s.recorder().serverRecord().rasters) bytes += r.size();
    CleanupList(kCleanupClear, nullptr);
    FileCloseAll();
    RIPSpaceFree();
    sim::SimulatorUninstall();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["file_reads_per_band"] = bands ? double(reads) / double(bands) : 0.0;
  state.counters["bytes_per_band"] = bands ? double(bytes) / double(bands) : 0.0;
}
BENCHMARK(BM_ServerRasterBands)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
