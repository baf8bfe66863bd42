/*
 * Keeps drivers, printers, ports and forms in one text file and answers each call from a fresh
 * load of it, so no spooler state stays in memory between calls. Reads go through Read, which
 * parses a snapshot under the lock; changes go through Modify, which holds the writer's lock from
 * loading to replacing the file. Printers also have a registry key and WIN.INI entries, written
 * after the record on adding and removed before the record on deleting. Drivers must be added
 * before the printers that name them. The settings-change broadcasts are separate: a list in
 * memory behind its own mutex.
 */
#include "platform/printer_store.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/os_personality.h"
#include "platform/os_version.h"
#include "platform/profile_store.h"
#include "platform/registry_store.h"
#include "platform/store_file.h"
#include "platform/system_folders.h"
#include "platform/system_root.h"

namespace platform {

namespace {

constexpr const char *kMagic = "WinCorvad spooler 1";

// Printer, driver, environment, port and value names are all matched through this, without regard
// to case, so "lpt1:" and "LPT1:" are one port.
bool Same(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// --- The file -------------------------------------------------------------------------

std::string Escape(const std::string &s) { return StoreEscape(s); }

// The whole field must be the number: "12x" fails because parsing stops before the x, and a value
// too large for the type fails too. A minus sign passes for the signed form sizes but not for the
// unsigned fields.
template <class Int>
bool Number(const std::string &s, Int *out) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Keeps empty fields, since a record is recognised by its field count: two tabs in a row give an
// empty field between them. An empty line gives one empty field, so ParseRecord can always look at
// the first.
std::vector<std::string> Split(const std::string &line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// The fields in the first list must come escaped already; those in the second are escaped here.
std::string Join(std::initializer_list<std::string> fields, const std::vector<std::string> &more = {}) {
  // Appended piece by piece: no temporary strings to copy again.
  std::string out;
  for (const std::string &f : fields) {
    // Testing the output rather than an index works because each record starts with its kind,
    // which is not empty; an empty field after it still gets its tab.
    if (!out.empty()) out += '\t';
    out += f;
  }
  for (const std::string &f : more) {
    out += '\t';
    out += Escape(f);
  }
  out += '\n';
  return out;
}

// One record line into the state; false when it is no well-formed record.
bool ParseRecord(const std::vector<std::string> &raw, SpoolerState *state) {
  // Unescaping comes after splitting, so a tab inside a name, stored as %09, cannot be taken for a
  // separator. Slot 0 stays empty; the kind is read from the raw fields.
  std::vector<std::string> f(raw.size());
  const std::string &kind = raw[0];
  if (kind != "data")  // data keeps its bytes in hex
    for (size_t i = 1; i < raw.size(); ++i)
      if (!StoreUnescape(raw[i], &f[i])) return false;
  if (kind == "port" && raw.size() == 2) {
    state->ports.push_back(f[1]);
    return true;
  }
  if (kind == "form" && raw.size() == 9) {
    FormInfo1 form;
    form.name = f[2];
    // The record is stored only when all its numbers parse. The comma turns the void push_back
    // into a true answer.
    return Number(f[1], &form.flags) && Number(f[3], &form.width) && Number(f[4], &form.height) &&
           Number(f[5], &form.left) && Number(f[6], &form.top) && Number(f[7], &form.right) &&
           Number(f[8], &form.bottom) && (state->forms.push_back(form), true);
  }
  // Ten fields are the kind and nine fixed ones; whatever follows is a dependent file. With
  // exactly ten the list of dependent files is empty.
  if (kind == "driver" && raw.size() >= 10) {
    DriverInfo3 d;
    d.environment = f[1];
    d.name = f[2];
    d.driverPath = f[4];
    d.dataFile = f[5];
    d.configFile = f[6];
    d.helpFile = f[7];
    d.monitorName = f[8];
    d.defaultDataType = f[9];
    d.dependentFiles.assign(f.begin() + 10, f.end());
    return Number(f[3], &d.version) && (state->drivers.push_back(std::move(d)), true);
  }
  if (kind == "printer" && raw.size() == 7) {
    PrinterRecord p;
    // The 0 holds the place of the attributes, which the next line reads from the last field.
    p.info = {f[1], f[2], f[3], f[4], f[5], 0};
    return Number(f[6], &p.info.attributes) && (state->printers.push_back(std::move(p)), true);
  }
  // A data line belongs to the printer line last read, so one that comes before the first printer
  // is refused.
  if (kind == "data" && raw.size() == 4 && !state->printers.empty()) {
    PrinterData d;
    if (!Number(raw[1], &d.type) || !StoreUnescape(raw[2], &d.name) || !StoreUnhex(raw[3], &d.bytes)) return false;
    state->printers.back().data.push_back(std::move(d));
    return true;
  }
  return false;
}

// --- Rules ------------------------------------------------------------------------------

// A printer name names registry keys and WIN.INI keys: nothing in it may
// change which key or which entry it means.
bool PrinterNameOk(const std::string &name) {
  // A backslash would add a level to the registry path, an '=' would end the WIN.INI key early,
  // and a leading '[' or ';' would turn the entry into a section or a comment. Blanks at the ends
  // would be trimmed when the entry is read back, so the name would no longer match. The longest
  // name allowed is 259 bytes.
  if (name.empty() || name.size() >= 260 || name.front() == ' ' || name.back() == ' ' || name.front() == '[' ||
      name.front() == ';')
    return false;
  // The cast matters where char is signed: without it a byte such as 0xE9 would be negative and be
  // refused as a control character.
  for (char ch : name)
    if (uint8_t(ch) < 0x20 || ch == 0x7F || ch == '\\' || ch == ',' || ch == '=') return false;
  return true;
}

// Rights that cannot be read count as missing, so in the NT personality an unknown answer refuses
// the change.
bool NeedsAdministrator() { return OsIsNt() && !OsIsAdministrator().value_or(false); }

std::string LocalEnvironment(const std::string &given) { return given.empty() ? PrinterEnvironment() : given; }

// Port monitors brought by outside libraries, and the ports they open.  The
// spooler loads every monitor the registry names whose library is in the
// system folder.
struct KnownMonitor {
  const char *library;
  const char *port;
};
constexpr KnownMonitor kKnownMonitors[] = {{"KNMON.DLL", "KFQ:"}};

// Walks the folder instead of testing one path, because the file may be spelled in another case:
// "KNMON.DLL" also finds knmon.dll. A folder that cannot be opened gives an empty walk and so
// false.
bool FileInFolder(const std::string &folder, const std::string &name) {
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(folder, ec))
    if (Same(entry.path().filename().string(), name) && entry.is_regular_file(ec)) return true;
  return false;
}

// A monitor without a "Driver" value is skipped, and one whose library is not in the table adds no
// port. Two keys naming the same library give its port twice; EnumPorts drops the repeat.
std::vector<std::string> MonitorPorts() {
  std::vector<std::string> ports;
  RegistryStore registry;
  std::string monitors = std::string(kPrintKey) + "\\Monitors";
  std::vector<std::string> names;
  if (registry.SubKeys(monitors, &names) != kRegOk) return ports;
  for (const std::string &m : names) {
    std::string library;
    if (registry.GetString(monitors + "\\" + m, "Driver", &library) != kRegOk) continue;
    for (const KnownMonitor &k : kKnownMonitors)
      if (Same(library, k.library) && FileInFolder(SystemFolder(), library)) ports.push_back(k.port);
  }
  return ports;
}

// The pointer leads into the state's vector, so it holds only until printers are added or removed
// there.
PrinterRecord *FindPrinter(SpoolerState &state, const std::string &name) {
  for (PrinterRecord &p : state.printers)
    if (Same(p.info.printerName, name)) return &p;
  return nullptr;
}

// Guards the list below, which lives in this process and is not stored.
std::mutex g_broadcastMutex;
std::vector<std::string> g_broadcasts;

}  // namespace

// --- The file, whole ------------------------------------------------------------------

bool ParseSpoolerStore(const std::string &text, SpoolerState *state) {
  *state = SpoolerState();
  // Records are added as they are read, so after a false answer the state may hold those before
  // the bad line and must not be used.
  return StoreForEachLine(text, kMagic, [&](const std::string &line) { return ParseRecord(Split(line), state); });
}

// The order of the parts matters in one place: each printer's data lines must directly follow its
// printer line, because ParseRecord gives them to the last printer read. The numbers are digits
// with perhaps a minus sign and need no escaping.
std::string FormatSpoolerStore(const SpoolerState &state) {
  std::string out = std::string(kMagic) + "\n";
  for (const std::string &p : state.ports) out += Join({"port", Escape(p)});
  for (const FormInfo1 &f : state.forms)
    out += Join({"form", std::to_string(f.flags), Escape(f.name), std::to_string(f.width), std::to_string(f.height),
                 std::to_string(f.left), std::to_string(f.top), std::to_string(f.right), std::to_string(f.bottom)});
  for (const DriverInfo3 &d : state.drivers)
    out += Join({"driver", Escape(d.environment), Escape(d.name), std::to_string(d.version), Escape(d.driverPath),
                 Escape(d.dataFile), Escape(d.configFile), Escape(d.helpFile), Escape(d.monitorName),
                 Escape(d.defaultDataType)},
                d.dependentFiles);
  for (const PrinterRecord &p : state.printers) {
    const PrinterInfo2 &i = p.info;
    out += Join({"printer", Escape(i.printerName), Escape(i.portName), Escape(i.driverName), Escape(i.printProcessor),
                 Escape(i.datatype), std::to_string(i.attributes)});
    for (const PrinterData &d : p.data)
      out += Join({"data", std::to_string(d.type), Escape(d.name), StoreHex(d.bytes)});
  }
  return out;
}

// What a missing file stands for. It has no drivers, so AddPrinter answers kSpoolUnknownDriver
// until one has been added. A4 gets an imageable area from 0,0 to 210000,297000.
SpoolerState DefaultSpoolerState() {
  SpoolerState s;
  s.ports = {"LPT1:", "LPT2:", "COM1:", "COM2:", "FILE:"};
  // Sizes in thousandths of a millimetre, the whole sheet imageable.
  for (auto [name, w, h] : {std::tuple{"Letter", 215900, 279400}, std::tuple{"Legal", 215900, 355600},
                            std::tuple{"A4", 210000, 297000}, std::tuple{"A3", 297000, 420000}})
    s.forms.push_back({kFormBuiltin, name, w, h, 0, 0, w, h});
  return s;
}

// Asked anew on each call, so it follows a change of personality. Drivers of the other environment
// stay in the file but are not listed, and AddPrinter does not accept them.
std::string PrinterEnvironment() { return OsIsNt() ? "Windows NT x86" : "Windows 4.0"; }

std::string PrinterRegistryKey(const std::string &printer) { return std::string(kPrintKey) + "\\Printers\\" + printer; }

bool MachineKeysWritable() { return !NeedsAdministrator(); }

// --- Reading and changing the store ---------------------------------------------------

namespace {

// Takes no lock itself: Read and Modify call it with theirs already held.
SpoolResult Load(const std::string &path, SpoolerState *state) {
  std::string text;
  if (!StoreRead(path, &text, false)) {
    // errno must be looked at straight after the failed read, before another call can change it.
    // Only a missing file means the defaults; other failures are reported, so that Modify does not
    // replace a store it could not read.
    if (errno != ENOENT) return kSpoolAccessDenied;
    *state = DefaultSpoolerState();
    return kSpoolOk;
  }
  return ParseSpoolerStore(text, state) ? kSpoolOk : kSpoolBadStore;
}

// The lock ends with the return, so the caller works on a snapshot that a later change does not
// touch.
SpoolResult Read(const std::string &path, SpoolerState *state) {
  StoreLock lock(path, false);
  return Load(path, state);
}

// Read, change and write back under the writer's lock; the change answers
// kSpoolOk to have the state stored.
template <class Change>
SpoolResult Modify(const std::string &path, Change change) {
  // Taken before the load, so that no other writer can store a change between this read and the
  // replacement, which would then be lost.
  StoreLock lock(path, true);
  SpoolerState state;
  // A damaged or unreadable store ends here, and a refused change on the next line, both before
  // anything is written.
  if (SpoolResult r = Load(path, &state); r != kSpoolOk) return r;
  if (SpoolResult r = change(state); r != kSpoolOk) return r;
  return StoreReplace(path, FormatSpoolerStore(state)) ? kSpoolOk : kSpoolWriteFailed;
}

std::string DevicesEntry(const std::string &port) { return "winspool," + port; }

// The registry value and WIN.INI entries kept beside a printer.
bool WritePrinterEntries(const std::string &name, const std::string &port) {
  // Stops at the first write that fails and leaves the earlier ones in place; AddPrinter clears
  // them. For LPT1: the entries are "winspool,LPT1:" and "winspool,LPT1:,15,45".
  RegistryStore registry;
  std::string ini = WinIniPath();
  return registry.SetString(PrinterRegistryKey(name), "Port", port) == kRegOk &&
         ProfileWrite(ini, "Devices", name, DevicesEntry(port)) &&
         ProfileWrite(ini, "PrinterPorts", name, DevicesEntry(port) + ",15,45");
}

// The results are ignored on purpose: some entries may never have been written, and the others
// should still go.
void RemovePrinterEntries(const std::string &name) {
  RegistryStore registry;
  registry.DeleteKey(PrinterRegistryKey(name));
  std::string ini = WinIniPath();
  ProfileDeleteKey(ini, "Devices", name);
  ProfileDeleteKey(ini, "PrinterPorts", name);
}

}  // namespace

PrinterStore::PrinterStore() : path_(SystemPath("spooler.dat")) {}
PrinterStore::PrinterStore(std::string path) : path_(std::move(path)) {}

SpoolResult PrinterStore::DriverDirectory(std::string *folder) const {
  std::error_code ec;
  if (!OsIsNt()) {
    *folder = SystemFolder();
  } else {
    *folder = SystemFolder() + "/spool/drivers/w32x86";
    // The error code is not looked at here, because the test at the end decides: a folder that
    // exists already is as good as a new one.
    std::filesystem::create_directories(*folder, ec);
    // The version folders; one that cannot be made is found out by whoever copies into it.
    for (const char *version : {"/2", "/3"}) std::filesystem::create_directory(*folder + version, ec);
  }
  return std::filesystem::is_directory(*folder, ec) ? kSpoolOk : kSpoolAccessDenied;
}

SpoolResult PrinterStore::AddPrinterDriver(const DriverInfo3 &driver) {
  if (NeedsAdministrator()) return kSpoolAccessDenied;
  if (driver.name.empty()) return kSpoolBadName;
  // Only the driver file itself is checked; the data, configuration, help and dependent files are
  // stored as given.
  if (access(driver.driverPath.c_str(), R_OK) != 0) return kSpoolNotFound;
  DriverInfo3 d = driver;
  // Filled in before the search below, so that a driver given without an environment replaces the
  // one stored under the local name.
  d.environment = LocalEnvironment(driver.environment);
  return Modify(path_, [&](SpoolerState &state) {
    // Environment and name together identify a driver, so one name can stand once for each
    // environment. The version is not compared: a new version replaces the old in its place in the
    // list.
    auto old = std::find_if(state.drivers.begin(), state.drivers.end(), [&](const DriverInfo3 &o) {
      return Same(o.environment, d.environment) && Same(o.name, d.name);
    });
    if (old != state.drivers.end())
      *old = d;
    else
      state.drivers.push_back(d);
    return kSpoolOk;
  });
}

SpoolResult PrinterStore::EnumPrinterDrivers(std::vector<DriverInfo3> *drivers) const {
  drivers->clear();
  SpoolerState state;
  if (SpoolResult r = Read(path_, &state); r != kSpoolOk) return r;
  for (const DriverInfo3 &d : state.drivers)
    if (Same(d.environment, PrinterEnvironment())) drivers->push_back(d);
  return kSpoolOk;
}

SpoolResult PrinterStore::AddPrinter(const PrinterInfo2 &printer) {
  if (NeedsAdministrator()) return kSpoolAccessDenied;
  if (!PrinterNameOk(printer.printerName)) return kSpoolBadName;
  SpoolResult r = Modify(path_, [&](SpoolerState &state) {
    // Tested under the writer's lock, so two callers adding the same name cannot both succeed.
    if (FindPrinter(state, printer.printerName)) return kSpoolPrinterExists;
    // The driver must belong to the local environment. The port is not compared with the known
    // ports.
    bool known = std::any_of(state.drivers.begin(), state.drivers.end(), [&](const DriverInfo3 &d) {
      return Same(d.environment, PrinterEnvironment()) && Same(d.name, printer.driverName);
    });
    if (!known) return kSpoolUnknownDriver;
    state.printers.push_back({printer, {}});
    return kSpoolOk;
  });
  if (r != kSpoolOk) return r;
  // The printer stands once its record is stored; without its entries it is
  // taken out again, so that no half printer stays.
  // The entries go before the record, as in DeletePrinter.
  if (WritePrinterEntries(printer.printerName, printer.portName)) return kSpoolOk;
  // Undoes both steps. The caller gets kSpoolWriteFailed whether or not the record could be taken
  // out again.
  RemovePrinterEntries(printer.printerName);
  Modify(path_, [&](SpoolerState &state) {
    std::erase_if(state.printers,
                  [&](const PrinterRecord &p) { return Same(p.info.printerName, printer.printerName); });
    return kSpoolOk;
  });
  return kSpoolWriteFailed;
}

SpoolResult PrinterStore::EnumPrinters(std::vector<PrinterInfo2> *printers) const {
  printers->clear();
  SpoolerState state;
  if (SpoolResult r = Read(path_, &state); r != kSpoolOk) return r;
  RegistryStore registry;
  for (const PrinterRecord &p : state.printers) {
    PrinterInfo2 info = p.info;
    std::string port;
    // The registry value wins over the stored record, since later port changes land there; without
    // it the port given to AddPrinter is used.
    if (registry.GetString(PrinterRegistryKey(info.printerName), "Port", &port) == kRegOk) info.portName = port;
    printers->push_back(std::move(info));
  }
  return kSpoolOk;
}

SpoolResult PrinterStore::OpenPrinter(const std::string &name, PrinterAccess access, PrinterHandle *handle) const {
  SpoolerState state;
  if (SpoolResult r = Read(path_, &state); r != kSpoolOk) return r;
  PrinterRecord *p = FindPrinter(state, name);
  // An unknown name is answered before the rights are checked. The handle is filled only on
  // success, with the stored spelling of the name.
  if (!p) return kSpoolUnknownPrinter;
  if (access == PrinterAccess::all && NeedsAdministrator()) return kSpoolAccessDenied;
  *handle = {p->info.printerName, access};
  return kSpoolOk;
}

SpoolResult PrinterStore::DeletePrinter(const PrinterHandle &handle) {
  // The rights are asked again although the handle was opened with full access, since they may
  // have changed in between.
  if (handle.access != PrinterAccess::all || NeedsAdministrator()) return kSpoolAccessDenied;
  // The registry key and the WIN.INI entries go first, the printer's record
  // last, all under the store's lock: a kill in between leaves a printer
  // that the next deletion removes whole, never entries of a printer the
  // store no longer knows.
  return Modify(path_, [&](SpoolerState &state) {
    size_t removed =
        std::erase_if(state.printers, [&](const PrinterRecord &p) { return Same(p.info.printerName, handle.name); });
    if (!removed) return kSpoolUnknownPrinter;
    // Runs with the store's lock held and takes the WIN.INI lock inside it. Code that holds the
    // WIN.INI lock must therefore not call into this store, or the two could wait for each other.
    RemovePrinterEntries(handle.name);
    return kSpoolOk;
  });
}

SpoolResult PrinterStore::SetPrinterData(const PrinterHandle &handle, const PrinterData &value) {
  if (handle.access != PrinterAccess::all || NeedsAdministrator()) return kSpoolAccessDenied;
  if (value.name.empty()) return kSpoolBadName;
  return Modify(path_, [&](SpoolerState &state) {
    PrinterRecord *p = FindPrinter(state, handle.name);
    if (!p) return kSpoolUnknownPrinter;
    for (PrinterData &d : p->data)
      if (Same(d.name, value.name)) {
        d.type = value.type;  // the name keeps its first spelling and place
        d.bytes = value.bytes;
        return kSpoolOk;
      }
    // Reached only when no value has the name in any spelling; new values go last, which keeps the
    // order in which they were first set.
    p->data.push_back(value);
    return kSpoolOk;
  });
}

// Loads the store again through EnumPrinterData on each call. The output is written only when the
// value is found.
SpoolResult PrinterStore::GetPrinterData(const PrinterHandle &handle, const std::string &name,
                                         PrinterData *value) const {
  std::vector<PrinterData> values;
  if (SpoolResult r = EnumPrinterData(handle, &values); r != kSpoolOk) return r;
  for (const PrinterData &d : values)
    if (Same(d.name, name)) {
      *value = d;
      return kSpoolOk;
    }
  return kSpoolNotFound;
}

SpoolResult PrinterStore::EnumPrinterData(const PrinterHandle &handle, std::vector<PrinterData> *values) const {
  values->clear();
  SpoolerState state;
  if (SpoolResult r = Read(path_, &state); r != kSpoolOk) return r;
  PrinterRecord *p = FindPrinter(state, handle.name);
  if (!p) return kSpoolUnknownPrinter;
  *values = p->data;
  return kSpoolOk;
}

SpoolResult PrinterStore::EnumForms(const PrinterHandle &handle, std::vector<FormInfo1> *forms) const {
  forms->clear();
  SpoolerState state;
  if (SpoolResult r = Read(path_, &state); r != kSpoolOk) return r;
  // The forms belong to the machine, not the printer; the handle only has to name a printer that
  // still exists.
  if (!FindPrinter(state, handle.name)) return kSpoolUnknownPrinter;
  *forms = state.forms;
  return kSpoolOk;
}

// In the NT family the local ports come first, then those of the monitors. Each is compared with
// the list as it grows, so a port that is also local or is named by two monitors appears once.
SpoolResult PrinterStore::EnumPorts(std::vector<std::string> *ports) const {
  ports->clear();
  SpoolerState state;
  if (SpoolResult r = Read(path_, &state); r != kSpoolOk) return r;
  *ports = state.ports;
  if (OsIsNt())
    for (const std::string &p : MonitorPorts())
      if (std::none_of(ports->begin(), ports->end(), [&](const std::string &o) { return Same(o, p); }))
        ports->push_back(p);
  return kSpoolOk;
}

// Passing a list from EnumPorts stores the monitors' ports as local ones, and they then stay after
// the monitor is gone.
SpoolResult PrinterStore::SetLocalPorts(const std::vector<std::string> &ports) {
  return Modify(path_, [&](SpoolerState &state) {
    state.ports = ports;
    return kSpoolOk;
  });
}

// An empty list is stored as such; the default forms come back only when the file is missing.
SpoolResult PrinterStore::SetForms(const std::vector<FormInfo1> &forms) {
  return Modify(path_, [&](SpoolerState &state) {
    state.forms = forms;
    return kSpoolOk;
  });
}

void BroadcastSettingChange(const std::string &section) {
  std::lock_guard<std::mutex> lock(g_broadcastMutex);
  g_broadcasts.push_back(section);
}

// Returns a copy made under the lock, so the caller can walk it while others add to the list.
std::vector<std::string> SettingChangeBroadcasts() {
  std::lock_guard<std::mutex> lock(g_broadcastMutex);
  return g_broadcasts;
}

void ClearSettingChangeBroadcasts() {
  std::lock_guard<std::mutex> lock(g_broadcastMutex);
  g_broadcasts.clear();
}

}  // namespace platform
