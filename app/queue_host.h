// QueueHost: what the application lends every queue it holds: the
// program-wide settings, the folders, the engine and the lock that admits one
// user of it at a time, the interface downloads of the link ports, and the
// way to the user-interface thread.  A queue, its runners and the downloader
// reach the program only through it, never through the application object.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "engine_api.h"
#include "interface_download.h"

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

class QueueHost {
 public:
  virtual ~QueueHost() = default;

  // Adds an event record for the user-interface thread (any thread).
  virtual void PostEvent(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  virtual void PlaySoundIfEnabled(const std::string &name) = 0;
  // True while a queue other than `except` runs on the port.
  virtual bool PortRunning(uint16_t portId, const CWinCorvdDoc *except) = 0;
  // True when the folder may be a queue's: an open queue's own folder or
  // drop box, or any folder while a queue file of the "Q" folder is not open
  // (it may name any folder).
  virtual bool FolderMayBeAQueues(const std::string &folder) = 0;

  // The interface program into a link port, once while the program runs.
  void DownloadInterface(uint16_t portId, int quiet) { DownloadInterfaceProgram(portId, quiet, downloads, baseFolder); }
  std::string queueFolder() const { return baseFolder + "/Q"; }

  // Troubles of the whole system that a person must hear of besides a job's
  // message (a full disk); the command-line host prints them.  Any thread.
  std::function<void(const std::string &)> reportTrouble;

  AppProfile profile;
  std::string baseFolder;  // WKGetBaseDir; queues live in its "Q" folder
  std::string programFolder;
  int commandLineMode = 0;  // 1 SERVICE, 2 IUO
  std::atomic<int> closing{0};
  std::timed_mutex EngineLock;
  InterfaceDownloads downloads;
  EngineApi engine;
};
