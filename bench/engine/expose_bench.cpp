// Exposure speed: whole pages through the exposure pass driver at 4K, 8K and
// 16K, empty and dense, onto a device that takes the bands and does nothing
// and onto the simulated recorder over SCSI (packed slices); beside them one
// memcpy of a 16K three-plane frame (537 MB), the yardstick for the empty 16K
// page; the preview device's scaled store in Mpixel/s; and 16K pages with
// the work memory of 16, 32 and 64 MB arenas side by side (more memory means
// taller bands and must never be slower), beside the same drawn band by
// band whole; and the dense page of 100,000 pentagons at 16K as a BKL job
// onto the simulated recorder by turns with Ghostscript rendering the same
// page (wall and CPU time of both, "engine / gs": below 1 the engine is
// faster).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <vector>

#include "core/host_interface.h"
#include "core/job_params.h"
#include "core/job_state.h"
#include "core/small_heap.h"
#include "device/channel.h"
#include "device/expose_image.h"
#include "device/exposure_setup.h"
#include "device/film_recorder.h"
#include "device/port_select.h"
#include "device/preview_device.h"
#include "engine_job_bench.h"
#include "graphics/page_geometry.h"
#include "graphics/prim_list.h"
#include "pentagon_page.h"
#include "simulator/simulator.h"
#include "support/temp_dir.h"

