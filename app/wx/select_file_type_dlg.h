// CSelectFileTypeDlg: asks for the type of a file whose type could not be
// detected, for a drop, a paste or the add command.  Answers 1 (OK, the
// type set), 2 (abort the whole drop or paste) or 5 (skip this file).
#pragma once
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/stattext.h>

#include <string>

#include "file_import.h"

class CSelectFileTypeDlg : public wxDialog {
 public:
  static constexpr int kSkipId = 5;
  explicit CSelectFileTypeDlg(wxWindow *parent);
  int Ask(int *type, const std::string &fileName);

  wxChoice *m_list = nullptr;
  wxStaticText *m_message = nullptr;
  int m_nType = -1;
  std::string m_strFile;

 private:
  std::vector<FileTypeChoice> choices_;
};

// The prompt of the import, as a dialog owned by a window.
class DialogFileTypePrompt : public FileTypePrompt {
 public:
  explicit DialogFileTypePrompt(wxWindow *owner) : owner_(owner) {}
  int Ask(int *type, const std::string &fileName) override;

 private:
  wxWindow *owner_;
};
