// CPage2 (colour balance and gamma), CPage3 (other image options), CPage4
// (HPGL pens and lines) and CPage5 (raster dump) of the job settings sheet.
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include <cmath>
#include <vector>

#include "model_table.h"
#include "settings_sheet.h"
#include "sheet_values.h"
#include "system_utils.h"
#include "ui_hooks.h"

namespace {

// The events of a scroll bar that move it.
const wxEventTypeTag<wxScrollEvent> kScrollEvents[] = {
    wxEVT_SCROLL_TOP,        wxEVT_SCROLL_BOTTOM,       wxEVT_SCROLL_LINEUP,
    wxEVT_SCROLL_LINEDOWN,   wxEVT_SCROLL_PAGEUP,       wxEVT_SCROLL_PAGEDOWN,
    wxEVT_SCROLL_THUMBTRACK, wxEVT_SCROLL_THUMBRELEASE, wxEVT_SCROLL_CHANGED};

// Binds one handler to the listed movement events, so it may run more than once for a single drag
// and must cope with a repeated position. A missing bar is ignored.
void BindScroll(wxScrollBar *bar, std::function<void(wxScrollEvent &)> handler) {
  if (!bar) return;
  for (const auto &t : kScrollEvents) bar->Bind(t, handler);
}

// ChangeValue sends no text event, so showing a value does not look like typing. An equal text is
// not written again, which leaves the caret where it is.
void SetText(wxTextCtrl *edit, const wxString &text) {
  if (edit && edit->GetValue() != text) edit->ChangeValue(text);
}

// Percent as the balance and scale edits show it: hundredths / 100.
wxString Percent(int hundredths) { return wxString::Format("%d", hundredths / 100); }

}  // namespace

// --- CPage2 -----------------------------------------------------------------------

namespace {
enum : int {
  kBrightEdit = 1010,
  kBrightBar = 1011,
  kRedEdit = 1012,
  kRedBar = 1013,
  kGreenEdit = 1014,
  kGreenBar = 1015,
  kBlueEdit = 1016,
  kBlueBar = 1017,
  kGammaEdit = 1018,
  kGammaBar = 1019,
  kCurveFrame = 1024,
};
// Index 0 is brightness, 1-3 are red, green and blue. The bars, the values in ShowValues and the
// channels in OnScroll use the same order and must change together.
constexpr int kBalanceEdits[4] = {kBrightEdit, kRedEdit, kGreenEdit, kBlueEdit};
constexpr int kBalanceBars[4] = {kBrightBar, kRedBar, kGreenBar, kBlueBar};
}  // namespace

// Attaches the bars and binds scrolling and committed edits. The members hold the values; the
// handlers change them and then show everything again through ShowValues.
CPage2::CPage2(CPageMain *sheet, wxWindow *parent) : CSettingsPage(sheet, parent, 137) {
  for (int i = 0; i < 4; ++i) {
    // The bars count whole percents while the members count hundredths, hence the divisions by 100
    // here and in ShowValues.
    m_bars[i].Attach(Ctl<wxScrollBar>(kBalanceBars[i]), kBalanceMin / 100, kBalanceMax / 100, 100);
    BindScroll(m_bars[i].Bar(), [this](wxScrollEvent &e) { OnScroll(e); });
    OnCommit(kBalanceEdits[i], [this, id = kBalanceEdits[i]] { ApplyBalanceEdit(id, Typed(id)); });
  }
  m_gammaBar.Attach(Ctl<wxScrollBar>(kGammaBar), kGammaMin, kGammaMax, 10);
  BindScroll(m_gammaBar.Bar(), [this](wxScrollEvent &e) { OnScroll(e); });
  OnCommit(kGammaEdit, [this] { ApplyGammaEdit(Typed(kGammaEdit)); });
  if (wxWindow *frame = FindWindow(kCurveFrame))
    frame->Bind(wxEVT_PAINT, [this, frame](wxPaintEvent &) {
      // wx needs a paint DC created in a paint handler even when there is nothing to draw yet. The
      // curve itself is drawn beforehand by DrawCurve.
      wxPaintDC dc(frame);
      if (m_curve.IsOk()) dc.DrawBitmap(m_curve, 0, 0);
    });
}

