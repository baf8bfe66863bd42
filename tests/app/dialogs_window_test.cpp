// The small dialogs in windows (xvfb): the general configuration's ranges,
// the job information's compression ratio (a compressed raster in a BKL
// file, a TIFF made by ImageMagick), the about box, the scanner helper's
// figures and its two painted frames measured on the screen, and the colour
// swatch.  Screenshots are kept in the build folder (screenshots/).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "about_dlg.h"
#include "app_utils.h"
#include "color_swatch.h"
#include "detect.h"
#include "general_config_dlg.h"
#include "job.h"
#include "job_info_dlg.h"
#include "language_wx.h"
#include "library_startup.h"
#include "platform/message_service.h"
#include "scanner_helper_dlg.h"
#include "support/fixtures.h"
#include "window_test_support.h"

namespace fs = std::filesystem;
using testsupport::Bytes;
using wintest::Click;
using wintest::Screenshot;

namespace {

// Lets the window system map and paint for a moment.
void Settle(int ms = 300) {
  wxGUIEventLoop loop;
  wxTimer t;
  t.Bind(wxEVT_TIMER, [&](wxTimerEvent &) { loop.Exit(); });
  t.StartOnce(ms);
  loop.Run();
}

// Runs the dialog modally with `action` once it shows; a dialog still open
// after 20 s ends with -99 so that a fault cannot hang the test.
int RunModal(wxDialog *d, std::function<void()> action) {
  wxTimer guard;
  guard.Bind(wxEVT_TIMER, [d](wxTimerEvent &) {
    if (d->IsModal()) d->EndModal(-99);
  });
  guard.StartOnce(20000);
  d->CallAfter([action] {
    Settle(200);
    action();
  });
  return d->ShowModal();
}

void Type(wxWindow *dlg, int id, const std::string &text) {
  auto *e = dynamic_cast<wxTextCtrl *>(dlg->FindWindow(id));
  ASSERT_NE(e, nullptr) << id;
  e->SetValue(wxString::FromUTF8(text));
}

std::string Text(wxWindow *dlg, int id) {
  auto *e = dynamic_cast<wxTextCtrl *>(dlg->FindWindow(id));
  return e ? e->GetValue().utf8_string() : "<none>";
}

}  // namespace

TEST(GeneralConfig, ValuesOutsideTheirRangesAreRefusedAndTheDialogStaysOpen) {
  struct Edit {
    int id, low, high;
    int CGeneralConfigDlg::*value;
  } const edits[] = {{1066, 1, 360, &CGeneralConfigDlg::m_nScanPeriod},
                     {1088, 512, 10240, &CGeneralConfigDlg::m_nRasterBuffer},
                     {1090, 0, 60, &CGeneralConfigDlg::m_nBlockTime},
                     {1091, 1, 50, &CGeneralConfigDlg::m_nRotationBuffer}};
  for (const Edit &e : edits) {
    SCOPED_TRACE(e.id);
    CGeneralConfigDlg dlg(nullptr);
    dlg.m_nScanPeriod = 30, dlg.m_nRasterBuffer = 1024, dlg.m_nBlockTime = 5, dlg.m_nRotationBuffer = 10;
    dlg.m_bSounds = true;
    platform::MessageScript script;
    std::vector<std::string> refused;
    const int result = RunModal(&dlg, [&] {
      EXPECT_EQ(Text(&dlg, 1090), "5");
      for (std::string bad :
           {std::to_string(e.low - 1), std::to_string(e.high + 1), std::string("12x"), std::string("")}) {
        Type(&dlg, e.id, bad);
        Click(dlg.FindWindow(language::kAffirmativeId));
        if (!dlg.IsModal()) return;
        refused.push_back(bad);
      }
      if (e.id == 1066) Screenshot(&dlg, "general_configuration");
      Type(&dlg, e.id, std::to_string(e.low));
      static_cast<wxCheckBox *>(dlg.FindWindow(1104))->SetValue(false);
      static_cast<wxCheckBox *>(dlg.FindWindow(1020))->SetValue(true);
      Click(dlg.FindWindow(language::kAffirmativeId));
    });
    EXPECT_EQ(result, language::kAffirmativeId);
    EXPECT_EQ(refused.size(), 4u);
    const auto shown = script.Shown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].text,
              "Please enter an integer between " + std::to_string(e.low) + " and " + std::to_string(e.high) + ".");
    EXPECT_EQ(dlg.*(e.value), e.low);
    EXPECT_FALSE(dlg.m_bSounds);
    EXPECT_TRUE(dlg.m_bUnattended);
  }
}

