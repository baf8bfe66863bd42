// The spooler's stand-in: its file (every field through a round trip, every
// damage reported and kept), printers with their registry value and WIN.INI
// entries (read back by Python's configparser), names that would reach other
// keys, administrator rights in both personalities, printer data order,
// monitor ports, and a writer killed mid-write.
#include "platform/printer_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/registry_store.h"
#include "platform/system_folders.h"
#include "settings_fixture.h"

using platform::PrinterAccess;
using platform::PrinterStore;
using settingstest::Administrator;
using settingstest::Personality;
using settingstest::ReadFile;
using settingstest::RunPython;
using settingstest::TempRoot;
using settingstest::WriteFile;

namespace {

// A driver of the local environment whose file is in the driver folder.
platform::DriverInfo3 AddDriver(PrinterStore &spooler, const std::string &name) {
  // The path is filled in by DriverDirectory and the file written there before AddPrinterDriver is
  // called, because a driver whose file is missing is answered with kSpoolNotFound. The checks are
  // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  std::string folder;
  EXPECT_EQ(spooler.DriverDirectory(&folder), platform::kSpoolOk);
  WriteFile(folder + "/DRV.DLL", "driver");
  platform::DriverInfo3 d;
  d.version = 0x400;
  d.name = name;
  d.driverPath = folder + "/DRV.DLL";
  d.dataFile = "DRV.PPD";
  d.dependentFiles = {"DRV.DLL"};
  EXPECT_EQ(spooler.AddPrinterDriver(d), platform::kSpoolOk);
  return d;
}

// The same record serves as input and as expected result: a test can compare what EnumPrinters
// lists with another call of this helper.
platform::PrinterInfo2 Printer(const std::string &name, const std::string &port, const std::string &driver) {
  return {name, port, driver, "WinPrint", "", platform::kPrinterAttributeQueued};
}

// Section entries of an INI file as configparser reads them, "key=value" a line.
std::string IniSection(const std::string &file, const std::string &section) {
  // Each parser option keeps the text as it stands in the file: no interpolation leaves percent
  // signs alone, "=" as the only delimiter keeps a colon from splitting a key, and optionxform=str
  // stops keys from being lowered. A missing section prints "-", while a section without entries
  // prints an empty line.
  const char *script =
      "import configparser,sys\n"
      "c=configparser.ConfigParser(strict=False,interpolation=None,delimiters=(\"=\",))\n"
      "c.optionxform=str\n"
      "c.read(sys.argv[1])\n"
      "s=sys.argv[2]\n"
      "print(\"\\n\".join(k+\"=\"+v for k,v in c.items(s)) if c.has_section(s) else \"-\")\n";
  return RunPython(script, {file, section});
}

}  // namespace

TEST(PrinterStoreFile, EveryFieldSurvivesARoundTrip) {
  platform::SpoolerState s = platform::DefaultSpoolerState();
  // The name holds the three characters the format itself uses: the tab between fields, the line
  // end after a record and the percent sign of an escape. Its literal "%20" would come back as a
  // space if the percent sign were not escaped too.
  s.ports.push_back("odd\tport%20:\n");
  // Both ends of the 32-bit range must survive. The smallest value is written as a subtraction
  // because 2147483648 does not fit an int before the minus is applied.
  s.forms.push_back({0, "Film 35mm", -1, 2147483647, -2147483647 - 1, 0, 7, 8});
  // The dependent files hold an empty name between two others and one with a tab, so the list must
  // keep its count as well as its texts.
  s.drivers.push_back({1024,
                       "Kestrelvision KFR 8-bit",
                       "Windows NT x86",
                       "/r/a b/KNDRV.DLL",
                       "KNDRV.PPD",
                       "KNUI.DLL",
                       "KNUI.HLP",
                       {"KNDRV.DLL", "", "x\ty"},
                       "mon",
                       "RAW"});
  // The opposite case: an empty list must come back empty and not as a list of one empty name.
  s.drivers.push_back({0, "bare", "Windows 4.0", "", "", "", "", {}, "", ""});
  platform::PrinterRecord p{Printer("Queue 1", "KFQ:", "bare"), {}};
  // The length is given because the text holds zero bytes. The 10 are 3 for "/q/", 2 for each
  // accented letter, 1 for the t, the written zero and the literal's own terminator. Each value is
  // a record of its own, hence the 2 in the line count at the end.
  p.data.push_back({"BKLpath", platform::kPrinterDataString, std::string("/q/\xc3\xa9t\xc3\xa9\0", 10)});
  p.data.push_back({"Blob", platform::kPrinterDataBinary, std::string("\0\xff\t\n%", 5)});
  s.printers.push_back(p);
  // This printer follows one that has data, so the data records must be attached to the right
  // printer when read.
  s.printers.push_back({Printer("empty", "", "bare"), {}});

  std::string text = platform::FormatSpoolerStore(s);
  platform::SpoolerState back;
  ASSERT_TRUE(platform::ParseSpoolerStore(text, &back)) << text;
  EXPECT_EQ(back, s);
  EXPECT_EQ(platform::FormatSpoolerStore(back), text);
  // One record a line: no field may bring a line break of its own.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
            1 + s.ports.size() + s.forms.size() + s.drivers.size() + s.printers.size() + 2);
}

