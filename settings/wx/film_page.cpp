// CPage1, the film and resolution page, with the printer driver's paper
// settings (file kind 16 only).
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

#include <atomic>

#include "model_table.h"
#include "settings_sheet.h"
#include "sheet_values.h"
#include "system_utils.h"
#include "ui_hooks.h"

namespace {

// Control ids of this page's dialog. The four resolution buttons must stay consecutive and in
// rising order: the code adds a resolution number 0-3 to kFirstResolution, so resolution 2 is
// button 1059 (8K).
enum : int {
  kFilmList = 1055,
  kFirstResolution = 1057,  // 1057-1060: 2K, 4K, 8K, 16K
  kSpin = 1062,
  kCopies = 1063,
  kPaperList = 1000,
  kLandscape = 1001,
  kPortrait = 1002,
  kWidth = 1003,
  kHeight = 1004,
  kInches = 1005,
  kMillimetres = 1006,
  kPaperGroup = 1008,
  kWidthLabel = 1009,
  kHeightLabel = 1010,
};
constexpr unsigned kUnknownFilmId = 57422;  // "<film unknown to this system>"
constexpr unsigned kFirstPaperName = 57700;
// Stored with the unknown-film item. Its low four bits are set, but OnSelchangeFilm recognises
// that item by its text and enables no resolution button for it.
constexpr uintptr_t kUnknownMask = 255;

// A cache set from outside, or null for the shared one. Only the pointer is kept, so the cache
// must outlive its use by the page.
std::atomic<CKCFCache *> g_cache{nullptr};
CKCFCache &Cache() {
  CKCFCache *c = g_cache.load();
  return c ? *c : *CKCFCache::GetKCFCache();
}

// The list items carry a number in the client data pointer itself; nothing is allocated, so there
// is nothing to free and the pointer must not be followed.
int MaskOf(wxChoice *list, int item) { return int(wxPtrToUInt(list->GetClientData(unsigned(item)))); }

wxString Decimal(double v) { return wxString::Format("%g", v); }

}  // namespace

// Passing null goes back to the shared cache, since Cache() falls back to it.
void CPage1::SetCalibrationCache(CKCFCache *cache) { g_cache = cache; }

CPage1::CPage1(CPageMain *sheet, wxWindow *parent) : CSettingsPage(sheet, parent, 141) {
  if (auto *spin = Ctl<wxSpinButton>(kSpin)) spin->SetRange(1, 99);
  if (auto *film = Ctl<wxChoice>(kFilmList)) film->Bind(wxEVT_CHOICE, [this](wxCommandEvent &) { OnSelchangeFilm(); });
  if (auto *paper = Ctl<wxChoice>(kPaperList))
    paper->Bind(wxEVT_CHOICE, [this](wxCommandEvent &) { OnSelchangePaper(); });
  for (int id : {kLandscape, kPortrait})
    if (wxWindow *w = FindWindow(id)) w->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent &) { OnSelchangePaper(); });
}

// The key of the model's tables in the calibration cache. 0 means the model type is unknown, and
// callers then skip the cache.
char CPage1::Letter() const {
  const RecorderModel *m = RecorderModelOf(m_nModelType);
  return m ? m->letter : 0;
}

void CPage1::OnInitDialog() {
  // Brings the cache's list for this model up to date before FillFilmList and ShowValues walk it.
  if (Letter()) Cache().UpdateList(Letter());
  const bool paper = m_nFileKind == kKindDriver;
  for (int id : {kPaperList, kPaperGroup, kWidthLabel, kHeightLabel, kLandscape, kPortrait, kInches, kMillimetres,
                 kWidth, kHeight})
    if (wxWindow *w = FindWindow(id)) w->Show(paper);
  // Filled only while empty, so a repeated call adds no duplicates. The client data is the paper
  // index, equal here to the item's position.
  if (auto *list = Ctl<wxChoice>(kPaperList); list && paper && list->IsEmpty())
    for (int i = 0; i < kPaperCount; ++i)
      list->Append(wxString::FromUTF8(LoadResString(kFirstPaperName + unsigned(i))), wxUIntToPtr(unsigned(i)));
  EnableIds({kFilmList}, Applies(kOptFilm));
  EnableIds({kCopies, kSpin}, Applies(kOptCopies));
}

