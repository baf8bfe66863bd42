// A whole page to the recorder's server, with the server's answers from the
// fuzzer: the first bytes script the status and progress of its job phases,
// the rest is the raster-request table it sends.  The job has a small raster
// file for the table's records to name.  Nothing may crash, read outside the
// table or the file, or hang; every failure ends in an engine error.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/arena.h"
#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/input_stream.h"
#include "core/job_state.h"
#include "device/server_link.h"
#include "fuzz_input.h"
#include "platform/os_personality.h"
#include "platform/scsi_host.h"
#include "simulator/simulator.h"
#include "support/server_fixture.h"

namespace {

void NoWait() {}

constexpr size_t kSteps = 6;        // scripted phase answers, 5 bytes each
constexpr int kMaxBandWalk = 2048;  // bands a table may ask for, so that a run stays short

// The raster data the records may name: rows of varied bytes, some of them
// valid PackBits rows.
std::vector<uint8_t> RasterData() {
  std::vector<uint8_t> d(4096);
  for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 7 + (i >> 5));
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::vector<uint8_t> raster = RasterData();
  static fuzzinput::MemFile rasterFile(raster.data(), raster.size());
  static std::vector<uint8_t> work(256 << 10);
  static bool once = [] {
    platform::OsSetNt(true);
    ServerSetWait(NoWait);
    return true;
  }();
  (void)once;
  if (size < kSteps * 5) return 0;

  sim::RecorderSettings settings = testsupport::ServerSettings();
  for (size_t i = 0; i < kSteps; ++i) {
    const uint8_t *s = data + 5 * i;
    // Small statuses mostly, so that the phases go on.
    const int32_t status = (s[0] & 0x80) ? int32_t(int8_t(s[0])) : (s[0] & 0x40) ? 100 + (s[0] & 0x3F) : 0;
    const int32_t progress = int32_t(uint32_t(s[1]) << 24 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 8 | s[4]);
    settings.server.steps.push_back({status, progress});
  }
  std::vector<uint8_t> table(data + kSteps * 5, data + size);
  // A table walking more bands than this keeps the run long, not wrong.
  if (table.size() >= 8) {
    const int bh = int16_t(table[2] << 8 | table[3]), top = int16_t(table[4] << 8 | table[5]),
              low = int16_t(table[6] << 8 | table[7]);
    if (bh > 0 && top > low && (top - low) / bh > kMaxBandWalk) table[2] = 0x40;
  }
  settings.server.requests = table;
  testsupport::InstallServerForPage(settings);
  ServerJobSet({0, uint32_t(raster.size()), 0, 0, 0, 0});
  uint8_t prims[8] = {33, 0, 1, 2, 3, 4, 5, 6};
  ErrorFrame([&] {
    RIPSpaceInit(-4096);
    StreamInit();
    const FileId f = FileOpen(rasterFile.Path(), 0, 0);
    for (auto &r : JobRasterFiles) r = {f, 0, 0};
    JobRasterDataLength = uint32_t(raster.size());
    ServerConnect();
    ServerPageOut(0, 1, 1 + (data[0] & 3), nullptr, nullptr, prims, sizeof prims, work.data(), int(work.size()));
    ServerDisconnect();
    return 0;
  });
  CleanupList(kCleanupClear, nullptr);
  FileCloseAll();
  RIPSpaceFree();
  for (auto &r : JobRasterFiles) r = {kRasterFileNone, 0, 0};
  sim::SimulatorUninstall();
  return 0;
}
