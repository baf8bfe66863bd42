/*
 * Builds the dialog from resource 103 and adds no handlers.
 */
#include "about_dlg.h"

#include "language_wx.h"

CAboutDlg::CAboutDlg(wxWindow *parent) { language::LoadDialog(this, parent, 103); }