// The film list: the model's cached calibration tables by title, then its
// films by name; each carries the resolution mask it allows.  The list sorts.
void CPage1::FillFilmList() {
  auto *list = Ctl<wxChoice>(kFilmList);
  if (!list) return;
  // ShowValues comes here on every call, so the old items, a previously added unknown-film item
  // among them, must go first.
  list->Clear();
  if (const char letter = Letter()) {
    CKCFCache &cache = Cache();
    for (POSITION pos = cache.GetHeadPosition(letter); pos;) {
      const KCFInfo info = cache.GetNext(pos, letter);
      // Only the low 16 bits of the table's mask are kept; bits 0-3 are the ones tested for the
      // resolution buttons.
      list->Append(wxString::FromUTF8(info.m_strTitle), wxUIntToPtr(unsigned(info.m_nResMask & 0xFFFF)));
    }
  }
  std::vector<int> films;
  CFilm::GetFilmList(m_nModelType, films);
  for (int film : films)
    list->Append(wxString::FromUTF8(CFilm::GetFilmName(film)),
                 wxUIntToPtr(unsigned(CFilm::GetResolution(m_nModelType, film))));
}

// Puts the members into the controls. Setting them from code sends no wx events, so the two
// selection handlers are called at the end to bring the enabled states and dependent values into
// line.
void CPage1::ShowValues() {
  FillFilmList();
  auto *list = Ctl<wxChoice>(kFilmList);
  if (list) {
    // The item of the values: the calibration table of that file, the film
    // of that name; when there is none (an unknown film, or a table no
    // longer in the folder) the unknown-film item.
    int chosen = wxNOT_FOUND;
    // A film of -1 stands for unknown and goes straight to the unknown-film item below.
    if (m_nFilm != -1) {
      const char letter = Letter();
      std::string title;
      if (letter) {
        CKCFCache &cache = Cache();
        // The walk stops at the first table with a title whose file name matches, ignoring case.
        for (POSITION pos = cache.GetHeadPosition(letter); pos && title.empty();) {
          const KCFInfo info = cache.GetNext(pos, letter);
          if (wxString::FromUTF8(info.m_strFileName).IsSameAs(wxString::FromUTF8(m_strKCFFile), false))
            title = info.m_strTitle;
        }
      }
      if (!title.empty()) chosen = list->FindString(wxString::FromUTF8(title), true);
      // m_strKCFFile has two uses: the file of a calibration table, or the name of a film. It is
      // tried as a name only when no table's title was found.
      if (chosen == wxNOT_FOUND && CFilm::GetFilmFromName(m_strKCFFile) != 0)
        chosen = list->FindString(wxString::FromUTF8(m_strKCFFile), true);
    }
    // Append gives the position after sorting, which is why its result is used rather than the
    // last index.
    if (chosen == wxNOT_FOUND)
      chosen = list->Append(wxString::FromUTF8(LoadResString(kUnknownFilmId)), wxUIntToPtr(kUnknownMask));
    list->SetSelection(chosen);
    // Remembered so that TakeFilmShown can tell whether the user picked another item.
    m_strShownTitle = list->GetString(unsigned(chosen)).utf8_string();
  }
  if (auto *r = Ctl<wxRadioButton>(kFirstResolution + std::clamp(m_nResolution, 0, 3))) r->SetValue(true);
  if (auto *copies = Ctl<wxTextCtrl>(kCopies)) copies->ChangeValue(wxString::Format("%d", m_nCopies));
  // The spin button stops at 99 while the edit takes up to 999: 150 copies show as 150 in the edit
  // and leave the spin button at 99.
  if (auto *spin = Ctl<wxSpinButton>(kSpin)) spin->SetValue(std::clamp(m_nCopies, 1, 99));
  if (m_nFileKind == kKindDriver) {
    // Sizes outside what the page takes fall back to 11 x 8.
    if (m_dPaperWidth < 0 || m_dPaperWidth > 500) m_dPaperWidth = 11.0;
    // Width and height are corrected separately: 600 x 5 becomes 11 x 5.
    if (m_dPaperHeight < 0 || m_dPaperHeight > 500) m_dPaperHeight = 8.0;
    if (auto *paper = Ctl<wxChoice>(kPaperList)) paper->SetSelection(std::clamp(m_nPaperIndex, 0, kPaperCount - 1));
    if (auto *r = Ctl<wxRadioButton>(m_nOrientation == 1 ? kPortrait : kLandscape)) r->SetValue(true);
    if (auto *r = Ctl<wxRadioButton>(m_nUnits == 1 ? kMillimetres : kInches)) r->SetValue(true);
    if (auto *w = Ctl<wxTextCtrl>(kWidth)) w->ChangeValue(Decimal(m_dPaperWidth));
    if (auto *h = Ctl<wxTextCtrl>(kHeight)) h->ChangeValue(Decimal(m_dPaperHeight));
  }
  OnSelchangeFilm();
  if (m_nFileKind == kKindDriver) OnSelchangePaper();
}

