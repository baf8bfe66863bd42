/*
 * Shows a settings record in a modal property sheet and writes the edits back only after OK.
 * SettingsDlg gives the pages their file kind, option and model, copies the record into them
 * through Exchange, lets them fill their controls and runs the modal loop. The pages edit their
 * own copies, so leaving the sheet any other way keeps the record as it was. DoSettingsDialog puts
 * this behind a C entry point that decodes a driver block, runs the sheet and encodes the result.
 * The show hook is shared by all sheets and guarded by a mutex.
 */
#include "settings_sheet.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>

#include "driver_block.h"
#include "language_wx.h"
#include "library_folders.h"
#include "model_table.h"
#include "platform/file.h"
#include "sheet_values.h"
#include "system_utils.h"
#include "ui_hooks.h"

namespace {

constexpr unsigned kSheetCaptionId = 57445;  // "Set job options"
constexpr int kDefaultButton = 1079;

std::mutex g_showHookMutex;
CPageMain::ShowHook g_showHook;

// For these kinds SetToDefault leaves film, calibration file, title and resolution as the page
// shows them.
bool FileKindKeepsFilm(int kind) { return kind == kKindBKL || kind == kKindBKLTarga || kind == kKindBKLCompressed; }

}  // namespace

// --- CSettingsPage ----------------------------------------------------------------

CSettingsPage::CSettingsPage(CPageMain *sheet, wxWindow *parent, unsigned templateId) : m_sheet(sheet) {
  language::LoadPage(this, parent, templateId);
  if (wxWindow *def = FindWindow(kDefaultButton))
    def->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) { m_sheet->SetToDefault(); });
}

// The file kind is the page's own, but the model is whatever the caller passes: m_nModelType is
// not consulted here.
bool CSettingsPage::Applies(int option, int modelType) const {
  return CSettings::OptionAvailable(option, m_nFileKind, modelType);
}

void CSettingsPage::EnableIds(std::initializer_list<int> ids, bool enable) {
  for (int id : ids)
    if (wxWindow *w = FindWindow(id)) w->Enable(enable);
}

void CSettingsPage::OnCommit(int editId, std::function<void()> apply) {
  auto *edit = Ctl<wxTextCtrl>(editId);
  if (!edit) return;
  // Without this style wx sends no wxEVT_TEXT_ENTER, and Enter would go to the dialog's default
  // button.
  edit->SetWindowStyleFlag(edit->GetWindowStyleFlag() | wxTE_PROCESS_ENTER);
  edit->Bind(wxEVT_TEXT_ENTER, [apply](wxCommandEvent &) { apply(); });
  // Skip lets the control finish its own focus handling. One edit can run apply twice, on Enter
  // and again on leaving, so apply must bear repeating.
  edit->Bind(wxEVT_KILL_FOCUS, [apply](wxFocusEvent &e) {
    e.Skip();
    apply();
  });
}

// --- RangedBar --------------------------------------------------------------------

void RangedBar::Attach(wxScrollBar *bar, int min, int max, int page) {
  m_bar = bar;
  m_min = min;
  m_max = max;
  m_page = page;
  // With a thumb of 1 the last position is max - min, so every value can be reached: 50 to 200
  // gives a range of 151, positions 0 to 150, and position 150 reads back as 200.
  if (m_bar) m_bar->SetScrollbar(0, 1, max - min + 1, page);
}

void RangedBar::Set(int value) {
  if (m_bar) m_bar->SetThumbPosition(std::clamp(value, m_min, m_max) - m_min);
}

int RangedBar::Get() const { return m_bar ? m_bar->GetThumbPosition() + m_min : m_min; }

// Line and page steps start from the caller's value, not from the thumb. With a maximum of 200 and
// a page of 10, a page down from 195 asks for 205 and gives 200.
int RangedBar::Scrolled(const wxScrollEvent &event, int current) const {
  const wxEventType t = event.GetEventType();
  int v = current;
  if (t == wxEVT_SCROLL_LINEUP)
    v = current - 1;
  else if (t == wxEVT_SCROLL_LINEDOWN)
    v = current + 1;
  else if (t == wxEVT_SCROLL_PAGEUP)
    v = current - m_page;
  else if (t == wxEVT_SCROLL_PAGEDOWN)
    v = current + m_page;
  else if (t == wxEVT_SCROLL_TOP)
    v = m_min;
  else if (t == wxEVT_SCROLL_BOTTOM)
    v = m_max;
  else
    v = event.GetPosition() + m_min;  // dragged, released, changed
  return std::clamp(v, m_min, m_max);
}