TEST(JobInfo, ACompressedRasterShowsItsRatioATiffDoesNot) {
  testsupport::TempDir dir;
  // A 120 x 80 picture of flat quarters: it packs well.
  const int w = 120, h = 80;
  Bytes pixels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = uint8_t((x < w / 2 ? 40 : 200) + (y < h / 2 ? 0 : 30));
      pixels.insert(pixels.end(), {v, uint8_t(255 - v), 90});
    }
  const std::string bkl = dir.File("RASTER.BKL");
  testsupport::WriteFile(
      bkl, testsupport::RasterJob(5, testsupport::CompressedBlock(w, h, testsupport::TargaRLE(pixels, w, h, false))));
  const std::string tif = dir.File("PIC.TIF");
  testsupport::Convert({"-size", "120x80", "xc:#336699", tif});

  CJob raster;
  raster.m_strFile = bkl;
  raster.m_nFileType = kFileTypeBKLCompressed;
  char ratio[64];
  std::snprintf(ratio, sizeof ratio, "Compression ratio 1:%0.1f", (w * h * 3 + 1700.0) / double(fs::file_size(bkl)));
  EXPECT_EQ(JobInfoText(raster), "File name: " + bkl + "\nType: BKL\n" + ratio + "\n");

  CJob tiff;
  tiff.m_strFile = tif;
  tiff.m_nFileType = kFileTypeTIFF;
  EXPECT_EQ(JobInfoText(tiff), "File name: " + tif + "\nType: TIFF\n");

  // A damaged raster file shows no ratio rather than failing.
  CJob broken = raster;
  broken.m_strFile = dir.File("BROKEN.BKL");
  testsupport::WriteFile(broken.m_strFile, Bytes(300, 0x41));
  EXPECT_EQ(JobInfoText(broken).find("Compression"), std::string::npos);

  CJobInfoDlg dlg(nullptr, &raster);
  std::string shown;
  EXPECT_EQ(RunModal(&dlg,
                     [&] {
                       shown = dlg.FindWindow(1016)->GetLabel().utf8_string();
                       Screenshot(&dlg, "job_information");
                       Click(dlg.FindWindow(language::kAffirmativeId));
                     }),
            language::kAffirmativeId);
  EXPECT_NE(shown.find(ratio), std::string::npos) << shown;

  CJobInfoDlg none(nullptr, nullptr);
  EXPECT_EQ(none.Run(), language::kEscapeId);  // nothing shown, nothing waited for
}

TEST(AboutBox, ShowsItsTemplateUnchanged) {
  CAboutDlg dlg(nullptr);
  std::string version;
  EXPECT_EQ(RunModal(&dlg,
                     [&] {
                       version = dlg.FindWindow(1077)->GetLabel().utf8_string();
                       Screenshot(&dlg, "about");
                       Click(dlg.FindWindow(language::kAffirmativeId));
                     }),
            language::kAffirmativeId);
  EXPECT_EQ(version, "Set by data file");
}

TEST(ScannerHelper, Figures) {
  struct Row {
    double W, H;
    int cm, res, film, fill;
    int dpi, mb;
    const char *sw, *sh;
  } const rows[] = {
      {8, 10, 0, 1, 0, 1, 410, 32, "6.7in", "10.0in"},   // the defaults: 35mm frame used upright
      {8, 10, 1, 1, 0, 1, 1040, 31, "6.7cm", "10.0cm"},  // the same numbers in centimetres
      {8, 10, 0, 1, 0, 0, 341, 26, "8.0in", "10.0in"},   // best fit keeps the whole picture
      {10, 8, 0, 0, 0, 1, 205, 8, "10.0in", "6.7in"},    // landscape at 2k
      {10, 8, 0, 3, 1, 1, 1681, 630, "9.7in", "8.0in"},  // 120 film at 16k
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.W) + "x" + std::to_string(r.H) + " cm " + std::to_string(r.cm));
    ScannerHelperInput in;
    in.width = r.W, in.height = r.H, in.centimetres = r.cm, in.resolution = r.res, in.film = r.film, in.fill = r.fill;
    const ScannerHelperResult out = ScannerHelperCompute(in);
    ASSERT_TRUE(out.valid);
    EXPECT_EQ(out.dpi, r.dpi);
    EXPECT_EQ(out.megabytes, r.mb);
    EXPECT_EQ(out.scanWidth, r.sw);
    EXPECT_EQ(out.scanHeight, r.sh);
  }
  // A side of 0 (or no number) is refused instead of dividing by it.
  for (double bad : {0.0, -3.0}) {
    ScannerHelperInput in;
    in.width = bad;
    EXPECT_FALSE(ScannerHelperCompute(in).valid);
    in.width = 8, in.height = bad;
    EXPECT_FALSE(ScannerHelperCompute(in).valid);
  }
}

