// Queue printers: every queue of the program and every BKL generator is a
// printer of the spooler whose driver (the maker's, outside this system)
// renders into the queue's drop-box folder, which it reads from the
// printer's attributes.  CDriverInstall installs such a printer with its
// driver, keeps its attributes, changes its model or port, makes it the
// default printer and removes it; CPrinterInfo takes a snapshot of the local
// printers and tells which of them feed queues.
//
// Printer attributes (strings, written by install in this order):
//   "BKLpath"   the queue's drop-box folder (a generator's destination folder)
//   "Queue"     the queue's name, which is also the printer's name
//   "DeviceID"  the model id of the recorder model table, "%d"
//   "Options"   empty
//   "KNPort"    the port given at installation
//   "BKL"       "1" for a BKL generator, "0" for a queue
// In the NT family they are string printer data of the printer (terminator
// included).  On Windows 9x every queue printer has a driver of its own,
// named after the printer, and each attribute is a subkey of that driver's
// registry key whose default value holds the string.  Values longer than
// 259 characters are not read.
#pragma once
#include <string>
#include <vector>

#include "platform/printer_store.h"
#include "wclib_export.h"

inline constexpr int kAttributeRoom = 260;  // characters, the terminator included

class WCLIB_EXPORT CDriverInstall {
 public:
  CDriverInstall() = delete;

  // Adds the driver and the printer and stores the attributes.  A failure
  // after the printer was added leaves the printer in place.
  static bool install(int isBKL, const std::string &printer, int modelType, const std::string &folder,
                      const std::string &port);
  // Deletes the queue's printer (its driver stays); true only when it was deleted.
  static bool uninstall(const std::string &queue);
  // Some local printer has that printer or driver name, ignoring case.
  static bool exists(const std::string &name);
  // The first printer whose queue name equals queue, ignoring case; "" when none.
  static std::string findPrinterName(const std::string &queue);

  static bool SetPrinterAttribute(const std::string &printer, const std::string &name, const std::string &value);
  // value stays as it was when the attribute cannot be read.
  static bool GetPrinterAttribute(const std::string &printer, const std::string &name, std::string &value);
  // The registry key of the printer's driver data, made when missing: NT
  // ...\Print\Printers\<printer>\PrinterDriverData, 9x the printer's driver key.
  static bool openDriverData(const std::string &printer, std::string *key);
  // The model id of modelType as the "DeviceID" of the queue's printer.
  static bool setPrinterType(const std::string &queue, int modelType);
  // The printer's registry value "Port".
  static bool SetPrinterPort(const std::string &printer, const std::string &port);
  static bool GetPrinterPort(const std::string &printer, std::string &port);
  // WIN.INI [windows] device = "<printer>,<its [Devices] entry>", announced.
  static bool MakeDefaultPrinter(const std::string &printer);
  // Windows 9x: an existing port to create a new printer on.
  static std::string GetFakePortName95(const std::string &port);
};

// One printer of a snapshot.
class WCLIB_EXPORT CPrinterInfoStruct {
 public:
  CPrinterInfoStruct() = default;
  CPrinterInfoStruct(const CPrinterInfoStruct &) = default;
  CPrinterInfoStruct &operator=(const CPrinterInfoStruct &) = default;
  virtual ~CPrinterInfoStruct() = default;

  // The printer has a "Queue" attribute: it feeds a queue of this system.
  bool IsWC32Printer() const;
  // Its "BKL" attribute reads exactly "1".
  bool IsBKLPrinter() const;
  // Replaces the forms with the printer's; false when they cannot be read.
  bool LoadForms();
  int FormCount() const { return int(m_forms.size()); }

  const platform::PrinterInfo2 *m_info = nullptr;  // inside the snapshot
  std::string m_queueName;
  int m_marked = 0;
  std::vector<platform::FormInfo1> m_forms;
};

// A snapshot of the local printers.
class WCLIB_EXPORT CPrinterInfo {
 public:
  CPrinterInfo();
  CPrinterInfo(const CPrinterInfo &) = delete;  // the records point into the snapshot
  CPrinterInfo &operator=(const CPrinterInfo &) = delete;
  virtual ~CPrinterInfo() = default;

  // Takes the snapshot again.  A printer's queue name is its "Queue"
  // attribute in the NT family (empty when unreadable), its driver's name on 9x.
  void Refresh();
  int GetNumber() const { return m_number; }
  // Record i, or null outside the snapshot.
  CPrinterInfoStruct *GetPrinterA(int i);
  // Marks every record whose queue name equals queue exactly (case counts).
  void Mark(const std::string &queue);

 private:
  std::vector<CPrinterInfoStruct> m_printers;
  std::vector<platform::PrinterInfo2> m_buffer;
  int m_number = 0;
};
