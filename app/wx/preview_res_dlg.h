// CPreviewResDlg: the choice of the display size of a preview (dialog 156),
// with the memory each size takes and the memory the system has free.
#pragma once
#include <wx/dialog.h>

#include <string>

class CPreviewResDlg : public wxDialog {
 public:
  enum Choice { kMinimum = 0, kSuggested = 1, kMaximum = 2 };
  explicit CPreviewResDlg(wxWindow *parent);

  // Runs the dialog on width x height; OK puts the chosen size there.
  bool Ask(int *width, int *height);
  // The three button texts and the free-memory text for a source size.
  static std::string ChoiceText(int choice, int width, int height);
  static std::string FreeMemoryText();

  int m_nChoice = kSuggested;
};
