// The general configuration dialog (see the header).
#include "general_config_dlg.h"

#include <wx/checkbox.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "app_strings.h"
#include "app_utils.h"
#include "language_wx.h"
#include "platform/message_service.h"

namespace {

// An integer edit with a range: anything else is refused with the class
// library's standard text, through the message service that tests replace.
class CRangeValidator : public wxValidator {
 public:
  CRangeValidator(int *value, int low, int high) : m_value(value), m_low(low), m_high(high) {}
  wxObject *Clone() const override { return new CRangeValidator(*this); }

  bool Validate(wxWindow *) override {
    int v;
    if (Parse(&v)) return true;
    platform::ShowMessage(
        "Please enter an integer between " + std::to_string(m_low) + " and " + std::to_string(m_high) + ".",
        LoadAppString(kStrProgramTitle));
    if (wxWindow *w = GetWindow()) w->SetFocus();
    return false;
  }
  bool TransferToWindow() override {
    if (auto *edit = dynamic_cast<wxTextCtrl *>(GetWindow())) edit->ChangeValue(std::to_string(*m_value));
    return true;
  }
  bool TransferFromWindow() override {
    int v;
    if (!Parse(&v)) return false;
    *m_value = v;
    return true;
  }

 private:
  bool Parse(int *out) const {
    auto *edit = dynamic_cast<wxTextCtrl *>(GetWindow());
    if (!edit) return false;
    const std::string text = edit->GetValue().utf8_string();
    const char *s = text.c_str();
    while (*s == ' ') ++s;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (end == s || errno) return false;
    while (*end == ' ') ++end;
    if (*end || v < m_low || v > m_high) return false;
    *out = int(v);
    return true;
  }
  int *m_value;
  int m_low, m_high;
};

void Edit(wxWindow *dlg, int id, int *value, int low, int high) {
  if (wxWindow *w = dlg->FindWindow(id)) w->SetValidator(CRangeValidator(value, low, high));
}
void Check(wxWindow *dlg, int id, bool *value) {
  if (wxWindow *w = dlg->FindWindow(id)) w->SetValidator(wxGenericValidator(value));
}
}  // namespace

CGeneralConfigDlg::CGeneralConfigDlg(wxWindow *parent) {
  language::LoadDialog(this, parent, 143);
  Edit(this, 1066, &m_nScanPeriod, 1, 360);
  Check(this, 1083, &m_bAutoDelete);
  Check(this, 1084, &m_bAutoStart);
  Edit(this, 1088, &m_nRasterBuffer, 512, 10240);
  Check(this, 1089, &m_bJobNumbers);
  Edit(this, 1090, &m_nBlockTime, 0, 60);
  Check(this, 1104, &m_bSounds);
  Edit(this, 1091, &m_nRotationBuffer, 1, 50);
  Check(this, 1020, &m_bUnattended);
}
