// What the settings library's window tests share: the wx application, the
// language library, screenshots taken from the X screen, keyboard input
// through wxUIActionSimulator and modal dialogs driven from inside their loop
// with a guard timer so that a fault cannot hang a test.
#pragma once
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "language_client.h"
#include "platform/module.h"

namespace settingswx {

// Lets the window system deliver what it has queued (input, paints).
inline void Flush(int milliseconds = 150) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    wxTheApp->Yield(true);
    wxMilliSleep(5);
  }
}

// Takes the window's area from the X screen with ImageMagick's import (a
// window DC cannot be read back under GTK 3).
inline void Screenshot(wxWindow *w, const std::string &name) {
  std::filesystem::create_directories(SCREENSHOT_DIR);
  Flush();
  const wxSize size = w->GetClientSize();
  const wxPoint at = w->ClientToScreen(wxPoint(0, 0));
  const std::string file = std::string(SCREENSHOT_DIR) + "/" + name + ".png";
  const std::string cmd = "/usr/bin/import -window root -crop " + std::to_string(size.x) + "x" +
                          std::to_string(size.y) + "+" + std::to_string(at.x) + "+" + std::to_string(at.y) +
                          " +repage '" + file + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Types text into a control through the keyboard, as a user would: the
// pointer goes over the control, the control gets the focus, the keys go
// through the X server.  `end` is the key that ends the entry (0 none).
inline void TypeInto(wxWindow *control, const std::string &text, int end = WXK_RETURN) {
  ASSERT_TRUE(control);
  wxUIActionSimulator sim;
  wxWindow *top = wxGetTopLevelParent(control);
  top->Raise();
  sim.MouseMove(control->GetScreenRect().GetLeftTop() + wxPoint(4, 4));
  Flush(50);
  control->SetFocus();
  Flush(50);
  if (auto *edit = dynamic_cast<wxTextCtrl *>(control)) edit->SelectAll();  // typing replaces it
  Flush(30);
  sim.Text(text.c_str());
  if (end) sim.Char(end);
  Flush();
}

inline void Click(wxWindow *button) {
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

// Runs `show` (which shows a dialog modally) with `action` run once the
// dialog's loop runs; a dialog still open after 20 s is ended with -99.
inline int DriveModal(wxDialog *dialog, std::function<void()> action, std::function<int()> show) {
  wxTimer guard;
  guard.Bind(wxEVT_TIMER, [](wxTimerEvent &) {
    ADD_FAILURE() << "dialog left open";
    for (wxWindow *w : wxTopLevelWindows)  // nested ones too
      if (auto *d = dynamic_cast<wxDialog *>(w); d && d->IsModal()) d->EndModal(-99);
  });
  guard.StartOnce(20000);
  dialog->CallAfter(action);
  return show();
}

// Runs `action` once the current event handler has returned: a dialog that
// the caller is about to open modally is then open.  (Posted to the
// application, since a window whose posted call is running does not run the
// next one before it returns.)
inline void Later(std::function<void()> action) { wxTheApp->CallAfter(std::move(action)); }

// Ends the modal dialog that is open when it runs (the one on top), through
// its button of that id.
inline bool ClickInActiveDialog(int id) {
  wxDialog *top = nullptr;  // the one made last
  for (wxWindow *w : wxTopLevelWindows)
    if (auto *d = dynamic_cast<wxDialog *>(w); d && d->IsModal() && d->IsShown()) top = d;
  wxWindow *button = top ? top->FindWindow(id) : nullptr;
  if (button) Click(button);
  return button != nullptr;
}

inline void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond,
                         const wxString &msg) {
  ADD_FAILURE() << file.utf8_string() << ":" << line << " " << func.utf8_string() << ": " << cond.utf8_string() << " "
                << msg.utf8_string();
}

class FailingLog : public wxLog {
 protected:
  void DoLogTextAtLevel(wxLogLevel level, const wxString &msg) override {
    if (level <= wxLOG_Warning)
      ADD_FAILURE() << "wx logged: " << msg.utf8_string();
    else
      fprintf(stderr, "%s\n", msg.utf8_string().c_str());
  }
};

// The test program's main: the wx application and the language library of
// the build for every test.
inline int RunWindowTests(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wxSetAssertHandler(FailOnAssert);
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return 2;
  delete wxLog::SetActiveTarget(new FailingLog);
  std::string error;
  auto library = language::LanguageLibrary::Open(LANGUAGE_PATH, platform::FileVersion{{4, 2, 0, 1}}, &error);
  if (!library) {
    fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  language::SetCurrent(library.get());
  const int result = RUN_ALL_TESTS();
  wxTheApp->ProcessPendingEvents();
  wxEntryCleanup();
  language::SetCurrent(nullptr);
  return result;
}

}  // namespace settingswx
