/*
 * Moves an integer between a text edit and the int behind m_value, holding it to an inclusive
 * range. Validate and TransferFromWindow each read the edit afresh through Parse, so both accept
 * the same text, and the int is written only after a successful parse.
 */
#include "range_validator.h"

#include <wx/textctrl.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "app_strings.h"
#include "app_utils.h"
#include "platform/message_service.h"

bool CRangeValidator::Validate(wxWindow *) {
  int v;
  if (Parse(&v)) return true;
  platform::ShowMessage(
      "Please enter an integer between " + std::to_string(m_low) + " and " + std::to_string(m_high) + ".",
      LoadAppString(kStrProgramTitle));
  if (wxWindow *w = GetWindow()) w->SetFocus();
  return false;
}

bool CRangeValidator::TransferToWindow() {
  if (auto *edit = dynamic_cast<wxTextCtrl *>(GetWindow())) edit->ChangeValue(std::to_string(*m_value));
  return true;
}

bool CRangeValidator::TransferFromWindow() {
  int v;
  if (!Parse(&v)) return false;
  *m_value = v;
  return true;
}

bool CRangeValidator::Parse(int *out) const {
  auto *edit = dynamic_cast<wxTextCtrl *>(GetWindow());
  if (!edit) return false;
  const std::string text = edit->GetValue().utf8_string();
  const char *s = text.c_str();
  while (*s == ' ') ++s;
  char *end = nullptr;
  // strtol reports overflow through errno but never clears it, so a stale error would refuse a
  // good number.
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  if (end == s || errno) return false;
  while (*end == ' ') ++end;
  // Text left over refuses the entry: "12 " passes, "12.5" stops at the point.
  if (*end || v < m_low || v > m_high) return false;
  *out = int(v);
  return true;
}

void SetRangeValidator(wxWindow *dialog, int id, int *value, int low, int high) {
  if (wxWindow *w = dialog->FindWindow(id)) w->SetValidator(CRangeValidator(value, low, high));
}
