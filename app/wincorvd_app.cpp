#include "wincorvd_app.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "app_strings.h"
#include "app_utils.h"
#include "install_check.h"
#include "library_folders.h"
#include "library_startup.h"
#include "platform/message_service.h"
#include "platform/os_personality.h"
#include "platform/profile_store.h"
#include "platform/reboot_request.h"
#include "platform/registry_store.h"
#include "platform/store_file.h"
#include "platform/system_root.h"
#include "queue_doc.h"
#include "queue_removal.h"
#include "startup_checks.h"
#include "system_utils.h"

namespace {

constexpr const char *kVersionText = " V4.2a";

std::string ProgramFolder() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, size_t(n));
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

int Clamp(int v, int lo, int hi) { return std::min(hi, std::max(lo, v)); }

}  // namespace

CWinCorvdApp::CWinCorvdApp(UiThread &u) : ui(u) {}

CWinCorvdApp::~CWinCorvdApp() {
  tick.Stop();
  docs_.clear();
  instance_.Release();
  if (engine.tickPointer && *engine.tickPointer && **engine.tickPointer == tick.Counter())
    **engine.tickPointer = nullptr;
}

void CWinCorvdApp::ReadProfile() {
  const std::string ini = WKGetWinCorvdINI();
  const std::string section = LoadAppString(kStrSectionGeneral);
  auto get = [&](unsigned key, int fallback) {
    return platform::ProfileInt(ini, section, LoadAppString(key), fallback);
  };
  // Values out of range would stall the tick (a scan period of 0 scans on
  // every tick, a negative one never), starve the engine or leave no band.
  profile.scanPeriod = Clamp(get(kStrKeyScanTime, 1), 1, 3600);
  profile.autoDelete = get(kStrKeyAutoDelete, 1) != 0;
  profile.autoStart = get(kStrKeyAutoStart, 1) != 0;
  profile.rasterBuffer = Clamp(get(kStrKeyRasterBuf, 2048), 256, 1024 * 1024);
  profile.rotationBuffer = Clamp(get(kStrKeyRotBuf, 10), 1, 1024);
  profile.jobNumbers = get(kStrKeyJobNumbers, 0) != 0;
  profile.blockTime = Clamp(get(kStrKeyBlockTime, 0), 0, 24 * 60);
  platform::RegistryStore registry;
  uint32_t sounds = 1;
  platform::RegValue value;
  if (registry.GetValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrelvision\\" + LoadAppString(kStrRegistryKey),
                        LoadAppString(kStrKeySounds), &value) == platform::kRegOk)
    sounds = value.Dword();
  profile.sounds = sounds != 0;
  profile.unattended = get(kStrKeyUnattended, 0) != 0;
}

void CWinCorvdApp::PlaySoundIfEnabled(const std::string &name) {
  if (profile.sounds) WKPlaySound(name);
}

bool CWinCorvdApp::PortRunning(uint16_t portId, const CWinCorvdDoc *except) {
  for (CWinCorvdDoc *d : Queues())
    if (d != except && d->m_port.m_nPort == portId && d->m_runner.Running()) return true;
  return false;
}

bool CWinCorvdApp::FolderMayBeAQueues(const std::string &folder) {
  std::set<std::string> open;
  for (CWinCorvdDoc *d : Queues()) {
    open.insert(d->m_strPath);
    for (const std::string &own : {d->m_strQueueFolder, d->m_strDropBox}) {
      std::error_code ec;
      if (own == folder || std::filesystem::equivalent(own, folder, ec)) return true;
    }
  }
  bool unknown = false;
  if (DIR *dir = opendir(queueFolder().c_str())) {
    while (dirent *e = readdir(dir)) {
      const std::string name = e->d_name, path = queueFolder() + "/" + name;
      const bool queueFile = name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".QUE") == 0;
      if ((queueFile && !open.count(path)) || IsRemovalMark(name)) unknown = true;
    }
    closedir(dir);
  }
  return unknown;
}

bool CWinCorvdApp::TakeInstanceLock() {
  if (!instance_.Take()) return false;
  // A second start asks for the main window instead of opening another.
  instance_.Listen([this] { return showMainWindow && showMainWindow(); });
  return true;
}