void CPage2::OnInitDialog() {
  EnableIds({kBrightEdit, kBrightBar, kRedEdit, kRedBar, kGreenEdit, kGreenBar, kBlueEdit, kBlueBar},
            Applies(kOptBalance));
  EnableIds({kGammaEdit, kGammaBar}, Applies(kOptGamma));
}

void CPage2::ShowValues() {
  // Limits the gamma before the bar, the edit and the curve use it.
  m_nGamma = std::clamp(m_nGamma, kGammaMin, kGammaMax);
  // Brightness is not stored: it is worked out from the three channels whenever it is needed, and
  // changing it rescales them.
  const int bright = BrightnessOf(m_nRed, m_nGreen, m_nBlue);
  const int values[4] = {bright, m_nRed, m_nGreen, m_nBlue};
  for (int i = 0; i < 4; ++i) {
    // A bar is moved only when its option applies; the edits show their values in either case.
    if (Applies(kOptBalance)) m_bars[i].Set(values[i] / 100);
    SetText(Ctl<wxTextCtrl>(kBalanceEdits[i]), Percent(values[i]));
  }
  if (Applies(kOptGamma)) m_gammaBar.Set(m_nGamma);
  // Gamma is held in 1/256 steps: 256 shows as 1.000 and 384 as 1.500.
  SetText(Ctl<wxTextCtrl>(kGammaEdit), wxString::Format("%5.3f", m_nGamma / 256.0));
  DrawCurve();
}

void CPage2::OnScroll(wxScrollEvent &event) {
  // A bar takes no focus when clicked, so an edit typed into just before has
  // not been applied: take it first, or the values shown below overwrite it.
  ApplyPendingEdits();
  auto *bar = dynamic_cast<wxScrollBar *>(event.GetEventObject());
  if (bar && bar == m_gammaBar.Bar()) {
    m_nGamma = m_gammaBar.Scrolled(event, m_nGamma);
  } else {
    // Brightness has no channel of its own, so entry 0 is null and must not be followed; the i ==
    // 0 tests below see to that.
    int *channel[4] = {nullptr, &m_nRed, &m_nGreen, &m_nBlue};
    for (int i = 0; i < 4; ++i) {
      // The null test keeps an event without a scroll bar from matching a bar that the dialog
      // lacks.
      if (!bar || bar != m_bars[i].Bar()) continue;
      const int current = (i == 0 ? BrightnessOf(m_nRed, m_nGreen, m_nBlue) : *channel[i]) / 100;
      // Scrolling works in whole percents: with a red of 12345 the bar starts from 123, and a step
      // to 124 stores 12400.
      int value = m_bars[i].Scrolled(event, current) * 100;
      ClampPercent(value);
      if (i == 0)
        RescaleBalance(m_nRed, m_nGreen, m_nBlue, value);
      else
        *channel[i] = value;
    }
  }
  ShowValues();
}

wxString CSettingsPage::Typed(int editId) {
  auto *edit = Ctl<wxTextCtrl>(editId);
  if (!edit) return wxString();
  // Clears the modified mark at the moment the text is taken. SetText does not touch an edit whose
  // text is unchanged, so the mark could otherwise remain and the same text be applied again.
  edit->DiscardEdits();
  return edit->GetValue();
}

// Takes one typed percentage. The text arrives as an argument because the edit may already show
// something else when several pending texts are applied in turn.
void CPage2::ApplyBalanceEdit(int editId, const wxString &text) {
  double typed = 0;
  if (text.ToCDouble(&typed)) {
    const int value = PercentToHundredths(typed);
    if (editId == kBrightEdit) {
      // Compares whole percents, as the edit shows no more. Committing an unchanged text therefore
      // does not rescale the channels and lose their hundredths.
      if (value / 100 != BrightnessOf(m_nRed, m_nGreen, m_nBlue) / 100)
        RescaleBalance(m_nRed, m_nGreen, m_nBlue, value);
    } else {
      int &channel = editId == kRedEdit ? m_nRed : editId == kGreenEdit ? m_nGreen : m_nBlue;
      // A channel of 12345 shows as 123; a typed value that also comes to 123 whole percents
      // leaves the 12345 in place.
      if (value / 100 != channel / 100) channel = value;
    }
  }
  ShowValues();  // a text that is no number shows the value again
}

void CPage2::ApplyGammaEdit(const wxString &text) {
  double typed = 0;
  // A text that is no number leaves the gamma unchanged, and ShowValues puts the old value back
  // into the edit.
  if (text.ToCDouble(&typed)) m_nGamma = GammaFromTyped(typed);
  ShowValues();
}

