#include "startup_checks.h"

#include <unistd.h>

#include <filesystem>

#include "app_strings.h"
#include "app_utils.h"
#include "driver_install.h"
#include "install_check.h"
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
