// The rotation tool on a 4096 x 4096 raster at 8 and 24 bits, a quarter turn
// with 1 MB and with 16 MB of work memory, in MB of source raster a second,
// beside `vips rot d90` of the same picture (a .v file, one thread) in the
// same run; and PSD channel row encoding in MB a second.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/host_interface.h"
#include "core/job/exports.h"
#include "core/rot_table.h"
#include "raster/psd_writer.h"
#include "raster/rot_tool.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

constexpr int kSide = 4096;

// Kept for the whole run, the clean-up at exit included.
const std::string &Folder() {
  static const testsupport::TempDir dir("rot-bench");
  static const std::string path = dir.Path().string();
  return path;
}

// Stores v with the high byte first, the byte order of the job file's header.
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8), b[at + 3] = uint8_t(v);
}

uint8_t Value(int x, int y, int k) { return uint8_t((x * 7 + y * 3 + k * 50) ^ (x >> 5) ^ (y >> 3)); }

// A job file with one unpacked raster behind its rotation table (8 bits, or
// 24 bits as pack type 2), and the same picture as a raw file for vips.
struct Files {
  std::string job, raw;
};

Files MakeFiles(int bits) {
  const int bytes = bits == 8 ? 1 : 3;
  Files f{Folder() + "/pic" + std::to_string(bits) + ".BKL", Folder() + "/pic" + std::to_string(bits) + ".v"};
  // 128 bytes of header and 40 bytes of rotation table, zero unless set below; the pixels follow
  // directly.
  std::vector<uint8_t> job(128 + 40, 0);
  Put32(job, 0, 0x101);
  Put32(job, 26 * 4, 2u << 24);
  // Longword 27 gives the length of the table, 20 words of 2 bytes.
  Put32(job, 27 * 4, 40);
  uint16_t w[20] = {};
  w[0] = 1;
  // Largest column and row, 4095, not the side of 4096.
  w[3 + 1] = kSide - 1;
  w[3 + 3] = kSide - 1;
  // Bytes in an unpacked row. At 24 bits this is 4 * 4096 = 16384, though the file holds only
  // 12288 a row: pack type 2 leaves out the pad byte of each 32-bit pixel. So the depth below is
  // 32, not 24.
  w[3 + 6] = uint16_t(bits == 8 ? kSide : 4 * kSide);
  w[3 + 7] = uint16_t(bits == 8 ? 1 : 2);
  w[3 + 9] = uint16_t(bits == 8 ? 8 : 32);
  // The table is written as big-endian words from byte 128, whatever the byte order of the host.
  for (int i = 0; i < 20; ++i) job[size_t(128 + 2 * i)] = uint8_t(w[i] >> 8), job[size_t(129 + 2 * i)] = uint8_t(w[i]);
  std::vector<uint8_t> px(size_t(kSide) * kSide * bytes);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      for (int k = 0; k < bytes; ++k) px[(size_t(y) * kSide + x) * bytes + k] = Value(x, y, k);
  FILE *o = std::fopen(f.job.c_str(), "wb");
  std::fwrite(job.data(), 1, job.size(), o);
  std::fwrite(px.data(), 1, px.size(), o);
  std::fclose(o);
  const std::string raw = Folder() + "/pic.raw";
  o = std::fopen(raw.c_str(), "wb");
  std::fwrite(px.data(), 1, px.size(), o);
  std::fclose(o);
  // vips' own format, so that its run reads no foreign file.
  testsupport::RunProgram(
      {"/usr/bin/vips", "rawload", raw, f.raw, std::to_string(kSide), std::to_string(kSide), std::to_string(bytes)});
  std::remove(raw.c_str());
  return f;
}

const Files &FilesOf(int bits) {
  // The first call makes both depths, whichever is asked for. Callers fetch their files before the
  // timed loop, so this cost stays out of the results.
  static Files f8 = MakeFiles(8), f24 = MakeFiles(24);
  return bits == 8 ? f8 : f24;
}

// First index: 0 for 8 bits, 1 for 24. Second index: 0 for 1 MB of work memory, 1 for 16 MB. Zero
// means not measured.
double ToolSeconds[2][2];