TEST(PrinterStoreFile, DamageIsReportedAndTheFileKept) {
  const std::string good = "WinCorvad spooler 1\nport\tLPT1:\n";
  // Most entries break a single rule of the line format. Those without a note are an empty file, a
  // header with another version number and a form whose width, 21e4, is not plain decimal digits.
  const char *damaged[] = {
      "",
      "WinCorvad spooler 2\n",
      "WinCorvad spooler 1",                                                             // no line end
      "WinCorvad spooler 1\nport\tLPT1:",                                                // last line unended
      "WinCorvad spooler 1\nport\tLPT1:\textra\n",                                       // too many fields
      "WinCorvad spooler 1\nport\tLP%2\n",                                               // escape cut short
      "WinCorvad spooler 1\nport\tLP%zz\n",                                              // escape not hex
      "WinCorvad spooler 1\nqueue\tx\n",                                                 // unknown record
      "WinCorvad spooler 1\ndata\t1\tQueue\t5100\n",                                     // data of no printer
      "WinCorvad spooler 1\nprinter\tp\tport\td\tWinPrint\t\t2\ndata\t1\tQueue\t510\n",  // odd hex
      "WinCorvad spooler 1\nprinter\tp\tport\td\tWinPrint\t\t-2\n",                      // negative bits
      "WinCorvad spooler 1\nprinter\tp\tport\td\tWinPrint\t\t4294967296\n",              // too large
      "WinCorvad spooler 1\nform\t1\tA4\t210000\t297000\t0\t0\t210000\n",                // a field short
      "WinCorvad spooler 1\nform\t1\tA4\t21e4\t297000\t0\t0\t210000\t297000\n",
      "WinCorvad spooler 1\ndriver\tenv\tname\t1\tdrv\tdata\tcfg\thelp\tmon\n",  // a field short
  };
  platform::SpoolerState state;
  // The sound text is parsed first, so that the failures below come from the damage and not from
  // the header or the port record.
  EXPECT_TRUE(platform::ParseSpoolerStore(good, &state));
  for (const char *text : damaged) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_FALSE(platform::ParseSpoolerStore(text, &state));
    // Each text gets a root and a store of its own. Reading and changing must both answer
    // kSpoolBadStore, and the change must not replace the damaged file with a fresh one.
    TempRoot root;
    WriteFile(root.File("spooler.dat"), text);
    PrinterStore spooler;
    std::vector<platform::PrinterInfo2> printers;
    EXPECT_EQ(spooler.EnumPrinters(&printers), platform::kSpoolBadStore);
    EXPECT_EQ(spooler.SetLocalPorts({"COM1:"}), platform::kSpoolBadStore);
    EXPECT_EQ(ReadFile(root.File("spooler.dat")), text);
  }
}

