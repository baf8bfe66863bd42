// The program with its windows: the application core on the user-interface
// thread of wxWidgets.  Thread messages arrive through CallAfter (posted
// events are never lost, so nothing is posted twice); message boxes asked
// for by another thread are shown later and answer their default button.
#pragma once
#include <wx/app.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app_messages.h"
#include "wincorvd_app.h"

class CWCMainFrame;
class ShellWiring;

class WxUiThread : public UiThread {
 public:
  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  std::atomic<CWinCorvdApp *> target{nullptr};
};

// Shows message boxes for platform::ShowMessage on the user-interface thread.
void InstallMessageBoxes();

class CWinCorvdWxApp : public wxApp {
 public:
  // Made before GTK starts, and chooses what GTK must know by then.
  CWinCorvdWxApp();
  bool OnInit() override;
  int OnExit() override;
  ~CWinCorvdWxApp() override;

  CWinCorvdApp *Core() { return core_.get(); }
  CWCMainFrame *MainFrame() { return frame_; }
  // Start-up for tests: the core's options, then the windows.  With
  // askForQueue, start-up without any queue runs the new-queue command (as
  // the program does); a refused or cancelled one ends the start.
  bool Start(const CWinCorvdApp::StartOptions &options, bool askForQueue = false);
  // Joins the windows of the other libraries to the shell (after Start;
  // tests that stand in for them leave it out).
  void WireWindows();
  ShellWiring *Wiring() { return wiring_.get(); }
  // Closes the windows (asking nothing) and ends the core.
  void Stop();
  // The start ended so that the program starts again (the installation
  // check's restart).
  bool RestartAsked() const { return core_ && core_->restartProgram; }

 private:
  WxUiThread ui_;
  std::unique_ptr<CWinCorvdApp> core_;
  CWCMainFrame *frame_ = nullptr;
  std::unique_ptr<ShellWiring> wiring_;
};

// The program's entry: says so and answers non-zero when no display can be
// reached.
int WinCorvdMain(int argc, char **argv);
