// CJobInfoDlg: the job information box (dialog 104): the job's file and
// type, and for a raster inside a BKL file how far it is compressed.
#pragma once
#include <wx/dialog.h>

#include <string>

class CJob;

// The text of the box for a job.
std::string JobInfoText(const CJob &job);

class CJobInfoDlg : public wxDialog {
 public:
  CJobInfoDlg(wxWindow *parent, const CJob *job);
  // Shows the box; without a job nothing is shown.  The dialog's result.
  int Run();

  const CJob *m_pJob;
  std::string m_strText;
};
