// CWinCorvdApp: what is global to the queue manager: the start-up sequence up
// to the windows, the program-wide settings of its profile, the engine and
// the lock that admits one user of it at a time, the tick thread, the
// cross-thread event list and the handlers of the thread messages.  The
// window shell owns one and implements UiThread; the command-line host and
// the tests use a MessageQueue.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_messages.h"
#include "engine_api.h"
#include "instance_lock.h"
#include "queue_host.h"
#include "tick_thread.h"

class CWinCorvdDoc;

class CWinCorvdApp : public QueueHost {
 public:
  explicit CWinCorvdApp(UiThread &ui);
  ~CWinCorvdApp() override;
  CWinCorvdApp(const CWinCorvdApp &) = delete;
  CWinCorvdApp &operator=(const CWinCorvdApp &) = delete;

  struct StartOptions {
    std::string enginePath;              // empty: libcorvad32.so beside the program
    const EngineApi *engine = nullptr;   // a table of the caller's own (tests)
    std::vector<std::string> arguments;  // "SERVICE", "IUO", "AUTOSTART" flags
    bool startTicks = true;              // tests drive the tick by hand
    // The installation check (the program's own start; tests that are not
    // about it start without).
    bool checkInstallation = false;
    // The engine and the calibration tables of the maker's set-up into a
    // fresh base folder (the program and wcqueue; implied by the check).
    bool provideCalibration = false;
    // A second start asks the running program to bring its window forward
    // and then ends quietly; without, it says that the program runs.
    bool askToShow = true;
  };
  // The start-up sequence up to the windows.  False ends the program; the
  // reason has been shown through the message service.
  bool InitInstance(const StartOptions &options);
  // Set when the start ended because the installation check's restart was
  // asked for: nothing here needs the system restarted, the program is
  // started again instead.
  bool restartProgram = false;
  // Saves every queue, stops the runners and the tick thread, releases the lock.
  int ExitInstance();

  // The handler of the application's thread messages (user-interface thread).
  void OnThreadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Adds an event record and wakes the user-interface thread (any thread).
  void PostEvent(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  void DrainEvents();

  // Queues.
  CWinCorvdDoc *OpenQueue(const std::string &path);  // null when refused
  void AddQueue(std::unique_ptr<CWinCorvdDoc> doc);
  // Closes the queue's document (its runners are stopped and joined).
  void CloseQueue(CWinCorvdDoc *doc);
  std::vector<CWinCorvdDoc *> Queues();
  bool IsOpen(const CWinCorvdDoc *doc);
  void SaveAll();

  void ReadProfile();
  void PlaySoundIfEnabled(const std::string &name) override;
  // Runners start on the user-interface thread only, so none can start
  // while this looks.
  bool PortRunning(uint16_t portId, const CWinCorvdDoc *except) override;
  bool FolderMayBeAQueues(const std::string &folder) override;

  int platformKind = 2;  // 0 Win32s, 1 Windows 9x, 2 NT
  CEventList events;
  CTickThread tick;
  UiThread &ui;
  // Runs when start-up finds no queue file (the new-queue command).
  std::function<bool()> newQueue;
  // Brings the main window forward when a second start asks for it; runs on
  // the instance lock's own thread, so it only hands the work to the window
  // thread.  True when there is a window.  Set before InitInstance.
  std::function<bool()> showMainWindow;

 private:
  bool TakeInstanceLock();

  std::list<std::unique_ptr<CWinCorvdDoc>> docs_;
  InstanceLock instance_;
};