// The curve of the gamma: for each column i of a frame w wide and h high the
// point (i, h - h (i / w)^(256 / gamma)), joined by lines from the left
// edge, white on black.
void CPage2::DrawCurve() {
  wxWindow *frame = FindWindow(kCurveFrame);
  if (!frame) return;
  const wxSize size = frame->GetClientSize();
  // A frame without any area gets no bitmap, which could not be created at that size.
  if (size.x < 1 || size.y < 1) return;
  // The bitmap is kept between calls and replaced only when the frame's size has changed.
  if (!m_curve.IsOk() || m_curve.GetSize() != size) m_curve = wxBitmap(size.x, size.y, 24);
  {
    // The memory DC lives in its own block so that it lets go of the bitmap before the paint
    // handler draws it.
    wxMemoryDC dc(m_curve);
    dc.SetBackground(*wxBLACK_BRUSH);
    dc.Clear();
    dc.SetPen(*wxWHITE_PEN);
    // With a gamma of 512 the exponent is 0.5: a quarter of the way across, the curve is already
    // at half the height.
    const double w = size.x, h = size.y, exponent = 256.0 / m_nGamma;
    wxPoint last(0, size.y);
    for (int i = 0; i < size.x; ++i) {
      const wxPoint p(i, int(h - h * std::pow(i / w, exponent)));
      dc.DrawLine(last, p);
      last = p;
    }
    // DrawLine leaves out its end point, so the last one is set separately.
    dc.DrawPoint(last);
  }
  // Asks for a repaint without erasing the background, since the bitmap covers the whole client
  // area.
  frame->Refresh(false);
}

bool CPage2::OnOK() {
  ApplyPendingEdits();  // what was typed counts even without Enter
  return true;
}

void CPage2::ApplyPendingEdits() {
  // Every pending text is taken before any is applied: applying one shows
  // all values again.
  std::vector<std::pair<int, wxString>> pending;
  // Brightness comes first in the list: its rescaling changes the three channels, and a channel
  // typed at the same time is then set on top of the result. Typed also clears the marks, so no
  // text is collected twice.
  for (int id : {kBrightEdit, kRedEdit, kGreenEdit, kBlueEdit, kGammaEdit})
    if (auto *e = Ctl<wxTextCtrl>(id); e && e->IsModified()) pending.emplace_back(id, Typed(id));
  for (const auto &[id, text] : pending)
    if (id == kGammaEdit)
      ApplyGammaEdit(text);
    else
      ApplyBalanceEdit(id, text);
}

// Balance leads to the brightness edit and gamma to its own; for other options the focus stays
// where it is.
void CPage2::FocusOption() {
  const int id = m_nOption == kOptBalance ? kBrightEdit : m_nOption == kOptGamma ? kGammaEdit : 0;
  if (wxWindow *w = id ? FindWindow(id) : nullptr; w && w->IsEnabled()) w->SetFocus();
}

// --- CPage3 -----------------------------------------------------------------------

namespace {
// Several of these numbers also occur on CPage2 for other controls, so a lookup has to start from
// the page that owns the control.
enum : int {
  kCompressionList = 1012,
  kCompressionGroup = 1013,
  kRotationList = 1018,
  kInterpolation = 1019,
  kAspect = 1025,
  kBestFit = 1026,
  kFillFrame = 1027,
  kScaleEdit = 1028,
  kScaleBar = 1029,
  kAntiAliasList = 1030,
  kFastest = 1031,
  kTimed = 1032,
  kExposure = 1033,
  kBackgroundButton = 1034,
  kBackgroundSwatch = 1041,
  kColorModeList = 1114,
  kContrastList = 1115,
};
// Three texts in a row, 57403 to 57405, in the order of the m_nAntiAlias values 0 to 2.
constexpr unsigned kFirstAntiAliasText = 57403;
}  // namespace