// The extent of the pixels of one colour along the middle row and column of
// a frame on the screen.
wxSize Extent(const wxImage &im, wxRect frame, wxColour c) {
  auto is = [&](int x, int y) { return wxColour(im.GetRed(x, y), im.GetGreen(x, y), im.GetBlue(x, y)) == c; };
  const int cy = frame.y + frame.height / 2, cx = frame.x + frame.width / 2;
  int w = 0, h = 0;
  for (int x = frame.x; x < frame.GetRight(); ++x) w += is(x, cy);
  for (int y = frame.y; y < frame.GetBottom(); ++y) h += is(cx, y);
  return wxSize(w, h);
}

TEST(ScannerHelper, TheDialogComputesOnEveryChangeAndPaintsBothFrames) {
  CScannerHelperDlg dlg(nullptr);
  std::map<std::string, std::string> seen;
  std::string refusedDpi;
  wxSize slideBlack, slideGrey, scanGrey, scanWhite;
  wxSize slide, scan;
  bool captionsOverTheirFrames = false;
  RunModal(&dlg, [&] {
    seen["dpi"] = Text(&dlg, 1100);
    seen["mb"] = Text(&dlg, 1103);
    seen["orientation"] = Text(&dlg, 1101);
    seen["sw"] = Text(&dlg, 1093);
    // The frames measured on the screen at the defaults.
    wxWindow *s = dlg.FindWindow(1102), *c = dlg.FindWindow(1025);
    slide = s->GetClientSize(), scan = c->GetClientSize();
    Settle(200);
    const wxImage shot(Screenshot(&dlg, "scanner_helper"), wxBITMAP_TYPE_PNG);
    const wxPoint origin = dlg.ClientToScreen(wxPoint(0, 0));
    const wxRect sr(s->ClientToScreen(wxPoint(0, 0)) - origin, slide),
        cr(c->ClientToScreen(wxPoint(0, 0)) - origin, scan);
    slideBlack = Extent(shot, sr, *wxBLACK);
    slideGrey = Extent(shot, sr, wxColour(0x80, 0x80, 0x80));
    scanGrey = Extent(shot, cr, wxColour(0x80, 0x80, 0x80));
    scanWhite = Extent(shot, cr, *wxWHITE);
    // Each caption stands over its own frame.
    for (wxWindow *child : dlg.GetChildren()) {
      const std::string label = child->GetLabel().utf8_string();
      if (label == "Scan")
        captionsOverTheirFrames = child->GetRect().Intersects(wxRect(c->GetRect().x, 0, c->GetRect().width, 10000));
      if (label == "Slide")
        captionsOverTheirFrames = captionsOverTheirFrames &&
                                  child->GetRect().Intersects(wxRect(s->GetRect().x, 0, s->GetRect().width, 10000));
    }
    static_cast<wxChoice *>(dlg.FindWindow(1094))->SetSelection(1);
    wxCommandEvent pick(wxEVT_CHOICE, 1094);
    dlg.FindWindow(1094)->GetEventHandler()->ProcessEvent(pick);
    seen["cm dpi"] = Text(&dlg, 1100);
    seen["cm sh"] = Text(&dlg, 1099);
    Type(&dlg, 1091, "0");
    refusedDpi = Text(&dlg, 1100);
    Settle(100);
    Screenshot(&dlg, "scanner_helper_refused");
    Click(dlg.FindWindow(language::kAffirmativeId));
  });
  EXPECT_EQ(seen["dpi"], "410");
  EXPECT_EQ(seen["mb"], "32");
  EXPECT_EQ(seen["orientation"], "Portrait");
  EXPECT_EQ(seen["sw"], "6.7in");
  EXPECT_EQ(seen["cm dpi"], "1040");
  EXPECT_EQ(seen["cm sh"], "10.0cm");
  EXPECT_EQ(refusedDpi, "");
  EXPECT_TRUE(captionsOverTheirFrames);
  // Slide: the 8 x 10 picture with its larger side 80% of the frame's
  // smaller side, the 6.67 x 10 scan area in it at the same scale.
  const double k = 0.8 * std::min(slide.x, slide.y);
  EXPECT_NEAR(slideGrey.y, int(k), 1);
  EXPECT_NEAR(slideGrey.x, int(10 / 1.5 * k / 10), 1);
  EXPECT_NEAR(slideBlack.x, int(8 * k / 10) - int(10 / 1.5 * k / 10), 2) << "black shows either side of the scan";
  // Scan: 410 dpi x 6.67 in = 2733 of the frame's 4096 pixels tall; the
  // white outline of the film frame (2730 wide) lies on its edges.
  const int scanWide = int(410 * (10 / 1.5) * k / 4096);
  EXPECT_NEAR(scanGrey.x + scanWhite.x, scanWide, 2);
  EXPECT_GE(scanWhite.x, 2);
  EXPECT_LE(scanWhite.x, 5);
}

