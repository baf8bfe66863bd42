// Loaded by the C host of the driver test: ends the settings sheet, once it
// shows, with OK or Cancel (a person's click, for a host that cannot make one).
#include <wx/timer.h>

#include <string>

#include "settings_sheet.h"

extern "C" __attribute__((visibility("default"))) void DriveSettingsSheet(const char *action) {
  const bool ok = std::string(action) == "ok";
  CPageMain::SetShowHook([ok](CPageMain &sheet) {
    if (ok) {
      wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
      click.SetEventObject(sheet.FindWindow(wxID_OK));
      sheet.GetEventHandler()->ProcessEvent(click);
    } else {
      sheet.EndModal(wxID_CANCEL);
    }
  });
}
