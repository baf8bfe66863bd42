// What the program's window tests share: a screenshot of a window taken from
// the X screen with ImageMagick's import (a window system DC cannot be read
// back under GTK 3), running the events, acting inside a modal dialog, a
// button click, and wx assertions turned into failures.
#pragma once
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/window.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace wintest {

// Writes SCREENSHOT_DIR/name.png of the window's client area; answers its path.
inline std::string Screenshot(wxWindow *w, const std::string &name) {
  std::filesystem::create_directories(SCREENSHOT_DIR);
  w->Update();
  const wxSize size = w->GetClientSize();
  const wxPoint at = w->ClientToScreen(wxPoint(0, 0));
  const std::string file = std::string(SCREENSHOT_DIR) + "/" + name + ".png";
  const std::string cmd = "/usr/bin/import -window root -crop " + std::to_string(size.x) + "x" +
                          std::to_string(size.y) + "+" + std::to_string(at.x) + "+" + std::to_string(at.y) +
                          " +repage '" + file + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return file;
}

// Runs the window system's events for up to ms milliseconds, or until done().
inline bool Pump(int ms, const std::function<bool()> &done = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    wxEventLoopBase *loop = wxEventLoopBase::GetActive();
    while (loop && loop->Pending()) loop->Dispatch();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    if (done && done()) return true;
    if (std::chrono::steady_clock::now() >= end) return !done;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs act inside the modal loop of the next dialog of type T, settleMs after
// it showed; looks again on the next turns of the event loop until it shows.
template <class T>
void WhenShown(std::function<void(T *)> act, int tries = 400, int settleMs = 100) {
  wxTheApp->CallAfter([act, tries, settleMs] {
    for (wxWindow *w : wxTopLevelWindows)
      if (auto *d = dynamic_cast<T *>(w); d && d->IsModal()) {
        Pump(settleMs);
        act(d);
        return;
      }
    if (tries > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      WhenShown<T>(act, tries - 1, settleMs);
    } else {
      ADD_FAILURE() << "the dialog did not show";
    }
  });
}

inline void Click(wxWindow *button) {
  ASSERT_NE(button, nullptr);
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

// Installed with wxSetAssertHandler: a failed assertion fails the test
// instead of waiting in a message box.
inline void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond,
                         const wxString &msg) {
  ADD_FAILURE() << file.utf8_string() << ":" << line << " " << func.utf8_string() << ": " << cond.utf8_string() << " "
                << msg.utf8_string();
}

// The main of a window test program: gtest over app, made the wx
// application, inside an active event loop; wx assertions fail the test.
inline int RunWindowTests(int argc, char **argv, wxApp *app) {
  ::testing::InitGoogleTest(&argc, argv);
  wxSetAssertHandler(FailOnAssert);
  wxApp::SetInstance(app);
  if (!wxEntryStart(argc, argv)) return 2;
  int result = 0;
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    result = RUN_ALL_TESTS();
  }
  wxEntryCleanup();
  return result;
}

}  // namespace wintest
