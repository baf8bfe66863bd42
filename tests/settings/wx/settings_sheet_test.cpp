// The job settings sheet under a window system: the pages a file kind shows,
// values typed through the keyboard, the gamma curve against one computed in
// Python, the film list over a calibration folder of the test fixtures, the
// printer driver's paper settings.  Every page is photographed into the
// build's screenshots/settings folder.
#include "settings_sheet.h"

#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/image.h>
#include <wx/radiobut.h>
#include <wx/scrolbar.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

#include <map>

#include "../kcf_cache_fixture.h"
#include "model_table.h"
#include "platform/message_service.h"
#include "sheet_values.h"
#include "support/texts_fit.h"
#include "ui_hooks.h"
#include "window_support.h"

namespace {

using settingstest::KcfTable;
using settingstest::RunPython;
using settingstest::TempRoot;
using settingstest::WriteKcf;
using settingswx::Click;
using settingswx::Flush;
using settingswx::Screenshot;
using settingswx::TypeInto;

constexpr int kVela6 = 14;  // calibration letter 'O'
const std::string kUnknown = "<film unknown to this system>";

template <class T>
T *On(wxWindow *page, int id) {
  auto *w = dynamic_cast<T *>(page->FindWindow(id));
  EXPECT_TRUE(w) << "control " << id;
  return w;
}

void Choose(wxChoice *list, const std::string &text) {
  ASSERT_TRUE(list);
  const int at = list->FindString(wxString::FromUTF8(text), true);
  ASSERT_NE(at, wxNOT_FOUND) << text;
  list->SetSelection(at);
  wxCommandEvent e(wxEVT_CHOICE, list->GetId());
  e.SetEventObject(list);
  e.SetInt(at);
  list->GetEventHandler()->ProcessEvent(e);
}

void Pick(wxRadioButton *radio) {
  ASSERT_TRUE(radio);
  radio->SetValue(true);
  wxCommandEvent e(wxEVT_RADIOBUTTON, radio->GetId());
  e.SetEventObject(radio);
  e.SetInt(1);
  radio->GetEventHandler()->ProcessEvent(e);
}

void Scroll(wxScrollBar *bar, wxEventType type, int position = 0) {
  ASSERT_TRUE(bar);
  wxScrollEvent e(type, bar->GetId(), position, wxHORIZONTAL);
  e.SetEventObject(bar);
  bar->GetEventHandler()->ProcessEvent(e);
}

std::string Text(wxWindow *page, int id) {
  auto *t = On<wxTextCtrl>(page, id);
  return t ? t->GetValue().utf8_string() : "";
}

class SheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root_.File("calibration");
    WriteKcf(folder_ + "/O35EOF.KCF", KcfTable("Vela 6 Ektachrome", {0, 1, 2}));
    WriteKcf(folder_ + "/O2KONLY.KCF", KcfTable("Vela 6 2K only", {0}));
    cache_ = std::make_unique<CKCFCache>(ENGINE_PATH, folder_);
    CPage1::SetCalibrationCache(cache_.get());
  }
  void TearDown() override { CPage1::SetCalibrationCache(nullptr); }

  // A record of the model and kind as its defaults make it.
  static CSettings Record(int model, int kind) {
    CSettings s;
    s.SetDefault(model, kind);
    s.m_strKCFFile = "O35EOF.KCF";
    s.m_strFilmTitle = "Vela 6 Ektachrome";
    s.m_nFilm = 0;
    return s;
  }

  // Runs the sheet on s; `act` runs inside its modal loop and ends it.
  int Run(CSettings &s, int option, int kind, std::function<void(CPageMain &)> act, CSettings *defaults = nullptr) {
    CSettings fallback = Record(s.m_nModelType, kind);
    CPageMain sheet(57445u);
    EXPECT_EQ(sheet.GetTitle().utf8_string(), "Set job options");
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&sheet](wxTimerEvent &) {
      ADD_FAILURE() << "sheet left open";
      if (sheet.IsModal()) sheet.EndModal(wxID_CANCEL);
    });
    guard.StartOnce(30000);
    CPageMain::SetShowHook([act](CPageMain &m) {
      Flush();
      act(m);
    });
    const int result = sheet.SettingsDlg(&s, defaults ? defaults : &fallback, option, kind);
    CPageMain::SetShowHook(nullptr);
    return result;
  }

  static void Ok(CPageMain &m) { Click(m.FindWindow(wxID_OK)); }
  static void Cancel(CPageMain &m) { m.EndModal(wxID_CANCEL); }
  static void Show(CPageMain &m, wxWindow *page) {
    wxBookCtrlBase *book = m.GetBookCtrl();
    book->SetSelection(size_t(book->FindPage(page)));
    Flush();
  }

  TempRoot root_;
  platform::MessageScript messages_;
  std::string folder_;
  std::unique_ptr<CKCFCache> cache_;
};