// When no button is set, m_nResolution keeps its value.
void CPage1::ReadControls() {
  for (int r = 0; r < 4; ++r)
    if (auto *b = Ctl<wxRadioButton>(kFirstResolution + r); b && b->GetValue()) m_nResolution = r;
}

// Fits the resolution buttons to the selected film. Also run by ShowValues, so a stored resolution
// the film does not allow is already changed when the page is shown.
void CPage1::OnSelchangeFilm() {
  auto *list = Ctl<wxChoice>(kFilmList);
  if (!list) return;
  // The resolution buttons have no handler of their own, so a click made since the last call is
  // picked up here before the resolution is adjusted.
  ReadControls();
  const int item = list->GetSelection();
  const int mask = item == wxNOT_FOUND ? 0 : MaskOf(list, item);
  const bool unknown =
      item == wxNOT_FOUND || list->GetString(unsigned(item)).utf8_string() == LoadResString(kUnknownFilmId);
  // With an unknown film the stored resolution is left alone, as there is no real mask to judge it
  // by.
  if (!unknown) m_nResolution = ResolutionInMask(m_nResolution, mask);
  const bool any =
      !unknown && Applies(kOptResolution) && m_nFileKind != kKindBKLTarga && m_nFileKind != kKindBKLCompressed;
  for (int r = 0; r < 4; ++r)
    if (auto *b = Ctl<wxRadioButton>(kFirstResolution + r)) {
      // Bit r of the mask allows resolution r: a mask of 5 (bits 0 and 2) enables 2K and 8K.
      b->Enable(any && (mask & (1 << r)));
      if (r == m_nResolution) b->SetValue(true);
    }
}

// Runs for a new paper and for a click on either orientation button. A listed paper dictates size
// and units; the custom one keeps what the edits and unit buttons say.
void CPage1::OnSelchangePaper() {
  if (m_nFileKind != kKindDriver) return;
  auto *paper = Ctl<wxChoice>(kPaperList);
  auto *width = Ctl<wxTextCtrl>(kWidth);
  auto *height = Ctl<wxTextCtrl>(kHeight);
  if (!paper || !width || !height) return;
  const int index = paper->GetSelection() == wxNOT_FOUND
                        ? kPaperCustom
                        : int(wxPtrToUInt(paper->GetClientData(unsigned(paper->GetSelection()))));
  // The stored size stands in for an edit that is empty.
  double w = m_dPaperWidth, h = m_dPaperHeight;
  width->GetValue().ToCDouble(&w);
  height->GetValue().ToCDouble(&h);
  if (const PaperSize *size = PaperSizeOf(index)) {
    w = size->width;
    h = size->height;
    m_nUnits = size->units;
  } else if (auto *mm = Ctl<wxRadioButton>(kMillimetres)) {
    m_nUnits = mm->GetValue() ? 1 : 0;
  }
  if (auto *portrait = Ctl<wxRadioButton>(kPortrait)) m_nOrientation = portrait->GetValue() ? 1 : 0;
  // Done after the size is chosen and before it is written back, so listed and custom sizes both
  // pass through it.
  OrientPaper(m_nOrientation, w, h);
  width->ChangeValue(Decimal(w));
  height->ChangeValue(Decimal(h));
  if (auto *r = Ctl<wxRadioButton>(m_nUnits == 1 ? kMillimetres : kInches)) r->SetValue(true);
  EnableIds({kWidth, kHeight, kInches, kMillimetres}, index == kPaperCustom);
}

