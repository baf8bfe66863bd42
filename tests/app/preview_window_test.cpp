// The engine preview in windows (xvfb): the queue's preview runner on the
// real engine and the simulated recorder, the resolution dialog driven as a
// user would, and the viewer.  ImageMagick judges the pictures: the engine's
// own Targa preview of the page must be ImageMagick's -sample of the full
// bitmap, and the Suggested and Minimum bitmaps -samples of it too.  The
// zoom and the colour readout are checked against the screen itself.
// Screenshots are kept in the build folder (screenshots/).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/radiobut.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app_fixture.h"
#include "app_strings.h"
#include "app_utils.h"
#include "engine_argv.h"
#include "language_wx.h"
#include "library_startup.h"
#include "support/run_program.h"
#include "viewer.h"
#include "window_test_support.h"

using namespace apptest;
namespace fs = std::filesystem;
using wintest::Click;
using wintest::Screenshot;

namespace {

// Runs the window system until done() holds; false after ms.
bool RunUntil(const std::function<bool()> &done, int ms, AppHarness *h = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  wxGUIEventLoop loop;
  wxTimer timer;
  bool ok = false;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
    if (h) h->Pump(1);
    if (done()) ok = true;
    if (ok || std::chrono::steady_clock::now() > end) loop.Exit();
  });
  timer.Start(20);
  loop.Run();
  return ok;
}

void WritePpm(const PreviewBitmap &b, const std::string &path) {
  std::ofstream f(path, std::ios::binary);
  f << "P6\n" << b.width << " " << b.height << "\n255\n";
  std::vector<uint8_t> row(b.Stride());
  for (int y = 0; y < b.height; ++y) {
    const uint8_t *p = b.Pixel(0, y);
    for (int x = 0; x < b.width; ++x)
      row[3 * x] = p[3 * x + 2], row[3 * x + 1] = p[3 * x + 1], row[3 * x + 2] = p[3 * x];
    f.write(reinterpret_cast<const char *>(row.data()), std::streamsize(row.size()));
  }
}

// ImageMagick's decode of a file as width, height and RGB bytes.
struct Rgb {
  int width = 0, height = 0;
  std::string bytes;
};
// ImageMagick's result of `args` (input and operations) as 8-bit RGB.
Rgb Magick(std::vector<std::string> args) {
  static int n = 0;
  const std::string out = std::string(SCREENSHOT_DIR) + "/../preview_magick_" + std::to_string(n++) + ".ppm";
  args.insert(args.begin(), "/usr/bin/convert");
  args.insert(args.end(), {"-depth", "8", out});
  EXPECT_EQ(testsupport::RunProgram(args), 0);
  const std::string data = ReadFile(out);
  fs::remove(out);
  Rgb r;
  int max = 0, used = 0;
  if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &r.width, &r.height, &max, &used) != 3 || max != 255) return Rgb();
  r.bytes = data.substr(size_t(used) + 1);
  return r;
}

Rgb Bytes(const PreviewBitmap &b) {
  Rgb r{b.width, b.height, std::string(b.Stride() * b.height, '\0')};
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      const uint8_t *p = b.Pixel(x, y);
      char *q = &r.bytes[(size_t(y) * b.width + x) * 3];
      q[0] = char(p[2]), q[1] = char(p[1]), q[2] = char(p[0]);
    }
  return r;
}

void ExpectSame(const Rgb &got, const Rgb &want, const std::string &what) {
  ASSERT_EQ(got.width, want.width) << what;
  ASSERT_EQ(got.height, want.height) << what;
  ASSERT_EQ(got.bytes.size(), want.bytes.size()) << what;
  size_t differ = 0, first = std::string::npos;
  for (size_t i = 0; i < got.bytes.size(); ++i)
    if (got.bytes[i] != want.bytes[i]) {
      if (!differ) first = i;
      ++differ;
    }
  EXPECT_EQ(differ, 0u) << what << ": first at pixel " << (first / 3) % size_t(got.width) << ","
                        << (first / 3) / size_t(got.width);
}

