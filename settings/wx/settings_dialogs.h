// The settings library's dialogs that the program opens from its menus:
// the BKL generators' administration (CBKLAdmin) and the dialog for one
// generator (CBklDlg), the printer driver's global switches
// (CDriverConfigDlg) with the state of its smoothing (CSmoothingStatusDlg),
// and the folder picker both use (CSelDir).  Templates 153, 146, 105 and 174
// of the language library.
#pragma once
#include <wx/dialog.h>

#include <string>

#include "wclib_export.h"

// Generator printers are spooler printers whose "BKL" attribute reads "1".
class WCLIB_EXPORT CBKLAdmin : public wxDialog {
 public:
  explicit CBKLAdmin(wxWindow *parent = nullptr);
  // Modal use; like Create, refused (message 40002) on the NT family
  // without administrator rights, since every button changes the spooler.
  int DoModal();
  // Modeless creation: false, after the message, without the rights.
  bool Create();
  bool OnInitDialog();
  void UpdatePrinters();
  void OnAddbkl();
  void OnDelbkl();
  void OnModbkl();

 private:
  bool AllowedHere() const;
  wxWindow *m_parent;
  bool m_built = false;
};

class WCLIB_EXPORT CBklDlg : public wxDialog {
 public:
  CBklDlg(int isNew, wxWindow *parent = nullptr);
  bool OnInitDialog();
  void OnSelchangeFrtype();
  // False (after the message) while the values cannot be taken.
  bool OnOK();
  void OnBrowse();
  int DoModal();

  std::string m_strDestination;
  std::string m_strDriverName;
  int m_bMakeDefault = 0;
  int m_nModelType = 14;

 private:
  int m_bNew;
};

class WCLIB_EXPORT CDriverConfigDlg : public wxDialog {
 public:
  explicit CDriverConfigDlg(wxWindow *parent = nullptr);
  bool OnInitDialog();
  bool OnOK();
  void OnSmoothing();
  void OnAtmfix();
  void OnFreelanceKludge();
  void OnFctStatus();
  int DoModal();

  int m_bFreelance = 0;
  int m_nMinDiskFree = 1;
  int m_bSmoothing = 1;
  int m_bATMFix = 1;

 private:
  void Note(int checkId, unsigned textId);
  int m_bSmoothingBefore = 1;
  int m_bATMFixBefore = 1;
};

class WCLIB_EXPORT CSmoothingStatusDlg : public wxDialog {
 public:
  CSmoothingStatusDlg(int smoothing, wxWindow *parent = nullptr);
  bool OnInitDialog();
  int DoModal();
  // The status text, "" when the recorded state is none of the known ones.
  std::string StatusText() const;

 private:
  int m_bSmoothing;
};

// A folder picker: shows folders only, starts in `folder`, and after OK
// holds the chosen folder.  The other arguments are those of the file
// dialog it stands for, kept for its callers.
class WCLIB_EXPORT CSelDir {
 public:
  CSelDir(const std::string &title, const std::string &folder, int open = 1, const char *defaultExtension = nullptr,
          const char *fileName = nullptr, unsigned long flags = 0, const char *filter = nullptr,
          wxWindow *parent = nullptr);
  // wxID_OK after a choice, wxID_CANCEL otherwise.
  int DoModal();
  const std::string &GetFolder() const { return m_strFolder; }
  const std::string &GetTitle() const { return m_strTitle; }

 private:
  std::string m_strFolder;
  std::string m_strTitle;
  wxWindow *m_parent;
};
