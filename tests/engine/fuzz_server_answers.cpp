// A whole page to the recorder's server, with the server's answers from the
// fuzzer: the first bytes script the status and progress of its job phases,
// the rest is the raster-request table it sends.  The job has a small raster
// file for the table's records to name.  Nothing may crash, read outside the
// table or the file, or hang; every failure ends in an engine error.
//
// When the page goes out, every copy the server asked rasters for must hold
// exactly what the table named: the job's raw raster data whole for kind 2;
// for kind 1, pass by pass, band by band and plane by plane, one line record
// for each source row of each request, as wide as the request's row, and
// the row's bytes as the raster file stores them wherever the file says so
// plainly (indexed rows, stored raw or in PackBits that decode whole).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/arena.h"
#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/input_stream.h"
#include "core/job_params.h"
#include "core/job_state.h"
#include "device/server_link.h"
#include "fuzz_input.h"
#include "graphics/prim_list.h"
#include "platform/os_personality.h"
#include "platform/scsi_host.h"
#include "simulator/simulator.h"
#include "support/line_records.h"
#include "support/server_fixture.h"

namespace {

void NoWait() {}

constexpr size_t kSteps = 6;        // scripted phase answers, 5 bytes each
constexpr int kMaxBandWalk = 2048;  // bands a table may ask for, so that a run stays short

// The raster data the records may name: 2,048 bytes of varied rows, then
// PackBits rows of 24 bytes (a one-byte count) and of 300 bytes (a
// two-byte count), each a literal and a run.
std::vector<uint8_t> RasterData() {
  std::vector<uint8_t> d(2048);
  for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 7 + (i >> 5));
  // A packed row: literals and runs of the seed's bytes, behind its count.
  auto packedRow = [&](std::initializer_list<int> pieces, int countBytes, int seed) {
    std::vector<uint8_t> p;
    bool literal = true;
    for (int n : pieces) {
      if (literal) {
        p.push_back(uint8_t(n - 1));
        for (int i = 0; i < n; ++i) p.push_back(uint8_t(seed * 31 + i * 5));
      } else {
        p.push_back(uint8_t(257 - n));
        p.push_back(uint8_t(seed));
      }
      literal = !literal;
    }
    if (countBytes == 2) d.push_back(uint8_t(p.size() >> 8));
    d.push_back(uint8_t(p.size()));
    d.insert(d.end(), p.begin(), p.end());
  };
  for (int k = 0; d.size() + 12 <= 3072; ++k) packedRow({8, 16}, 1, k);
  d.resize(3072, 0);
  for (int k = 0; d.size() + 178 <= 4096; ++k) packedRow({128, 128, 44}, 2, k);
  d.resize(4096, 0);
  return d;
}

uint16_t U16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
int S16(const uint8_t *p) { return int16_t(U16(p)); }

// A request record as the server sent it.
struct Request {
  int pixelType, packType, yTop, yBott, ryMin, ryMax, rxMax;
  unsigned rowBytes, rxMaxWide;
  uint32_t offset;
  uint8_t mask;
  std::vector<size_t> starts;  // where the packed rows found so far begin
};

// Stored row s of a request as the raster file holds it, widened with zeros
// to len bytes; false where the file does not say plainly: a row outside the
// file, 16-bit-unit runs, packed bytes that do not decode to the whole row.
bool StoredRow(const std::vector<uint8_t> &file, Request &q, int s, size_t len, std::vector<uint8_t> *row) {
  if (q.packType == 1 || q.packType == 2 || q.rowBytes < 8) {
    const size_t stored = q.packType == 2 && q.rowBytes >= 8 ? q.rowBytes * 3 / 4 : q.rowBytes;
    const size_t at = q.offset + size_t(s) * stored;
    if (at + stored > file.size() || stored > len) return false;
    row->assign(file.begin() + long(at), file.begin() + long(at + stored));
    row->resize(len, 0);
    return true;
  }
  if (q.packType == 3) return false;
  const size_t countBytes = q.rowBytes > 250 ? 2 : 1;
  if (q.starts.empty()) q.starts.push_back(q.offset);
  while (q.starts.size() <= size_t(s)) {
    const size_t at = q.starts.back();
    if (at + countBytes > file.size()) return false;
    const size_t n = countBytes == 2 ? U16(&file[at]) : file[at];
    q.starts.push_back(at + countBytes + n);
  }
  const size_t at = q.starts[size_t(s)];
  if (at + countBytes > file.size()) return false;
  const size_t n = countBytes == 2 ? U16(&file[at]) : file[at];
  if (at + countBytes + n > file.size()) return false;
  if (!testsupport::PackBitsDecodePlain(&file[at + countBytes], n, row) || row->size() != q.rowBytes) return false;
  row->resize(len, 0);
  return true;
}