class Preview : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.Start());
    language::AttachWindowResources(LoadLanguageDLL());
    h_.App().profile.autoStart = 0;
    doc_ = h_.NewQueue(14);
    ASSERT_NE(doc_, nullptr);
    doc_->m_nState = kQueueStopped;
    const std::string base = h_.App().baseFolder;
    fs::create_directories(base + "/kcf");
    ASSERT_EQ(Python({WINCORVAD_SOURCE_DIR "/tools/make_calibration.py", base + "/kcf/O35EOF.KCF"}), "");
    fs::copy_file(WINCORVAD_SOURCE_DIR "/tools/samples/page.bkl", doc_->m_strDropBox + "/PAGE.BKL");
    doc_->ScanDropBox();  // the first scan only notes the file
    ASSERT_EQ(doc_->ScanDropBox(), 1);
    jobId_ = doc_->LargestJobId();
    doc_->m_preview.SetPreviewSink(&windows_);
  }
  void TearDown() override {
    doc_->m_preview.Abort();
    RunUntil([&] { return !doc_->m_preview.Running(); }, 60000, &h_);
    doc_->m_preview.Join();
    const std::vector<wxWindow *> open(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    for (wxWindow *w : open) w->Destroy();
    wxTheApp->ProcessIdle();  // deletes them
  }

  // Starts a preview whose dialog does `onDialog`, and runs until it ends.
  void RunPreview(std::function<void(wxDialog *)> onDialog, const std::function<void()> &during = {}) {
    windows_.onDialogShown = std::move(onDialog);
    ASSERT_TRUE(doc_->m_preview.Start(jobId_, CQueueRunner::kPreview, 0));
    ASSERT_TRUE(RunUntil(
        [&] {
          if (during) during();
          return !doc_->m_preview.Running();
        },
        300000, &h_));
    doc_->m_preview.Join();
    RunUntil([] { return true; }, 100);  // the last repaint
  }
  // A preview at choice 0, 1 or 2, answering the receiver's bitmap.
  Rgb Chosen(int choice, const std::string &shot) {
    RunPreview([choice, shot](wxDialog *d) {
      static_cast<wxRadioButton *>(d->FindWindow(1087 + choice))->SetValue(true);
      Screenshot(d, shot + "_dialog");
      Click(d->FindWindow(language::kAffirmativeId));
    });
    CViewer *v = windows_.LastViewer();
    if (!v) {
      ADD_FAILURE() << "no viewer";
      return {};
    }
    Screenshot(v, shot);
    Rgb out;
    v->Receiver()->WithBitmap([&](const PreviewBitmap &b) {
      out = Bytes(b);
      WritePpm(b, root_.File(shot + ".ppm"));
    });
    return out;
  }
  // The engine's own preview of the job into a Targa file.
  std::string EngineTarga() {
    CJob job;
    for (const CJob &j : doc_->Jobs())
      if (j.m_nId == jobId_) job = j;
    std::vector<std::string> words;
    EXPECT_TRUE(BuildPreviewArgv(job, h_.App().baseFolder, &words, nullptr));
    const std::string tga = root_.File("engine.tga");
    for (size_t i = 0; i + 1 < words.size(); ++i)
      if (words[i] == "-rawf") words[i + 1] = tga;
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::lock_guard<std::timed_mutex> g(h_.App().EngineLock);
    h_.App().engine.setNewCallbacks(nullptr, nullptr);
    EXPECT_EQ(h_.App().engine.multmain(nullptr, int(words.size()), argv.data()), 0);
    return tga;
  }

  TempRoot root_;
  AppHarness h_{true};
  CWinCorvdDoc *doc_ = nullptr;
  int jobId_ = 0;
  CPreviewWindows windows_;
};

}  // namespace