// Scale, exposure mode and background act on the members at once; the remaining controls are read
// in OnOK.
CPage3::CPage3(CPageMain *sheet, wxWindow *parent) : CSettingsPage(sheet, parent, 139) {
  m_scaleBar.Attach(Ctl<wxScrollBar>(kScaleBar), kBalanceMin / 100, kBalanceMax / 100, 100);
  BindScroll(m_scaleBar.Bar(), [this](wxScrollEvent &e) {
    // The bar works in whole percents, the member in hundredths: a move from 100 to 110 stores
    // 11000.
    m_nScale = m_scaleBar.Scrolled(e, m_nScale / 100) * 100;
    ClampPercent(m_nScale);
    ShowScale();
  });
  OnCommit(kScaleEdit, [this] { ApplyScaleEdit(Typed(kScaleEdit)); });
  for (int id : {kFastest, kTimed})
    if (wxWindow *w = FindWindow(id))
      w->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent &) {
        auto *timed = Ctl<wxRadioButton>(kTimed);
        // The exposure edit is usable only in timed mode, so the mode is recorded at the click and
        // the edit enabled or disabled to match.
        m_bTimed = timed && timed->GetValue();
        EnableIds({kExposure}, m_bTimed && Applies(kOptExposure));
      });
  if (wxWindow *b = FindWindow(kBackgroundButton))
    b->Bind(wxEVT_BUTTON, [this](wxCommandEvent &) {
      if (settingsui::ChooseColor(this, m_dwBackground))
        settingsui::PaintSwatch(FindWindow(kBackgroundSwatch), m_dwBackground);
    });
}

void CPage3::OnInitDialog() {
  // The old recorders' group stays hidden: colour mode and contrast pass
  // through.  Its box has no id of its own: it is the one around the lists.
  if (wxWindow *list = FindWindow(kColorModeList)) {
    // Both rectangles are relative to the parent window, so the box that surrounds the list can be
    // found by position.
    for (wxWindow *child : GetChildren())
      if (dynamic_cast<wxStaticBox *>(child) && child->GetRect().Contains(list->GetRect())) child->Hide();
  }
  for (int id : {kColorModeList, kContrastList})
    if (wxWindow *w = FindWindow(id)) w->Hide();
  // The texts are added only to an empty list, so a second call does not double them.
  if (auto *list = Ctl<wxChoice>(kAntiAliasList); list && list->IsEmpty())
    for (unsigned i = 0; i < 3; ++i) list->Append(wxString::FromUTF8(LoadResString(kFirstAntiAliasText + i)));
  EnableIds({kAspect}, Applies(kOptAspect));
  EnableIds({kBestFit, kFillFrame}, Applies(kOptCropping));
  EnableIds({kScaleBar, kScaleEdit}, Applies(kOptScale));
  EnableIds({kBackgroundButton}, Applies(kOptBackground));
  EnableIds({kAntiAliasList}, Applies(kOptAntiAlias));
  EnableIds({kFastest, kTimed, kExposure}, Applies(kOptExposure));
  EnableIds({kColorModeList}, Applies(kOptColorMode, m_nModelType));
  EnableIds({kContrastList}, Applies(kOptContrast, m_nModelType));
  EnableIds({kRotationList}, Applies(kOptRotation, m_nModelType));
  EnableIds({kInterpolation}, Applies(kOptInterpolation, m_nModelType));
  for (int id : {kCompressionList, kCompressionGroup})
    if (wxWindow *w = FindWindow(id)) w->Show(m_nFileKind == kKindDriver);
}

void CPage3::ShowValues() {
  // A value outside the list shows as no selection instead of a wrong item. OnOK skips a list
  // without a selection, so such a value survives unless the user picks something.
  auto select = [this](int id, int value) {
    if (auto *list = Ctl<wxChoice>(id))
      list->SetSelection(value >= 0 && unsigned(value) < list->GetCount() ? value : wxNOT_FOUND);
  };
  select(kAntiAliasList, m_nAntiAlias);
  select(kColorModeList, m_nColorMode);
  select(kContrastList, m_nContrast);
  select(kCompressionList, m_nCompression);
  select(kRotationList, m_nRotation);
  SetText(Ctl<wxTextCtrl>(kAspect), wxString::Format("%g", m_dAspect));
  if (auto *r = Ctl<wxRadioButton>(m_nCropping == 1 ? kFillFrame : kBestFit)) r->SetValue(true);
  ShowScale();
  if (auto *r = Ctl<wxRadioButton>(m_bTimed ? kTimed : kFastest)) r->SetValue(true);
  SetText(Ctl<wxTextCtrl>(kExposure), wxString::Format("%d", m_nExposure));
  // Setting the radio button from code does not run its handler, so the state of the exposure edit
  // is set here as well.
  EnableIds({kExposure}, m_bTimed && Applies(kOptExposure));
  if (auto *c = Ctl<wxCheckBox>(kInterpolation)) c->SetValue(m_nInterpolation != 0);
  settingsui::PaintSwatch(FindWindow(kBackgroundSwatch), m_dwBackground);
}

