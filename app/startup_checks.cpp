#include "startup_checks.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app_strings.h"
#include "app_utils.h"
#include "driver_install.h"
#include "install_check.h"
#include "kcf_cache.h"
#include "platform/message_service.h"
#include "platform/os_personality.h"
#include "platform/printer_store.h"
#include "platform/profile_store.h"
#include "shell_routines.h"
#include "system_utils.h"

namespace {

constexpr const char *kOldName = "WinCorvad RIP";
constexpr const char *kOldFiles[] = {"CORLOC.EXE", "RISCCODE",     "KNPRNCTL.EXE", "INTCODE",   "DEVLOAD.EXE",
                                     "DEVCTL.EXE", "KNC32APP.EXE", "C16.DLL",      "C1695.DLL", "C16NT.DLL",
                                     "C32.DLL",    "C3295.DLL",    "C32NT.DLL",    "KNQ.INI"};

void RemoveOldPrinters() {
  platform::PrinterStore store;
  std::vector<platform::PrinterInfo2> printers;
  if (store.EnumPrinters(&printers) != platform::kSpoolOk) return;
  const std::string win = platform::WinIniPath();
  for (const platform::PrinterInfo2 &p : printers) {
    std::string queue;
    if (CDriverInstall::GetPrinterAttribute(p.printerName, "Queue", queue)) continue;
    std::string devices = platform::ProfileString(win, "Devices", p.printerName, "");
    if (devices.size() > 200) devices.resize(200);
    if (devices.find("KNCORVAD") == std::string::npos) continue;
    platform::PrinterHandle handle;
    if (store.OpenPrinter(p.printerName, platform::PrinterAccess::all, &handle) != platform::kSpoolOk) continue;
    store.DeletePrinter(handle);
    platform::ProfileDeleteSection(win, p.printerName);
  }
}

}  // namespace

bool FirstRunCleanup(const std::string &programFolder) {
  DeleteShortcut(kFolderStartup, "", kOldName);
  DeleteMenuFolder(kFolderPrograms, kOldName);
  DeleteShortcut(kFolderCommonStartup, "", kOldName);
  DeleteMenuFolder(kFolderCommonPrograms, kOldName);
  RemoveOldPrinters();
  for (const char *name : kOldFiles) unlink((programFolder + "/" + name).c_str());
  return platform::ProfileDeleteSection(platform::WinIniPath(), LoadAppString(kStrSectionKNInfo));
}

void CheckOrphanPrinters(const std::vector<std::string> &openQueues) {
  CPrinterInfo info;
  for (const std::string &q : openQueues) info.Mark(q);
  for (int i = 0; i < info.GetNumber(); ++i) {
    const CPrinterInfoStruct *p = info.GetPrinterA(i);
    if (!p || !p->IsWC32Printer() || p->IsBKLPrinter() || p->m_marked) continue;
    const std::string text = FormatText(LoadAppString(kMsgOrphanPrinter), {p->m_info->printerName});
    if (platform::ShowMessage(text, LoadAppString(kStrProgramTitle), platform::kMbYesNo) == platform::kIdYes)
      CDriverInstall::uninstall(p->m_queueName);
  }
}

void RestorePrinterPorts() {
  if (platform::OsIsNt()) return;
  CPrinterInfo info;
  for (int i = 0; i < info.GetNumber(); ++i) {
    const CPrinterInfoStruct *p = info.GetPrinterA(i);
    if (!p || !p->IsWC32Printer()) continue;
    const std::string name = p->m_info->printerName;
    std::string port, knPort;
    if (!CDriverInstall::GetPrinterPort(name, port) || !CDriverInstall::GetPrinterAttribute(name, "KNPort", knPort))
      continue;
    if (port == knPort) continue;
    platform::ShowMessage(LoadAppString(kStrPortRestored), LoadAppString(kStrProgramTitle));
    CDriverInstall::SetPrinterPort(name, knPort);
  }
}

void ProvideInstallFiles(const std::string &programFolder, const std::string &baseFolder) {
  namespace fs = std::filesystem;
  for (const char *name : kInstallSourceFiles) {
    const fs::path from = fs::path(programFolder) / name, to = fs::path(baseFolder) / name;
    std::error_code e;
    // A file of the base folder is never replaced: it may be the real one.
    if (!fs::exists(to, e) && fs::is_regular_file(from, e)) fs::copy_file(from, to, fs::copy_options::skip_existing, e);
  }
}

void ProvideCalibration(const std::string &programFolder, const std::string &baseFolder, const std::string &engine) {
  namespace fs = std::filesystem;
  std::error_code e;
  // The maker's set-up has the engine in the base folder too.  Nothing loads
  // it from there (the calibration cache asks the engine the program runs):
  // a link, not a copy, so that it never goes stale.  A link whose target
  // has gone is no file.
  const fs::path link = fs::path(baseFolder) / kKCFEngineFileName;
  if (!engine.empty() && fs::is_regular_file(engine, e) && !fs::exists(link, e)) {
    if (fs::is_symlink(fs::symlink_status(link, e))) fs::remove(link, e);
    fs::create_symlink(fs::absolute(engine, e), link, e);
  }

  const fs::path shipped = fs::path(programFolder) / "kcf", tables = fs::path(baseFolder) / "kcf";
  if (!fs::is_directory(shipped, e)) return;
  fs::create_directories(tables, e);
  std::vector<std::string> present;
  for (auto it = fs::directory_iterator(tables, e); !e && it != fs::directory_iterator(); it.increment(e))
    present.push_back(it->path().filename().string());
  for (auto it = fs::directory_iterator(shipped, e); !e && it != fs::directory_iterator(); it.increment(e)) {
    const std::string name = it->path().filename().string();
    std::error_code f;
    if (!it->is_regular_file(f)) continue;
    // The cache and the engine match table names without regard to case.
    const bool there = std::any_of(present.begin(), present.end(),
                                   [&](const std::string &p) { return strcasecmp(p.c_str(), name.c_str()) == 0; });
    if (!there) fs::copy_file(it->path(), tables / name, fs::copy_options::skip_existing, f);
  }
}
