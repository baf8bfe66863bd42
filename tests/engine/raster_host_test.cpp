// Raster jobs through the engine library's exports, as the program runs them:
// a Targa file, a PSD file and lines pulled from the host through
// GS_SetCallback, onto the simulated recorder.  The recorder model is
// attached to the SCSI host that the test and the library share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/module.h"
#include "platform/scsi_host.h"
#include "raster_fixture.h"
#include "simulator/film_recorder.h"

using namespace rastertest;

namespace {

// The recorder model as a SCSI target.
class Target : public platform::ScsiTarget {
 public:
  explicit Target(const sim::RecorderSettings &s) : rec(s) {}
  uint8_t Execute(const uint8_t *cdb, int cdbLen, const uint8_t *out, uint32_t outLen, uint8_t *in, uint32_t inLen,
                  uint32_t *inDone) override {
    if (cdbLen < 6) return platform::kScsiCheckCondition;
    return rec.Execute(cdb, out, outLen, in, inLen, inDone);
  }
  sim::FilmRecorder rec;
};

typedef intptr_t (*GSCallbackFn)(void *, int);
typedef void (*SetCallbackFn)(GSCallbackFn, void *);

// A host image: ops are recorded, lines handed out as blue, green, red.
struct HostImage {
  int w = 0, h = 0;
  std::vector<uint8_t> bgr;
  std::vector<int> ops;
  int row = 0;
  bool nullLines = false;
  static intptr_t Call(void *ctx, int op) {
    auto *im = static_cast<HostImage *>(ctx);
    im->ops.push_back(op);
    switch (op) {
      case 0: return im->w;
      case 1: return im->h;
      case 2: im->row = 0; return 0;
      case 3:
        if (im->nullLines) return 0;
        return reinterpret_cast<intptr_t>(im->bgr.data() + size_t(im->row++ % im->h) * im->w * 3);
      case 4: return 77;
      default: return -1;
    }
  }
};

class RasterHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Loaded()) << host_.Error();
    auto sym = [&](const char *name) { return platform::ModuleSymbol(host_.Module(), name); };
    setCallback_ = reinterpret_cast<SetCallbackFn>(sym("GS_SetCallback"));
    ASSERT_NE(setCallback_, nullptr);
    sim::RecorderSettings s;
    s.writePng = false;
    s.keepFrames = true;
    target_ = std::make_unique<Target>(s);
    platform::ScsiAttach(0, 0, 4, target_.get());
  }
  void TearDown() override { platform::ScsiAttach(0, 0, 4, nullptr); }
  int Job(std::vector<std::string> args) {
    args.insert(args.end(), {"-par", std::to_string(0x1004)});
    return host_.RunJob(args);
  }

  TempRoot root_;
  testsupport::TestHost host_{CORVAD32_PATH};
  SetCallbackFn setCallback_ = nullptr;
  std::unique_ptr<Target> target_;
};

TEST_F(RasterHost, TargaAndPsdFilesReachTheFilm) {
  const std::string dir = root_.Path().string();
  auto picture = Pattern(63, 41);
  WritePpm(dir + "/p.ppm", picture, 63, 41);
  ASSERT_EQ(RunProgram({kConvert, dir + "/p.ppm", "-compress", "RLE", dir + "/p.tga"}), 0);
  ASSERT_EQ(RunProgram({kConvert, dir + "/p.ppm", "-compress", "RLE", dir + "/p.psd"}), 0);
  host_.ClearCalls();
  EXPECT_EQ(Job({"-ra", "-rav", "0", "-f", dir + "/p.tga"}), 0);
  // The host hears each pass begin (status 1-3), the pass's share done
  // (status -1, ending at 100) and the copy done (progress 1, copies).
  std::vector<std::pair<intptr_t, intptr_t>> status;
  int progress = 0;
  for (const auto &c : host_.Calls()) {
    if (c.kind == 1) status.emplace_back(c.a, c.b);
    if (c.kind == 2 && c.a == 1 && c.b == 1) ++progress;
  }
  EXPECT_EQ(progress, 1);
  std::vector<std::pair<intptr_t, intptr_t>> passes;
  for (auto &st : status)
    if (st.first >= 1 && st.first <= 3) passes.push_back(st);
  EXPECT_EQ(passes, (std::vector<std::pair<intptr_t, intptr_t>>{{1, 0}, {2, 0}, {3, 0}}));
  EXPECT_EQ(std::count(status.begin(), status.end(), std::pair<intptr_t, intptr_t>{-1, 100}), 3);
  EXPECT_EQ(Job({"-ra", "-rav", "3", "-f", dir + "/p.psd", "-nc", "2"}), 0);
  ASSERT_EQ(target_->rec.frames().size(), 3u);
  // ImageMagick writes the Targa's rows top row first, as in the PSD file,
  // but marks them as stored bottom row first (Pillow shows that file upside
  // down): the same lines go out, with mirror 0 for the Targa, whose film is
  // then the PSD's film upside down.
  EXPECT_EQ(target_->rec.frames()[0].mirror, 0);
  EXPECT_EQ(target_->rec.frames()[1].mirror, 1);
  EXPECT_EQ(FirstDifference(target_->rec.frames()[0].rgb, OnFilm(target_->rec.frames()[1].rgb, 2048, 1365, true), 2048),
            "");
  EXPECT_EQ(target_->rec.frames()[1].rgb, target_->rec.frames()[2].rgb);
  EXPECT_EQ(Job({"-ra", "-rav", "2", "-f", dir + "/p.tga"}), 28);
  EXPECT_EQ(Job({"-ra", "-rav", "7", "-f", dir + "/p.tga"}), 28);
}

