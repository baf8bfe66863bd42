// CAboutDlg: the about box (dialog 103), shown as its template stands.
#pragma once
#include <wx/dialog.h>

class CAboutDlg : public wxDialog {
 public:
  explicit CAboutDlg(wxWindow *parent);
};