// The scale's own two controls only: the other controls of the page may hold
// choices that are not taken until OK.
void CPage3::ShowScale() {
  m_scaleBar.Set(m_nScale / 100);
  SetText(Ctl<wxTextCtrl>(kScaleEdit), Percent(m_nScale));
}

// An unreadable text leaves m_nScale as it was.
void CPage3::ApplyScaleEdit(const wxString &text) {
  double typed = 0;
  if (text.ToCDouble(&typed)) m_nScale = PercentToHundredths(typed);
  ShowScale();  // a text that is no number shows the value again
}

// Takes a pending scale, then checks aspect and exposure before storing either of them. Choices in
// the lists, cropping and interpolation are stored only after both checks pass.
bool CPage3::OnOK() {
  if (auto *e = Ctl<wxTextCtrl>(kScaleEdit); e && e->IsModified()) ApplyScaleEdit(Typed(kScaleEdit));
  double aspect = 0;
  auto *aspectEdit = Ctl<wxTextCtrl>(kAspect);
  if (aspectEdit && (!aspectEdit->GetValue().ToCDouble(&aspect) || !CSettings::AspectInRange(aspect)))
    return settingsui::RefuseRange(aspectEdit, CSettings::kMinAspect, CSettings::kMaxAspect, false);
  auto *timed = Ctl<wxRadioButton>(kTimed);
  m_bTimed = timed && timed->GetValue();
  long exposure = 0;
  auto *exposureEdit = Ctl<wxTextCtrl>(kExposure);
  // The exposure is checked in timed mode only, so a leftover text in the disabled edit cannot
  // hold up OK. Both 0 and 3600 are accepted.
  if (m_bTimed && exposureEdit && (!exposureEdit->GetValue().ToLong(&exposure) || exposure < 0 || exposure > 3600))
    return settingsui::RefuseRange(exposureEdit, 0, 3600, true);
  if (aspectEdit) m_dAspect = aspect;
  // Without timed mode the stored exposure becomes 0, whatever the edit says.
  m_nExposure = m_bTimed ? int(exposure) : 0;
  // Leaves the member alone when the list is missing or has no selection, the counterpart of
  // select in ShowValues.
  auto selection = [this](int id, int &value) {
    if (auto *list = Ctl<wxChoice>(id); list && list->GetSelection() != wxNOT_FOUND) value = list->GetSelection();
  };
  selection(kAntiAliasList, m_nAntiAlias);
  selection(kRotationList, m_nRotation);
  // The compression list is shown for the driver's settings only; for other kinds the value passes
  // through.
  if (m_nFileKind == kKindDriver) selection(kCompressionList, m_nCompression);
  // Colour mode and contrast stay hidden and pass through as they came.
  if (auto *r = Ctl<wxRadioButton>(kFillFrame)) m_nCropping = r->GetValue() ? 1 : 0;
  if (auto *c = Ctl<wxCheckBox>(kInterpolation)) m_nInterpolation = c->GetValue() ? 1 : 0;
  return true;
}

// Exposure leads to the first of its radio buttons, as the exposure edit may be disabled. An
// option without a row in the table moves no focus.
void CPage3::FocusOption() {
  static const std::pair<int, int> kFocus[] = {
      {kOptAntiAlias, kAntiAliasList}, {kOptExposure, kFastest},      {kOptCropping, kBestFit},
      {kOptScale, kScaleEdit},         {kOptAspect, kAspect},         {kOptColorMode, kColorModeList},
      {kOptContrast, kContrastList},   {kOptRotation, kRotationList}, {kOptInterpolation, kInterpolation}};
  for (auto [option, id] : kFocus)
    if (option == m_nOption)
      if (wxWindow *w = FindWindow(id); w && w->IsEnabled()) w->SetFocus();
}

// --- CPage4 -----------------------------------------------------------------------

