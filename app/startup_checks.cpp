#include "startup_checks.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "app_strings.h"
#include "app_utils.h"
#include "driver_install.h"
#include "install_check.h"
#include "kcf_cache.h"
#include "platform/file.h"
#include "platform/file_claim.h"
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

// True when the table is empty or the start of the shipped one, shorter
// than it: a copy that a kill cut short, never a table a user made.
bool TableCutShort(const std::filesystem::path &table, const std::filesystem::path &shipped) {
  const int fd = platform::OpenNoWait(table.c_str(), O_RDONLY, 0, platform::FileKinds::regular);
  if (fd < 0) return false;
  const int ours = platform::OpenNoWait(shipped.c_str(), O_RDONLY, 0, platform::FileKinds::regular);
  struct stat st, full;
  bool cut = ours >= 0 && fstat(fd, &st) == 0 && fstat(ours, &full) == 0 && st.st_size < full.st_size;
  char a[65536], b[sizeof a];
  for (off_t at = 0; cut && at < st.st_size;) {
    const ssize_t n = pread(fd, a, sizeof a, at);
    cut = n > 0 && pread(ours, b, size_t(n), at) == n && std::memcmp(a, b, size_t(n)) == 0;
    at += n > 0 ? n : 0;
  }
  close(fd);
  if (ours >= 0) close(ours);
  return cut;
}

// Copies a shipped table into the tables' folder under name: written whole
// beside it, then renamed, so that a kill leaves no table cut short under
// the name.  replace: over the table there (one cut short), else only where
// none is.
void CopyTable(const std::filesystem::path &from, const std::filesystem::path &tables, const std::string &name,
               bool replace) {
  // A name the cache never takes for a table (it does not begin with the
  // recorder's letter); one a killed copy left goes first.
  const std::string temp = (tables / ("." + name + ".new")).string();
  const std::string to = (tables / name).string();
  struct stat st;
  if (lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(temp.c_str());
  const int in = platform::OpenNoWait(from.c_str(), O_RDONLY, 0, platform::FileKinds::regular);
  if (in < 0) return;
  const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  bool ok = out >= 0;
  char buf[65536];
  while (ok) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += ok ? w : 0;
    }
  }
  close(in);
  if (out >= 0) ok = fsync(out) == 0 && close(out) == 0 && ok;
  if (!ok || !(replace ? std::rename(temp.c_str(), to.c_str()) == 0 : platform::RenameNoReplace(temp, to)))
    unlink(temp.c_str());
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
    const auto there = std::find_if(present.begin(), present.end(),
                                    [&](const std::string &p) { return strcasecmp(p.c_str(), name.c_str()) == 0; });
    if (there == present.end())
      CopyTable(it->path(), tables, name, false);
    else if (TableCutShort(tables / *there, it->path()))
      CopyTable(it->path(), tables, *there, true);
  }
}