// Checks copies, width and height first and stores them only when they pass; a refused value
// therefore leaves the stored copies, film and paper size as they were.
bool CPage1::OnOK() {
  auto *copies = Ctl<wxTextCtrl>(kCopies);
  long n = 0;
  if (copies && (!copies->GetValue().ToLong(&n) || n < 1 || n > 999))
    return settingsui::RefuseRange(copies, 1, 999, true);
  double w = 0, h = 0;
  if (m_nFileKind == kKindDriver) {
    auto *width = Ctl<wxTextCtrl>(kWidth);
    auto *height = Ctl<wxTextCtrl>(kHeight);
    // The checks accept both ends, 0 and 500, the same range ShowValues uses for stored sizes.
    if (width && (!width->GetValue().ToCDouble(&w) || w < 0 || w > 500))
      return settingsui::RefuseRange(width, 0, 500, false);
    if (height && (!height->GetValue().ToCDouble(&h) || h < 0 || h > 500))
      return settingsui::RefuseRange(height, 0, 500, false);
  }
  if (copies) m_nCopies = int(n);
  TakeFilmShown();
  if (m_nFileKind == kKindDriver) {
    m_dPaperWidth = w;
    m_dPaperHeight = h;
    if (auto *paper = Ctl<wxChoice>(kPaperList); paper && paper->GetSelection() != wxNOT_FOUND)
      m_nPaperIndex = int(wxPtrToUInt(paper->GetClientData(unsigned(paper->GetSelection()))));
    if (auto *portrait = Ctl<wxRadioButton>(kPortrait)) m_nOrientation = portrait->GetValue() ? 1 : 0;
    if (auto *mm = Ctl<wxRadioButton>(kMillimetres)) m_nUnits = mm->GetValue() ? 1 : 0;
  }
  return true;
}

// Reads the resolution in every case, but replaces film, file and title only when another item is
// selected.
void CPage1::TakeFilmShown() {
  ReadControls();
  // The film: an item other than the one shown at the start names the new
  // film; the same item keeps film, file and title as they were (the table
  // may be missing from the folder, or the film unknown here).
  auto *list = Ctl<wxChoice>(kFilmList);
  if (!list || list->GetSelection() == wxNOT_FOUND) return;
  const std::string text = list->GetString(unsigned(list->GetSelection())).utf8_string();
  if (text == m_strShownTitle) return;
  m_strFilmTitle = text;
  // A result of 0 means the text is no film name: it is then a calibration table's title, or the
  // unknown-film text, which sets the film to -1.
  m_nFilm = CFilm::GetFilmFromName(text);
  if (m_nFilm != 0) {
    m_strKCFFile = CFilm::GetFilmName(m_nFilm);
  } else if (text != LoadResString(kUnknownFilmId)) {
    m_strKCFFile = Cache().GetKCFNameFromTitle(Letter(), text);
  } else {
    m_nFilm = -1;
    m_strKCFFile = text;
  }
  // The new item becomes the reference, so a second call without another choice changes nothing.
  m_strShownTitle = text;
}

// Puts the focus on the control of the option the sheet was opened for. Other options give id 0,
// and a disabled control is passed over.
void CPage1::FocusOption() {
  const int id = m_nOption == kOptResolution ? kFirstResolution
                 : m_nOption == kOptFilm     ? kFilmList
                 : m_nOption == kOptCopies   ? kCopies
                                             : 0;
  if (wxWindow *w = id ? FindWindow(id) : nullptr; w && w->IsEnabled()) w->SetFocus();
}