namespace {
// The ids are not in numerical order: the first and last pens lie outside the run of the others.
// Swatch and button belong together by their index in the two tables, which is also the index into
// m_dwPens.
constexpr int kPenSwatches[8] = {1053, 1042, 1043, 1044, 1045, 1046, 1047, 1049};
constexpr int kPenButtons[8] = {1052, 1035, 1036, 1037, 1038, 1039, 1040, 1048};
constexpr int kThicknessList = 1051;
constexpr int kPlotterList = 1050;
constexpr unsigned kDefaultThicknessText = 57406, kPixelsText = 57407;
}  // namespace

CPage4::CPage4(CPageMain *sheet, wxWindow *parent) : CSettingsPage(sheet, parent, 140) {
  // The pen number is captured by value because the handler runs long after the loop has ended.
  for (int pen = 0; pen < 8; ++pen)
    if (wxWindow *b = FindWindow(kPenButtons[pen]))
      b->Bind(wxEVT_BUTTON, [this, pen](wxCommandEvent &) {
        // The swatch is repainted only when the dialog reports a chosen colour.
        if (settingsui::ChooseColor(this, m_dwPens[pen]))
          settingsui::PaintSwatch(FindWindow(kPenSwatches[pen]), m_dwPens[pen]);
      });
}

void CPage4::OnInitDialog() {
  // Item 0 is the default thickness and the pixel items follow from 0 px, so item 3 means 2
  // pixels. m_nLineThickness holds the item number, not the pixels.
  if (auto *list = Ctl<wxChoice>(kThicknessList); list && list->IsEmpty()) {
    list->Append(wxString::FromUTF8(LoadResString(kDefaultThicknessText)));
    // The cast selects the whole-number kind of FormatArg, which the %d-style directives of the
    // text need.
    for (int px = 0; px < 8; ++px)
      list->Append(wxString::FromUTF8(FormatText(LoadResString(kPixelsText), {(long long)px})));
  }
  // The plotter list is filled in index order, so its selection can be stored directly as
  // m_nPlotter.
  if (auto *list = Ctl<wxChoice>(kPlotterList); list && list->IsEmpty())
    for (int i = 0; i < kPlotterCount; ++i) list->Append(PlotterName(i));
  EnableIds({kThicknessList}, Applies(kOptLineThickness));
  EnableIds({kPlotterList}, Applies(kOptPlotter));
  for (int id : kPenButtons) EnableIds({id}, Applies(kOptPens));
}

void CPage4::ShowValues() {
  for (int pen = 0; pen < 8; ++pen) settingsui::PaintSwatch(FindWindow(kPenSwatches[pen]), m_dwPens[pen]);
  // A stored number outside the list is shown as no selection, and OnOK then keeps it.
  for (auto [id, value] : {std::pair{kThicknessList, m_nLineThickness}, std::pair{kPlotterList, m_nPlotter}})
    if (auto *list = Ctl<wxChoice>(id))
      list->SetSelection(value >= 0 && unsigned(value) < list->GetCount() ? value : wxNOT_FOUND);
}

// There is nothing to refuse here: the values come from lists, and the pen colours were already
// taken when their buttons were used.
bool CPage4::OnOK() {
  if (auto *list = Ctl<wxChoice>(kThicknessList); list && list->GetSelection() != wxNOT_FOUND)
    m_nLineThickness = list->GetSelection();
  if (auto *list = Ctl<wxChoice>(kPlotterList); list && list->GetSelection() != wxNOT_FOUND)
    m_nPlotter = list->GetSelection();
  return true;
}

// Only thickness and plotter have a control to go to; for other options, the pens included, the
// focus does not move.
void CPage4::FocusOption() {
  const int id = m_nOption == kOptLineThickness ? kThicknessList : m_nOption == kOptPlotter ? kPlotterList : 0;
  if (wxWindow *w = id ? FindWindow(id) : nullptr; w && w->IsEnabled()) w->SetFocus();
}

// --- CPage5 -----------------------------------------------------------------------

CPage5::CPage5(CPageMain *sheet, wxWindow *parent) : CSettingsPage(sheet, parent, 145) {}

// Shows the values without reading them back; missing controls are skipped.
void CPage5::ShowValues() {
  if (auto *c = Ctl<wxCheckBox>(1074)) c->SetValue(m_bRasterToFile != 0);
  SetText(Ctl<wxTextCtrl>(1075), wxString::FromUTF8(m_strRasterPath));
}

bool CPage5::OnOK() { return true; }  // never shown: its values pass through
