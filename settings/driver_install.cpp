/*
 * Installs, finds, alters and removes spooler printers that stand for queues, and keeps their
 * attributes in one of two stores chosen by IsWindowsNT: printer data on NT, subkeys of the
 * printer's driver key on 9x. Installation runs driver, printer, port, attributes in that order,
 * since each later step needs what the earlier ones created. Lookups by queue name go through a
 * CPrinterInfo snapshot, which in turn reads the "Queue" attribute back on NT and uses the driver
 * name on 9x. The snapshot's records point into its own buffer, so they last no longer than it
 * does.
 */
#include "driver_install.h"

#include <strings.h>

#include "model_table.h"
#include "platform/os_personality.h"
#include "platform/profile_store.h"
#include "platform/registry_store.h"
#include "system_utils.h"

namespace {

using platform::PrinterAccess;
using platform::PrinterStore;
using platform::RegistryStore;

// On Windows 9x each queue printer's driver is named after the printer, and
// the attributes are subkeys of that driver's key.
constexpr const char *kDrivers95Key =
    "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Print\\Environments\\Windows 4.0\\Drivers\\";

// The port of the maker's port monitor, which every NT queue printer prints to.
constexpr const char *kMonitorPort = "KFQ:";

// Bare file names for one system; install puts the spooler's driver folder in front of the driver
// entry and passes the others as they are.
struct DriverFiles {
  const char *driver, *data, *config, *help, *dependent;
};
constexpr DriverFiles kNtDriverFiles = {"KNDRV.DLL", "KNDRV.PPD", "KNUI.DLL", "KNUI.HLP", "KNDRV.DLL"};
constexpr DriverFiles k95DriverFiles = {"KNCORVAD.DRV", "KNCORVAD.DRV", "KNCORVAD.DRV", "KNCORVAD.DRV", "KNCORVAD.DRV"};
constexpr uint32_t kDriverVersion = 0x400;

bool Same(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Printer and attribute names become parts of registry key paths: a '\'
// would reach into another key.
bool KeyPartOk(const std::string &name) { return !name.empty() && name.find('\\') == std::string::npos; }

// Printer "Q1" and attribute "BKL" give a key ending in "Drivers\Q1\BKL"; callers check both parts
// with KeyPartOk beforehand.
std::string Attribute95Key(const std::string &printer, const std::string &name) {
  return kDrivers95Key + printer + "\\" + name;
}

// A string as the system reads it into a buffer of kAttributeRoom characters:
// up to its terminator, refused when it does not fit.
bool FitsRoom(const std::string &text) { return text.size() < size_t(kAttributeRoom); }

}  // namespace

// --- CDriverInstall --------------------------------------------------------------------

bool CDriverInstall::install(int isBKL, const std::string &printer, int modelType, const std::string &folder,
                             const std::string &port) {
  // An unknown model is refused before the spooler or WIN.INI is touched.
  const RecorderModel *model = RecorderModelOf(modelType);
  if (!model) return false;
  PrinterStore spooler;
  std::string driverFolder;
  if (spooler.DriverDirectory(&driverFolder) != platform::kSpoolOk) return false;

  bool nt = IsWindowsNT();
  if (!nt) {
    // The 9x spooler takes its ports from WIN.INI: the monitor's port and the
    // given one are made known there, and everybody is told so.
    std::string ini = platform::WinIniPath();
    // The word "default" serves as the mark for a missing entry: a port listed with an empty value
    // still counts as known and is not written again.
    bool known = platform::ProfileString(ini, "Ports", port, "default") != "default";
    platform::ProfileWrite(ini, "Ports", kMonitorPort, "");
    if (!known) platform::ProfileWrite(ini, "Ports", port, "");
    for (const char *section : {"Windows", "Devices", "PrinterPorts", "Ports"})
      platform::BroadcastSettingChange(section);
  }

  const DriverFiles &files = nt ? kNtDriverFiles : k95DriverFiles;
  platform::DriverInfo3 driver;
  driver.version = kDriverVersion;
  // NT printers of one model share a driver named after the model. On 9x the driver takes the
  // printer's name, which gives each printer its own key for attributes and lets Refresh read the
  // queue name from the driver name.
  driver.name = nt ? model->fullName : printer;
  driver.driverPath = driverFolder + "/" + files.driver;
  driver.dataFile = files.data;
  driver.configFile = files.config;
  driver.helpFile = files.help;
  driver.dependentFiles = {files.dependent};
  // The driver has to be registered before AddPrinter, because the printer refers to it by name.
  if (spooler.AddPrinterDriver(driver) != platform::kSpoolOk) return false;

  platform::PrinterInfo2 info;
  info.printerName = printer;
  // NT printers go to the monitor's port, and the requested port survives just as an attribute. On
  // 9x the printer is created on a port the spooler already lists, and SetPrinterPort then stores
  // the requested one.
  info.portName = nt ? kMonitorPort : GetFakePortName95(port);
  info.driverName = driver.name;
  info.printProcessor = "WinPrint";
  info.attributes = nt ? platform::kPrinterAttributeQueued : 0;
  if (spooler.AddPrinter(info) != platform::kSpoolOk) return false;

  if (!nt && !SetPrinterPort(printer, port)) return false;

  const std::pair<const char *, std::string> attributes[] = {
      {"BKLpath", folder}, {"Queue", printer}, {"DeviceID", FormatText("%d", {(long long)model->modelId})},
      {"Options", ""},     {"KNPort", port},   {"BKL", isBKL ? "1" : "0"},
  };
  // Stops at the first attribute that cannot be stored, so those before it remain. On NT a printer
  // without "Queue" cannot be found by its queue name later.
  for (const auto &[name, value] : attributes)
    if (!SetPrinterAttribute(printer, name, value)) return false;
  return true;
}

bool CDriverInstall::uninstall(const std::string &queue) {
  // The queue name is translated first because the spooler opens printers by printer name, and the
  // two need not agree in case.
  std::string printer = findPrinterName(queue);
  if (printer.empty()) return false;
  PrinterStore spooler;
  platform::PrinterHandle handle;
  if (spooler.OpenPrinter(printer, PrinterAccess::all, &handle) != platform::kSpoolOk) return false;
  // Only a printer that is gone counts: the caller forgets the queue's printer on true.
  return spooler.DeletePrinter(handle) == platform::kSpoolOk;
}

bool CDriverInstall::exists(const std::string &name) {
  std::vector<platform::PrinterInfo2> printers;
  // A list that cannot be read gives the same answer as a name that is not there, so false does
  // not prove the name is free.
  if (PrinterStore().EnumPrinters(&printers) != platform::kSpoolOk) return false;
  for (const platform::PrinterInfo2 &p : printers)
    if (Same(p.printerName, name) || Same(p.driverName, name)) return true;
  return false;
}

std::string CDriverInstall::findPrinterName(const std::string &queue) {
  CPrinterInfo info;
  for (int i = 0; i < info.GetNumber(); ++i) {
    CPrinterInfoStruct *p = info.GetPrinterA(i);
    // The name is returned as a string of its own, since m_info points into the local snapshot,
    // which ends with this call.
    if (Same(p->m_queueName, queue)) return p->m_info->printerName;
  }
  return "";
}

bool CDriverInstall::SetPrinterAttribute(const std::string &printer, const std::string &name,
                                         const std::string &value) {
  // Both names are checked on either system, so a name refused on 9x is refused on NT too, where
  // the attribute is not a key path.
  if (!KeyPartOk(printer) || !KeyPartOk(name)) return false;
  if (IsWindowsNT()) {
    PrinterStore spooler;
    platform::PrinterHandle handle;
    if (spooler.OpenPrinter(printer, PrinterAccess::all, &handle) != platform::kSpoolOk) return false;
    std::string bytes = value;
    // Printer data is raw bytes, so the terminator is added by hand: "1" is stored as two bytes.
    bytes += '\0';
    return spooler.SetPrinterData(handle, {name, platform::kPrinterDataString, bytes}) == platform::kSpoolOk;
  }
  std::string key;
  // Makes sure the driver's key exists and machine keys can be written; the path it returns is not
  // needed, as Attribute95Key builds the full one.
  if (!openDriverData(printer, &key)) return false;
  return RegistryStore().SetString(Attribute95Key(printer, name), "", value) == platform::kRegOk;
}

// Works on a local text and assigns value at the very end, which is what keeps the caller's string
// intact on each failure path.
bool CDriverInstall::GetPrinterAttribute(const std::string &printer, const std::string &name, std::string &value) {
  if (!KeyPartOk(printer) || !KeyPartOk(name)) return false;
  std::string text;
  if (IsWindowsNT()) {
    PrinterStore spooler;
    platform::PrinterHandle handle;
    platform::PrinterData data;
    if (spooler.OpenPrinter(printer, PrinterAccess::all, &handle) != platform::kSpoolOk ||
        spooler.GetPrinterData(handle, name, &data) != platform::kSpoolOk || data.bytes.size() > size_t(kAttributeRoom))
      return false;
    // The NT size limit counts the terminator and FitsRoom does not, so 259 characters plus a zero
    // pass either way. The cut at the first zero drops the terminator; data without one is kept
    // whole.
    text = data.bytes.substr(0, data.bytes.find('\0'));
  } else if (RegistryStore().GetString(Attribute95Key(printer, name), "", &text) != platform::kRegOk ||
             !FitsRoom(text)) {
    return false;
  }
  value = text;
  return true;
}

bool CDriverInstall::openDriverData(const std::string &printer, std::string *key) {
  if (!KeyPartOk(printer) || !platform::MachineKeysWritable()) return false;
  std::string path = IsWindowsNT() ? platform::PrinterRegistryKey(printer) + "\\PrinterDriverData"
                                   : std::string(kDrivers95Key) + printer;
  // The key is created before *key is set, so on failure the caller's string is unchanged.
  if (RegistryStore().CreateKey(path) != platform::kRegOk) return false;
  *key = path;
  return true;
}

bool CDriverInstall::setPrinterType(const std::string &queue, int modelType) {
  const RecorderModel *model = RecorderModelOf(modelType);
  std::string printer = findPrinterName(queue);
  // An unknown model and a queue without a printer both end here, before anything is written.
  if (!model || printer.empty()) return false;
  return SetPrinterAttribute(printer, "DeviceID", FormatText("%d", {(long long)model->modelId}));
}

bool CDriverInstall::SetPrinterPort(const std::string &printer, const std::string &port) {
  if (!KeyPartOk(printer) || !platform::MachineKeysWritable()) return false;
  RegistryStore registry;
  std::string key = platform::PrinterRegistryKey(printer);
  // The printer's key must already exist: writing blindly could create a key for a printer the
  // spooler does not know. That is why install adds the printer first.
  return registry.KeyExists(key) && registry.SetString(key, "Port", port) == platform::kRegOk;
}

bool CDriverInstall::GetPrinterPort(const std::string &printer, std::string &port) {
  if (!KeyPartOk(printer)) return false;
  std::string text;
  if (RegistryStore().GetString(platform::PrinterRegistryKey(printer), "Port", &text) != platform::kRegOk ||
      !FitsRoom(text))
    return false;
  port = text;
  return true;
}

bool CDriverInstall::MakeDefaultPrinter(const std::string &printer) {
  std::string ini = platform::WinIniPath();
  // The [Devices] entry supplies the driver and port part. For printer "Q1" with entry
  // "WINSPOOL,LPT1:" the stored default is "Q1,WINSPOOL,LPT1:"; a printer without an entry cannot
  // become the default.
  std::string entry = platform::ProfileString(ini, "Devices", printer, "");
  if (entry.empty()) return false;
  // A default that was not stored is no success.
  if (!platform::ProfileWrite(ini, "windows", "device", printer + "," + entry)) return false;
  platform::BroadcastSettingChange("Windows");
  return true;
}

// Tries in order the wanted port itself, the first port starting with "knq", then the first "com"
// or "lpt" port, ignoring case. With ports "LPT1:" and "KNQ2:" and an unlisted wish, "KNQ2:" wins
// although it comes later. If nothing matches, or the list is empty, the answer is "COM1:".
std::string CDriverInstall::GetFakePortName95(const std::string &port) {
  std::vector<std::string> ports;
  PrinterStore().EnumPorts(&ports);
  for (const std::string &p : ports)
    if (Same(p, port)) return port;
  for (const std::string &p : ports)
    if (strncasecmp(p.c_str(), "knq", 3) == 0) return p;
  for (const std::string &p : ports)
    if (strncasecmp(p.c_str(), "com", 3) == 0 || strncasecmp(p.c_str(), "lpt", 3) == 0) return p;
  return "COM1:";
}

// --- CPrinterInfoStruct ----------------------------------------------------------------

bool CPrinterInfoStruct::IsWC32Printer() const {
  // Only the presence of a readable attribute counts; the text itself is dropped, so an empty
  // "Queue" qualifies as well.
  std::string queue;
  return m_info && CDriverInstall::GetPrinterAttribute(m_info->printerName, "Queue", queue);
}

bool CPrinterInfoStruct::IsBKLPrinter() const {
  std::string bkl;
  return m_info && CDriverInstall::GetPrinterAttribute(m_info->printerName, "BKL", bkl) && bkl == "1";
}

bool CPrinterInfoStruct::LoadForms() {
  // Cleared before the attempt, so a failed load does not leave the forms of an earlier one.
  m_forms.clear();
  if (!m_info) return false;
  PrinterStore spooler;
  platform::PrinterHandle handle;
  return spooler.OpenPrinter(m_info->printerName, PrinterAccess::use, &handle) == platform::kSpoolOk &&
         spooler.EnumForms(handle, &m_forms) == platform::kSpoolOk;
}

// --- CPrinterInfo ----------------------------------------------------------------------

CPrinterInfo::CPrinterInfo() { Refresh(); }

// Rebuilds both vectors, so record pointers from GetPrinterA and marks set before the call are
// gone afterwards.
void CPrinterInfo::Refresh() {
  m_printers.clear();
  m_buffer.clear();
  m_number = 0;
  if (PrinterStore().EnumPrinters(&m_buffer) != platform::kSpoolOk) m_buffer.clear();
  bool nt = IsWindowsNT();
  for (const platform::PrinterInfo2 &info : m_buffer) {
    CPrinterInfoStruct record;
    // Points into m_buffer, which must be completely filled before this loop and not change until
    // the next Refresh, or the records would dangle.
    record.m_info = &info;
    if (!nt)
      record.m_queueName = info.driverName;
    else if (!CDriverInstall::GetPrinterAttribute(info.printerName, "Queue", record.m_queueName))
      record.m_queueName.clear();
    m_printers.push_back(std::move(record));
  }
  m_number = int(m_printers.size());
}

// The pointer belongs to the snapshot and stays good until the next Refresh or the end of this
// object.
CPrinterInfoStruct *CPrinterInfo::GetPrinterA(int i) {
  return i >= 0 && i < m_number ? &m_printers[size_t(i)] : nullptr;
}

// Adds marks without clearing earlier ones, so calls for several queues build up a set; Refresh
// starts over with unmarked records.
void CPrinterInfo::Mark(const std::string &queue) {
  for (CPrinterInfoStruct &p : m_printers)
    if (p.m_queueName == queue) p.m_marked = 1;
}