TEST(PrinterStore, APrinterBringsItsRegistryValueAndWinIniEntries) {
  TempRoot root;
  PrinterStore spooler;
  std::vector<platform::PrinterInfo2> printers;
  // In a fresh root the call succeeds with an empty list, whereas an existing store file of zero
  // length counts as damage.
  ASSERT_EQ(spooler.EnumPrinters(&printers), platform::kSpoolOk);
  EXPECT_TRUE(printers.empty());

  platform::DriverInfo3 missing;
  missing.name = "no file";
  missing.driverPath = root.File("nowhere.dll");
  EXPECT_EQ(spooler.AddPrinterDriver(missing), platform::kSpoolNotFound);
  EXPECT_EQ(spooler.AddPrinter(Printer("Film", "KFQ:", "Kestrel")), platform::kSpoolUnknownDriver);

  platform::DriverInfo3 driver = AddDriver(spooler, "Kestrel");
  std::vector<platform::DriverInfo3> drivers;
  ASSERT_EQ(spooler.EnumPrinterDrivers(&drivers), platform::kSpoolOk);
  ASSERT_EQ(drivers.size(), 1u);
  // AddDriver leaves the environment empty and the store fills in the local one, so the expected
  // record needs it before the two are compared.
  driver.environment = "Windows NT x86";
  EXPECT_EQ(drivers[0], driver);

  // The driver is found although its name is spelled in another case, and the printer keeps the
  // spelling it was given, as the comparison of printers[0] shows.
  ASSERT_EQ(spooler.AddPrinter(Printer("Film Queue", "KFQ:", "kestrel")), platform::kSpoolOk);
  EXPECT_EQ(spooler.AddPrinter(Printer("FILM QUEUE", "LPT1:", "Kestrel")), platform::kSpoolPrinterExists);
  ASSERT_EQ(spooler.EnumPrinters(&printers), platform::kSpoolOk);
  ASSERT_EQ(printers.size(), 1u);
  EXPECT_EQ(printers[0], Printer("Film Queue", "KFQ:", "kestrel"));

  std::string key = platform::PrinterRegistryKey("Film Queue"), port;
  EXPECT_EQ(platform::RegistryStore().GetString(key, "Port", &port), platform::kRegOk);
  EXPECT_EQ(port, "KFQ:");
  // The whole section is compared, so this also shows that the refused second printer left no
  // entry. The last line end comes from Python's print.
  EXPECT_EQ(IniSection(root.File("WIN.INI"), "Devices"), "Film Queue=winspool,KFQ:\n");
  EXPECT_EQ(IniSection(root.File("WIN.INI"), "PrinterPorts"), "Film Queue=winspool,KFQ:,15,45\n");

  // The registry value is the printer's port: a change there is what the spooler shows.
  ASSERT_EQ(platform::RegistryStore().SetString(key, "Port", "LPT1:"), platform::kRegOk);
  ASSERT_EQ(spooler.EnumPrinters(&printers), platform::kSpoolOk);
  EXPECT_EQ(printers[0].portName, "LPT1:");

  // A handle carries the access it was opened with: the one for use can be had but may not delete,
  // the one for all may.
  platform::PrinterHandle use, all;
  ASSERT_EQ(spooler.OpenPrinter("film queue", PrinterAccess::use, &use), platform::kSpoolOk);
  EXPECT_EQ(spooler.DeletePrinter(use), platform::kSpoolAccessDenied);
  ASSERT_EQ(spooler.OpenPrinter("film queue", PrinterAccess::all, &all), platform::kSpoolOk);
  ASSERT_EQ(spooler.DeletePrinter(all), platform::kSpoolOk);
  // The handle does not keep the printer alive. A second deletion through it finds nothing.
  EXPECT_EQ(spooler.DeletePrinter(all), platform::kSpoolUnknownPrinter);
  ASSERT_EQ(spooler.EnumPrinters(&printers), platform::kSpoolOk);
  EXPECT_TRUE(printers.empty());
  EXPECT_FALSE(platform::RegistryStore().KeyExists(key));
  // An empty line and not "-" means that the entry is gone while the section itself stays.
  EXPECT_EQ(IniSection(root.File("WIN.INI"), "Devices"), "\n");
  EXPECT_EQ(spooler.EnumPrinterDrivers(&drivers), platform::kSpoolOk);
  EXPECT_EQ(drivers.size(), 1u);  // the driver stays
}

// A printer whose WIN.INI entries cannot be written is taken out again.
TEST(PrinterStore, NoPrinterStaysWithoutItsEntries) {
  TempRoot root;
  PrinterStore spooler;
  AddDriver(spooler, "Kestrel");
  // A directory with the name of the temporary file, process number included, makes the write of
  // WIN.INI fail. Unlike permission bits, this also works when the tests run as root.
  std::string blocker = root.File("WIN.INI.new." + std::to_string(getpid()));
  std::filesystem::create_directory(blocker);
  EXPECT_EQ(spooler.AddPrinter(Printer("Film", "KFQ:", "Kestrel")), platform::kSpoolWriteFailed);
  std::filesystem::remove(blocker);
  std::vector<platform::PrinterInfo2> printers;
  ASSERT_EQ(spooler.EnumPrinters(&printers), platform::kSpoolOk);
  EXPECT_TRUE(printers.empty());
  EXPECT_FALSE(platform::RegistryStore().KeyExists(platform::PrinterRegistryKey("Film")));
  // The same name is accepted once the obstacle is gone. A leftover of the first attempt would
  // give kSpoolPrinterExists here.
  EXPECT_EQ(spooler.AddPrinter(Printer("Film", "KFQ:", "Kestrel")), platform::kSpoolOk);
}

