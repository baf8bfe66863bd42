// What every window test shares (programs built with wx only): letting the
// window system deliver what it has queued, screenshots taken from the X
// screen with ImageMagick's import (a window DC cannot be read back under
// GTK 3), button clicks and keyboard input as a user gives them, modal
// dialogs driven from inside their loop with a guard timer so that a fault
// cannot hang a test, and wx's assertions and warnings turned into failures.
// A program that includes it defines SCREENSHOT_DIR and links testsupport.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/run_program.h"

namespace testsupport {

// Lets the window system deliver what it has queued (input, paints).
inline void Flush(int milliseconds = 150) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    wxTheApp->Yield(true);
    wxMilliSleep(5);
  }
}

// Writes SCREENSHOT_DIR/name.png of an area of the screen; answers its path.
inline std::string ScreenshotOf(const wxRect &screenArea, const std::string &name) {
  std::filesystem::create_directories(SCREENSHOT_DIR);
  const std::string file = std::string(SCREENSHOT_DIR) + "/" + name + ".png";
  const std::string crop = std::to_string(screenArea.width) + "x" + std::to_string(screenArea.height) + "+" +
                           std::to_string(screenArea.x) + "+" + std::to_string(screenArea.y);
  std::string err;
  EXPECT_EQ(
      testsupport::RunProgram({"/usr/bin/import", "-window", "root", "-crop", crop, "+repage", file}, nullptr, &err), 0)
      << "import of " << file << ": " << err;
  return file;
}

// The window's client area, as it stands on the screen.
inline std::string Screenshot(wxWindow *w, const std::string &name) {
  w->Update();
  return ScreenshotOf(wxRect(w->ClientToScreen(wxPoint(0, 0)), w->GetClientSize()), name);
}

