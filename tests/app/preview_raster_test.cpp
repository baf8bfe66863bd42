// The preview receiver without windows: the row and column mapping of the
// scaled drawing against a plain nearest-neighbour model (with row blocks
// that do not divide the ratio, which read outside the gathered rows when
// the mapping is wrong), the sizes and memory figures of the resolution
// choices, and the engine-side protocol of kinds 10-14 with a user-interface
// thread of the test's own: bands with a downward stride, a cancelled
// dialog, a viewer closed mid-render, and requests that arrive after both
// owners have let go.
#include "preview_raster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "viewer.h"

namespace {

// A source raster of w x h with a colour of its own at every pixel.
struct Source {
  int w, h;
  std::vector<uint8_t> bgr;
  Source(int w_, int h_) : w(w_), h(h_), bgr(size_t(w_) * h_ * 3) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t *p = &bgr[(size_t(y) * w + x) * 3];
        p[0] = uint8_t(x * 7 + y), p[1] = uint8_t(y * 13 + x / 3), p[2] = uint8_t(x ^ (y * 5));
      }
  }
  const uint8_t *At(int x, int y) const { return &bgr[(size_t(y) * w + x) * 3]; }
};

// Bitmap pixel (j, k) shows source pixel (j * sw / dw, k * sw / dw).
void ExpectModel(const PreviewBitmap &b, const Source &s) {
  for (int k = 0; k < b.height; ++k)
    for (int j = 0; j < b.width; ++j) {
      const int64_t x = int64_t(j) * s.w / b.width, y = int64_t(k) * s.w / b.width;
      const uint8_t *p = b.Pixel(j, k);
      if (y >= s.h) {
        ASSERT_EQ(p[0] & p[1] & p[2], 0xFF) << "no source row for bitmap row " << k;
        continue;
      }
      ASSERT_EQ(0, std::memcmp(p, s.At(int(x), int(y)), 3)) << "pixel " << j << "," << k;
    }
}

struct Case {
  int sw, sh, dw, dh;
};
// Minimum, Suggested and Maximum of a 4K frame, an enlargement, a small odd frame.
const Case kCases[] = {{4096, 2731, 640, 426},
                       {4096, 2731, 2048, 1365},
                       {4096, 2731, 4096, 2731},
                       {300, 200, 640, 426},
                       {1001, 667, 640, 426}};

TEST(PreviewScaling, RowsOfEachBlockTakeSourceRowsInsideItAndCoverTheBitmapOnce) {
  std::mt19937 rng(7);
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.sw) + "->" + std::to_string(c.dw));
    std::vector<int> hits(size_t(c.dh), 0);
    for (int a = 0; a < c.sh;) {
      const int d = std::min(c.sh - a, 1 + int(rng() % 97));
      const PreviewRowSpan s = PreviewRowsOf(a, d, c.sw, c.dw, c.dh);
      for (int k = s.first; k < s.end; ++k) {
        const int64_t row = int64_t(k) * c.sw / c.dw;
        ASSERT_GE(row, a) << k;
        ASSERT_LT(row, a + d) << k;
        ++hits[size_t(k)];
      }
      a += d;
    }
    for (int k = 0; k < c.dh; ++k) {
      if (int64_t(k) * c.sw / c.dw >= c.sh) continue;  // no source row: stays white
      ASSERT_EQ(hits[size_t(k)], 1) << "row " << k;
    }
  }
}

TEST(PreviewScaling, BlocksOfAnySizeDrawTheNearestNeighbourPicture) {
  std::mt19937 rng(11);
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::to_string(c.sw) + "->" + std::to_string(c.dw));
    const Source src(c.sw, c.sh);
    PreviewBitmap b;
    b.width = c.dw, b.height = c.dh;
    b.bgr.assign(size_t(c.dw) * c.dh * 3, 0xFF);
    for (int a = 0; a < c.sh;) {
      const int d = std::min(c.sh - a, 1 + int(rng() % 61));
      // Each block alone in a buffer of its own size: ASan sees any read past it.
      std::vector<uint8_t> block(src.At(0, a), src.At(0, a) + size_t(d) * c.sw * 3);
      PreviewDrawRows(b, block.data(), size_t(c.sw) * 3, a, d, c.sw, c.sh);
      a += d;
    }
    ExpectModel(b, src);
  }
}

TEST(PreviewScaling, RowsOutsideTheSourceAreSkipped) {
  const Source src(64, 40);
  PreviewBitmap b;
  b.width = 32, b.height = 20;
  b.bgr.assign(32 * 20 * 3, 0xFF);
  std::vector<uint8_t> block(size_t(64) * 3 * 10, 0);
  PreviewDrawRows(b, block.data(), 64 * 3, -10, 10, 64, 40);  // wholly above
  PreviewDrawRows(b, block.data(), 64 * 3, 40, 10, 64, 40);   // wholly below
  for (uint8_t v : b.bgr) ASSERT_EQ(v, 0xFF);
}