// One copy's raster data against the table that asked for it.
void CheckCopy(const std::vector<uint8_t> &table, const std::vector<uint8_t> &file, const std::vector<uint8_t> &sent) {
  using R = PrimMacRasterT;
  if (table.size() < 20) __builtin_trap();  // such a table cannot be served
  if (U16(&table[0]) == 2) {
    if (sent != file) __builtin_trap();
    return;
  }
  const int bandHeight = S16(&table[2]), top = S16(&table[4]), lowest = S16(&table[6]);
  const uint32_t threshold = uint32_t(U16(&table[8])) << 16 | U16(&table[10]);
  const int passCount = table[15];
  std::vector<Request> requests;
  bool allRaw = true;
  size_t widest = size_t(std::max<int>(JobParams.MaxR, 0));
  for (size_t off = 20; table.size() - off >= 60 && table[off + 51]; off += 60) {
    const uint8_t *r = &table[off];
    Request q;
    q.pixelType = U16(r + R::PixelType);
    q.packType = U16(r + R::PackType);
    q.yTop = S16(r + R::YTop), q.yBott = S16(r + R::YBott);
    q.ryMin = S16(r + R::RYMin), q.ryMax = S16(r + R::RYMax);
    q.rxMax = S16(r + R::RXMax);
    q.rowBytes = U16(r + R::RowBytes);
    q.rxMaxWide = U16(r + R::RXMax) + 1u;
    q.offset = uint32_t(U16(r + R::Offset)) << 16 | U16(r + R::Offset + 2);
    q.mask = r[50];
    widest = std::max({widest, size_t(q.rowBytes), size_t(q.rxMaxWide)});
    allRaw = allRaw && q.mask == 0 && q.pixelType != 16;
    requests.push_back(q);
  }

  testsupport::LineRecordReader in(sent.data(), sent.size());
  std::vector<uint8_t> line, row;
  for (int pass = 0; pass < passCount; ++pass) {
    const int colour = int8_t(table[16 + pass]);
    int first = 1, last = 1;
    if (colour == 1) first = last = 0;
    if (colour == 3) first = last = 2;
    if (colour == -1 || colour == -2) first = 0, last = 2;
    const size_t passStart = in.Offset();
    for (long hi = top; hi >= lowest; hi -= bandHeight) {
      const long lo = std::max<long>(hi - bandHeight + 1, lowest);
      for (int plane = first; plane <= last; ++plane)
        for (Request &q : requests) {
          if (q.mask & (1 << plane)) continue;
          const long d = long(q.yTop) - q.yBott + 1;
          if (d <= 0) continue;
          // Destination rows top down for a record stored top row first,
          // bottom up otherwise; each source row once where rows repeat it.
          const bool down = q.ryMin <= q.ryMax;
          const long span = down ? long(q.ryMax) - q.ryMin + 1 : long(q.ryMax) - q.ryMin - 1;
          const long from = down ? std::min<long>(q.yTop, hi) : std::max<long>(q.yBott, lo);
          const long to = down ? std::max<long>(q.yBott, lo) : std::min<long>(q.yTop, hi);
          if (down ? from < to : from > to) continue;
          const size_t len = q.pixelType == 16 ? size_t(std::clamp<long>(q.rxMax + 1L, 0, long(widest))) : q.rowBytes;
          long prev = -1;
          for (long y = from;; y += down ? -1 : 1) {
            const long s = q.ryMin + (long(q.yTop) - y) * span / d;
            if (s != prev) {
              prev = s;
              if (!in.Next(&line) || line.size() != len) __builtin_trap();
              if (q.pixelType != 16 && s >= 0 && StoredRow(file, q, int(s), len, &row) && line != row) __builtin_trap();
            }
            if (y == to) break;
          }
        }
    }
    if (pass == 0 && allRaw && in.Offset() - passStart <= threshold) break;
  }
  if (!in.AtEnd()) __builtin_trap();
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
  sim::Simulator &recorder = testsupport::InstallServerForPage(settings);
  ServerJobSet({0, uint32_t(raster.size()), 0, 0, 0, 0});
  uint8_t prims[8] = {33, 0, 1, 2, 3, 4, 5, 6};
  const int result = ErrorFrame([&] {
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
  if (result == 0) {
    // The copies whose phase answered a progress that asks for rasters (an
    // unscripted phase always asks).
    const sim::ServerRecord &sent = recorder.recorder().serverRecord();
    const std::vector<uint8_t> &asked = table.empty() ? sim::RecorderServer::NoRequests() : table;
    size_t copy = 0;
    for (size_t i = 0; i < sent.phases.size(); ++i) {
      if (sent.phases[i] != sim::kServerRaster) continue;
      if (copy >= sent.rasters.size()) __builtin_trap();
      const std::vector<uint8_t> &rasters = sent.rasters[copy++];
      if (i >= kSteps || settings.server.steps[i].progress != 0)
        CheckCopy(asked, raster, rasters);
      else if (!rasters.empty())
        __builtin_trap();
    }
  }
  CleanupList(kCleanupClear, nullptr);
  FileCloseAll();
  RIPSpaceFree();
  for (auto &r : JobRasterFiles) r = {kRasterFileNone, 0, 0};
  sim::SimulatorUninstall();
  return 0;
}