// The picture's spin buttons step the value the field shows, within 1-100,
// clicked with the pointer as a user clicks them; the figures follow.
TEST(ScannerHelper, TheSpinButtonsStepTheValueTheFieldShows) {
  CScannerHelperDlg dlg(nullptr);
  struct Step {
    int field, spin;
    std::string before;  // typed first (empty: as it stands)
    bool up;
    std::string after, dpi;
  };
  // 4k film frame 2730 x 4096, filled: a portrait w x h picture is cut to
  // the frame's 1 : 1.5 and scanned at 2730 / min(w, h / 1.5) dpi.
  const Step steps[] = {
      {1091, 1096, "", true, "9", "410"},  {1091, 1096, "", false, "8", "410"}, {1091, 1096, "", false, "7", "410"},
      {1092, 1097, "", true, "11", "390"}, {1092, 1097, "1", false, "1", ""},   {1092, 1097, "100", true, "100", ""},
      {1092, 1097, "", false, "99", ""},
  };
  std::vector<std::string> after, dpi;
  std::vector<int> spinBefore;
  RunModal(&dlg, [&] {
    Settle(200);
    Screenshot(&dlg, "scanner_helper_spins");
    wxUIActionSimulator sim;
    for (const Step &s : steps) {
      if (!s.before.empty()) Type(&dlg, s.field, s.before);
      Settle(100);
      auto *spin = dlg.FindWindow(s.spin);
      spinBefore.push_back(static_cast<wxSpinButton *>(spin)->GetValue());
      // GTK draws the spin's "-" and "+" side by side, "+" on the right.
      const wxRect r = spin->GetScreenRect();
      const wxPoint at(s.up ? r.GetRight() - r.height / 2 : r.GetRight() - r.height * 3 / 2, r.y + r.height / 2);
      sim.MouseMove(at);
      Settle(50);
      sim.MouseClick();
      Settle(150);
      after.push_back(Text(&dlg, s.field));
      dpi.push_back(Text(&dlg, 1100));
    }
    Click(dlg.FindWindow(language::kAffirmativeId));
  });
  ASSERT_EQ(after.size(), std::size(steps));
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i], steps[i].after);
    if (!steps[i].dpi.empty()) {
      EXPECT_EQ(dpi[i], steps[i].dpi);
    }
  }
  EXPECT_EQ(spinBefore[0], 8) << "the spin follows the field it stands beside";
}

TEST(ColorSwatch, PaintsItsWholeAreaInItsColour) {
  wxFrame frame(nullptr, wxID_ANY, "swatch", wxDefaultPosition, wxSize(200, 120));
  auto *swatch = new CColorSwatch(&frame, wxID_ANY, 0x00336699, wxPoint(0, 0), wxSize(150, 90));
  frame.Show();
  Settle();
  wxImage shot(Screenshot(swatch, "color_swatch"), wxBITMAP_TYPE_PNG);
  ASSERT_TRUE(shot.IsOk());
  for (wxPoint p : {wxPoint(0, 0), wxPoint(149, 89), wxPoint(75, 45)})
    EXPECT_EQ(wxColour(shot.GetRed(p.x, p.y), shot.GetGreen(p.x, p.y), shot.GetBlue(p.x, p.y)),
              wxColour(0x99, 0x66, 0x33));
  swatch->SetColor(0x0000FF00);
  Settle(100);
  wxImage again(Screenshot(swatch, "color_swatch_green"), wxBITMAP_TYPE_PNG);
  EXPECT_EQ(wxColour(again.GetRed(10, 10), again.GetGreen(10, 10), again.GetBlue(10, 10)), wxColour(0, 0xFF, 0));
}

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wxSetAssertHandler(wintest::FailOnAssert);
  testsupport::TempDir root;
  setenv("WINCORVAD_ROOT", root.Path().c_str(), 1);
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 2;
  wxInitAllImageHandlers();
  if (!CreateDynLinkLibraryEx()) return 2;
  language::AttachWindowResources(LoadLanguageDLL());
  const int result = RUN_ALL_TESTS();
  wxEntryCleanup();
  return result;
}