TEST(PrinterStore, NamesThatWouldReachOtherKeysAreRefused) {
  TempRoot root;
  PrinterStore spooler;
  AddDriver(spooler, "Kestrel");
  // A backslash would split the registry key, a comma the WIN.INI value and "=" the entry. A
  // leading "[" or ";" reads as a section or a remark, outer spaces are lost to INI readers, and
  // control characters can break lines.
  const char *bad[] = {"", "a\\b", "a,b", "a=b", "[a", ";a", " a", "a ", "a\nb", "a\tb", "a\x7f"};
  for (const char *name : bad)
    EXPECT_EQ(spooler.AddPrinter(Printer(name, "KFQ:", "Kestrel")), platform::kSpoolBadName) << name;
  EXPECT_EQ(spooler.AddPrinter(Printer(std::string(260, 'q'), "KFQ:", "Kestrel")), platform::kSpoolBadName);
  // Brackets and semicolons are harmless inside a name, so only the leading position is refused.
  // The count of one below shows that no refused name left a printer behind.
  EXPECT_EQ(spooler.AddPrinter(Printer("a [b]; c", "KFQ:", "Kestrel")), platform::kSpoolOk);
  std::vector<platform::PrinterInfo2> printers;
  spooler.EnumPrinters(&printers);
  EXPECT_EQ(printers.size(), 1u);
}

TEST(PrinterStore, AdministratorRightsCountInTheNtFamilyOnly) {
  for (bool nt : {true, false}) {
    SCOPED_TRACE(nt ? "NT" : "9x");
    TempRoot root;
    Personality personality(nt);
    PrinterStore spooler;
    AddDriver(spooler, "Kestrel");
    ASSERT_EQ(spooler.AddPrinter(Printer("Film", "KFQ:", "Kestrel")), platform::kSpoolOk);
    // The rights are dropped only after the driver and the printer are in place, because in the NT
    // family both calls would be refused without them.
    Administrator user(false);
    platform::SpoolResult denied = nt ? platform::kSpoolAccessDenied : platform::kSpoolOk;
    std::string folder;
    spooler.DriverDirectory(&folder);
    // The driver's file exists, so a refusal can only come from the missing rights.
    platform::DriverInfo3 d{0x400, "Other", "", folder + "/DRV.DLL", "", "", "", {}, "", ""};
    EXPECT_EQ(spooler.AddPrinterDriver(d), denied);
    EXPECT_EQ(spooler.AddPrinter(Printer("Second", "KFQ:", "Kestrel")), denied);
    platform::PrinterHandle use, all;
    EXPECT_EQ(spooler.OpenPrinter("Film", PrinterAccess::use, &use), platform::kSpoolOk);
    EXPECT_EQ(spooler.OpenPrinter("Film", PrinterAccess::all, &all), denied);
    // This is refused in both personalities: the limit lies in the handle, opened for use, and not
    // in the rights of the user.
    EXPECT_EQ(spooler.SetPrinterData(use, {"Queue", 1, std::string("Film\0", 5)}), platform::kSpoolAccessDenied);
    std::vector<platform::FormInfo1> forms;
    EXPECT_EQ(spooler.EnumForms(use, &forms), platform::kSpoolOk);  // reading needs no rights
    EXPECT_EQ(forms, platform::DefaultSpoolerState().forms);
    EXPECT_EQ(platform::MachineKeysWritable(), !nt);
  }
}

