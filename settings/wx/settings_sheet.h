// The job settings sheet: a property sheet whose pages show one CSettings
// record by option group.  CPage1 film and resolution (with the printer
// driver's paper settings), CPage2 colour balance and gamma, CPage3 other
// image options, CPage4 HPGL pens and lines, CPage5 the raster dump (built,
// never shown: its values pass through).  The pages are the language
// library's templates 141, 137, 139, 140 and 145; control ids repeat across
// them, so every control is looked up on its own page.
//
// Edits whose value is limited (balance, brightness, gamma, scale) take the
// typed text when Enter is pressed, when they lose the focus and on OK, not
// on every keystroke: rewriting the text while it is typed would make values
// such as 150 impossible to enter.
#pragma once
#include <wx/bitmap.h>
#include <wx/panel.h>
#include <wx/propdlg.h>
#include <wx/scrolbar.h>

#include <functional>
#include <string>

#include "kcf_cache.h"
#include "settings_record.h"
#include "wclib_export.h"

class CPageMain;
class wxTextCtrl;

// What every page shares: the sheet, the record's file kind and model, the
// option that opened the sheet.
class WCLIB_EXPORT CSettingsPage : public wxPanel {
 public:
  CSettingsPage(CPageMain *sheet, wxWindow *parent, unsigned templateId);
  // Fills the controls from the values (once, before the sheet shows).
  virtual void OnInitDialog() {}
  // Shows the values in the controls.
  virtual void ShowValues() = 0;
  // Takes the values from the controls; false (after saying why) keeps the
  // sheet open on this page.
  virtual bool OnOK() { return true; }
  // Puts the focus on the opening option's control.
  virtual void FocusOption() {}

  int m_nFileKind = 0;
  int m_nOption = 0;
  int m_nModelType = -1;

 protected:
  template <class T>
  T *Ctl(int id) const {
    return dynamic_cast<T *>(FindWindow(id));
  }
  bool Applies(int option, int modelType = -1) const;
  void EnableIds(std::initializer_list<int> ids, bool enable);
  // Applies the text of an edit on Enter and when it loses the focus.
  void OnCommit(int editId, std::function<void()> apply);
  // The edit's text, no longer counted as typed.
  wxString Typed(int editId);

  CPageMain *m_sheet;
};

// A scroll bar with a range from min to max (wx bars start at 0).
class RangedBar {
 public:
  void Attach(wxScrollBar *bar, int min, int max, int page);
  void Set(int value);
  int Get() const;
  int Min() const { return m_min; }
  int Max() const { return m_max; }
  wxScrollBar *Bar() const { return m_bar; }
  // The value a scroll event asks for: a line steps by 1, a page by `page`,
  // the ends give min and max, a drag the thumb; limited to the range.
  int Scrolled(const wxScrollEvent &event, int current) const;

 private:
  wxScrollBar *m_bar = nullptr;
  int m_min = 0, m_max = 0, m_page = 1;
};

class WCLIB_EXPORT CPage1 : public CSettingsPage {
 public:
  CPage1(CPageMain *sheet, wxWindow *parent);
  void OnInitDialog() override;
  void ShowValues() override;
  bool OnOK() override;
  void FocusOption() override;
  void OnSelchangeFilm();
  void OnSelchangePaper();
  // Film, calibration file, title and resolution as the page shows them.
  void TakeFilmShown();

  int m_nFilm = 0;
  std::string m_strKCFFile, m_strFilmTitle;
  int m_nResolution = 0;
  int m_nCopies = 1;
  int m_nPaperIndex = 0, m_nOrientation = 0, m_nUnits = 0;
  double m_dPaperWidth = 11.0, m_dPaperHeight = 8.0;

  // The cache the film list is filled from (null: the process's).
  static void SetCalibrationCache(CKCFCache *cache);

 private:
  void FillFilmList();
  void ReadControls();
  char Letter() const;
  std::string m_strShownTitle;  // the film item chosen when the values were shown
};