// --- CPageMain --------------------------------------------------------------------

CPageMain::CPageMain(const std::string &caption, wxWindow *parent, int firstPage) {
  settingsui::PrepareWindows();
  Init(wxString::FromUTF8(caption), parent, firstPage);
}

CPageMain::CPageMain(unsigned captionId, wxWindow *parent, int firstPage) {
  settingsui::PrepareWindows();
  Init(wxString::FromUTF8(LoadResString(captionId)), parent, firstPage);
}

// A pen page taken out of the book is still the book's child and goes with it.
CPageMain::~CPageMain() = default;

void CPageMain::Init(const wxString &caption, wxWindow *parent, int firstPage) {
  Create(parent, wxID_ANY, caption);
  wxBookCtrlBase *book = GetBookCtrl();
  m_pPage1 = new CPage1(this, book);
  m_pPage2 = new CPage2(this, book);
  m_pPage3 = new CPage3(this, book);
  m_pPage4 = new CPage4(this, book);
  // A child of the sheet, not of the book: it gets no tab, and loops over the book's pages miss
  // it, so OnOK and SettingsDlg name it themselves.
  m_pPage5 = new CPage5(this, this);
  m_pPage5->Hide();
  for (wxPanel *p : std::initializer_list<wxPanel *>{m_pPage1, m_pPage2, m_pPage3, m_pPage4})
    book->AddPage(p, p->GetLabel());
  CreateButtons(wxOK | wxCANCEL);
  language::KeepTabsInView(book);
  LayoutDialog();
  if (firstPage >= 0 && size_t(firstPage) < book->GetPageCount()) book->SetSelection(size_t(firstPage));
  Bind(wxEVT_BUTTON, &CPageMain::OnOK, this, wxID_OK);
  // Bound after the first selection, so choosing the opening page above does not move the focus.
  book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGED, [this](wxBookCtrlEvent &e) {
    e.Skip();
    OnPageChanged();
  });
}

CPageMain::ShowHook CPageMain::SetShowHook(ShowHook hook) {
  std::lock_guard<std::mutex> lock(g_showHookMutex);
  // The swap leaves the former hook in the parameter, so the caller gets it back and can restore
  // it later.
  std::swap(g_showHook, hook);
  return hook;
}

void CPageMain::SetFlags(int flags) {
  wxBookCtrlBase *book = GetBookCtrl();
  if (flags && !m_bPage4) {
    book->InsertPage(3, m_pPage4, m_pPage4->GetLabel());
    m_bPage4 = true;
  } else if (!flags && m_bPage4) {
    // RemovePage detaches the page without deleting it, so m_pPage4 stays valid for Exchange and
    // for a later InsertPage.
    book->RemovePage(3);
    m_pPage4->Hide();
    m_bPage4 = false;
  }
}

void CPageMain::UpdatePages(const CSettings *record) { UpdatePagesFrom(record, false); }

void CPageMain::UpdatePagesFrom(const CSettings *record, bool keepFilm) {
  // Only read in this direction.
  Exchange(const_cast<CSettings &>(*record), true, keepFilm);
}

