/*
 * Brings the printer driver files, the port monitor, the card driver and their registry values up
 * to date from the base folder. CheckInstallation picks the steps for the running system and
 * passes one reboot flag through them; a step reports failure by its return value and a change
 * through the flag. Files and values that already match are left alone, so a current installation
 * normally passes without administrator rights. A set flag leads to a restart question instead of
 * a program start, and the exported wrappers turn the answer into an exit code.
 */
#include "install_check.h"

#include <strings.h>

#include <string>
#include <utility>

#include "library_folders.h"
#include "platform/message_service.h"
#include "platform/printer_store.h"
#include "platform/program_start.h"
#include "platform/registry_store.h"
#include "platform/system_folders.h"
#include "system_utils.h"

namespace {

using platform::RegValue;

constexpr unsigned kCaptionId = 131;
constexpr unsigned kNeedAdministratorId = 40002;
constexpr unsigned kCopyFailedId = 40021;
constexpr unsigned kKeyNotCreatedId = 40050;
constexpr unsigned kKeyNotWrittenId = 40052;
constexpr unsigned kRestartQuestionId = 57447;

constexpr const char *kMachine = "HKEY_LOCAL_MACHINE\\";
constexpr const char *kMonitorKey = "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Kestrelvision Port";
constexpr const char *kCardServiceKey = "SYSTEM\\CurrentControlSet\\Services\\NTCV";
constexpr const char *kScsiPrinterKey = "SYSTEM\\CurrentControlSet\\Services\\Scsiprnt";

constexpr const char *kMonitorFile = "KNMON.DLL";
constexpr const char *kNtDriverFiles[] = {"KNDRV.PPD", "KNDRV.DLL", "KNUI.DLL", "KNUI.HLP"};
constexpr const char *kCardDriverFile = "ntcv.sys";
constexpr const char *k95DriverFile = "KNCORVAD.DRV";

void Say(unsigned id, std::initializer_list<FormatArg> args = {}) {
  platform::ShowMessage(FormatText(LoadResString(id), args), LoadResString(kCaptionId));
}

// Every file put in place, or scheduled to be, sets the reboot flag.
bool CopyFileWithMessage(const std::string &source, const std::string &destination, int *rebootFlag) {
  // The flag is set here on success whatever InstallFile did with it, so a plain copy asks for a
  // restart just like a scheduled one.
  if (InstallFile(source, destination, rebootFlag)) {
    *rebootFlag = 1;
    return true;
  }
  Say(kCopyFailedId, {source});
  return false;
}

// Reads before it writes: a value that already matches succeeds for any user and leaves the flag
// alone. Rights are tested only once a change is due, and the flag is raised only after the write
// went through.
bool SetRegistryValueIfDifferent(const std::string &key, const std::string &name, const RegValue &data,
                                 int *rebootFlag) {
  platform::RegistryStore registry;
  // The root is added for the registry calls alone; the messages show the key without it.
  std::string path = kMachine + key;
  RegValue now;
  if (registry.GetValue(path, name, &now) == platform::kRegOk && now == data) return true;
  if (!IsAdministrator()) {
    Say(kNeedAdministratorId);
    return false;
  }
  if (registry.CreateKey(path) != platform::kRegOk) {
    Say(kKeyNotCreatedId, {key});
    return false;
  }
  if (registry.SetValue(path, name, data) != platform::kRegOk) {
    Say(kKeyNotWrittenId, {key});
    return false;
  }
  *rebootFlag = 1;
  return true;
}

// The maker's port monitor is loaded and has opened its port.
bool PortExists() {
  std::vector<std::string> ports;
  if (platform::PrinterStore().EnumPorts(&ports) != platform::kSpoolOk) return false;
  for (const std::string &p : ports)
    if (strcasecmp(p.c_str(), "KFQ:") == 0) return true;
  return false;
}

bool NtDriverStep(const std::string &base, int *rebootFlag) {
  std::string driverFolder;
  if (platform::PrinterStore().DriverDirectory(&driverFolder) != platform::kSpoolOk) return false;
  std::string versionFolder = driverFolder + (IsNT5OrLater() ? "/3" : "/2");

  // Nine copies in all: the monitor goes to the system folder, and the four driver files go to
  // both the driver folder and its version folder.
  std::vector<std::pair<std::string, std::string>> pairs = {
      {base + "/" + kMonitorFile, platform::SystemFolder() + "/" + kMonitorFile}};
  for (const std::string &folder : {driverFolder, versionFolder})
    for (const char *file : kNtDriverFiles) pairs.emplace_back(base + "/" + file, folder + "/" + file);

  bool update = false;
  // The assignment inside the condition is intended: the search ends at the first outdated file.
  // One is enough, because the loop below then copies all nine, so that files of different age are
  // not mixed.
  for (const auto &[source, destination] : pairs)
    if ((update = FileNeedsUpdate(source, destination))) break;
  // A monitor whose port never appeared is installed again.
  if (update || (IsAdministrator() && !PortExists()))
    for (const auto &[source, destination] : pairs)
      if (!CopyFileWithMessage(source, destination, rebootFlag)) return false;
  // Checked even when no file was copied, since the monitor's registry value can be missing while
  // its files are current.
  return SetRegistryValueIfDifferent(kMonitorKey, "Driver", RegValue::String(kMonitorFile), rebootFlag);
}

bool CardDriverStep(const std::string &base, int *rebootFlag) {
  std::string source = base + "/" + kCardDriverFile;
  std::string destination = platform::KernelDriverFolder() + "/" + kCardDriverFile;
  // Rights matter only if the file has to be replaced; with a current file the step goes straight
  // to the service values.
  if (FileNeedsUpdate(source, destination)) {
    if (!IsAdministrator()) {
      Say(kNeedAdministratorId);
      return false;
    }
    if (!CopyFileWithMessage(source, destination, rebootFlag)) return false;
  }
  const std::pair<const char *, RegValue> values[] = {
      {"Type", RegValue::Number(1)},
      {"Start", RegValue::Number(2)},
      {"ErrorControl", RegValue::Number(1)},
      {"Group", RegValue::String("Extended base")},
  };
  // Each value is compared and written on its own, so a service key with one wrong entry gets just
  // that entry changed. The first failure ends the step, and earlier writes stay.
  for (const auto &[name, value] : values)
    if (!SetRegistryValueIfDifferent(kCardServiceKey, name, value, rebootFlag)) return false;
  return true;
}

// The system's own SCSI printer driver would claim the recorder: disabled.
bool ScsiPrinterStep(int *rebootFlag) {
  return SetRegistryValueIfDifferent(kScsiPrinterKey, "Start", RegValue::Number(4), rebootFlag);
}

bool Driver95Step(const std::string &base, int *rebootFlag) {
  std::string driverFolder;
  if (platform::PrinterStore().DriverDirectory(&driverFolder) != platform::kSpoolOk) return false;
  std::string source = base + "/" + k95DriverFile, destination = driverFolder + "/" + k95DriverFile;
  // An outdated driver file is the whole of the 9x check; no registry value is involved.
  if (FileNeedsUpdate(source, destination)) return CopyFileWithMessage(source, destination, rebootFlag);
  return true;
}

// The program's path as one quoted word of a command line, so that blanks in
// the base folder cannot split it into a program and its arguments.  A path
// with a quote cannot be quoted and gives no entry.
bool WriteRestartEntry(const std::string &program) {
  if (program.find('"') != std::string::npos) return false;
  return platform::RegistryStore().SetString(kRunOnceKey, kRunOnceValue, "\"" + program + "\"") == platform::kRegOk;
}

}  // namespace

