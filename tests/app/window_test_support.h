// What the program's window tests share: a screenshot of a window taken from
// the X screen with ImageMagick's import (a window system DC cannot be read
// back under GTK 3), a button click, and wx assertions turned into failures.
#pragma once
#include <gtest/gtest.h>
#include <wx/window.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace wintest
