// CAddFilesDlg: the add command's file chooser (multiple selection) with
// the options of child template 134 below it: the type to open the files
// as ("Autodetect" detects each) and the copies (1..999).
#pragma once
#include <wx/panel.h>

#include <string>
#include <vector>

#include "file_import.h"

class wxChoice;
class wxTextCtrl;
class CWinCorvdDoc;

// The options panel (template 134).
class AddFilesOptions : public wxPanel {
 public:
  explicit AddFilesOptions(wxWindow *parent);
  // The chosen type code (-1 detect) and copies; false when the copies are
  // not a number from 1 to 999.
  int Type() const;
  bool Copies(int *copies) const;

  wxChoice *m_types = nullptr;
  wxTextCtrl *m_copies = nullptr;

 private:
  std::vector<FileTypeChoice> choices_;
};

// The chooser's affirmative button.
inline constexpr const char *kAddButtonText = "Add";

class CAddFilesDlg {
 public:
  explicit CAddFilesDlg(wxWindow *parent) : parent_(parent) {}
  // Shows the chooser until its copies are valid; true for OK.
  bool DoModal();

  std::vector<std::string> m_paths;
  std::string m_strFolder;
  int m_nType = -1;
  int m_nCopies = 1;

 private:
  wxWindow *parent_;
};

// The add command: the chooser, then the jobs of the chosen files (a type
// prompt's abort keeps those made before it), "ADDPATH" updated.
std::vector<CJob> RunAddFiles(wxWindow *parent, CWinCorvdDoc &doc);