TEST(PreviewSizes, ChoicesAndTheirMemoryForA4KFrame) {
  struct {
    int choice, w, h, mb;
  } const rows[] = {{0, 640, 426, 1}, {1, 2048, 1365, 8}, {2, 4096, 2731, 32}};
  for (const auto &r : rows) {
    const PreviewSize s = PreviewSizeFor(r.choice, 4096, 2731);
    EXPECT_EQ(s.width, r.w) << r.choice;
    EXPECT_EQ(s.height, r.h) << r.choice;
    EXPECT_EQ(PreviewMegabytes(r.choice, s), r.mb) << r.choice;
  }
  EXPECT_EQ(PreviewSizeFor(1, 16384, 10923).width, 2048);
  EXPECT_EQ(PreviewSizeFor(1, 16384, 10923).height, 1365);
  EXPECT_EQ(PreviewSizeFor(1, 2048, 1365).width, 2048);  // already small enough
  EXPECT_EQ(PreviewSizeFor(0, 0, 100).width, 0);         // nothing to show
}

// The zoom arithmetic at its edges: only pixels of the image are read, a
// negative zoom multiplies, the scroll stays within the zoomed image.
TEST(ViewerZoom, CoordinatesScrollAndLimits) {
  using namespace viewer_zoom;
  struct {
    int v, z, side, want;
  } const coords[] = {{0, 0, 100, 0},    {99, 0, 100, 99},  {100, 0, 100, -1}, {-1, 0, 100, -1},  {7, 1, 100, 3},
                      {199, 1, 100, 99}, {200, 1, 100, -1}, {3, -2, 100, 12},  {24, -2, 100, 96}, {25, -2, 100, -1},
                      {5, -4, 100, 80},  {6, -4, 100, -1},  {63, 5, 2, 1},     {64, 5, 2, -1}};
  for (const auto &c : coords)
    EXPECT_EQ(ImageCoordinate(c.v, c.z, c.side), c.want) << c.v << " at " << c.z << " of " << c.side;
  EXPECT_EQ(ScrollAfterZoom(0, 100, 0, 1, 200), 100);   // the point under the cursor stays
  EXPECT_EQ(ScrollAfterZoom(100, 100, 1, 0, 100), 0);   // not below 0
  EXPECT_EQ(ScrollAfterZoom(150, 50, 0, 1, 300), 299);  // not past the zoomed side
  EXPECT_TRUE(CanZoomIn(1, 4096, 2730));
  EXPECT_FALSE(CanZoomIn(2, 8192, 5460));  // 8192 x 6 reaches 0x7FFF
  EXPECT_FALSE(CanZoomIn(5, 10, 10));
  EXPECT_TRUE(CanZoomOut(-3));
  EXPECT_FALSE(CanZoomOut(-4));
}

TEST(ViewerZoom, RenderShowsTheReadoutsPixelsAndBackgroundBeyond) {
  PreviewBitmap b;
  b.width = 5, b.height = 3;
  for (int i = 0; i < 15; ++i) b.bgr.insert(b.bgr.end(), {uint8_t(i), uint8_t(100 + i), uint8_t(200 + i)});
  const uint8_t bg[3] = {1, 2, 3};
  for (int z : {-1, 0, 2}) {
    SCOPED_TRACE(z);
    const int w = 30, h = 20;
    std::vector<uint8_t> out(size_t(w) * h * 3);
    viewer_zoom::Render(b, z, 0, 0, w, h, bg, out.data());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t *p = &out[(size_t(y) * w + x) * 3];
        const int ix = viewer_zoom::ImageCoordinate(x, z, 5), iy = viewer_zoom::ImageCoordinate(y, z, 3);
        if (ix < 0 || iy < 0) {
          ASSERT_EQ(std::memcmp(p, bg, 3), 0) << x << "," << y;
          ASSERT_EQ(viewer_zoom::Readout(b, ix, iy), "");
          continue;
        }
        char want[64];
        std::snprintf(want, sizeof want, "x%d y%d - RGB: %d/%d/%d", ix, iy, p[0], p[1], p[2]);
        ASSERT_EQ(viewer_zoom::Readout(b, ix, iy), want);
        ASSERT_EQ(p[2], iy * 5 + ix) << "blue";
      }
  }
}

// ---------------------------------------------------------------------------
// The protocol, with a user-interface thread of the test's own.