int CheckInstallation(int full, int startApp) {
  // Gives up without a message or any change when WIN.INI cannot be written.
  if (!IsWinINIWritable()) return 0;
  std::string base = WKGetBaseDir();
  // Shared by all steps and never reset, so it can be set although a later step failed: a copied
  // monitor followed by a refused registry value leaves the flag at 1 and ok false.
  int rebootFlag = 0;
  bool ok;
  if (IsWindowsNT()) {
    ok = NtDriverStep(base, &rebootFlag);
    // The card steps run only for a full check and after the printer driver step succeeded; the
    // SCSI step in turn waits for the card driver.
    if (ok && full) ok = CardDriverStep(base, &rebootFlag) && ScsiPrinterStep(&rebootFlag);
  } else {
    ok = Driver95Step(base, &rebootFlag);
  }
  std::string program = base + "/" + kProgramFileName;
  if (rebootFlag) {
    // A step that failed has said so; offering a restart then would claim
    // an update that did not happen whole.
    if (ok) {
      // Written before the question, so the entry is in place when RebootSystem is called, and it
      // also stays for a later restart if the user answers no.
      if (startApp) WriteRestartEntry(program);
      if (platform::ShowMessage(LoadResString(kRestartQuestionId), LoadResString(kCaptionId), platform::kMbYesNo) ==
          platform::kIdYes)
        RebootSystem();
    }
    // A restart that is still due counts as not in place, even when each step succeeded and
    // whatever the user answered.
    return 0;
  }
  if (startApp) platform::StartProgram(program, {}, false);
  return ok ? 1 : 0;
}

// Turns the result round for callers that expect 0 as success: 1 becomes 0, while a failed step or
// a pending restart, both 0, becomes 1.
int CheckInstallFull() { return CheckInstallation(1, 1) ? 0 : 1; }

// Leaves out the card and SCSI steps and neither starts the program nor writes a restart entry,
// though the restart question can still appear.
int CheckInstallBKLGen() { return CheckInstallation(0, 0) ? 0 : 1; }
