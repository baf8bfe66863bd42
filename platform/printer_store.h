// The print spooler: printer drivers, printers, ports and forms of the local
// machine, kept in one file under the system root (SystemPath("spooler.dat")),
// together with the registry values and WIN.INI entries the spooler keeps
// for each printer.
//
//   drivers   per environment ("Windows NT x86" in the NT family, "Windows 4.0"
//             on 9x): name, version, driver, data, configuration and help
//             files, dependent files, monitor, default data type
//   printers  name, port, driver, print processor, data type, attribute bits,
//             and printer data: named, typed values in the order first set
//   ports     the local ports; in the NT family also the ports of every port
//             monitor named under ...\Control\Print\Monitors whose library
//             lies in the system folder
//   forms     the paper forms every printer offers
//
// Every printer also has the registry key PrinterRegistryKey(name): its
// value "Port" is the printer's port (written when the printer is added,
// and where later port changes land), and WIN.INI holds the entries
// [Devices] name=winspool,port and [PrinterPorts] name=winspool,port,15,45.
// Deleting the printer removes all three: the entries first, the printer's
// record in the store last.
//
// File layout (text, one record a line, fields separated by tabs; every
// field escapes '%', tab and each byte below 0x20 or 0x7F as %XX):
//   WinCorvad spooler 1
//   port   <name>
//   form   <flags> <name> <width> <height> <left> <top> <right> <bottom>
//   driver <environment> <name> <version> <driver> <data> <config> <help>
//          <monitor> <data type> [<dependent file>...]
//   printer <name> <port> <driver> <processor> <data type> <attributes>
//   data   <type> <name> <hex bytes>        (printer data of the printer above)
// Numbers are decimal (form sizes in thousandths of a millimetre).  A store
// that is missing holds the default ports and forms.  Every change rewrites
// the file through store_file.h, so a crash leaves the old or the new store;
// a damaged file is reported (kSpoolBadStore) and never overwritten.
//
// In the NT personality adding drivers and printers, deleting printers,
// setting printer data and opening a printer with full access need
// administrator rights (os_version.h); Windows 9x checks nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Answers, numbered as the spooler's error codes.
enum SpoolResult : long {
  kSpoolOk = 0,
  kSpoolNotFound = 2,  // a driver file or a printer data value that is not there
  kSpoolAccessDenied = 5,
  kSpoolBadStore = 13,
  kSpoolWriteFailed = 29,
  kSpoolBadName = 123,
  kSpoolMoreData = 234,
  kSpoolUnknownDriver = 1797,
  kSpoolUnknownPrinter = 1801,
  kSpoolPrinterExists = 1802,
};

inline constexpr uint32_t kPrinterAttributeQueued = 0x2;
inline constexpr uint32_t kFormBuiltin = 0x1;
inline constexpr uint32_t kPrinterDataString = 1;  // the registry's type numbers
inline constexpr uint32_t kPrinterDataBinary = 3;
inline constexpr uint32_t kPrinterDataDword = 4;

struct DriverInfo3 {
  uint32_t version = 0;
  std::string name;
  std::string environment;  // empty: the local one
  std::string driverPath;   // full path of the driver file, which must exist
  std::string dataFile, configFile, helpFile;
  std::vector<std::string> dependentFiles;
  std::string monitorName, defaultDataType;
  friend bool operator==(const DriverInfo3 &, const DriverInfo3 &) = default;
};

struct PrinterInfo2 {
  std::string printerName, portName, driverName, printProcessor, datatype;
  uint32_t attributes = 0;
  friend bool operator==(const PrinterInfo2 &, const PrinterInfo2 &) = default;
};

struct FormInfo1 {
  uint32_t flags = 0;
  std::string name;
  int32_t width = 0, height = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // the imageable area
  friend bool operator==(const FormInfo1 &, const FormInfo1 &) = default;
};

struct PrinterData {
  std::string name;
  uint32_t type = kPrinterDataString;
  std::string bytes;  // strings carry their terminating NUL, as they were set
  friend bool operator==(const PrinterData &, const PrinterData &) = default;
};

enum class PrinterAccess { use, all };

// An opened printer: later calls look it up by name again, so a handle to a
// printer deleted since answers kSpoolUnknownPrinter.
struct PrinterHandle {
  std::string name;
  PrinterAccess access = PrinterAccess::use;
};

// The whole store, as read and written.
struct PrinterRecord {
  PrinterInfo2 info;
  std::vector<PrinterData> data;
  friend bool operator==(const PrinterRecord &, const PrinterRecord &) = default;
};
struct SpoolerState {
  std::vector<std::string> ports;
  std::vector<FormInfo1> forms;
  std::vector<DriverInfo3> drivers;
  std::vector<PrinterRecord> printers;
  friend bool operator==(const SpoolerState &, const SpoolerState &) = default;
};
// The file's text and back; false for any text that is not a whole store.
bool ParseSpoolerStore(const std::string &text, SpoolerState *state);
std::string FormatSpoolerStore(const SpoolerState &state);
SpoolerState DefaultSpoolerState();

// The local environment's name.
std::string PrinterEnvironment();
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Print\Printers\<name>.
std::string PrinterRegistryKey(const std::string &printer);
inline constexpr const char *kPrintKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print";
// Keys under the local machine are the administrators' in the NT family.
bool MachineKeysWritable();

class PrinterStore {
 public:
  PrinterStore();  // the system root's spooler.dat
  explicit PrinterStore(std::string path);
  const std::string &Path() const { return path_; }

  // The folder that drivers' files are copied to ("system32/spool/drivers/
  // w32x86" in the NT family, with its version folders "2" and "3";
  // "system" on 9x); made when missing.
  SpoolResult DriverDirectory(std::string *folder) const;

  // Adds a driver of the local environment, or replaces the one of that name.
  SpoolResult AddPrinterDriver(const DriverInfo3 &driver);
  SpoolResult EnumPrinterDrivers(std::vector<DriverInfo3> *drivers) const;

  // Adds a printer; its driver must exist.  The name may not be empty, hold
  // '\', ',', '=' or a control character, begin with '[' or ';', or begin or
  // end with a blank (it names registry keys and WIN.INI entries).
  SpoolResult AddPrinter(const PrinterInfo2 &printer);
  SpoolResult EnumPrinters(std::vector<PrinterInfo2> *printers) const;
  SpoolResult OpenPrinter(const std::string &name, PrinterAccess access, PrinterHandle *handle) const;
  // Needs a handle opened with full access.
  SpoolResult DeletePrinter(const PrinterHandle &handle);

  SpoolResult SetPrinterData(const PrinterHandle &handle, const PrinterData &value);
  SpoolResult GetPrinterData(const PrinterHandle &handle, const std::string &name, PrinterData *value) const;
  SpoolResult EnumPrinterData(const PrinterHandle &handle, std::vector<PrinterData> *values) const;
  SpoolResult EnumForms(const PrinterHandle &handle, std::vector<FormInfo1> *forms) const;

  SpoolResult EnumPorts(std::vector<std::string> *ports) const;
  // The local ports, replaced whole (set-up and tests).
  SpoolResult SetLocalPorts(const std::vector<std::string> &ports);
  SpoolResult SetForms(const std::vector<FormInfo1> &forms);

 private:
  std::string path_;
};

// The settings-change broadcast: a section of WIN.INI changed.  Recorded in
// order for whoever asks (the GUI, tests); nothing else listens here.
void BroadcastSettingChange(const std::string &section);
std::vector<std::string> SettingChangeBroadcasts();
void ClearSettingChangeBroadcasts();

}  // namespace platform