TEST_F(Preview, TheDialogOffersTheThreeSizesOfA4KPageWithTheirMemory) {
  std::vector<std::string> labels;
  std::string free;
  RunPreview([&](wxDialog *d) {
    for (int id : {1087, 1088, 1089}) labels.push_back(d->FindWindow(id)->GetLabel().utf8_string());
    free = d->FindWindow(1090)->GetLabel().utf8_string();
    EXPECT_TRUE(static_cast<wxRadioButton *>(d->FindWindow(1088))->GetValue()) << "Suggested is preselected";
    Screenshot(d, "preview_resolution");
    Click(d->FindWindow(language::kEscapeId));
  });
  ASSERT_EQ(labels.size(), 3u);
  EXPECT_EQ(labels[0], "Minimum resolution: 640x426 - about 1 MB");
  EXPECT_EQ(labels[1], "Recommended resolution: 2048x1365 - about 8 MB");
  EXPECT_EQ(labels[2], "Maximum resolution: 4096x2731 - about 32 MB");
  int mb = -1;
  EXPECT_EQ(std::sscanf(free.c_str(), "Your system currently reports %d MB as free.", &mb), 1) << free;
  EXPECT_GT(mb, 0);
  // Cancelled: no window, and the engine ran the page to its end.
  EXPECT_EQ(windows_.LastViewer(), nullptr);
  EXPECT_EQ(doc_->m_preview.GetStatusText(), LoadAppString(kStrDone));
}

TEST_F(Preview, EachSizeIsASampleOfTheFullPageAndTheEnginesTargaOfIt) {
  const Rgb full = Chosen(2, "preview_maximum");
  ASSERT_EQ(full.width, 4096);
  ASSERT_EQ(full.height, 2731);
  const std::string fullPpm = root_.File("preview_maximum.ppm");
  // The engine keeps the last source pixel of each cell of its 512 x 341
  // Targa: the sample point at the far end of the cell.
  const std::string tga = EngineTarga();
  const Rgb engine = Magick({tga});
  ASSERT_EQ(engine.width, 512);
  ExpectSame(Magick({fullPpm, "-define", "sample:offset=99.99", "-sample", "512x341!"}), engine,
             "the engine's Targa against the full bitmap");
  // The window's own sizes take the first pixel of each cell.
  const Rgb suggested = Chosen(1, "preview_suggested");
  ExpectSame(suggested, Magick({fullPpm, "-define", "sample:offset=0.01", "-sample", "2048x1365!"}), "Suggested");
  // Minimum: 6.4 source pixels a bitmap pixel both ways; rows by the width's
  // ratio, so ImageMagick goes there through a five-fold enlargement.
  const Rgb minimum = Chosen(0, "preview_minimum");
  ExpectSame(minimum,
             Magick({fullPpm, "-define", "sample:offset=0.01", "-sample", "640x2731!", "-sample", "640x13655!", "-crop",
                     "640x13632+0+0", "+repage", "-sample", "640x426!"}),
             "Minimum");
  // The page is not blank: a test of a white picture would prove nothing.
  size_t white = 0;
  for (unsigned char c : suggested.bytes) white += c == 0xFF;
  EXPECT_LT(white, suggested.bytes.size() * 9 / 10);
}

TEST_F(Preview, ClosingTheViewerMidRenderEndsTheJobCleanly) {
  bool closed = false;
  RunPreview(
      [](wxDialog *d) {
        static_cast<wxRadioButton *>(d->FindWindow(1089))->SetValue(true);
        Click(d->FindWindow(language::kAffirmativeId));
      },
      [&] {
        if (!closed && windows_.LastViewer()) {
          windows_.LastViewer()->GetParent()->Destroy();
          closed = true;
        }
      });
  EXPECT_TRUE(closed);
  EXPECT_EQ(doc_->m_preview.GetStatusText(), LoadAppString(kStrDone));
}