bool CWinCorvdApp::InitInstance(const StartOptions &options) {
  // Without a home folder there is no system root of the operator's own:
  // said before anything (the language library included) is looked for.
  if (platform::SystemRoot().empty()) {
    platform::ShowMessage(platform::kSystemRootMissingText, "WinCorvad");
    return false;
  }
  if (!CreateDynLinkLibraryEx()) return false;
  if (!CheckVersions(nullptr, WCLibModule())) return false;
  programFolder = ProgramFolder();
  for (const std::string &a : options.arguments) {
    const char *flag = a.c_str();
    if (*flag == '-' || *flag == '/') ++flag;
    if (strcasecmp(flag, "SERVICE") == 0)
      commandLineMode = 1;
    else if (strcasecmp(flag, "IUO") == 0)
      commandLineMode = 2;
  }
  if (!TakeInstanceLock()) {
    // The running program brought its window forward: nothing more to say.
    if (options.askToShow && InstanceLock::AskToShow()) return false;
    platform::ShowMessage(LoadResString(kMsgOneInstance), LoadAppString(kStrProgramTitle));
    return false;
  }
  // The rewrites of the stores (WIN.INI, the program's INI file, the
  // registry, the spooler) that processes killed meanwhile left.
  platform::StoreSweepLeftovers(platform::SystemRoot());
  ReadProfile();
  platform::ProfileWrite(WKGetWinCorvdINI(), LoadAppString(kStrSectionGeneral), LoadAppString(kStrKeyVersion),
                         kVersionText);

  const std::string enginePath = options.enginePath.empty() ? programFolder + "/libcorvad32.so" : options.enginePath;
  if (options.engine) {
    engine = *options.engine;
  } else {
    std::string error;
    if (!LoadEngine(enginePath, &engine, &error)) {
      platform::ShowMessage(error, LoadAppString(kStrProgramTitle));
      return false;
    }
  }
  // The engine's time base is the tick counter, published before any call.
  if (*engine.tickPointer) **engine.tickPointer = tick.Counter();
  if (options.startTicks)
    tick.Start(
        profile.scanPeriod, [this](uint32_t m, uintptr_t w) { ui.Post(m, w, 0); },
        [this] { return !events.IsEmpty(); });
  platformKind = platform::OsIsNt() ? 2 : 1;

  const std::string firstRun = programFolder + "/first.dat";
  if (FileExists(firstRun)) {
    FirstRunCleanup(programFolder);
    const std::string win = platform::WinIniPath(), section = LoadAppString(kStrSectionKNInfo);
    platform::ProfileWrite(win, section, LoadAppString(kStrKeyKNData), programFolder);
    platform::ProfileWrite(win, section, LoadAppString(kStrKeyKCF), programFolder + "/KCF");
    platform::ProfileWrite(win, section, LoadAppString(kStrKeyMinDiskFree), "1");
    unlink(firstRun.c_str());
    CheckForOldAdaptecDriver();
  }
  baseFolder = WKGetBaseDir();
  mkdir(baseFolder.c_str(), 0777);
  mkdir(queueFolder().c_str(), 0777);

  // The engine and the calibration tables of the maker's set-up in place
  // before the calibration cache is first used.
  if (options.checkInstallation || options.provideCalibration)
    ProvideCalibration(programFolder, baseFolder, enginePath);
  // The maker's printer driver, port monitor and card driver in place before
  // any queue opens; anything installed now asks for a restart and ends the
  // start.
  if (options.checkInstallation) {
    ProvideInstallFiles(programFolder, baseFolder);
    const unsigned restartsBefore = platform::RebootRequests();
    if (!CheckInstallation(1, 0)) {
      restartProgram = platform::RebootRequests() > restartsBefore;
      return false;
    }
  }

  // A Delete Queue that a kill cut short is finished before any queue opens:
  // its queue never comes back.
  std::vector<std::string> marks;
  if (DIR *dir = opendir(queueFolder().c_str())) {
    while (dirent *e = readdir(dir))
      if (IsRemovalMark(e->d_name) && e->d_type != DT_DIR) marks.push_back(queueFolder() + "/" + e->d_name);
    closedir(dir);
  }
  std::sort(marks.begin(), marks.end());
  for (const std::string &mark : marks) {
    std::string why;
    if (CWinCorvdDoc(*this).FinishRemoval(mark, &why)) continue;
    const std::string text = "the deletion of the queue " + mark + " cannot be finished: " + why;
    if (reportTrouble)
      reportTrouble(text);
    else
      platform::ShowMessage(text, LoadAppString(kStrProgramTitle), platform::kMbIconWarning);
  }

  // Every queue file of the "Q" folder, in name order.  A whole queue file
  // that a kill left beside its name (".QUE.new" alone) is a queue too.
  std::vector<std::string> files, besides;
  if (DIR *dir = opendir(queueFolder().c_str())) {
    while (dirent *e = readdir(dir)) {
      const size_t n = std::strlen(e->d_name);
      if (n > 4 && strcasecmp(e->d_name + n - 4, ".QUE") == 0) files.push_back(queueFolder() + "/" + e->d_name);
      if (n > 8 && strcasecmp(e->d_name + n - 8, ".QUE.new") == 0)
        besides.push_back(queueFolder() + "/" + std::string(e->d_name, n - 4));
    }
    closedir(dir);
  }
  std::sort(files.begin(), files.end());
  for (const std::string &f : files) OpenQueue(f);
  bool found = !files.empty();
  for (const std::string &f : besides)
    if (std::find(files.begin(), files.end(), f) == files.end() && OpenQueue(f)) found = true;
  if (!found && newQueue && !newQueue()) {
    platform::ShowMessage(LoadAppString(kMsgQueueNeeded), LoadAppString(kStrProgramTitle));
    return false;
  }
  closing = 0;
  return true;
}

