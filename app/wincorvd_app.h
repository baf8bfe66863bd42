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
#include "interface_download.h"
#include "tick_thread.h"

class CWinCorvdDoc;

// The program-wide settings ("GENERAL" of the program's INI file; "Sounds"
// from the registry), clamped to sane values when read.
struct AppProfile {
  int scanPeriod = 1;       // seconds between drop-box scans
  int autoDelete = 1;       // finished drop-box jobs are removed with their files
  int autoStart = 1;        // queues with waiting jobs start by themselves
  int rasterBuffer = 2048;  // KB, the engine's memory ("-umem")
  int rotationBuffer = 10;  // MB, band memory of rotated image sources
  int jobNumbers = 0;
  int blockTime = 0;  // minutes a queue keeps the engine after its last job
  int sounds = 1;
  int unattended = 0;
};

class CWinCorvdApp {
 public:
  explicit CWinCorvdApp(UiThread &ui);
  ~CWinCorvdApp();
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
  };
  // The start-up sequence up to the windows.  False ends the program; the
  // reason has been shown through the message service.
  bool InitInstance(const StartOptions &options);
  // Saves every queue, stops the runners and the tick thread, releases the lock.
  int ExitInstance();

  // The handler of the application's thread messages (user-interface thread).
  void OnThreadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // Adds an event record and wakes the user-interface thread (any thread).
  void PostEvent(uint32_t message, uintptr_t wParam, intptr_t lParam);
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
  void PlaySoundIfEnabled(const std::string &name);

  AppProfile profile;
  std::string baseFolder;  // WKGetBaseDir; queues live in its "Q" folder
  std::string programFolder;
  std::string queueFolder() const { return baseFolder + "/Q"; }
  int platformKind = 2;     // 0 Win32s, 1 Windows 9x, 2 NT
  int commandLineMode = 0;  // 1 SERVICE, 2 IUO
  std::atomic<int> closing{0};
  std::timed_mutex EngineLock;
  // The interface program download (interface_download.h): one at a time,
  // and the link ports loaded while the program runs (read and written only
  // under the lock).
  std::mutex DownloadLock;
  int DownloadDone[kLinkPortCount] = {};
  EngineApi engine;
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

// The one application object of the process, while it exists.
CWinCorvdApp *TheApp();
