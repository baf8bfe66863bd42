/*
 * Asks the user for a file's type in a dialog loaded from resource 135. The constructor binds the
 * buttons: OK records the chosen type, and the skip button ends the dialog with its own id. Ask
 * then fills the controls, runs the dialog and maps its end to the prompt's answer.
 * DialogFileTypePrompt makes a new dialog for each question, so no earlier pick carries over.
 */
#include "select_file_type_dlg.h"

#include <wx/button.h>

#include "language_wx.h"

CSelectFileTypeDlg::CSelectFileTypeDlg(wxWindow *parent) : choices_(PromptTypeChoices()) {
  language::LoadDialog(this, parent, 135);
  m_list = dynamic_cast<wxChoice *>(FindWindow(1008));
  m_message = dynamic_cast<wxStaticText *>(FindWindow(1009));
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent &e) {
        const int i = m_list ? m_list->GetSelection() : -1;
        if (i >= 0 && size_t(i) < choices_.size()) m_nType = choices_[size_t(i)].type;
        // Passes the click on, so that the dialog's own handling of OK still runs after the type
        // is stored.
        e.Skip();
      },
      language::kAffirmativeId);
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent &) { EndModal(kSkipId); }, kSkipId);
}

int CSelectFileTypeDlg::Ask(int *type, const std::string &fileName) {
  m_strFile = fileName;
  if (m_message) {
    m_message->SetLabel(wxString::FromUTF8(PromptText(fileName)));
    m_message->Wrap(m_message->GetSize().x);
  }
  if (m_list) {
    m_list->Clear();
    for (const FileTypeChoice &c : choices_) m_list->Append(wxString::FromUTF8(c.text));
    m_list->SetSelection(5);  // "PSD"
  }
  const int answer = ShowModal();
  // OK with nothing selected leaves m_nType at -1; that counts as an abort, and *type stays
  // untouched.
  if (answer == language::kAffirmativeId && m_nType >= 0) {
    *type = m_nType;
    return FileTypePrompt::kOk;
  }
  return answer == kSkipId ? FileTypePrompt::kSkip : FileTypePrompt::kAbort;
}

int DialogFileTypePrompt::Ask(int *type, const std::string &fileName) {
  CSelectFileTypeDlg dlg(owner_);
  return dlg.Ask(type, fileName);
}