class WCLIB_EXPORT CPage2 : public CSettingsPage {
 public:
  CPage2(CPageMain *sheet, wxWindow *parent);
  void OnInitDialog() override;
  void ShowValues() override;
  bool OnOK() override;
  void FocusOption() override;
  // The gamma curve picture as last drawn.
  const wxBitmap &CurvePicture() const { return m_curve; }

  int m_nRed = 10000, m_nGreen = 10000, m_nBlue = 10000;  // hundredths of a percent
  int m_nGamma = 256;

 private:
  void DrawCurve();
  void OnScroll(wxScrollEvent &event);
  // Applies the edits typed into and not yet applied (no Enter, no focus loss).
  void ApplyPendingEdits();
  void ApplyBalanceEdit(int editId, const wxString &text);
  void ApplyGammaEdit(const wxString &text);
  RangedBar m_bars[4];  // brightness, red, green, blue
  RangedBar m_gammaBar;
  wxBitmap m_curve;
};

class WCLIB_EXPORT CPage3 : public CSettingsPage {
 public:
  CPage3(CPageMain *sheet, wxWindow *parent);
  void OnInitDialog() override;
  void ShowValues() override;
  bool OnOK() override;
  void FocusOption() override;

  int m_nAntiAlias = 0;
  double m_dAspect = 1.0;
  int m_nCropping = 0;
  int m_nScale = 10000;  // hundredths of a percent
  int m_bTimed = 0;
  int m_nExposure = 0;
  uint32_t m_dwBackground = 0;
  int m_nColorMode = 0, m_nContrast = 0, m_nCompression = 0, m_nRotation = 0, m_nInterpolation = 0;

 private:
  void ApplyScaleEdit(const wxString &text);
  void ShowScale();
  RangedBar m_scaleBar;
};

class WCLIB_EXPORT CPage4 : public CSettingsPage {
 public:
  CPage4(CPageMain *sheet, wxWindow *parent);
  void OnInitDialog() override;
  void ShowValues() override;
  bool OnOK() override;
  void FocusOption() override;

  uint32_t m_dwPens[8] = {};
  int m_nLineThickness = 0;
  int m_nPlotter = 0;
};

class WCLIB_EXPORT CPage5 : public CSettingsPage {
 public:
  CPage5(CPageMain *sheet, wxWindow *parent);
  void ShowValues() override;
  bool OnOK() override;

  int m_bRasterToFile = 0;
  std::string m_strRasterPath;
};

class WCLIB_EXPORT CPageMain : public wxPropertySheetDialog {
 public:
  // caption: a text, or a Language string id.
  CPageMain(const std::string &caption, wxWindow *parent = nullptr, int firstPage = 0);
  CPageMain(unsigned captionId, wxWindow *parent = nullptr, int firstPage = 0);
  ~CPageMain() override;

  // Runs the sheet modally on settings; 1 after OK (settings then holds the
  // edited values, its model type untouched), else 0 with settings as it was.
  int SettingsDlg(CSettings *settings, CSettings *defaults, int option, int fileKind);
  // The defaults record into the pages ("Default" of every page).
  void SetToDefault();
  // Nonzero: the pen page is in the sheet; zero: it is not.
  void SetFlags(int flags);
  void UpdatePages(const CSettings *record);
  bool HasPenPage() const { return m_bPage4; }

  CPage1 *m_pPage1;
  CPage2 *m_pPage2;
  CPage3 *m_pPage3;
  CPage4 *m_pPage4;
  CPage5 *m_pPage5;

  // Called once each sheet shows, inside its modal loop (tests drive it so).
  using ShowHook = std::function<void(CPageMain &)>;
  static ShowHook SetShowHook(ShowHook hook);

 private:
  void Init(const wxString &caption, wxWindow *parent, int firstPage);
  void UpdatePagesFrom(const CSettings *record, bool keepFilm);
  void Exchange(CSettings &record, bool toPages, bool keepFilm);
  void OnOK(wxCommandEvent &event);
  void OnPageChanged();
  int StartPage(int option) const;

  bool m_bPage4 = true;
  CSettings *m_pSettings = nullptr;
  CSettings *m_pDefaults = nullptr;
};
