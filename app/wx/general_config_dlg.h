// CGeneralConfigDlg: the program-wide settings (dialog 143).  The caller sets
// the values and reads them back after OK; edits outside their ranges are
// refused with the standard message and the dialog stays open.
#pragma once
#include <wx/dialog.h>

class CGeneralConfigDlg : public wxDialog {
 public:
  explicit CGeneralConfigDlg(wxWindow *parent);

  int m_nScanPeriod = 0;  // seconds, 1-360
  bool m_bAutoDelete = false;
  bool m_bAutoStart = false;
  int m_nRasterBuffer = 0;  // kB, 512-10240
  bool m_bJobNumbers = false;
  int m_nBlockTime = 0;  // minutes, 0-60
  bool m_bSounds = false;
  int m_nRotationBuffer = 0;  // MB, 1-50
  bool m_bUnattended = false;
};