inline void Click(wxWindow *button) {
  ASSERT_NE(button, nullptr);
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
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

// Runs `show` (which shows a dialog modally) with `action` run once the
// dialog's loop runs.  A dialog still open after the guard's time fails the
// test and is ended with -99, nested ones too.
inline int DriveModal(wxDialog *dialog, std::function<void()> action, std::function<int()> show,
                      int guardMilliseconds = 20000) {
  wxTimer guard;
  guard.Bind(wxEVT_TIMER, [](wxTimerEvent &) {
    ADD_FAILURE() << "dialog left open";
    for (wxWindow *w : wxTopLevelWindows)
      if (auto *d = dynamic_cast<wxDialog *>(w); d && d->IsModal()) d->EndModal(-99);
  });
  guard.StartOnce(guardMilliseconds);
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

// Installed with wxSetAssertHandler: a failed assertion fails the test
// instead of waiting in a message box.
inline void FailOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond,
                         const wxString &msg) {
  ADD_FAILURE() << file.utf8_string() << ":" << line << " " << func.utf8_string() << ": " << cond.utf8_string() << " "
                << msg.utf8_string();
}

// Errors and warnings that wx logs fail the test that caused them, instead
// of waiting in a message box; the rest goes to the error output.
class FailingLog : public wxLog {
 protected:
  void DoLogTextAtLevel(wxLogLevel level, const wxString &msg) override {
    if (level <= wxLOG_Warning)
      ADD_FAILURE() << "wx logged: " << msg.utf8_string();
    else
      fprintf(stderr, "%s\n", msg.utf8_string().c_str());
  }
};

// The start of a window test program's main: GoogleTest, wx's assertions
// and log as failures, and a plain wx application started.  False when wx
// could not start.
inline bool StartWindowTests(int &argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wxSetAssertHandler(FailOnAssert);
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) return false;
  delete wxLog::SetActiveTarget(new FailingLog);
  return true;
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

// The label of the affirmative button of the system's file chooser that
// `show` opens (and, when asked, the folder it shows), and the chooser
// cancelled.  GTK's own calls, looked up in the process (wx loaded GTK into
// it), find the chooser from a timer inside its modal loop.  Answers false
// when none showed within ten seconds; whatever chooser or modal dialog is
// open is then ended all the same.
inline bool FileChooserAcceptLabel(const std::function<void()> &show, std::string *label,
                                   std::string *folder = nullptr) {
  struct GListNode {
    void *data;
    GListNode *next;
    GListNode *prev;
  };
  auto sym = [](const char *name) {
    void *f = dlsym(RTLD_DEFAULT, name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  };
  auto toplevels = reinterpret_cast<GListNode *(*)()>(sym("gtk_window_list_toplevels"));
  auto listFree = reinterpret_cast<void (*)(GListNode *)>(sym("g_list_free"));
  auto typeName = reinterpret_cast<const char *(*)(void *)>(sym("g_type_name_from_instance"));
  auto visible = reinterpret_cast<int (*)(void *)>(sym("gtk_widget_get_visible"));
  auto widgetFor = reinterpret_cast<void *(*)(void *, int)>(sym("gtk_dialog_get_widget_for_response"));
  auto buttonLabel = reinterpret_cast<const char *(*)(void *)>(sym("gtk_button_get_label"));
  auto respond = reinterpret_cast<void (*)(void *, int)>(sym("gtk_dialog_response"));
  auto currentFolder = reinterpret_cast<char *(*)(void *)>(sym("gtk_file_chooser_get_current_folder"));
  auto gFree = reinterpret_cast<void (*)(void *)>(sym("g_free"));
  if (!(toplevels && listFree && typeName && visible && widgetFor && buttonLabel && respond && currentFolder && gFree))
    return false;
  constexpr int kAccept = -3, kCancel = -6;
  // The file chooser dialog (the shown one, or any), or null.
  auto chooser = [&](bool shownOnly) -> void * {
    void *found = nullptr;
    GListNode *all = toplevels();
    for (GListNode *n = all; n; n = n->next)
      if (std::string(typeName(n->data)) == "GtkFileChooserDialog" && (!shownOnly || visible(n->data))) found = n->data;
    listFree(all);
    return found;
  };
  bool seen = false;
  wxTimer poll;
  int rounds = 0;
  poll.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
    void *dialog = chooser(true);
    if (!dialog && ++rounds < 100) return;  // not shown yet
    if (dialog && folder) {                 // known once the chooser has loaded it
      char *path = currentFolder(dialog);
      if (path) *folder = path;
      gFree(path);
      if (!path && ++rounds < 100) return;
    }
    poll.Stop();
    if (!dialog) {  // never shown: end it all the same
      if (void *any = chooser(false)) respond(any, kCancel);
      for (wxWindow *w : wxTopLevelWindows)
        if (auto *d = dynamic_cast<wxDialog *>(w); d && d->IsModal()) d->EndModal(wxID_CANCEL);
      return;
    }
    seen = true;
    if (void *button = widgetFor(dialog, kAccept))
      if (const char *text = buttonLabel(button)) *label = text;
    respond(dialog, kCancel);
  });
  poll.Start(100);
  show();
  poll.Stop();
  return seen;
}

// The main of a window test program whose application is its own: gtest,
// wx's assertions as failures, the application started inside an active
// event loop.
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

// A window manager for a test on its display: openbox, ended with the object.
// Ready once it has started (its start-up command touched readyFile).
class StandInWindowManager {
 public:
  explicit StandInWindowManager(const std::string &readyFile) {
    const std::string startup = "/usr/bin/touch " + readyFile;
    const char *argv[] = {"/usr/bin/openbox", "--sm-disable", "--startup", startup.c_str(), nullptr};
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char **>(argv), environ) != 0) pid_ = -1;
    ready_ = pid_ > 0 && Pump(15000, [&] { return std::filesystem::exists(readyFile); });
  }
  ~StandInWindowManager() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  StandInWindowManager(const StandInWindowManager &) = delete;
  StandInWindowManager &operator=(const StandInWindowManager &) = delete;
  bool Ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace testsupport