TEST_F(RasterHost, HostLinesThroughTheCallback) {
  const std::string dir = root_.Path().string();
  HostImage im;
  im.w = 63;
  im.h = 41;
  auto rgb = Pattern(im.w, im.h, 11);
  im.bgr.resize(rgb.size());
  for (size_t i = 0; i < rgb.size(); i += 3) {
    im.bgr[i] = rgb[i + 2];
    im.bgr[i + 1] = rgb[i + 1];
    im.bgr[i + 2] = rgb[i];
  }
  setCallback_(HostImage::Call, &im);
  EXPECT_EQ(Job({"-ra", "-rav", "6", "-nc", "2", "-f", dir + "/unused"}), 11);  // the Init phase opens "-f"
  im.ops.clear();
  WriteFileBytes(dir + "/unused", "x", 1);
  ASSERT_EQ(Job({"-ra", "-rav", "6", "-nc", "2", "-f", dir + "/unused"}), 0);

  // 0, 1, then for every copy and pass 2 and one 3 a line, then 4.
  std::vector<int> want = {0, 1};
  for (int copy = 0; copy < 2; ++copy)
    for (int pass = 0; pass < 3; ++pass) {
      want.push_back(2);
      want.insert(want.end(), size_t(im.h), 3);
    }
  want.push_back(4);
  EXPECT_EQ(im.ops, want);

  ASSERT_EQ(target_->rec.frames().size(), 2u);
  const Rect r = BestFit(im.w, im.h, 2048, 1365);
  auto sampled = Sample(rgb, im.w, im.h, r.right - r.left, r.bottom - r.top, dir);
  auto expected = ExpectedFrame(sampled, r, 2048, 1365, false);
  EXPECT_EQ(FirstDifference(target_->rec.frames()[0].rgb, expected, 2048), "");

  // A host that hands out no line stops the job with a read error.
  im.nullLines = true;
  EXPECT_EQ(Job({"-ra", "-rav", "6", "-f", dir + "/unused"}), 12);
  setCallback_(nullptr, nullptr);
  EXPECT_EQ(Job({"-ra", "-rav", "6", "-f", dir + "/unused"}), 28);
}

// A host whose lines repeat (as a picture stretched by the host does) gets
// the film a file of the same picture gets: the same frames whether the
// picture fills the frame line for line, is reduced (rows dropped between a
// line and its repeat) or enlarged.  Some repeats differ in red only, so that
// a line is the one before in two passes and not in the third; the frame
// fills several output buffers, so repeats meet their buffer's start too.
TEST_F(RasterHost, RepeatedHostLinesGiveTheFilmOfTheSamePictureFromAFile) {
  const std::string dir = root_.Path().string();
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{2048, 1365}, Case{700, 2000}, Case{300, 180}}) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const auto base = Pattern(c.w, c.h / 2 + 1, 5);
    const size_t row = size_t(c.w) * 3;
    std::vector<uint8_t> rgb(row * size_t(c.h));
    for (int y = 0; y < c.h; ++y) {
      std::copy_n(&base[size_t(y / 2) * row], row, &rgb[size_t(y) * row]);
      if (y % 14 == 1) rgb[size_t(y) * row + size_t(y % c.w) * 3] ^= 0x40;  // red of one pixel
    }
    WritePpm(dir + "/r.ppm", rgb, c.w, c.h);
    ASSERT_EQ(RunProgram({kConvert, dir + "/r.ppm", dir + "/r.psd"}), 0);
    HostImage im;
    im.w = c.w;
    im.h = c.h;
    im.bgr.resize(rgb.size());
    for (size_t i = 0; i < rgb.size(); i += 3) {
      im.bgr[i] = rgb[i + 2];
      im.bgr[i + 1] = rgb[i + 1];
      im.bgr[i + 2] = rgb[i];
    }
    const size_t before = target_->rec.frames().size();
    ASSERT_EQ(Job({"-ra", "-rav", "3", "-f", dir + "/r.psd"}), 0);
    setCallback_(HostImage::Call, &im);
    ASSERT_EQ(Job({"-ra", "-rav", "6", "-f", dir + "/r.psd"}), 0);
    setCallback_(nullptr, nullptr);
    ASSERT_EQ(target_->rec.frames().size(), before + 2);
    EXPECT_EQ(FirstDifference(target_->rec.frames()[before + 1].rgb, target_->rec.frames()[before].rgb, 2048), "");
  }
}

}  // namespace