int CWinCorvdApp::ExitInstance() {
  closing = 1;
  // The windows asked whether to stop an exposure as they closed; the
  // answer is not asked for a second time here.
  for (CWinCorvdDoc *d : Queues()) d->CloseForExit();
  tick.Stop();
  docs_.clear();
  instance_.Release();
  return 0;
}

CWinCorvdDoc *CWinCorvdApp::OpenQueue(const std::string &path) {
  auto doc = std::make_unique<CWinCorvdDoc>(*this);
  CWinCorvdDoc *d = doc.get();
  docs_.push_back(std::move(doc));
  if (d->OnOpenDocument(path)) return d;
  docs_.pop_back();
  return nullptr;
}

void CWinCorvdApp::CloseQueue(CWinCorvdDoc *doc) {
  docs_.remove_if([doc](const auto &d) { return d.get() == doc; });
}

void CWinCorvdApp::AddQueue(std::unique_ptr<CWinCorvdDoc> doc) { docs_.push_back(std::move(doc)); }

std::vector<CWinCorvdDoc *> CWinCorvdApp::Queues() {
  std::vector<CWinCorvdDoc *> out;
  for (auto &d : docs_) out.push_back(d.get());
  return out;
}

bool CWinCorvdApp::IsOpen(const CWinCorvdDoc *doc) {
  return std::any_of(docs_.begin(), docs_.end(), [&](const auto &d) { return d.get() == doc; });
}

void CWinCorvdApp::SaveAll() {
  for (CWinCorvdDoc *d : Queues()) d->Save();
}

void CWinCorvdApp::PostEvent(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  events.Add(message, wParam, lParam);
  ui.Post(WM_EVENTSPENDING, 0, 0);
}

void CWinCorvdApp::DrainEvents() {
  ThreadMessage m;
  while (events.RemoveHead(&m))
    if (m.message == WM_JOBCHANGED || m.message == WM_PERIODIC || m.message == WM_JOBFINISHED)
      OnThreadMessage(m.message, m.wParam, m.lParam);
}

void CWinCorvdApp::OnThreadMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  auto *target = reinterpret_cast<CWinCorvdDoc *>(lParam);
  switch (message) {
    case WM_JOBCHANGED:
      if (IsOpen(target)) target->RefreshJob(int(wParam));
      break;
    case WM_PERIODIC:
      // A shut-down under way: the queues it closed (or is asking to close)
      // take no more jobs from their drop boxes, and its saves are the last.
      if (closing) break;
      if (wParam == 0) {
        for (CWinCorvdDoc *d : Queues()) d->ScanDropBox();
      } else {
        SaveAll();
      }
      break;
    case WM_JOBFINISHED:
      if (IsOpen(target)) target->RemoveJobs({int(wParam)}, true);
      break;
    case WM_EVENTSPENDING: DrainEvents(); break;
    default: break;
  }
}
