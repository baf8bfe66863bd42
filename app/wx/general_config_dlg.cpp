// The general configuration dialog (see the header).
#include "general_config_dlg.h"

#include <wx/checkbox.h>
#include <wx/valgen.h>

#include "language_wx.h"
#include "range_validator.h"

namespace {

// Ties the controls of the loaded dialog to the members through validators that point into the
// object; a check box id the dialog lacks is skipped.
void Check(wxWindow *dlg, int id, bool *value) {
  if (wxWindow *w = dlg->FindWindow(id)) w->SetValidator(wxGenericValidator(value));
}
}  // namespace

CGeneralConfigDlg::CGeneralConfigDlg(wxWindow *parent) {
  // Loading comes first: FindWindow in Check finds only controls that already exist.
  language::LoadDialog(this, parent, 143);
  SetRangeValidator(this, 1066, &m_nScanPeriod, 1, 360);
  Check(this, 1083, &m_bAutoDelete);
  Check(this, 1084, &m_bAutoStart);
  SetRangeValidator(this, 1088, &m_nRasterBuffer, 512, 10240);
  Check(this, 1089, &m_bJobNumbers);
  SetRangeValidator(this, 1090, &m_nBlockTime, 0, 60);
  Check(this, 1104, &m_bSounds);
  SetRangeValidator(this, 1091, &m_nRotationBuffer, 1, 50);
  Check(this, 1020, &m_bUnattended);
}
