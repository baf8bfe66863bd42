// The message box of the system's windows: a message's text, wrapped so that
// the box fits the screen it opens on, beside the icon of its kind (none and
// no room for one when the style names none), over the buttons of its style.
// The first button is the default unless the style names the second.
// Escape and the title bar's close box take the box's way out, whatever its
// default: Cancel where it has one, No on a box of Yes and No, OK on a box of
// OK alone.  Never Yes.
#pragma once
#include <wx/dialog.h>

#include "platform/message_service.h"
#include "wclib_export.h"

class wxStaticBitmap;
class wxStdDialogButtonSizer;
class wxStaticText;

namespace settingsui {

enum class MessageIcon { kNone, kError, kQuestion, kWarning, kInformation };

// The icon a style names.
WCLIB_EXPORT MessageIcon IconOfStyle(unsigned style);
// The answer of Escape and of the close box for a style.
WCLIB_EXPORT int EscapeAnswer(unsigned style);

// The text broken into lines no wider than `width` pixels in the font of
// `window`: at blanks where it can, inside a word longer than a line (a long
// path) where it must.  The text's own line breaks stay.
WCLIB_EXPORT wxString WrapToWidth(const wxWindow &window, const wxString &text, int width);

class WCLIB_EXPORT MessageBoxDialog : public wxDialog {
 public:
  MessageBoxDialog(wxWindow *parent, const platform::MessageRequest &request, const wxString &caption);
  // Shows the box modally; the answer as the message service numbers it.
  int Run();

  MessageIcon Icon() const { return icon_; }
  // The icon's picture (null without an icon) and the text as shown.
  wxStaticBitmap *IconPicture() const { return picture_; }
  wxStaticText *Text() const { return text_; }

 private:
  void AddButtons(wxStdDialogButtonSizer *sizer, unsigned style);
  void FitOnScreen();

  MessageIcon icon_ = MessageIcon::kNone;
  int escapeId_ = wxID_OK;
  int escapeAnswer_ = platform::kIdOk;
  wxStaticBitmap *picture_ = nullptr;
  wxStaticText *text_ = nullptr;
};

}  // namespace settingsui
