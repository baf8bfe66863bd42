// What the settings library's windows ask of the user outside their own
// controls: a colour, a folder.  Each goes through a hook that tests replace;
// messages go through the platform's message service (platform::ShowMessage).
// Also the set-up a window of this library needs: a wx application (made
// here for a host that has none), the language library's window resources.
#pragma once
#include <wx/dialog.h>
#include <wx/window.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/message_service.h"
#include "wclib_export.h"

namespace settingsui {

// Asks for a colour starting from `color` (0x00BBGGRR); true with the choice.
using ColorChooser = std::function<bool(wxWindow *parent, uint32_t &color)>;
// Asks for a folder starting from `folder`, under a title; true with the choice.
using FolderChooser = std::function<bool(wxWindow *parent, const std::string &title, std::string &folder)>;

// Install a chooser (empty: the system's dialog again); answer the one before.
WCLIB_EXPORT ColorChooser SetColorChooser(ColorChooser chooser);
WCLIB_EXPORT FolderChooser SetFolderChooser(FolderChooser chooser);
WCLIB_EXPORT bool ChooseColor(wxWindow *parent, uint32_t &color);
WCLIB_EXPORT bool ChooseFolder(wxWindow *parent, const std::string &title, std::string &folder);

// Before this library makes a window: a wx application exists (one is made,
// once and for the rest of the process, for a host without one), the
// language library is current and its window resources are attached.  False
// when no window can be made (no display, no language library).
bool PrepareWindows();

// A message of the platform's message service in the system's message box
// (MessageBoxDialog), on the window thread; answers the button pressed.  The library's own handler, and
// the one the queue manager installs for its windows.
WCLIB_EXPORT int ShowMessageBox(const platform::MessageRequest &m);

// Before GTK starts: GTK's file chooser keeps its state through GSettings,
// whose usual store reaches the desktop's session bus, and without a bus it
// tries to start one and prints its failure each time a chooser opens.
// With no bus to reach and no store chosen by the user (GSETTINGS_BACKEND),
// the state is kept in memory.
WCLIB_EXPORT void ChooseSettingsStore();

// Names the affirmative button of a chooser that GTK shows itself (a file
// or folder chooser made by wx), which wx offers no way to name.
WCLIB_EXPORT void RelabelAffirmative(wxDialog &dialog, const wxString &label);

// For the span of a modal dialog in a host without a message handler of its
// own: messages show in wx message boxes.
class MessageBoxes {
 public:
  MessageBoxes();
  ~MessageBoxes();
  MessageBoxes(const MessageBoxes &) = delete;
  MessageBoxes &operator=(const MessageBoxes &) = delete;

 private:
  bool m_installed = false;
};

// The "Please enter ..." refusals of the dialogs' data exchange: the message
// is shown, the control gets the focus and false is answered.
bool RefuseRange(wxWindow *control, double low, double high, bool whole);

// A colour swatch (a button made by the templates) painted as a filled
// rectangle of the colour with a sunken edge.
void PaintSwatch(wxWindow *swatch, uint32_t color);

}  // namespace settingsui