// One list of the values that pass between a record and the pages, for both
// directions.  Balance and scale are percent in the record and hundredths of
// a percent in the pages; paper sides are shown in inches or millimetres.
void CPageMain::Exchange(CSettings &r, bool toPages, bool keepFilm) {
  auto link = [toPages](auto &record, auto &page) {
    if (toPages)
      page = record;
    else
      record = page;
  };
  // The way back is an integer division that drops the fraction: a record's 125 shows as 12500,
  // while a page's 12550 returns as 125.
  auto hundredths = [toPages](int &record, int &page) {
    if (toPages)
      page = record * 100;
    else
      record = page / 100;
  };
  CPage1 &p1 = *m_pPage1;
  if (!keepFilm) {
    link(r.m_nFilm, p1.m_nFilm);
    link(r.m_strKCFFile, p1.m_strKCFFile);
    link(r.m_strFilmTitle, p1.m_strFilmTitle);
    link(r.m_nResolution, p1.m_nResolution);
  }
  link(r.m_nCopies, p1.m_nCopies);
  link(r.m_nPaperIndex, p1.m_nPaperIndex);
  link(r.m_nOrientation, p1.m_nOrientation);
  link(r.m_nPaperUnits, p1.m_nUnits);
  // The units are linked just above, so record and page already agree on them when the sides are
  // converted. Moving this loop before that link would convert with the old units.
  for (auto [stored, shown] : {std::pair{&r.m_nPaperWidth, &p1.m_dPaperWidth}, {&r.m_nPaperHeight, &p1.m_dPaperHeight}})
    if (toPages)
      *shown = PaperSideFromRecord(*stored, r.m_nPaperUnits);
    else
      *stored = PaperSideToRecord(*shown, p1.m_nUnits);

  CPage2 &p2 = *m_pPage2;
  hundredths(r.m_nRed, p2.m_nRed);
  hundredths(r.m_nGreen, p2.m_nGreen);
  hundredths(r.m_nBlue, p2.m_nBlue);
  link(r.m_nGamma, p2.m_nGamma);

  CPage3 &p3 = *m_pPage3;
  link(r.m_nAntiAlias, p3.m_nAntiAlias);
  link(r.m_dAspect, p3.m_dAspect);
  link(r.m_nCropping, p3.m_nCropping);
  hundredths(r.m_nScale, p3.m_nScale);
  link(r.m_nExposure, p3.m_nExposure);
  // Derived from the exposure and not copied back: an exposure of 3 sets it, 0 clears it. Only
  // m_nExposure returns to the record.
  if (toPages) p3.m_bTimed = r.m_nExposure >= 1;
  link(r.m_dwBackground, p3.m_dwBackground);
  link(r.m_nColorMode, p3.m_nColorMode);
  link(r.m_nContrast, p3.m_nContrast);
  link(r.m_nCompression, p3.m_nCompression);
  link(r.m_nRotation, p3.m_nRotation);
  link(r.m_nInterpolation, p3.m_nInterpolation);

  CPage4 &p4 = *m_pPage4;
  for (int pen = 0; pen < 8; ++pen) link(r.m_dwPens[pen], p4.m_dwPens[pen]);
  link(r.m_nLineThickness, p4.m_nLineThickness);
  link(r.m_nPlotter, p4.m_nPlotter);

  link(r.m_bRasterToFile, m_pPage5->m_bRasterToFile);
  link(r.m_strRasterPath, m_pPage5->m_strRasterPath);
}

void CPageMain::SetToDefault() {
  if (!m_pDefaults) return;
  const bool keepFilm = FileKindKeepsFilm(m_pPage1->m_nFileKind);
  // What the page shows is kept, not the values it opened with.
  if (keepFilm) m_pPage1->TakeFilmShown();
  // Only the pages change here; the record being edited takes the defaults when the sheet is
  // closed with OK.
  UpdatePagesFrom(m_pDefaults, keepFilm);
  for (CSettingsPage *p : std::initializer_list<CSettingsPage *>{m_pPage1, m_pPage2, m_pPage3, m_pPage4, m_pPage5}) {
    p->ShowValues();
    p->Refresh();
  }
}

// Answers a book index for the option that opened the sheet. Options 19 and 20 belong to the pen
// page and fall back to the first page when it is out of the book; what no test catches, such as
// 3, 7 or 21, opens the third page.
int CPageMain::StartPage(int option) const {
  if (option >= 0 && option <= 2) return 0;
  if (option == 5 || option == 6) return 1;
  if (option == 19 || option == 20) return m_bPage4 ? 3 : 0;
  if ((option >= 11 && option <= 18) || option > 24) return 0;
  return 2;
}

void CPageMain::OnPageChanged() {
  if (auto *page = dynamic_cast<CSettingsPage *>(GetBookCtrl()->GetCurrentPage())) page->FocusOption();
}