TEST(PrinterStore, PrinterDataKeepsItsOrderAndFirstSpelling) {
  TempRoot root;
  PrinterStore spooler;
  AddDriver(spooler, "Kestrel");
  ASSERT_EQ(spooler.AddPrinter(Printer("Film", "KFQ:", "Kestrel")), platform::kSpoolOk);
  platform::PrinterHandle h;
  ASSERT_EQ(spooler.OpenPrinter("Film", PrinterAccess::all, &h), platform::kSpoolOk);
  // The names are in neither alphabetical nor byte order, so a store that sorts them would be
  // noticed.
  for (const char *name : {"Zeta", "alpha", "Mid"})
    ASSERT_EQ(spooler.SetPrinterData(h, {name, 1, std::string(name) + '\0'}), platform::kSpoolOk);
  // Names match without regard to case. The new type and bytes replace the old ones in place, so
  // the count stays 3 and the second entry is still spelled "alpha".
  ASSERT_EQ(spooler.SetPrinterData(h, {"ALPHA", 4, std::string("\1\0\0\0", 4)}), platform::kSpoolOk);
  std::vector<platform::PrinterData> data;
  ASSERT_EQ(spooler.EnumPrinterData(h, &data), platform::kSpoolOk);
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0].name, "Zeta");
  EXPECT_EQ(data[1], (platform::PrinterData{"alpha", 4, std::string("\1\0\0\0", 4)}));
  EXPECT_EQ(data[2].name, "Mid");
  platform::PrinterData one;
  EXPECT_EQ(spooler.GetPrinterData(h, "MID", &one), platform::kSpoolOk);
  EXPECT_EQ(one.bytes, std::string("Mid\0", 4));
  EXPECT_EQ(spooler.GetPrinterData(h, "Missing", &one), platform::kSpoolNotFound);
  EXPECT_EQ(spooler.SetPrinterData(h, {"", 1, ""}), platform::kSpoolBadName);
}

TEST(PrinterStore, AnInstalledMonitorBringsItsPort) {
  TempRoot root;
  PrinterStore spooler;
  // The ports are asked for anew at each call, so every check sees the registry, the files and the
  // personality of that moment.
  auto ports = [&] {
    std::vector<std::string> p;
    EXPECT_EQ(spooler.EnumPorts(&p), platform::kSpoolOk);
    return p;
  };
  const std::vector<std::string> local = platform::DefaultSpoolerState().ports;
  EXPECT_EQ(ports(), local);
  platform::RegistryStore().SetString(std::string(platform::kPrintKey) + "\\Monitors\\Kestrelvision Port", "Driver",
                                      "KNMON.DLL");
  EXPECT_EQ(ports(), local);  // its library is not there yet
  // The file is in lower case while the registry value says KNMON.DLL, so the lookup must ignore
  // case.
  WriteFile(platform::SystemFolder() + "/knmon.dll", "monitor");
  std::vector<std::string> withMonitor = local;
  withMonitor.push_back("KFQ:");
  EXPECT_EQ(ports(), withMonitor);
  // The call replaces the whole local list. The monitor's port is not part of that list and still
  // follows it.
  ASSERT_EQ(spooler.SetLocalPorts({"FILE:"}), platform::kSpoolOk);
  EXPECT_EQ(ports(), (std::vector<std::string>{"FILE:", "KFQ:"}));
  Personality nine(false);  // 9x loads no such monitor
  EXPECT_EQ(ports(), (std::vector<std::string>{"FILE:"}));
}

// A writer killed at any moment leaves the old or the new store: each value
// written is one byte repeated, so a torn write would show mixed bytes.
TEST(PrinterStore, SurvivesAKillMidWrite) {
  TempRoot root;
  PrinterStore spooler;
  AddDriver(spooler, "Kestrel");
  ASSERT_EQ(spooler.AddPrinter(Printer("Film", "KFQ:", "Kestrel")), platform::kSpoolOk);
  platform::PrinterHandle h;
  ASSERT_EQ(spooler.OpenPrinter("Film", PrinterAccess::all, &h), platform::kSpoolOk);
  const size_t kSize = 128 * 1024;
  // A complete value is stored before the first child starts, so a child killed before its first
  // write leaves something to check.
  ASSERT_EQ(spooler.SetPrinterData(h, {"blob", 3, std::string(kSize, '\0')}), platform::kSpoolOk);
  for (int round = 0; round < 6; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child loops until it is killed and never leaves the test body, so it neither reports
    // results nor runs the destructor of the shared root. It uses the handle opened before the
    // fork.
    if (child == 0) {
      PrinterStore writer;
      for (int i = 1;; ++i) writer.SetPrinterData(h, {"blob", 3, std::string(kSize, char(i))});
    }
    // The delay grows from 20 to 95 milliseconds over the six rounds, so that the kills fall at
    // different points of the writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
    kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child makes sure that no writer is left when the store is read.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    platform::PrinterData v;
    // Whatever a killed writer leaves behind must not keep this store from reading, nor the next
    // round's child from writing.
    ASSERT_EQ(spooler.GetPrinterData(h, "blob", &v), platform::kSpoolOk) << "round " << round;
    ASSERT_EQ(v.bytes.size(), kSize);
    EXPECT_EQ(v.bytes.find_first_not_of(v.bytes[0]), std::string::npos) << "round " << round;
  }
}
