#include "wincorvd_wx_app.h"

#include <unistd.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_strings.h"
#include "app_utils.h"
#include "language_wx.h"
#include "library_startup.h"
#include "main_frame.h"
#include "platform/message_service.h"
#include "queue_dialogs.h"
#include "queue_doc.h"
#include "shell_wiring.h"
#include "startup_checks.h"
#include "ui_hooks.h"

void WxUiThread::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (!wxTheApp) return;
  wxTheApp->CallAfter([this, message, wParam, lParam] {
    if (CWinCorvdApp *app = target.load()) app->OnThreadMessage(message, wParam, lParam);
  });
}

void InstallMessageBoxes() {
  platform::SetMessageHandler([](const platform::MessageRequest &r) {
    // GTK shows no modal box off its own thread, and a runner must not
    // wait for the user: the box comes later, the default answers now.
    if (!wxThread::IsMain()) {
      if (wxTheApp) wxTheApp->CallAfter([r] { settingsui::ShowMessageBox(r); });
      return platform::DefaultAnswer(r.style);
    }
    return settingsui::ShowMessageBox(r);
  });
}

bool CWinCorvdWxApp::Start(const CWinCorvdApp::StartOptions &options, bool askForQueue) {
  core_ = std::make_unique<CWinCorvdApp>(ui_);
  ui_.target = core_.get();
  // A second start asks for the main window: it comes forward, restored.
  core_->showMainWindow = [this] {
    CallAfter([this] {
      if (!frame_) return;
      frame_->Show();
      if (frame_->IsIconized()) frame_->Iconize(false);
      frame_->Raise();
    });
    return true;
  };
  // No frame yet: the queue made here gets its window with the others.
  if (askForQueue)
    core_->newQueue = [this] {
      language::AttachWindowResources(LoadLanguageDLL());
      return NewQueueCommand(*core_, nullptr) != nullptr;
    };
  if (!core_->InitInstance(options)) return false;
  language::AttachWindowResources(LoadLanguageDLL());
  frame_ = new CWCMainFrame(*core_);
  SetTopWindow(frame_);
  frame_->OpenQueueWindows();
  frame_->ActivateLastQueue();
  frame_->Show();
  std::vector<std::string> names;
  for (CWinCorvdDoc *d : core_->Queues()) names.push_back(d->m_strName);
  CheckOrphanPrinters(names);
  RestorePrinterPorts();
  core_->closing = 0;
  return true;
}

bool CWinCorvdWxApp::OnInit() {
  InstallMessageBoxes();
  CWinCorvdApp::StartOptions options;
  for (int i = 1; i < argc; ++i) options.arguments.push_back(argv[i].utf8_string());
  options.checkInstallation = true;
  if (!Start(options, true)) return false;
  WireWindows();
  return true;
}

CWinCorvdWxApp::CWinCorvdWxApp() { settingsui::ChooseSettingsStore(); }

CWinCorvdWxApp::~CWinCorvdWxApp() = default;

void CWinCorvdWxApp::WireWindows() {
  if (core_ && frame_ && !wiring_) wiring_ = std::make_unique<ShellWiring>(*core_, frame_);
}

void CWinCorvdWxApp::Stop() {
  if (!core_) return;
  core_->closing = 1;
  // A preview waiting for a window would hold up the join of its runner.
  if (wiring_) wiring_->AbandonAll();
  if (frame_ && !frame_->IsBeingDeleted()) frame_->Close(true);
  frame_ = nullptr;
  // The views go before the queues they show.
  DeletePendingObjects();
  core_->ExitInstance();
  wiring_.reset();  // the runners that used its preview windows are gone
  ui_.target = nullptr;
  core_.reset();
}

int CWinCorvdWxApp::OnExit() {
  frame_ = nullptr;  // gone with the last window
  Stop();
  language::AttachWindowResources(nullptr);
  platform::SetMessageHandler(nullptr);
  return 0;
}

int WinCorvdMain(int argc, char **argv) {
  const char *display = std::getenv("DISPLAY");
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) {
    std::fprintf(stderr,
                 "WinCorvd: no display: the program shows its queues in a window and needs a graphical display "
                 "(DISPLAY is not set).  Start it on a desktop, or under xvfb-run.\n");
    return 3;
  }
  // The words the program was started with, for a start again (GTK takes
  // its own out of argv).
  std::vector<std::string> words(argv, argv + argc);
  auto *app = new CWinCorvdWxApp;
  wxApp::SetInstance(app);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "WinCorvd: the display \"%s\" cannot be opened.\n", display ? display : wayland);
    return 3;
  }
  int result = 1;
  if (wxTheApp->CallOnInit()) result = wxTheApp->OnRun();
  const bool again = app->RestartAsked();
  wxTheApp->OnExit();
  wxEntryCleanup();
  if (again) {
    // The first start put the maker's files in place and asked for a
    // restart of the system: the program itself starts again in its place
    // (the instance lock is released, and the lock's file is closed on exec).
    std::vector<char *> args;
    for (std::string &w : words) args.push_back(w.data());
    args.push_back(nullptr);
    execv("/proc/self/exe", args.data());
    std::fprintf(stderr, "WinCorvd: cannot start again: %s\n", std::strerror(errno));
  }
  return result;
}
