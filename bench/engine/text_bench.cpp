// Vector text speed: a 16K page of 20,000 words (about 120,000 glyphs) laid
// out and written into the primitives list, and the same page laid out and
// exposed onto the simulated recorder over SCSI with frame writing off;
// glyphs per second; and the same page as a KL job (200 TXT commands) run
// through the job driver onto the simulated recorder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/host_interface.h"
#include "core/job_params.h"
#include "core/job_state.h"
#include "core/small_heap.h"
#include "device/channel.h"
#include "device/expose_image.h"
#include "device/film_recorder.h"
#include "device/port_select.h"
#include "engine_job_bench.h"
#include "graphics/draw_front.h"
#include "graphics/fonts.h"
#include "graphics/page_geometry.h"
#include "graphics/prim_list.h"
#include "graphics/transforms.h"
#include "graphics/vector_text.h"
#include "simulator/simulator.h"
#include "support/temp_dir.h"

namespace {

constexpr int kWords = 20000, kLines = 200, kWidth = 16384, kHeight = 10923;

// 200 lines of 100 random lower-case words of 3 to 8 letters.
std::vector<std::string> PageLines(int *glyphs) {
  std::mt19937 rng(17);
  std::vector<std::string> lines(kLines);
  *glyphs = 0;
  for (int w = 0; w < kWords; ++w) {
    std::string &l = lines[w % kLines];
    if (!l.empty()) l += ' ';
    const int n = 3 + int(rng() % 6);
    for (int i = 0; i < n; ++i) l += char('a' + rng() % 26);
    *glyphs += n;
  }
  return lines;
}

struct TextPage {
  std::vector<std::string> lines;
  int glyphs = 0;
  std::vector<uint8_t> list = std::vector<uint8_t>(size_t(96) << 20);
  std::vector<uint32_t> heap = std::vector<uint32_t>(1 << 18);
  TextPage() {
    lines = PageLines(&glyphs);
    HeapInit(heap.data(), int(heap.size() * 4));
    FontListInit();
    WindowViewportT &v = WindowViewport;
    v = {};
    v.transform = PointToDeviceDirect;
    v.numerX = v.numerY = v.denomX = v.denomY = 1;
    // Text is clipped like all drawing: here to the whole page.
    ClipRectSet(0, 0, kWidth - 1, kHeight - 1);
  }
  // World units are device pixels: text 40 high on lines 54 apart.
  void Lay() {
    PrimInit(list.data(), int(list.size()));
    static const ColorSpecT black = {PrimKindColor, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, PrimFillSolid, 0, 0, nullptr};
    for (int i = 0; i < kLines; ++i) {
      VectorTextT t = {};
      t.fontNumber = 22;
      t.text = lines[i].c_str();
      t.x = 40;
      t.y = kHeight - 60 - i * 54;
      t.HT = t.W = 40;
      t.fill = &black;
      VectorText(&t);
    }
  }
};

void BM_TextLayout16K(benchmark::State &state) {
  TextPage page;
  for (auto _ : state) page.Lay();
  state.SetItemsProcessed(state.iterations() * page.glyphs);
  state.counters["list_MB"] = PrimUsed() / 1048576.0;
}
BENCHMARK(BM_TextLayout16K)->Unit(benchmark::kMillisecond)->UseRealTime();

int NoStatus(int, int) { return 0; }
int NoProgress(int, int, int) { return 0; }

void BM_TextPageSimulator16K(benchmark::State &state) {
  const testsupport::TempRoot root("text-bench");  // removed when the run ends
  sim::Simulator &s = sim::SimulatorInstall(benchjob::QuietRecorder());
  TextPage page;
  std::vector<uint8_t> work(size_t(24) << 20);
  AbortState.store(kAbortRunning);
  JobParamsReset();
  JobParams.Resolution = 4;
  std::memset(&JobState, 0, sizeof JobState);
  if (!benchjob::OpenRecorderDevice(s)) state.SkipWithError("no recorder");
  int w, h;
  PageGeometrySet(1, &w, &h);
  if (w != kWidth || h != kHeight) state.SkipWithError("not a 16K frame");
  for (auto _ : state) {
    page.Lay();
    const int r =
        ErrorFrame([&] { return ExposeImage(nullptr, 4, 1, NoProgress, NoStatus, work.data(), int(work.size())); });
    if (r != 1) state.SkipWithError("exposure failed");
  }
  benchjob::CloseRecorderDevice();
  state.SetItemsProcessed(state.iterations() * page.glyphs);
  sim::SimulatorUninstall();
}
BENCHMARK(BM_TextPageSimulator16K)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The page as KL: a window of one unit a pixel, text 40 high from the left.
void BM_TextKLPageJob16K(benchmark::State &state) {
  const testsupport::TempDir dir("kl-text-bench");
  int glyphs = 0;
  const std::vector<std::string> lines = PageLines(&glyphs);
  {
    std::ofstream kl(dir / "text.kl", std::ios::binary);
    kl << "!WIN X:0," << kWidth << ",0," << kHeight << "\r\n";
    for (int i = 0; i < kLines; ++i)
      kl << "!TXT P:0 HT:40 O:40," << kHeight - 60 - i * 54 << " T:\"" << lines[size_t(i)] << "\"\r\n";
    kl << "!PRI\r\n";
  }
  benchjob::EngineJobBenchmark(state, dir.Path(), {"-kl", "-f", dir / "text.kl", "-ry", "-fr", "-umem", "-65536"}, 0,
                               "", "16K, 20000 words of vector text in KL, simulated recorder");
  state.SetItemsProcessed(state.iterations() * glyphs);
}
BENCHMARK(BM_TextKLPageJob16K)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
