// The preview's own work: a whole page handed over band by band (gathering
// the three planes, scaling into the bitmap) for 4K, 8K and 16K frames at
// each display size, and one repaint of a 1280 x 1024 window at every zoom.
// The user-interface side runs each request at once, on the same thread, so
// the figures are the receiver's work without any window system.
#include <benchmark/benchmark.h>

#include <vector>

#include "preview_raster.h"
#include "viewer.h"

namespace {

class InlineUi : public PreviewUi {
 public:
  explicit InlineUi(int choice) : choice_(choice) {}
  void Post(std::function<void()> f) override { f(); }
  bool AskDisplaySize(int *w, int *h) override {
    const PreviewSize s = PreviewSizeFor(choice_, *w, *h);
    *w = s.width, *h = s.height;
    return true;
  }
  PreviewView *OpenViewer(CWinCorvdDoc *, std::shared_ptr<CPreviewRaster> r) override {
    receiver = std::move(r);
    return &view_;
  }
  void OutOfMemory() override {}
  std::shared_ptr<CPreviewRaster> receiver;

 private:
  struct : PreviewView {
    void SetImageSize(int, int) override {}
    void RepaintImage() override {}
  } view_;
  int choice_;
};

constexpr int kBandLines = 64;

void WholePreview(benchmark::State &state) {
  const int width = int(state.range(0)), height = width * 2 / 3 + 1, choice = int(state.range(1));
  // One band's planes, reused for every band (the engine renders into the
  // same band buffer too).
  std::vector<uint8_t> planes[3];
  for (int c = 0; c < 3; ++c) {
    planes[c].resize(size_t(width) * kBandLines);
    for (size_t i = 0; i < planes[c].size(); ++i) planes[c][i] = uint8_t(i * (c + 3));
  }
  for (auto _ : state) {
    InlineUi ui(choice);
    PreviewReceiver *r = CPreviewRaster::Begin(&ui, nullptr, width, height);
    for (int top = 0; top < height; top += kBandLines) {
      const int lines = std::min(kBandLines, height - top);
      const intptr_t last = intptr_t(lines - 1) * width;
      r->Call(11, reinterpret_cast<intptr_t>(planes[0].data() + last),
              reinterpret_cast<intptr_t>(planes[1].data() + last), reinterpret_cast<intptr_t>(planes[2].data() + last));
      r->Call(12, height - 1 - top, -width, lines);
      r->Call(13, 0, 0, 0);
    }
    r->Call(14, 0, 0, 0);
    ui.receiver.reset();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}
BENCHMARK(WholePreview)
    ->ArgsProduct({{4096, 8192, 16384}, {0, 1, 2}})
    ->ArgNames({"width", "choice"})
    ->Unit(benchmark::kMillisecond);

void RepaintAtZoom(benchmark::State &state) {
  const int z = int(state.range(0));
  PreviewBitmap bmp;
  bmp.width = 2048, bmp.height = 1365;
  bmp.bgr.resize(bmp.Stride() * bmp.height);
  for (size_t i = 0; i < bmp.bgr.size(); ++i) bmp.bgr[i] = uint8_t(i * 7);
  const int w = 1280, h = 1024;
  std::vector<uint8_t> out(size_t(w) * h * 3);
  const uint8_t background[3] = {255, 255, 255};
  // The middle of the zoomed image, as after zooming in at the centre.
  const int x = std::max(0, viewer_zoom::Zoomed(bmp.width, z) / 2 - w / 2);
  const int y = std::max(0, viewer_zoom::Zoomed(bmp.height, z) / 2 - h / 2);
  for (auto _ : state) {
    viewer_zoom::Render(bmp, z, x, y, w, h, background, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(w) * h);
}
BENCHMARK(RepaintAtZoom)->DenseRange(-4, 5)->ArgName("zoom")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