class FakeView : public PreviewView {
 public:
  void SetImageSize(int w, int h) override { width = w, height = h; }
  void RepaintImage() override { ++repaints; }
  int width = 0, height = 0, repaints = 0;
};

class FakeUi : public PreviewUi {
 public:
  FakeUi() : thread_([this] { Run(); }) {}
  ~FakeUi() override {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Post(std::function<void()> f) override {
    std::lock_guard<std::mutex> g(m_);
    queue_.push_back(f);
    // A repeated post, as a lost-message guard would make it: it must be
    // harmless even when it runs after both owners let go.
    if (repeat) late_.push_back(std::move(f));
    cv_.notify_all();
  }
  bool AskDisplaySize(int *w, int *h) override {
    ++asked;
    if (!answer) return false;
    const PreviewSize s = PreviewSizeFor(choice, *w, *h);
    *w = s.width, *h = s.height;
    return true;
  }
  PreviewView *OpenViewer(CWinCorvdDoc *, std::shared_ptr<CPreviewRaster> r) override {
    receiver = std::move(r);
    return &view;
  }
  void OutOfMemory() override { ++outOfMemory; }
  bool Abandoned(CWinCorvdDoc *) override { return abandoned; }
  // Runs f on the user-interface thread and waits for it.
  void OnUi(std::function<void()> f) {
    std::mutex done;
    std::condition_variable cv;
    bool ran = false;
    PostOnce([&] {
      f();
      std::lock_guard<std::mutex> g(done);
      ran = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> g(done);
    cv.wait(g, [&] { return ran; });
  }
  void PostOnce(std::function<void()> f) {
    std::lock_guard<std::mutex> g(m_);
    queue_.push_back(std::move(f));
    cv_.notify_all();
  }
  void RunLate() {
    std::vector<std::function<void()>> late;
    {
      std::lock_guard<std::mutex> g(m_);
      late.swap(late_);
    }
    OnUi([&] {
      for (auto &f : late) f();
    });
  }

  bool answer = true;
  int choice = 1;
  bool repeat = false;
  std::atomic<bool> abandoned{false};
  int asked = 0, outOfMemory = 0;
  FakeView view;
  std::shared_ptr<CPreviewRaster> receiver;  // the viewer's share

 private:
  void Run() {
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
      cv_.wait(g, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto f = std::move(queue_.front());
      queue_.pop_front();
      g.unlock();
      f();
      g.lock();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::function<void()>> late_;
  bool stop_ = false;
  std::thread thread_;
};

// Feeds a source raster as the engine's preview device does: bands from the
// top, planes of the band's top line with a stride that runs downward in
// memory (negative), the line number counted from the bottom.
void FeedBands(PreviewReceiver *r, const Source &s, int bandLines, const std::function<void(int)> &afterBand = {}) {
  const int pitch = s.w + 5;  // a plane line carries more than the raster
  for (int top = 0, n = 0; top < s.h; top += bandLines, ++n) {
    const int lines = std::min(bandLines, s.h - top);
    std::vector<uint8_t> planes[3];
    for (int c = 0; c < 3; ++c) {
      planes[c].assign(size_t(pitch) * lines, 0xAA);
      for (int i = 0; i < lines; ++i)
        for (int x = 0; x < s.w; ++x)
          planes[c][size_t(lines - 1 - i) * pitch + x] = s.At(x, top + i)[2 - c];  // red, green, blue
    }
    const intptr_t topLine = intptr_t(lines - 1) * pitch;
    r->Call(11, reinterpret_cast<intptr_t>(planes[0].data() + topLine),
            reinterpret_cast<intptr_t>(planes[1].data() + topLine),
            reinterpret_cast<intptr_t>(planes[2].data() + topLine));
    r->Call(12, s.h - 1 - top, -pitch, lines);
    r->Call(13, 0, 0, 0);
    if (afterBand) afterBand(n);
  }
}

TEST(PreviewReceiver, BandsWithADownwardStrideMakeTheScaledPicture) {
  for (int choice : {0, 1, 2}) {
    SCOPED_TRACE(choice);
    FakeUi ui;
    ui.choice = choice;
    const Source src(2600, 1733);
    PreviewReceiver *r = CPreviewRaster::Begin(&ui, nullptr, src.w, src.h);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(ui.receiver);
    const PreviewSize want = PreviewSizeFor(choice, src.w, src.h);
    EXPECT_EQ(ui.view.width, want.width);
    EXPECT_EQ(ui.view.height, want.height);
    // Bands larger than the gathering buffer (3,000,000 bytes: 384 lines
    // here) are drawn in parts.
    FeedBands(r, src, 500);
    r->Call(14, 0, 0, 0);
    EXPECT_GE(ui.view.repaints, 4);
    ui.receiver->WithBitmap([&](const PreviewBitmap &b) { ExpectModel(b, src); });
    std::weak_ptr<CPreviewRaster> alive = ui.receiver;
    ui.OnUi([&] { ui.receiver.reset(); });  // the viewer closes
    EXPECT_TRUE(alive.expired());
  }
}

TEST(PreviewReceiver, ACancelledDialogOpensNothingAndTheEngineSideFreesIt) {
  FakeUi ui;
  ui.answer = false;
  const Source src(40, 30);
  PreviewReceiver *r = CPreviewRaster::Begin(&ui, nullptr, src.w, src.h);
  std::weak_ptr<CPreviewRaster> alive = static_cast<CPreviewRaster *>(r)->weak_from_this();
  EXPECT_EQ(ui.asked, 1);
  EXPECT_FALSE(ui.receiver);
  EXPECT_TRUE(static_cast<CPreviewRaster *>(r)->Cancelled());
  FeedBands(r, src, 7);  // answered at once
  ui.OnUi([] {});        // the user-interface thread has let go of its requests
  EXPECT_FALSE(alive.expired());
  r->Call(14, 0, 0, 0);
  EXPECT_TRUE(alive.expired());
}

TEST(PreviewReceiver, AViewerClosedMidRenderLeavesTheRestUndrawnAndTheEngineGoesOn) {
  FakeUi ui;
  ui.choice = 2;
  const Source src(50, 40);
  PreviewReceiver *r = CPreviewRaster::Begin(&ui, nullptr, src.w, src.h);
  ASSERT_TRUE(ui.receiver);
  std::weak_ptr<CPreviewRaster> alive = ui.receiver;
  FeedBands(r, src, 10, [&](int band) {
    if (band == 1)
      ui.OnUi([&] {
        ui.receiver->ViewerClosed();
        ui.receiver.reset();
      });
  });
  EXPECT_FALSE(alive.expired());   // the engine still holds it
  EXPECT_EQ(ui.view.repaints, 3);  // the opening and two bands
  ui.OnUi([] {});
  r->Call(14, 0, 0, 0);
  EXPECT_TRUE(alive.expired());
}

TEST(PreviewReceiver, ARequestRunLateFindsTheReceiverAliveAndDoesNothing) {
  FakeUi ui;
  ui.repeat = true;
  const Source src(30, 20);
  PreviewReceiver *r = CPreviewRaster::Begin(&ui, nullptr, src.w, src.h);
  ASSERT_TRUE(ui.receiver);
  std::weak_ptr<CPreviewRaster> alive = ui.receiver;
  FeedBands(r, src, 8);
  const int repaints = ui.view.repaints;
  r->Call(14, 0, 0, 0);
  ui.OnUi([&] {
    ui.receiver->ViewerClosed();
    ui.receiver.reset();
  });
  EXPECT_FALSE(alive.expired());  // held by the requests still queued
  ui.RunLate();
  EXPECT_EQ(ui.view.repaints, repaints);
  EXPECT_TRUE(alive.expired());
}

TEST(PreviewReceiver, AnAbandonedDocumentStopsTheWaitAndItsLateRequestDoesNothing) {
  FakeUi ui;
  // The user-interface thread is busy (joining the runner, say).
  std::mutex hold;
  std::unique_lock<std::mutex> busy(hold);
  ui.PostOnce([&] { std::lock_guard<std::mutex> g(hold); });
  std::weak_ptr<CPreviewRaster> alive;
  std::thread engine([&] {
    PreviewReceiver *r = CPreviewRaster::Begin(&ui, nullptr, 40, 30);
    alive = static_cast<CPreviewRaster *>(r)->weak_from_this();
    r->Call(13, 0, 0, 0);  // answered at once: the receiver is cancelled
    r->Call(14, 0, 0, 0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ui.abandoned = true;
  engine.join();
  EXPECT_FALSE(alive.expired());  // its request still waits in the queue
  busy.unlock();
  ui.OnUi([] {});
  EXPECT_EQ(ui.asked, 0);
  EXPECT_FALSE(ui.receiver);
  EXPECT_TRUE(alive.expired());
}

TEST(PreviewReceiver, AnEmptyRasterIsRefusedWithoutAsking) {
  FakeUi ui;
  PreviewReceiver *r = CPreviewRaster::Begin(&ui, nullptr, 0, 100);
  EXPECT_EQ(ui.asked, 0);
  r->Call(13, 0, 0, 0);
  r->Call(14, 0, 0, 0);
}

}  // namespace