namespace {

constexpr size_t kWork = size_t(24) << 20;  // the exposure's work memory

int NullInit(uint32_t *flags) {
  *flags |= 2;
  return 1;
}
int NullOne() { return 1; }
int NullSh(int mode, int, int *copies, void *, int, int *repeat) {
  *repeat = 0;
  if (mode == 0) --*copies;
  return 1;
}
int NullInt(int) { return 1; }
int NullPass(int, int) { return 1; }
int NullSlice(uint8_t *rast, int, int, int, int *, uint8_t *, uint8_t *) {
  benchmark::DoNotOptimize(rast);
  return 1;
}
const OutputDeviceT NullDevice = {NullInit, NullOne,   NullOne, NullSh,  NullInt,
                                  NullPass, NullSlice, NullOne, NullOne, NullInt};

int NoStatus(int, int) { return 0; }
int NoProgress(int, int, int) { return 0; }

// Records in machine order: a colour {33, r, g, b}, a polygon (kind 3) or
// thin polyline (kind 1) {kind, N, YTop, YBott, {y, x} x N}.
void Put16(std::vector<uint8_t> &b, int v) {
  uint16_t u = uint16_t(v);
  uint8_t bytes[2];
  std::memcpy(bytes, &u, 2);
  b.insert(b.end(), bytes, bytes + 2);
}
void PutShape(std::vector<uint8_t> &b, uint8_t kind, std::initializer_list<int> xy) {
  const std::vector<int> p(xy);
  int top = p[1], bott = p[1];
  for (size_t i = 1; i < p.size(); i += 2) top = std::max(top, p[i]), bott = std::min(bott, p[i]);
  b.push_back(kind);
  b.push_back(uint8_t(p.size() / 2));
  Put16(b, top);
  Put16(b, bott);
  for (size_t i = 0; i < p.size(); i += 2) {
    Put16(b, p[i + 1]);
    Put16(b, p[i]);
  }
}

// The page: the background, and for the dense form 2000 random triangles and
// 500 lines in random colours over the whole frame (2K units, scaled up).
std::vector<uint8_t> PageList(int resolution, bool dense) {
  const int s = 1 << (resolution - 1);
  std::vector<uint8_t> b = {33, 20, 20, 20};
  PutShape(b, 3, {0, 0, 2048 * s, 0, 2048 * s, 1366 * s, 0, 1366 * s});
  if (dense) {
    std::mt19937 rng(11);
    auto c = [&] { return uint8_t(rng()); };
    for (int i = 0; i < 2000; ++i) {
      const int x = int(rng() % 1900) * s, y = int(rng() % 1250) * s;
      b.insert(b.end(), {33, c(), c(), c()});
      PutShape(b, 3, {x, y, x + 120 * s, y + 10 * s, x + 40 * s, y + 110 * s});
    }
    for (int i = 0; i < 500; ++i) {
      b.insert(b.end(), {33, c(), c(), c()});
      PutShape(b, 1, {int(rng() % 2048) * s, int(rng() % 1365) * s, int(rng() % 2048) * s, int(rng() % 1365) * s});
    }
  }
  return b;
}

struct PageRun {
  std::vector<uint8_t> list, work, heap;
  PageRun(int resolution, bool dense, size_t workBytes = kWork)
      : list(PageList(resolution, dense)), work(workBytes), heap(60000) {
    list.resize(list.size() + 16);
    PrimSetBuffer(list.data(), int(list.size()));
    PrimSetUsed(int(list.size()) - 16);
    PrimRegionFlag = 0;
    PrimWidestRaster = 0;
    HeapInit(heap.data(), int(heap.size()));
    JobParamsReset();
    JobParams.Resolution = resolution;
    std::memset(&JobState, 0, sizeof JobState);
  }
  int Expose(int resolution) {
    return ErrorFrame(
        [&] { return ExposeImage(nullptr, resolution, 1, NoProgress, NoStatus, work.data(), int(work.size())); });
  }
};

const char *kResolutionNames[] = {"", "2K", "4K", "8K", "16K"};

void PageNullDevice(benchmark::State &state, size_t workBytes) {
  const int resolution = int(state.range(0));
  const bool dense = state.range(1) != 0;
  PageRun run(resolution, dense, workBytes);
  AbortState.store(kAbortRunning);
  JobParams.PrtrN = -1;
  CurrentDevice = &NullDevice;
  ErrorFrame([] { return DevInit() == 1 ? 0 : 1; });
  int w, h;
  PageGeometrySet(1, &w, &h);
  for (auto _ : state)
    if (run.Expose(resolution) != 1) state.SkipWithError("exposure failed");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(w) * h * 3);
  state.SetLabel(std::string(kResolutionNames[resolution]) + (dense ? " dense" : " empty"));
}
void BM_PageNullDevice(benchmark::State &state) { PageNullDevice(state, kWork); }
BENCHMARK(BM_PageNullDevice)->ArgsProduct({{2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MemcpyFrame16K(benchmark::State &state) {
  const size_t n = size_t(16384) * 10923 * 3;
  std::vector<uint8_t> a(n, 1), b(n, 0);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(n));
}
BENCHMARK(BM_MemcpyFrame16K)->Unit(benchmark::kMillisecond)->UseRealTime();

void PageSimulator(benchmark::State &state, size_t workBytes) {
  const int resolution = int(state.range(0));
  const bool dense = state.range(1) != 0;
  const testsupport::TempRoot root("expose-bench");  // removed when the run ends
  sim::Simulator &s = sim::SimulatorInstall(benchjob::QuietRecorder());
  PageRun run(resolution, dense, workBytes);
  AbortState.store(kAbortRunning);
  if (!benchjob::OpenRecorderDevice(s)) state.SkipWithError("no recorder");
  int w, h;
  PageGeometrySet(1, &w, &h);
  for (auto _ : state)
    if (run.Expose(resolution) != 1) state.SkipWithError("exposure failed");
  benchjob::CloseRecorderDevice();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(w) * h * 3);
  state.SetLabel(std::string(kResolutionNames[resolution]) + (dense ? " dense" : " empty"));
  sim::SimulatorUninstall();
}
void BM_PageSimulator(benchmark::State &state) { PageSimulator(state, kWork); }
BENCHMARK(BM_PageSimulator)->ArgsProduct({{2, 3, 4}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// 16K pages with the work memory of an arena of range(2) MB; range(3) 1
// draws each band whole instead of in cache-sized slices (for comparison).
template <void (*Page)(benchmark::State &, size_t)>
void BM_PageArena(benchmark::State &state) {
  ExposeRenderSliceSet(state.range(3) ? INT32_MAX : 0);
  Page(state, size_t(state.range(2)) << 20);
  ExposeRenderSliceSet(0);
  state.SetLabel(std::string(state.range(1) ? "16K dense " : "16K empty ") + std::to_string(state.range(2)) + " MB" +
                 (state.range(3) ? " whole bands" : ""));
}
BENCHMARK_TEMPLATE(BM_PageArena, PageNullDevice)
    ->ArgsProduct({{4}, {0, 1}, {16, 32, 64}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_PageArena, PageSimulator)
    ->ArgsProduct({{4}, {0, 1}, {16, 32, 64}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The preview's scaled store: one pass of a 4K frame in bands of 256 lines.
void BM_PreviewStore(benchmark::State &state) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("wincorvad-preview-bench-" + std::to_string(getpid()) + ".raw");
  std::string name = file.string();
  JobParamsReset();
  JobParams.Resolution = 2;
  std::memset(&JobState, 0, sizeof JobState);
  JobState.rawFile = name.data();
  JobParams.PrtrN = -2;
  CurrentDevice = &PreviewDevice;
  AbortState.store(kAbortRunning);
  constexpr int W = 4096, H = 2731, band = 256;
  std::vector<uint8_t> lines(size_t(W) * band);
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = uint8_t(i * 7);
  int transfer = -1, copies = 1, repeat = 0;
  ErrorFrame([&] {
    DevInit();
    for (auto _ : state) {
      for (int colour = 1; colour <= 3; ++colour) {
        PreviewDevice.CFR2StPass(2, colour);
        for (int y = 0; y < H; y += band) {
          const int n = H - y < band ? H - y : band;
          PreviewDevice.CFRSlice(lines.data() + size_t(W) * (n - 1), -W, W, n, &transfer, nullptr, nullptr);
        }
      }
    }
    PreviewDevice.CFRSh(0, 2, &copies, nullptr, 0, &repeat);
    return 0;
  });
  CleanupList(kCleanupClear, nullptr);
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(state.iterations()) * W * H * 3 / 1e6, benchmark::Counter::kIsRate);
  std::filesystem::remove(file);
}
BENCHMARK(BM_PreviewStore)->Unit(benchmark::kMillisecond)->UseRealTime();

// The dense pentagon page without anti-aliasing, three passes onto the
// simulated recorder, in a 64 MB arena.
void BM_Pentagons16K(benchmark::State &state) {
  static pentagons::Page page("expose-bench", 0);
  pentagons::PairedBenchmark(state, page, {},
                             {"-bk", "-f", (page.dir / "pentagons.bkl").string(), "-fr", "-umem", "-65536"},
                             "16K, 100000 pentagons, simulated recorder, against gs");
}
BENCHMARK(BM_Pentagons16K)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