TEST_F(Preview, ZoomSizesAndTheReadoutMatchTheScreenAtEveryZoom) {
  Chosen(1, "preview_zoom");
  CViewer *v = windows_.LastViewer();
  ASSERT_NE(v, nullptr);
  v->GetParent()->SetClientSize(640, 480);
  RunUntil([] { return true; }, 200);
  const wxSize client = v->GetClientSize();
  // In: 2048 -> 4096 -> 8192 and no further (8192 x 6 reaches 0x7FFF).
  const wxPoint at(client.x / 2, client.y / 2);
  auto image = [&] {
    int x = -1, y = -1;
    std::sscanf(v->StatusText().c_str(), "x%d y%d", &x, &y);
    return wxPoint(x, y);
  };
  v->ShowReadout(at);
  const wxPoint before = image();
  const int sizes[][3] = {{1, 4096, 2730}, {2, 8192, 5460}, {2, 8192, 5460}};
  for (const auto &s : sizes) {
    wxMouseEvent e(wxEVT_LEFT_DOWN);
    e.SetPosition(at);
    v->GetEventHandler()->ProcessEvent(e);
    EXPECT_EQ(v->Zoom(), s[0]);
    EXPECT_EQ(v->ZoomedSize(), wxSize(s[1], s[2]));
    v->ShowReadout(at);
    EXPECT_EQ(image(), before) << "the point under the cursor stays";
  }
  // At every zoom from 2 down to -4, pixels on screen against the readout.
  for (int z = 2; z >= -4; --z) {
    SCOPED_TRACE("zoom " + std::to_string(z));
    ASSERT_EQ(v->Zoom(), z);
    EXPECT_EQ(v->ZoomedSize(), wxSize(viewer_zoom::Zoomed(2048, z), viewer_zoom::Zoomed(1365, z)));
    v->Refresh();
    RunUntil([] { return true; }, 150);
    wxImage shot(Screenshot(v, "preview_zoom_" + std::to_string(z + 4)), wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(shot.IsOk());
    const wxPoint view = v->GetViewStart();
    int checked = 0;
    for (int py = 3; py < client.y; py += 37)
      for (int px = 5; px < client.x; px += 41) {
        v->ShowReadout(wxPoint(px, py));
        const std::string text = v->StatusText();
        const bool onImage = view.x + px < v->ZoomedSize().x && view.y + py < v->ZoomedSize().y;
        if (!onImage) {
          EXPECT_EQ(text, "") << px << "," << py;
          continue;
        }
        int x, y, r, g, b;
        ASSERT_EQ(std::sscanf(text.c_str(), "x%d y%d - RGB: %d/%d/%d", &x, &y, &r, &g, &b), 5) << text;
        EXPECT_EQ(wxColour(shot.GetRed(px, py), shot.GetGreen(px, py), shot.GetBlue(px, py)), wxColour(r, g, b))
            << px << "," << py << " " << text;
        v->Receiver()->WithBitmap([&](const PreviewBitmap &bm) {
          const uint8_t *p = bm.Pixel(x, y);
          EXPECT_EQ(wxColour(p[2], p[1], p[0]), wxColour(r, g, b));
        });
        ++checked;
      }
    EXPECT_GT(checked, 0);
    wxMouseEvent e(wxEVT_RIGHT_DOWN);
    e.SetPosition(wxPoint(1, 1));
    v->GetEventHandler()->ProcessEvent(e);
  }
  EXPECT_EQ(v->Zoom(), -4);  // no further out
  v->ShowReadout(wxPoint(client.x + 5, 3));
  EXPECT_EQ(v->StatusText(), "") << "outside the window";
}

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wxSetAssertHandler(wintest::FailOnAssert);
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 2;
  wxInitAllImageHandlers();
  const int result = RUN_ALL_TESTS();
  wxEntryCleanup();
  return result;
}
