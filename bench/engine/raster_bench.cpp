// The raster path from file to device: an 8000 x 6000 Targa (uncompressed)
// and PSD (PackBits rows) placed at 8K and 16K, three passes, onto a null
// device, with the packed writer (records as they are) and the unpacking
// writer (one line of pixels at a time, through the pass table); and a
// 6000 x 4000 Targa at 16K beside `vips resize --kernel nearest` on one
// thread producing the same raster from the same file.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/job/job_driver.h"
#include "core/job_params.h"
#include "core/job_state.h"
#include "device/host_raster.h"
#include "device/kcf_table.h"
#include "raster/psd_source.h"
#include "raster/raster_placement.h"
#include "raster/raster_sources.h"
#include "raster/targa_source.h"
#include "support/run_program.h"

namespace {

// Drives generated picture files through the raster readers into a device whose callbacks accept
// everything and only count bytes. RunSource puts the engine's globals into a known state, then
// opens the file and runs one reader inside ErrorFrame; the benchmarks differ in reader, picture,
// resolution and writer. The pictures are made once and shared. The last two benchmarks also share
// EngineSeconds, so the Targa one must run before the vips one for their ratio to appear.
DeviceDescT Desc;
DeviceDescT *DescGet() { return &Desc; }
int64_t DeviceBytes = 0;
int Expose(int, int, int) { return 1; }
int StartPass(int, uint8_t, const void *) { return 1; }
int Send(const void *, int length, int *done) {
  DeviceBytes += length;
  *done = -1;
  return 1;
}
int EndPass() { return 1; }
const IMDeviceT NullDevice = {Expose, StartPass, Send, EndPass};
int Progress(int, int, int) { return 0; }
int Status(int, int) { return 0; }

// A picture with smooth areas, edges and some noise.
uint8_t Pixel(int x, int y, int c) {
  // The picture is cut into tiles of 400 x 300, and tiles whose indices sum to 4 modulo 5 get
  // hashed noise: x = 1600, y = 0 gives 4, so noise. The others step slowly, every 16 columns and
  // 24 rows, which leaves long runs for PackBits.
  if ((y / 300 + x / 400) % 5 == 4) return uint8_t((x * 7 + y * 13 + c * 101) * 2654435761u >> 24);
  return uint8_t((x / 16 + y / 24) * (c + 1));
}

std::string TargaFile(int w, int h) {
  const std::string path = "/tmp/wincorvad-bench-" + std::to_string(getpid()) + "-" + std::to_string(w) + ".tga";
  FILE *f = std::fopen(path.c_str(), "wb");
  // Type 2 is uncompressed true colour at 24 bits. Width and height are little-endian, 8000 being
  // 40 1F in hex, and the 0x20 flag puts the first row at the top, which is why the rows are
  // written from y = 0.
  uint8_t hd[18] = {0,  0,   2, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                    24, 0x20};
  std::fwrite(hd, 1, 18, f);
  std::vector<uint8_t> row(size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    // Targa stores blue first, hence channel 2 - c; the PSD writer passes c straight, so both
    // files show the same colours.
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = Pixel(x, y, 2 - c);
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
  return path;
}

// Appends the low n bytes of x with the highest first, as PSD wants: Put(v, 3, 2) adds 00 03.
void Put(std::vector<uint8_t> &v, uint32_t x, int n) {
  for (int i = n - 1; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}

std::string PsdFile(int w, int h) {
  const std::string path = "/tmp/wincorvad-bench-" + std::to_string(getpid()) + "-" + std::to_string(w) + ".psd";
  std::vector<uint8_t> head = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  // PSD order matters here: channel count, height before width, bits per channel, then mode 3 for
  // RGB.
  Put(head, 3, 2);
  Put(head, uint32_t(h), 4);
  Put(head, uint32_t(w), 4);
  Put(head, 8, 2);
  Put(head, 3, 2);
  // Three zero lengths leave the colour mode, resource and layer sections empty. The 1 that
  // follows marks the image data as PackBits.
  Put(head, 0, 4);
  Put(head, 0, 4);
  Put(head, 0, 4);
  Put(head, 1, 2);
  std::vector<std::vector<uint8_t>> rows;
  // The byte counts of all rows come before the first packed row in the file, so the rows are held
  // in memory until every length is known.
  std::vector<uint8_t> counts;
  std::vector<uint8_t> line(w);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) line[x] = Pixel(x, y, c);
      std::vector<uint8_t> r;
      for (int x = 0; x < w;) {
        int run = 1;
        while (x + run < w && run < 128 && line[x + run] == line[x]) ++run;
        // A run of n equal bytes becomes the byte 1 - n and the value: 3 gives FE, the limit of
        // 128 gives 81. A pair goes into a literal instead, as a repeat would take two bytes
        // anyway.
        if (run >= 3) {
          r.push_back(uint8_t(1 - run));
          r.push_back(line[x]);
          x += run;
          continue;
        }
        // A literal grows until 128 bytes or until three equal bytes lie ahead. For 5 6 7 7 7 it
        // stops at k = 2 and writes 01 05 06; the next turn writes FE 07.
        int k = 1;
        while (x + k < w && k < 128 &&
               !(x + k + 2 < w && line[x + k] == line[x + k + 1] && line[x + k] == line[x + k + 2]))
          ++k;
        r.push_back(uint8_t(k - 1));
        r.insert(r.end(), line.begin() + x, line.begin() + x + k);
        x += k;
      }
      Put(counts, uint32_t(r.size()), 2);
      rows.push_back(std::move(r));
    }
  FILE *f = std::fopen(path.c_str(), "wb");
  std::fwrite(head.data(), 1, head.size(), f);
  std::fwrite(counts.data(), 1, counts.size(), f);
  for (auto &r : rows) std::fwrite(r.data(), 1, r.size(), f);
  std::fclose(f);
  return path;
}

struct Files {
  std::string tga8000, psd8000, tga6000;
  Files() : tga8000(TargaFile(8000, 6000)), psd8000(PsdFile(8000, 6000)), tga6000(TargaFile(6000, 4000)) {}
  ~Files() {
    std::remove(tga8000.c_str());
    std::remove(psd8000.c_str());
    std::remove(tga6000.c_str());
  }
};
Files &TheFiles() {
  static Files f;
  return f;
}

// Runs one exposure; answers the engine result.
int RunSource(RasterSourceProc source, const std::string &path, int resolution, bool packed,
              std::vector<uint8_t> &arena) {
  // Heights are two thirds of the width, rounded: 16384 gives 10923. Any resolution other than 3
  // is treated as 16K.
  const int w = resolution == 3 ? 8192 : 16384, h = resolution == 3 ? 5461 : 10923;
  Desc = DeviceDescT{3, {1, 2, 3}, uint16_t(w), uint16_t(h), 0, 0, int16_t(h - 1), int16_t(w - 1), 0, 0, 0, 1};
  CurrentDescGetter = DescGet;
  IMDevice = &NullDevice;
  // These flags select the writer under test; with 0 the lines are unpacked.
  HRCapabilityFlags = packed ? kHRCapPackedLines | kHRCapRepeatSeries : 0;
  IMPlace = RasterPlaceT{};
  IMPlace.scale = 100;
  // Parameters, colour table and abort state are global, so they are reset here to keep one run
  // from affecting the next.
  JobParamsReset();
  KCFTableClear();
  AbortState.store(kAbortRunning);
  return ErrorFrame([&] {
    FileId file = FileOpen(path.c_str(), 0, 0);
    int r = source(resolution, 1, Progress, Status, arena.data(), int(arena.size()), file);
    FileClose(file, 13);
    return r;
  });
}

// The arena of a job of 16 MB ("-umem -16384").
std::vector<uint8_t> &Arena() {
  // Allocated once and reused by every run, so only the first use pays for clearing 16 MB.
  static std::vector<uint8_t> a(16 << 20);
  return a;
}

void Expose(benchmark::State &st, RasterSourceProc source, const std::string &path) {
  const int resolution = int(st.range(0));
  const bool packed = st.range(1) != 0;
  // The library may call this function several times with different iteration counts, so the count
  // must start again to match st.iterations() below.
  DeviceBytes = 0;
  for (auto _ : st) {
    if (RunSource(source, path, resolution, packed, Arena()) != 0) st.SkipWithError("engine error");
  }
  st.SetLabel(std::string(resolution == 3 ? "8K" : "16K") + (packed ? " packed" : " unpacking"));
  // Pipeline throughput in device pixels (three passes).
  const int64_t lines = resolution == 3 ? 5461 : 10923, width = resolution == 3 ? 8192 : 16384;
  st.SetBytesProcessed(int64_t(st.iterations()) * lines * width * 3);
  st.counters["device MB"] = double(DeviceBytes) / double(st.iterations()) / 1e6;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // On Linux ru_maxrss is in KB. It is the peak of the whole process, so a later benchmark can't
  // show less than an earlier one.
  st.counters["peak RSS MB"] = double(ru.ru_maxrss) / 1024.0;
}

void BM_Targa8000x6000(benchmark::State &st) { Expose(st, TGARead, TheFiles().tga8000); }
void BM_Psd8000x6000(benchmark::State &st) { Expose(st, PSDRead, TheFiles().psd8000); }
BENCHMARK(BM_Targa8000x6000)->ArgsProduct({{3, 4}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Psd8000x6000)->ArgsProduct({{3, 4}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The 6000 x 4000 Targa at 16K with PackBits records, and vips on one thread
// resizing the same file to the same raster by nearest neighbour.
double EngineSeconds = 0, VipsSeconds = 0;

void BM_Targa6000x4000At16K(benchmark::State &st) {
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    if (RunSource(TGARead, TheFiles().tga6000, 4, true, Arena()) != 0) st.SkipWithError("engine error");
    // Overwritten each round, so the ratio uses the last round alone.
    EngineSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
}
BENCHMARK(BM_Targa6000x4000At16K)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_VipsResizeNearest(benchmark::State &st) {
  const std::string out = "/tmp/wincorvad-bench-" + std::to_string(getpid()) + ".v";
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    // 6000 x 4000 to 16384 x 10922, the engine's placed size.
    const int status = testsupport::RunProgram({"/usr/bin/vips", "resize", TheFiles().tga6000, out, "2.730666667",
                                                "--vscale", "2.7305", "--kernel", "nearest"},
                                               nullptr, nullptr, {"VIPS_CONCURRENCY=1"});
    VipsSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (status != 0) st.SkipWithError("vips failed");
  }
  std::remove(out.c_str());
  // EngineSeconds stays 0 when a filter leaves out the Targa benchmark, and then no ratio is
  // given.
  if (EngineSeconds > 0) st.counters["engine/vips"] = EngineSeconds / VipsSeconds;
}
BENCHMARK(BM_VipsResizeNearest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
