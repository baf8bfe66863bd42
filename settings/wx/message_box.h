// The message box of the system's windows: a message's text, wrapped so that
// the box fits the screen it opens on, beside the icon of its kind (none and
// no room for one when the style names none), over the buttons of its style.
// The first button is the default unless the style names the second.
// Escape and the title bar's close box take the box's way out, whatever its
// default: Cancel where it has one, No on a box of Yes and No, OK on a box of
// OK alone.  Yes only on a question whose style asks for it (kMbEscapeYes),
// where No is the answer that spoils something.
#pragma once
#include <wx/dialog.h>

#include "platform/message_service.h"

class wxStdDialogButtonSizer;

namespace settingsui {

class MessageBoxDialog : public wxDialog {
 public:
  MessageBoxDialog(wxWindow *parent, const platform::MessageRequest &request, const wxString &caption);
  // Shows the box modally; the answer as the message service numbers it.
  int Run();

 private:
  void AddButtons(wxStdDialogButtonSizer *sizer, unsigned style);
  // Centred over the parent (or the screen) and inside `area`.
  void FitOnScreen(const wxRect &area);
};

}  // namespace settingsui