// The pages each file kind shows, photographed; pens only for HPGL,
// compression and paper only for the printer driver, the old recorders'
// lists never.
TEST_F(SheetTest, PagesOfEachKind) {
  const std::pair<int, const char *> kinds[] = {{kKindHPGL, "hpgl"}, {kKindTIFF, "tiff"}, {kKindDriver, "driver"}};
  for (auto [kind, name] : kinds) {
    SCOPED_TRACE(name);
    CSettings s = Record(kVela6, kind);
    const int result = Run(s, 0, kind, [&, kind = kind, name = name](CPageMain &m) {
      wxBookCtrlBase *book = m.GetBookCtrl();
      EXPECT_EQ(book->GetPageCount(), 4u);
      for (size_t i = 0; i < book->GetPageCount(); ++i) {
        book->SetSelection(i);
        Flush();
        Screenshot(book->GetPage(i), std::string("sheet_") + name + "_page" + std::to_string(i + 1));
      }
      for (int id : {1052, 1035, 1036, 1037, 1038, 1039, 1040, 1048})
        EXPECT_EQ(On<wxWindow>(m.m_pPage4, id)->IsEnabled(), kind == kKindHPGL) << id;
      EXPECT_EQ(On<wxWindow>(m.m_pPage3, 1012)->IsShown(), kind == kKindDriver);
      EXPECT_EQ(On<wxWindow>(m.m_pPage3, 1013)->IsShown(), kind == kKindDriver);
      EXPECT_FALSE(On<wxWindow>(m.m_pPage3, 1114)->IsShown());
      EXPECT_FALSE(On<wxWindow>(m.m_pPage3, 1115)->IsShown());
      for (int id : {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1008, 1009, 1010})
        EXPECT_EQ(On<wxWindow>(m.m_pPage1, id)->IsShown(), kind == kKindDriver) << id;
      // The bars' ranges: balance and scale 25-400 %, gamma 37-1792.
      for (auto [page, id, min, max] : {std::tuple{(wxWindow *)m.m_pPage2, 1011, 25, 400},
                                        {m.m_pPage2, 1013, 25, 400},
                                        {m.m_pPage2, 1019, 37, 1792},
                                        {m.m_pPage3, 1029, 25, 400}}) {
        auto *bar = On<wxScrollBar>(page, id);
        EXPECT_EQ(bar->GetRange() - bar->GetThumbSize(), max - min) << id;
      }
      Cancel(m);
    });
    EXPECT_EQ(result, 0);
  }
  // The raster-dump page is never in the sheet: photographed on its own.
  CSettings s = Record(kVela6, kKindTIFF);
  Run(s, 0, kKindTIFF, [](CPageMain &m) {
    m.m_pPage5->Show();
    m.m_pPage5->SetSize(m.GetBookCtrl()->GetScreenRect().GetSize());
    m.m_pPage5->Move(m.ScreenToClient(m.GetBookCtrl()->GetScreenPosition()));
    m.m_pPage5->Raise();
    Flush();
    Screenshot(m.m_pPage5, "sheet_page5");
    m.m_pPage5->Hide();
    Cancel(m);
  });
}

// The sheet shows every tab whole (no scroll arrows, opened on its first
// page), and every page, once shown, gives each text and list the room it
// needs: the line thickness and plotter lists of the pen page, the anti
// alias list, the films.  Screenshot: sheet_tabs.
TEST_F(SheetTest, TabsAndTextsFit) {
  for (int kind : {kKindHPGL, kKindDriver}) {
    SCOPED_TRACE(kind);
    CSettings s = Record(kVela6, kind);
    Run(s, 0, kind, [kind](CPageMain &m) {
      wxBookCtrlBase *book = m.GetBookCtrl();
      EXPECT_EQ(book->GetSelection(), 0);
      for (size_t i = 0; i < book->GetPageCount(); ++i) {
        book->SetSelection(i);
        Flush();
      }
      book->SetSelection(0);
      Flush();
      if (kind == kKindHPGL) Screenshot(&m, "sheet_tabs");
      for (const std::string &cut : testsupport::TextsCutOff(&m)) ADD_FAILURE() << cut;
      Cancel(m);
    });
  }
}