void BM_RotateQuarter(benchmark::State &st) {
  const int bits = int(st.range(0)), mb = int(st.range(1));
  const Files &f = FilesOf(bits);
  // The arguments live in strings because argv needs writable characters. A negative -umem counts
  // in KB, so 1 MB becomes -1024 and 16 MB becomes -16384.
  std::string a0 = "-f", a1 = f.job, a2 = "-umem", a3 = std::to_string(-mb * 1024);
  for (auto _ : st) {
    char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    // The abort state is global, so it is set back to running before each turn.
    AbortState.store(kAbortRunning);
    auto t0 = std::chrono::steady_clock::now();
    if (Crvd32_multrot(nullptr, 4, argv) != 0) st.SkipWithError("rotation failed");
    ToolSeconds[bits == 8 ? 0 : 1][mb == 1 ? 0 : 1] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Releasing comes after the clock for ToolSeconds has stopped, but still inside the loop, so
    // the benchmark's own time includes it and the ratio to vips does not.
    RotFileRelease();
    RotTableFree();
  }
  const double bytes = double(kSide) * kSide * (bits == 8 ? 1 : 3);
  st.SetBytesProcessed(int64_t(bytes) * st.iterations());
  st.counters["strip rows"] = RotStats.stripRows;
  st.counters["source passes"] = RotStats.sourcePasses;
}
BENCHMARK(BM_RotateQuarter)
    ->ArgsProduct({{8, 24}, {1, 16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_VipsRot90(benchmark::State &st) {
  const int bits = int(st.range(0));
  const Files &f = FilesOf(bits);
  const std::string out = Folder() + "/turned.v";
  double seconds = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    const int status =
        testsupport::RunProgram({"/usr/bin/vips", "rot", f.raw, out, "d90"}, nullptr, nullptr, {"VIPS_CONCURRENCY=1"});
    // Each round replaces the last, as in BM_RotateQuarter, so the ratios compare the final round
    // of each.
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (status != 0) st.SkipWithError("vips failed");
  }
  std::remove(out.c_str());
  const double bytes = double(kSide) * kSide * (bits == 8 ? 1 : 3);
  st.SetBytesProcessed(int64_t(bytes) * st.iterations());
  const int b = bits == 8 ? 0 : 1;
  // Left out when the matching rotation did not run, since its entry is then still 0.
  if (seconds > 0 && ToolSeconds[b][0] > 0) st.counters["tool 1MB / vips"] = ToolSeconds[b][0] / seconds;
  if (seconds > 0 && ToolSeconds[b][1] > 0) st.counters["tool 16MB / vips"] = ToolSeconds[b][1] / seconds;
}
BENCHMARK(BM_VipsRot90)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// PSD rows: one channel of 32-bit pixels, and three planes together.
void BM_PsdChannel32(benchmark::State &st) {
  // PackBits adds about one byte per 128 at worst, so twice the channel's length is ample room.
  std::vector<uint8_t> row(size_t(4) * kSide), out(size_t(2) * kSide);
  // Clearing the low four bits turns the steps of 7 into short runs: channel 0 starts 0 0 0 16 16
  // 32, which gives the packer both repeats and literals.
  for (int x = 0; x < kSide; ++x)
    for (int k = 0; k < 4; ++k) row[size_t(4 * x + k)] = Value(x, 0, k) & 0xF0;
  for (auto _ : st) {
    for (int c = 0; c < 3; ++c) {
      // The packer takes both pointers by address, so they are set to the start again for each
      // channel.
      const uint8_t *s = row.data();
      uint8_t *d = out.data();
      PackBitsChannel32(&s, &d, kSide, c);
      benchmark::DoNotOptimize(d);
    }
  }
  // Counts one byte per pixel and channel, 12288 a round, not the 4-byte pixels read.
  st.SetBytesProcessed(int64_t(3) * kSide * st.iterations());
}
BENCHMARK(BM_PsdChannel32);

void BM_PsdRGB(benchmark::State &st) {
  std::vector<uint8_t> planes[3], out[4];
  for (int k = 0; k < 3; ++k) {
    planes[k].resize(kSide);
    for (int x = 0; x < kSide; ++x) planes[k][size_t(x)] = Value(x, 0, k) & 0xF0;
  }
  // Four outputs for three planes: PackBitsRGB fills one more buffer, h, beside the one for each
  // colour.
  for (auto &o : out) o.resize(size_t(2) * kSide);
  for (auto _ : st) {
    // All seven pointers are passed by address, so each round sets them up afresh.
    const uint8_t *r = planes[0].data(), *g = planes[1].data(), *b = planes[2].data();
    uint8_t *h = out[0].data(), *dr = out[1].data(), *dg = out[2].data(), *db = out[3].data();
    PackBitsRGB(&r, &g, &b, &h, &dr, &dg, &db, kSide);
    benchmark::DoNotOptimize(h);
  }
  st.SetBytesProcessed(int64_t(3) * kSide * st.iterations());
}
BENCHMARK(BM_PsdRGB);

struct Cleanup {
  ~Cleanup() {
    for (const char *n : {"/pic8.BKL", "/pic24.BKL", "/pic8.v", "/pic24.v"}) std::remove((Folder() + n).c_str());
    rmdir(Folder().c_str());
  }
} cleanup;

}  // namespace
BENCHMARK_MAIN();