void CPageMain::OnOK(wxCommandEvent &) {
  wxBookCtrlBase *book = GetBookCtrl();
  // The first page that refuses is brought forward and the sheet stays open. Pages before it have
  // already taken their values and are asked again at the next OK. A pen page outside the book is
  // not asked.
  for (size_t i = 0; i < book->GetPageCount(); ++i) {
    auto *page = dynamic_cast<CSettingsPage *>(book->GetPage(i));
    if (page && !page->OnOK()) {
      book->SetSelection(i);
      return;
    }
  }
  m_pPage5->OnOK();
  EndModal(wxID_OK);
}

// settings must not be null; defaults may be, and then the "Default" buttons do nothing.
int CPageMain::SettingsDlg(CSettings *settings, CSettings *defaults, int option, int fileKind) {
  m_pSettings = settings;
  m_pDefaults = defaults;
  const std::initializer_list<CSettingsPage *> pages{m_pPage1, m_pPage2, m_pPage3, m_pPage4, m_pPage5};
  for (CSettingsPage *p : pages) {
    p->m_nFileKind = fileKind;
    p->m_nOption = option;
    p->m_nModelType = settings->m_nModelType;
  }
  // The values must be in the pages before the loop below, which fills the controls from them.
  UpdatePages(settings);
  for (CSettingsPage *p : pages) {
    p->OnInitDialog();
    p->ShowValues();
  }
  // ChangeSelection sends no page event, hence the direct call of OnPageChanged below.
  GetBookCtrl()->ChangeSelection(size_t(StartPage(option)));
  LayoutDialog();
  OnPageChanged();

  ShowHook hook;
  {
    // The hook is copied under the lock and called outside it, so it may itself call SetShowHook
    // without a deadlock.
    std::lock_guard<std::mutex> lock(g_showHookMutex);
    hook = g_showHook;
  }
  // CallAfter queues the call, so it runs once ShowModal's event loop is turning.
  if (hook) CallAfter([this, hook] { hook(*this); });
  if (ShowModal() != wxID_OK) return 0;

  Exchange(*settings, false, false);  // the model type stays as it is
  return 1;
}

// --- DoSettingsDialog -------------------------------------------------------------

namespace {

// The calibration folder's file that matches name ignoring case, as the
// folder spells it; name itself when there is none (or it is no plain name).
std::string CalibrationFileAsFound(const std::string &name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return name;
  std::error_code ec;
  const std::string folder = WKGetBaseDir() + "/kcf";
  // The error code overload does not throw: a missing folder ends the loop at once and name is
  // returned unchanged.
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string found = it->path().filename().string();
    // The sizes are compared first because std::equal reads as many characters from name as found
    // has.
    if (found.size() == name.size() && std::equal(found.begin(), found.end(), name.begin(), [](char a, char b) {
          return std::tolower((unsigned char)a) == std::tolower((unsigned char)b);
        }))
      return found;
  }
  return name;
}

}  // namespace

// Answers 2 for a null, wrongly sized or unreadable block, which is then left unwritten; 1 after
// OK; 0 when the sheet was cancelled or no window could be made. For 0 and 1 the result is also
// stored in the block.
extern "C" int DoSettingsDialog(void *blockPointer) {
  auto *block = static_cast<uint8_t *>(blockPointer);
  if (!block || DriverBlockSize(block) != kDriverBlockSize) return 2;
  CSettings settings, defaults;
  std::string kcfFile, filmTitle;
  if (!ReadDriverBlock(block, settings, kcfFile, filmTitle)) return 2;
  defaults.SetDefault(settings.m_nModelType, kKindBKLTarga);
  settings.m_strKCFFile = CalibrationFileAsFound(kcfFile);
  settings.m_strFilmTitle = filmTitle;
  // A film number above 0 overrides both names read from the block.
  if (settings.m_nFilm > 0) settings.m_strKCFFile = settings.m_strFilmTitle = CFilm::GetFilmName(settings.m_nFilm);

  int result = 0;
  if (settingsui::PrepareWindows()) {
    // Declared before the sheet, so it is destroyed after it and messages keep their handler for
    // the sheet's whole life.
    settingsui::MessageBoxes boxes;
    CPageMain sheet(kSheetCaptionId);
    result = sheet.SettingsDlg(&settings, &defaults, kOptFilm, kKindDriver);
  }
  // Linux has no short names: the calibration file is written by its name.
  if (result == 1) WriteDriverBlock(settings, settings.m_strKCFFile, block);
  WriteDriverBlockResult(block, result);
  return result;
}
