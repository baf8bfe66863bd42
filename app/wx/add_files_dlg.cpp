/*
 * Asks for files together with a type and a copy count, and turns the answer into jobs.
 * RunAddFiles runs the chooser, stores its folder and hands paths, type and copies to
 * MakeImportJobs. The options panel lives inside the wxFileDialog, so its fields are read after
 * ShowModal returns and before that dialog is destroyed.
 */
#include "add_files_dlg.h"

#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>

#include "app_strings.h"
#include "app_utils.h"
#include "language_wx.h"
#include "platform/message_service.h"
#include "queue_doc.h"
#include "select_file_type_dlg.h"
#include "shell_seams.h"
#include "ui_hooks.h"

AddFilesOptions::AddFilesOptions(wxWindow *parent) : choices_(AddFilesTypeChoices()) {
  language::LoadPage(this, parent, 134);
  m_types = dynamic_cast<wxChoice *>(FindWindow(1007));
  m_copies = dynamic_cast<wxTextCtrl *>(FindWindow(1063));
  if (m_types) {
    m_types->Clear();
    for (const FileTypeChoice &c : choices_) m_types->Append(wxString::FromUTF8(c.text));
    m_types->SetSelection(0);
  }
  if (m_copies) m_copies->ChangeValue("1");
}

int AddFilesOptions::Type() const {
  const int i = m_types ? m_types->GetSelection() : 0;
  // The list was filled from choices_ in order, so the selection indexes it directly; no selection
  // (-1) gives -1, which means detect.
  return i >= 0 && size_t(i) < choices_.size() ? choices_[size_t(i)].type : -1;
}

bool AddFilesOptions::Copies(int *copies) const {
  long n = 1;
  if (m_copies && !m_copies->GetValue().ToLong(&n)) return false;
  // 0 and 1000 are refused and leave *copies untouched; without the field n stays 1 and passes.
  if (n < 1 || n > 999) return false;
  *copies = int(n);
  return true;
}

bool CAddFilesDlg::DoModal() {
  if (Seams().chooseFiles) return Seams().chooseFiles(*this);
  for (;;) {
    wxFileDialog dlg(parent_, wxString::FromUTF8(LoadAppString(kStrAddFilesTitle)),
                     wxString::FromUTF8(AddFilesFolder()), "", wxString::FromUTF8(AddFilesFilter()),
                     wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
    dlg.SetExtraControlCreator([](wxWindow *parent) -> wxWindow * { return new AddFilesOptions(parent); });
    settingsui::RelabelAffirmative(dlg, kAddButtonText);
    if (dlg.ShowModal() != wxID_OK) return false;
    auto *options = dynamic_cast<AddFilesOptions *>(dlg.GetExtraControl());
    if (options && !options->Copies(&m_nCopies)) {
      platform::ShowMessage("Please enter an integer between 1 and 999.", LoadAppString(kStrProgramTitle));
      // The next round builds a new dialog and panel, so the files must be chosen again and copies
      // restarts at 1.
      continue;
    }
    m_nType = options ? options->Type() : -1;
    wxArrayString paths;
    dlg.GetPaths(paths);
    m_paths.clear();
    for (const wxString &p : paths) m_paths.push_back(p.utf8_string());
    m_strFolder = dlg.GetDirectory().utf8_string();
    return true;
  }
}

std::vector<CJob> RunAddFiles(wxWindow *parent, CWinCorvdDoc &doc) {
  CAddFilesDlg dlg(parent);
  if (!dlg.DoModal()) return {};
  // Stored before the import, so the folder is kept even when a type prompt is aborted.
  if (!dlg.m_strFolder.empty()) StoreAddFilesFolder(dlg.m_strFolder);
  DialogFileTypePrompt prompt(parent);
  return MakeImportJobs(doc, dlg.m_paths, dlg.m_nType, dlg.m_nCopies, prompt).jobs;
}
