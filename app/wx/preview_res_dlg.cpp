// The preview-resolution dialog (see the header).
#include "preview_res_dlg.h"

#include <unistd.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>

#include "app_utils.h"
#include "language_wx.h"
#include "preview_raster.h"
#include "system_utils.h"

namespace {
// Ask uses one index for the radio button, its text and the PreviewSizeFor size, so both arrays
// must keep the order of Choice: minimum, suggested, maximum.
constexpr int kRadioIds[3] = {1087, 1088, 1089};
constexpr unsigned kTextIds[3] = {57398, 57399, 57400};
constexpr int kFreeText = 1090;
constexpr unsigned kFreeFormat = 57402;
}  // namespace

CPreviewResDlg::CPreviewResDlg(wxWindow *parent) { language::LoadDialog(this, parent, 156); }

std::string CPreviewResDlg::ChoiceText(int choice, int width, int height) {
  const PreviewSize s = PreviewSizeFor(choice, width, height);
  return FormatText(LoadAppString(kTextIds[choice]),
                    {(long long)s.width, (long long)s.height, (long long)PreviewMegabytes(choice, s)});
}

std::string CPreviewResDlg::FreeMemoryText() {
  const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  // sysconf answers -1 for a figure it cannot give; the text then shows 0 MB. Otherwise 262144
  // free pages of 4096 bytes make 1024 MB.
  const long long mb = pages > 0 && size > 0 ? (long long)pages * size / 1048576 : 0;
  return FormatText(LoadAppString(kFreeFormat), {mb});
}

bool CPreviewResDlg::Ask(int *width, int *height) {
  for (int c = 0; c < 3; ++c)
    if (auto *radio = dynamic_cast<wxRadioButton *>(FindWindow(kRadioIds[c])))
      radio->SetLabel(wxString::FromUTF8(ChoiceText(c, *width, *height)));
  if (auto *text = dynamic_cast<wxStaticText *>(FindWindow(kFreeText)))
    text->SetLabel(wxString::FromUTF8(FreeMemoryText()));
  // Set before every run, so a dialog used twice opens on the suggested size again.
  if (auto *radio = dynamic_cast<wxRadioButton *>(FindWindow(kRadioIds[kSuggested]))) radio->SetValue(true);
  // Cancelling leaves the source size in *width and *height and m_nChoice as it was.
  if (ShowModal() != language::kAffirmativeId) return false;
  m_nChoice = kSuggested;
  for (int c = 0; c < 3; ++c)
    if (auto *radio = dynamic_cast<wxRadioButton *>(FindWindow(kRadioIds[c])); radio && radio->GetValue())
      m_nChoice = c;
  // *width and *height still hold the source size here; the size must be worked out in full before
  // either is overwritten.
  const PreviewSize s = PreviewSizeFor(m_nChoice, *width, *height);
  *width = s.width, *height = s.height;
  return true;
}