// Values typed through the keyboard and ended with Enter, then OK: what the
// record gets.  Every keystroke would be clamped if the edits applied their
// text while it is typed, and 150 could not be entered.
TEST_F(SheetTest, TypedValues) {
  struct Case {
    int option;  // opens the page of the edit
    int edit;
    const char *typed;
    int CSettings::*field;
    int expected;
    const char *shown;
  };
  const Case table[] = {
      {5, 1012, "150", &CSettings::m_nRed, 150, "150"},
      {5, 1014, "1000", &CSettings::m_nGreen, 400, "400"},
      {5, 1016, "12", &CSettings::m_nBlue, 25, "25"},
      {5, 1012, "abc", &CSettings::m_nRed, 100, "100"},
      {5, 1010, "200", &CSettings::m_nBlue, 200, "200"},  // brightness moves every channel
      {5, 1010, "99999999999", &CSettings::m_nGreen, 400, "400"},
      {6, 1018, "0.5", &CSettings::m_nGamma, 128, "0.500"},
      {6, 1018, "10", &CSettings::m_nGamma, 1792, "7.000"},
      {6, 1018, "1e308", &CSettings::m_nGamma, 1792, "7.000"},
      {8, 1028, "250", &CSettings::m_nScale, 250, "250"},
      {8, 1028, "40", &CSettings::m_nScale, 40, "40"},
  };
  for (const Case &c : table) {
    SCOPED_TRACE(std::string(c.typed) + " into " + std::to_string(c.edit));
    CSettings s = Record(kVela6, kKindTIFF);
    s.m_nGamma = 256;
    ASSERT_EQ(s.m_nRed, 100);
    const int result = Run(s, c.option, kKindTIFF, [&](CPageMain &m) {
      wxWindow *page = c.option == 8 ? (wxWindow *)m.m_pPage3 : m.m_pPage2;
      EXPECT_EQ(m.GetBookCtrl()->GetCurrentPage(), page);
      TypeInto(On<wxWindow>(page, c.edit), c.typed);
      EXPECT_EQ(Text(page, c.edit), c.shown);
      Ok(m);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(s.*c.field, c.expected);
  }
}

// A value typed without Enter counts when OK is pressed; focus leaving the
// edit applies it too.
TEST_F(SheetTest, TypedWithoutEnter) {
  CSettings s = Record(kVela6, kKindTIFF);
  Run(s, 5, kKindTIFF, [](CPageMain &m) {
    TypeInto(On<wxWindow>(m.m_pPage2, 1012), "175", 0);
    TypeInto(On<wxWindow>(m.m_pPage2, 1014), "80", 0);  // the focus leaves the red edit
    EXPECT_EQ(m.m_pPage2->m_nRed, 17500);
    Ok(m);
  });
  EXPECT_EQ(s.m_nRed, 175);
  EXPECT_EQ(s.m_nGreen, 80);
}

TEST_F(SheetTest, BalanceBars) {
  CSettings s = Record(kVela6, kKindTIFF);
  s.m_nRed = 400;
  s.m_nGamma = 256;
  Run(s, 5, kKindTIFF, [](CPageMain &m) {
    CPage2 &p = *m.m_pPage2;
    Scroll(On<wxScrollBar>(&p, 1015), wxEVT_SCROLL_LINEDOWN);
    EXPECT_EQ(p.m_nGreen, 10100);
    Scroll(On<wxScrollBar>(&p, 1017), wxEVT_SCROLL_PAGEDOWN);
    EXPECT_EQ(p.m_nBlue, 20000);
    Scroll(On<wxScrollBar>(&p, 1017), wxEVT_SCROLL_BOTTOM);
    EXPECT_EQ(p.m_nBlue, 40000);
    Scroll(On<wxScrollBar>(&p, 1015), wxEVT_SCROLL_THUMBTRACK, 175);  // 25 + 175
    EXPECT_EQ(p.m_nGreen, 20000);
    EXPECT_EQ(Text(&p, 1014), "200");
    Scroll(On<wxScrollBar>(&p, 1019), wxEVT_SCROLL_PAGEUP);
    EXPECT_EQ(p.m_nGamma, 246);
    // Brightness to the top from red 400 %: red stays clamped at 400 %.
    Scroll(On<wxScrollBar>(&p, 1011), wxEVT_SCROLL_BOTTOM);
    EXPECT_EQ(p.m_nRed, 40000);
    Cancel(m);
  });
  EXPECT_EQ(s.m_nGreen, 100);  // cancelled: untouched
}

// A value typed into an edit of the page and followed by a click on another
// bar (a bar takes no focus on GTK) is applied before the bar moves: both
// changes are kept and stored.
TEST_F(SheetTest, TypedValueSurvivesAnotherBar) {
  struct Case {
    int edit;
    const char *typed;
    int bar;
    int CSettings::*typedField;
    int typedValue;
    int CSettings::*barField;
    int barValue;
  };
  const Case table[] = {
      {1012, "150", 1015, &CSettings::m_nRed, 150, &CSettings::m_nGreen, 101},
      {1016, "60", 1019, &CSettings::m_nBlue, 60, &CSettings::m_nGamma, 257},
      {1018, "2", 1013, &CSettings::m_nGamma, 512, &CSettings::m_nRed, 101},
  };
  for (const Case &c : table) {
    SCOPED_TRACE(std::string(c.typed) + " into " + std::to_string(c.edit));
    CSettings s = Record(kVela6, kKindTIFF);
    s.m_nGamma = 256;
    Run(s, 5, kKindTIFF, [&](CPageMain &m) {
      CPage2 &p = *m.m_pPage2;
      TypeInto(On<wxWindow>(&p, c.edit), c.typed, 0);
      Scroll(On<wxScrollBar>(&p, c.bar), wxEVT_SCROLL_LINEDOWN);
      Flush();
      EXPECT_EQ(Text(&p, c.edit), c.edit == 1018 ? "2.000" : c.typed);
      Ok(m);
    });
    EXPECT_EQ(s.*c.typedField, c.typedValue);
    EXPECT_EQ(s.*c.barField, c.barValue);
  }
}

// The curve picture against the curve computed by Python from the same
// formula: in every column a white pixel within one pixel of the point.
TEST_F(SheetTest, GammaCurveMatchesPython) {
  for (int gamma : {128, 256, 512, 1792}) {
    SCOPED_TRACE(gamma);
    CSettings s = Record(kVela6, kKindTIFF);
    s.m_nGamma = gamma;
    const std::string png = root_.File("curve_" + std::to_string(gamma) + ".png");
    wxSize frameSize;
    Run(s, 6, kKindTIFF, [&](CPageMain &m) {
      Screenshot(m.m_pPage2, "sheet_gamma_" + std::to_string(gamma));
      const wxBitmap &curve = m.m_pPage2->CurvePicture();
      ASSERT_TRUE(curve.IsOk());
      frameSize = On<wxWindow>(m.m_pPage2, 1024)->GetClientSize();
      EXPECT_EQ(curve.GetSize(), frameSize);
      EXPECT_GT(frameSize.x, 50);
      ASSERT_TRUE(curve.ConvertToImage().SaveFile(png, wxBITMAP_TYPE_PNG));
      Cancel(m);
    });
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1]).convert(\"L\"); w, h = im.size; g = int(sys.argv[2]); px = im.load()\n"
        "bad = 0\n"
        "for i in range(1, w):\n"
        "    e = min(h - 1, h - h * (i / w) ** (256 / g))\n"
        "    ys = [y for y in range(h) if px[i, y] > 128]\n"
        "    bad += not any(abs(y - e) <= 1 for y in ys)\n"
        "print(bad, w, h)\n";
    const wxSize size = frameSize;
    EXPECT_EQ(RunPython(script, {png, std::to_string(gamma)}),
              "0 " + std::to_string(size.x) + " " + std::to_string(size.y) + "\n");
  }
}

// The film list over the calibration folder: an unknown film and a table
// that is no longer there show the unknown item and keep their setting; a
// 2K-only table never yields a 4K job.
TEST_F(SheetTest, FilmListKeepsWhatItCannotShow) {
  struct Case {
    int film;
    const char *kcf, *title;
  };
  for (const Case &c : {Case{-1, "X99GONE.KCF", "Gone film"}, Case{0, "O77GONE.KCF", "Gone table"}}) {
    SCOPED_TRACE(c.kcf);
    CSettings s = Record(kVela6, kKindTIFF);
    s.m_nFilm = c.film;
    s.m_strKCFFile = c.kcf;
    s.m_strFilmTitle = c.title;
    s.m_nResolution = 2;
    std::vector<int> films;
    CFilm::GetFilmList(kVela6, films);
    const int result = Run(s, 1, kKindTIFF, [&](CPageMain &m) {
      auto *list = On<wxChoice>(m.m_pPage1, 1055);
      EXPECT_EQ(list->GetStringSelection().utf8_string(), kUnknown);
      EXPECT_EQ(list->GetCount(), films.size() + 3);  // two tables, the films, the unknown item
      EXPECT_NE(list->FindString("Vela 6 2K only"), wxNOT_FOUND);
      for (int id = 1057; id <= 1060; ++id) EXPECT_FALSE(On<wxWindow>(m.m_pPage1, id)->IsEnabled()) << id;
      Screenshot(m.m_pPage1, std::string("sheet_unknown_film"));
      Ok(m);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(s.m_nFilm, c.film);
    EXPECT_EQ(s.m_strKCFFile, c.kcf);
    EXPECT_EQ(s.m_strFilmTitle, c.title);
    EXPECT_EQ(s.m_nResolution, 2);
  }
}

TEST_F(SheetTest, TwoKOnlyTableNeverYieldsFourK) {
  // Opened on it: the resolution moves to the one the table holds.
  CSettings s = Record(kVela6, kKindTIFF);
  s.m_strKCFFile = "o2konly.kcf";  // the file name matches ignoring case
  s.m_nResolution = 1;
  Run(s, 0, kKindTIFF, [](CPageMain &m) {
    EXPECT_EQ(On<wxChoice>(m.m_pPage1, 1055)->GetStringSelection(), "Vela 6 2K only");
    EXPECT_TRUE(On<wxWindow>(m.m_pPage1, 1057)->IsEnabled());
    for (int id = 1058; id <= 1060; ++id) EXPECT_FALSE(On<wxWindow>(m.m_pPage1, id)->IsEnabled()) << id;
    Ok(m);
  });
  EXPECT_EQ(s.m_nResolution, 0);

  // Chosen in the list from a table at 8K.
  s = Record(kVela6, kKindTIFF);
  s.m_nResolution = 2;
  Run(s, 1, kKindTIFF, [](CPageMain &m) {
    EXPECT_TRUE(On<wxRadioButton>(m.m_pPage1, 1059)->GetValue());
    Choose(On<wxChoice>(m.m_pPage1, 1055), "Vela 6 2K only");
    EXPECT_TRUE(On<wxRadioButton>(m.m_pPage1, 1057)->GetValue());
    Ok(m);
  });
  EXPECT_EQ(s.m_nResolution, 0);
  EXPECT_EQ(s.m_nFilm, 0);
  EXPECT_EQ(s.m_strKCFFile, "O2KONLY.KCF");
  EXPECT_EQ(s.m_strFilmTitle, "Vela 6 2K only");

  // The unknown item chosen by the user names no file.
  s = Record(kVela6, kKindTIFF);
  s.m_nFilm = -1;
  s.m_strKCFFile = "X.KCF";
  Run(s, 1, kKindTIFF, [](CPageMain &m) {
    Choose(On<wxChoice>(m.m_pPage1, 1055), "Vela 6 Ektachrome");
    Ok(m);
  });
  EXPECT_EQ(s.m_nFilm, 0);
  EXPECT_EQ(s.m_strKCFFile, "O35EOF.KCF");
}

// An old recorder exposes by film: the films of its list, by name.
TEST_F(SheetTest, OldRecorderFilms) {
  CSettings s;
  s.SetDefault(0, kKindTIFF);
  ASSERT_GT(s.m_nFilm, 0);
  std::vector<int> films;
  CFilm::GetFilmList(0, films);
  ASSERT_GE(films.size(), 2u);
  const int other = films[0] == s.m_nFilm ? films[1] : films[0];
  Run(s, 1, kKindTIFF, [&](CPageMain &m) {
    auto *list = On<wxChoice>(m.m_pPage1, 1055);
    EXPECT_EQ(list->GetCount(), films.size());
    EXPECT_EQ(list->GetStringSelection().utf8_string(), CFilm::GetFilmName(s.m_nFilm));
    Choose(list, CFilm::GetFilmName(other));
    Ok(m);
  });
  EXPECT_EQ(s.m_nFilm, other);
  EXPECT_EQ(s.m_strKCFFile, CFilm::GetFilmName(other));
  EXPECT_EQ(s.m_strFilmTitle, CFilm::GetFilmName(other));
}

// BKL files carry film, calibration table and resolution in their header:
// "Default" leaves those as shown and takes every other value; the kinds
// cannot change the resolution at all.
TEST_F(SheetTest, BklFilesKeepTheirFilmOnDefault) {
  for (int kind : {kKindBKL, kKindBKLTarga, kKindBKLCompressed, kKindTIFF}) {
    SCOPED_TRACE(kind);
    CSettings s = Record(kVela6, kind);
    s.m_strKCFFile = "O2KONLY.KCF";
    s.m_strFilmTitle = "Vela 6 2K only";
    s.m_nResolution = 0;
    s.m_nCopies = 7;
    CSettings defaults = Record(kVela6, kind);
    defaults.m_nResolution = 2;
    const bool keeps = kind != kKindTIFF;
    Run(
        s, 0, kind,
        [&](CPageMain &m) {
          EXPECT_EQ(On<wxWindow>(m.m_pPage1, 1057)->IsEnabled(), !keeps);
          Click(On<wxWindow>(m.m_pPage1, 1079));
          EXPECT_EQ(On<wxChoice>(m.m_pPage1, 1055)->GetStringSelection(),
                    keeps ? "Vela 6 2K only" : "Vela 6 Ektachrome");
          EXPECT_EQ(Text(m.m_pPage1, 1063), "1");
          Ok(m);
        },
        &defaults);
    EXPECT_EQ(s.m_strKCFFile, keeps ? "O2KONLY.KCF" : "O35EOF.KCF");
    EXPECT_EQ(s.m_nResolution, keeps ? 0 : 2);
    EXPECT_EQ(s.m_nCopies, 1);
  }
}

// "Default" on a BKL file keeps the film the page shows, one chosen since
// the sheet opened too, with the resolution that choice left; OK stores
// them with the other values of the defaults.
TEST_F(SheetTest, BklDefaultKeepsTheFilmChosenOnThePage) {
  for (int kind : {kKindBKL, kKindBKLTarga, kKindBKLCompressed}) {
    SCOPED_TRACE(kind);
    CSettings s = Record(kVela6, kind);
    s.m_nResolution = 1;
    s.m_nCopies = 7;
    CSettings defaults = Record(kVela6, kind);
    defaults.m_nResolution = 2;
    Run(
        s, 1, kind,
        [&](CPageMain &m) {
          auto *films = On<wxChoice>(m.m_pPage1, 1055);
          EXPECT_TRUE(films->IsEnabled());
          Choose(films, "Vela 6 2K only");
          EXPECT_TRUE(On<wxRadioButton>(m.m_pPage1, 1057)->GetValue());
          Show(m, m.m_pPage2);
          Click(On<wxWindow>(m.m_pPage2, 1079));
          EXPECT_EQ(films->GetStringSelection(), "Vela 6 2K only");
          EXPECT_TRUE(On<wxRadioButton>(m.m_pPage1, 1057)->GetValue());
          EXPECT_EQ(Text(m.m_pPage1, 1063), "1");
          Ok(m);
        },
        &defaults);
    EXPECT_EQ(s.m_strKCFFile, "O2KONLY.KCF");
    EXPECT_EQ(s.m_strFilmTitle, "Vela 6 2K only");
    EXPECT_EQ(s.m_nFilm, 0);
    EXPECT_EQ(s.m_nResolution, 0);
    EXPECT_EQ(s.m_nCopies, 1);
  }
}

TEST_F(SheetTest, PaperSizesAndOrientation) {
  struct Case {
    const char *paper;
    bool portrait;
    int units, width, height;
  };
  const Case table[] = {{"A4", true, 1, 210, 297},
                        {"A4", false, 1, 297, 210},
                        {"B5", true, 1, 182, 257},
                        {"Letter", false, 0, 1100, 850},
                        {"Standard Slide", false, 0, 1100, 733}};
  for (const Case &c : table) {
    SCOPED_TRACE(std::string(c.paper) + (c.portrait ? " portrait" : " landscape"));
    CSettings s = Record(kVela6, kKindDriver);
    s.m_nPaperIndex = kPaperCustom;
    s.m_nPaperWidth = 1234;
    s.m_nPaperHeight = 567;
    Run(s, 1, kKindDriver, [&](CPageMain &m) {
      CPage1 *p = m.m_pPage1;
      EXPECT_TRUE(On<wxWindow>(p, 1003)->IsEnabled());  // Custom: the size can be typed
      EXPECT_EQ(Text(p, 1003), "12.34");
      Choose(On<wxChoice>(p, 1000), c.paper);
      Pick(On<wxRadioButton>(p, c.portrait ? 1002 : 1001));
      EXPECT_FALSE(On<wxWindow>(p, 1003)->IsEnabled());
      EXPECT_FALSE(On<wxWindow>(p, 1006)->IsEnabled());
      Ok(m);
    });
    EXPECT_EQ(s.m_nPaperUnits, c.units);
    EXPECT_EQ(s.m_nPaperWidth, c.width);
    EXPECT_EQ(s.m_nPaperHeight, c.height);
    EXPECT_EQ(s.m_nOrientation, c.portrait ? 1 : 0);
  }
}

// "Default" on the driver's page: the paper fields of the defaults record,
// never unset values; an unchanged OK keeps every stored size.
TEST_F(SheetTest, DefaultAndUnchangedOk) {
  CSettings s = Record(kVela6, kKindDriver);
  s.m_nPaperIndex = kPaperCustom;
  s.m_nPaperUnits = 1;
  s.m_nPaperWidth = 123;
  s.m_nPaperHeight = 77;
  s.m_nCopies = 9;
  CSettings defaults;
  defaults.SetDefault(kVela6, kKindBKLTarga);
  Run(
      s, 1, kKindDriver,
      [](CPageMain &m) {
        Click(On<wxWindow>(m.m_pPage2, 1079));
        Flush();
        EXPECT_EQ(On<wxChoice>(m.m_pPage1, 1000)->GetSelection(), 0);
        EXPECT_EQ(Text(m.m_pPage1, 1003), "11");
        EXPECT_EQ(Text(m.m_pPage1, 1004), "7.33");
        EXPECT_EQ(Text(m.m_pPage1, 1063), "1");
        Ok(m);
      },
      &defaults);
  EXPECT_EQ(s.m_nPaperIndex, 0);
  EXPECT_EQ(s.m_nPaperUnits, 0);
  EXPECT_EQ(s.m_nPaperWidth, 1100);
  EXPECT_EQ(s.m_nPaperHeight, 733);
  EXPECT_EQ(s.m_nCopies, 1);

  // Custom sizes in hundredths come back as they went in.
  for (int hundredths : {733, 1014, 596, 1, 49999}) {
    CSettings c = Record(kVela6, kKindDriver);
    c.m_nPaperIndex = kPaperCustom;
    c.m_nPaperWidth = hundredths;
    c.m_nPaperHeight = hundredths;
    Run(c, 1, kKindDriver, Ok);
    EXPECT_EQ(c.m_nPaperWidth, hundredths);
    EXPECT_EQ(c.m_nPaperHeight, hundredths);
  }
}

// Copies: the arrow keys step the spin control within 1-99; typed values go
// to 999; beyond is refused and the sheet stays open.
TEST_F(SheetTest, CopiesSpinAndRefusal) {
  CSettings s = Record(kVela6, kKindTIFF);
  s.m_nCopies = 98;
  Run(s, 2, kKindTIFF, [](CPageMain &m) {
    wxWindow *edit = On<wxWindow>(m.m_pPage1, 1063);
    EXPECT_EQ(On<wxSpinButton>(m.m_pPage1, 1062)->GetMax(), 99);
    EXPECT_EQ(On<wxSpinButton>(m.m_pPage1, 1062)->GetMin(), 1);
    TypeInto(edit, "98", 0);
    wxUIActionSimulator sim;
    for (int i = 0; i < 3; ++i) sim.Char(WXK_UP);
    Flush();
    EXPECT_EQ(Text(m.m_pPage1, 1063), "99");
    TypeInto(edit, "2", 0);
    for (int i = 0; i < 3; ++i) sim.Char(WXK_DOWN);
    Flush();
    EXPECT_EQ(Text(m.m_pPage1, 1063), "1");
    TypeInto(edit, "1000", 0);
    Ok(m);
    EXPECT_TRUE(m.IsModal());
    TypeInto(edit, "999", 0);
    Ok(m);
  });
  ASSERT_EQ(messages_.Shown().size(), 1u);
  EXPECT_EQ(messages_.Shown()[0].text, "Please enter an integer between 1 and 999.");
  EXPECT_EQ(s.m_nCopies, 999);
}

// Image options: "Fastest" stores no exposure time; a timed exposure beyond
// an hour is refused; the background and pen colours come from the chooser.
TEST_F(SheetTest, ImageOptionsAndColours) {
  CSettings s = Record(kVela6, kKindHPGL);
  s.m_nExposure = 30;
  s.m_nLineThickness = 3;
  settingsui::SetColorChooser([](wxWindow *, uint32_t &c) {
    c = 0x00112233;
    return true;
  });
  Run(s, 4, kKindHPGL, [](CPageMain &m) {
    CPage3 *p = m.m_pPage3;
    EXPECT_TRUE(On<wxRadioButton>(p, 1032)->GetValue());
    EXPECT_TRUE(On<wxWindow>(p, 1033)->IsEnabled());
    TypeInto(On<wxWindow>(p, 1033), "4000", 0);
    Ok(m);
    EXPECT_TRUE(m.IsModal());
    Pick(On<wxRadioButton>(p, 1031));
    EXPECT_FALSE(On<wxWindow>(p, 1033)->IsEnabled());
    Click(On<wxWindow>(p, 1034));
    Show(m, m.m_pPage4);
    EXPECT_EQ(On<wxChoice>(m.m_pPage4, 1051)->GetStringSelection(), "2 pixels");
    Click(On<wxWindow>(m.m_pPage4, 1036));  // pen 3
    Screenshot(m.m_pPage4, "sheet_pens_chosen");
    Ok(m);
  });
  settingsui::SetColorChooser(nullptr);
  EXPECT_EQ(messages_.Shown().size(), 1u);
  EXPECT_EQ(s.m_nExposure, 0);
  EXPECT_EQ(s.m_dwBackground, 0x00112233u);
  EXPECT_EQ(s.m_dwPens[2], 0x00112233u);
  EXPECT_NE(s.m_dwPens[1], 0x00112233u);
  EXPECT_EQ(s.m_nLineThickness, 3);
}

// Moving the scale (dragging or stepping its bar, typing a scale with Enter)
// refreshes the scale's two controls only: the page's other choices, not
// taken until OK, stay as the user left them and OK stores them.
TEST_F(SheetTest, ScaleKeepsTheOtherChoicesOfItsPage) {
  struct Case {
    const char *name;
    std::function<void(CPage3 &)> move;
    const char *shown;
    int scale;
  };
  const Case table[] = {
      {"dragged", [](CPage3 &p) { Scroll(On<wxScrollBar>(&p, 1029), wxEVT_SCROLL_THUMBTRACK, 125); }, "150", 150},
      {"stepped", [](CPage3 &p) { Scroll(On<wxScrollBar>(&p, 1029), wxEVT_SCROLL_LINEDOWN); }, "101", 101},
      {"typed", [](CPage3 &p) { TypeInto(On<wxWindow>(&p, 1028), "250"); }, "250", 250},
  };
  for (const Case &c : table) {
    SCOPED_TRACE(c.name);
    CSettings s = Record(kVela6, kKindTIFF);
    s.m_dAspect = 1.0;
    s.m_nCropping = 0;
    s.m_nExposure = 0;
    s.m_nAntiAlias = 0;
    s.m_nRotation = 0;
    s.m_nInterpolation = 0;
    Run(s, 9, kKindTIFF, [&](CPageMain &m) {
      CPage3 &p = *m.m_pPage3;
      TypeInto(On<wxWindow>(&p, 1025), "1.5", 0);
      Pick(On<wxRadioButton>(&p, 1027));
      Pick(On<wxRadioButton>(&p, 1032));
      TypeInto(On<wxWindow>(&p, 1033), "12", 0);
      On<wxChoice>(&p, 1030)->SetSelection(2);
      On<wxChoice>(&p, 1018)->SetSelection(3);
      On<wxCheckBox>(&p, 1019)->SetValue(true);
      c.move(p);
      Flush();
      EXPECT_EQ(Text(&p, 1028), c.shown);
      EXPECT_EQ(Text(&p, 1025), "1.5");
      EXPECT_TRUE(On<wxRadioButton>(&p, 1027)->GetValue());
      EXPECT_TRUE(On<wxRadioButton>(&p, 1032)->GetValue());
      EXPECT_EQ(Text(&p, 1033), "12");
      EXPECT_EQ(On<wxChoice>(&p, 1030)->GetSelection(), 2);
      EXPECT_EQ(On<wxChoice>(&p, 1018)->GetSelection(), 3);
      EXPECT_TRUE(On<wxCheckBox>(&p, 1019)->GetValue());
      Ok(m);
    });
    EXPECT_EQ(s.m_nScale, c.scale);
    EXPECT_DOUBLE_EQ(s.m_dAspect, 1.5);
    EXPECT_EQ(s.m_nCropping, 1);
    EXPECT_EQ(s.m_nExposure, 12);
    EXPECT_EQ(s.m_nAntiAlias, 2);
    EXPECT_EQ(s.m_nRotation, 3);
    EXPECT_EQ(s.m_nInterpolation, 1);
  }
}

TEST_F(SheetTest, PenPageFlagsAndStartPage) {
  CSettings s = Record(kVela6, kKindHPGL);
  Run(s, 19, kKindHPGL, [](CPageMain &m) {
    EXPECT_EQ(m.GetBookCtrl()->GetCurrentPage(), m.m_pPage4);
    m.SetFlags(0);
    EXPECT_EQ(m.GetBookCtrl()->GetPageCount(), 3u);
    EXPECT_FALSE(m.HasPenPage());
    m.SetFlags(1);
    EXPECT_EQ(m.GetBookCtrl()->GetPageCount(), 4u);
    EXPECT_EQ(m.GetBookCtrl()->GetPage(3), m.m_pPage4);
    m.SetFlags(0);
    Cancel(m);
  });
  const std::map<int, int> pages = {{0, 0}, {2, 0}, {5, 1}, {6, 1}, {3, 2}, {9, 2}, {23, 2}, {12, 0}, {30, 0}};
  for (auto [option, page] : pages) {
    CSettings r = Record(kVela6, kKindHPGL);
    Run(r, option, kKindHPGL, [option = option, page = page](CPageMain &m) {
      EXPECT_EQ(m.GetBookCtrl()->GetSelection(), page) << option;
      Cancel(m);
    });
  }
}

}  // namespace

int main(int argc, char **argv) { return settingswx::RunWindowTests(argc, argv); }
