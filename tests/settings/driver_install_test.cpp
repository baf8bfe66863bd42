// Queue printers: installation in both personalities, the attributes where
// each personality keeps them, model and port changes, removal (true only
// when the printer is gone), the default printer and the 9x port choice,
// with WIN.INI read back by Python's configparser.
#include "driver_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/printer_store.h"
#include "platform/profile_store.h"
#include "platform/registry_store.h"
#include "settings_fixture.h"

using platform::PrinterStore;
using settingstest::Administrator;
using settingstest::Personality;
using settingstest::ReadFile;
using settingstest::RunPython;
using settingstest::TempRoot;
using settingstest::WriteFile;

namespace {

// Index i pairs a name here with the value at i in the tests' own `values` arrays, so a change of
// order must be made in all of them. The NT test compares the spooler's enumeration in this order;
// the 9x test uses the names as subkeys.
const char *const kAttributeOrder[] = {"BKLpath", "Queue", "DeviceID", "Options", "KNPort", "BKL"};
// Ends in a separator, so a driver name can be appended directly: with "Film A\\" and "Queue" it
// gives the key holding that attribute on 9x.
const std::string kDrivers95 =
    "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Print\\Environments\\Windows 4.0\\Drivers\\";

// The driver file the spooler wants to find when the driver is added (the
// installation check puts it there in the program).
void PlaceDriverFile() {
  // Call this after TempRoot and Personality are set up, since the folder and the file name both
  // follow the current personality. A failed ASSERT returns from this helper only; the calling
  // test goes on.
  std::string folder;
  ASSERT_EQ(PrinterStore().DriverDirectory(&folder), platform::kSpoolOk);
  WriteFile(folder + (platform::OsIsNt() ? "/KNDRV.DLL" : "/KNCORVAD.DRV"), "driver");
}

// Gives the section as "key=value" pairs joined by semicolons. A missing section gives "-", so it
// can be told from an empty one, which gives an empty string.
std::string IniSection(const std::string &section) {
  // Port names such as "KFQ:" are keys here, and configparser would by default also split at the
  // colon, so "=" is made the only delimiter. Setting optionxform to str keeps the case of the
  // keys, which would otherwise be lowered.
  const char *script =
      "import configparser,sys\n"
      "c=configparser.ConfigParser(strict=False,interpolation=None,delimiters=(\"=\",))\n"
      "c.optionxform=str\n"
      "c.read(sys.argv[1])\n"
      "s=sys.argv[2]\n"
      "print(\";\".join(k+\"=\"+v for k,v in c.items(s)) if c.has_section(s) else \"-\")\n";
  std::string out = RunPython(script, {platform::WinIniPath(), section});
  // Python's print ends the line, so one newline is taken off before the text is compared.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A failed read leaves the starting text in place, so a comparison can tell an attribute that is
// missing from one that is stored empty.
std::string Attribute(const std::string &printer, const std::string &name) {
  std::string value = "(unread)";
  CDriverInstall::GetPrinterAttribute(printer, name, value);
  return value;
}

// Parses the spooler's file itself instead of asking CPrinterInfo. On 9x the two differ: the file
// can hold COM1: while CPrinterInfo reports the port from the registry.
platform::SpoolerState StoredSpooler() {
  platform::SpoolerState state;
  EXPECT_TRUE(platform::ParseSpoolerStore(ReadFile(PrinterStore().Path()), &state));
  return state;
}

// Every later write of the spooler's file fails: its temporary name is taken
// by a folder (root or not).
struct SpoolerWritesFail {
  // The path is worked out once, from the store in use now and this process's id, so the guard
  // must be created after the TempRoot whose spooler it blocks.
  SpoolerWritesFail() : path(PrinterStore().Path() + ".new." + std::to_string(getpid())) {
    std::filesystem::create_directory(path);
  }
  // Frees the temporary name, so writes after the guard's scope can succeed again.
  ~SpoolerWritesFail() { std::filesystem::remove(path); }
  std::string path;
};

}  // namespace

TEST(QueuePrinters, InstalledChangedAndRemovedInTheNtFamily) {
  TempRoot root;
  PlaceDriverFile();
  // Emptied first, so that the later check for no broadcasts speaks for this installation alone.
  platform::ClearSettingChangeBroadcasts();
  ASSERT_TRUE(CDriverInstall::install(0, "Film 14", 14, "/drop/Film 14", "KNQ1:"));

  CPrinterInfo info;
  ASSERT_EQ(info.GetNumber(), 1);
  // With one printer only index 0 is valid; the index just past the end and a negative one both
  // give null.
  EXPECT_EQ(info.GetPrinterA(1), nullptr);
  EXPECT_EQ(info.GetPrinterA(-1), nullptr);
  CPrinterInfoStruct *p = info.GetPrinterA(0);
  ASSERT_NE(p, nullptr);
  // The spooler shows "KFQ:" although install was given "KNQ1:"; the given port is kept in the
  // KNPort attribute. The driver is named after the model, not after the printer.
  EXPECT_EQ(*p->m_info, (platform::PrinterInfo2{"Film 14", "KFQ:", "Kestrelvision Vela 6D", "WinPrint", "",
                                                platform::kPrinterAttributeQueued}));
  EXPECT_EQ(p->m_queueName, "Film 14");
  EXPECT_TRUE(p->IsWC32Printer());
  EXPECT_FALSE(p->IsBKLPrinter());

  // The attributes are string printer data, terminator included, in this order.
  PrinterStore spooler;
  platform::PrinterHandle h;
  ASSERT_EQ(spooler.OpenPrinter("Film 14", platform::PrinterAccess::use, &h), platform::kSpoolOk);
  std::vector<platform::PrinterData> data;
  ASSERT_EQ(spooler.EnumPrinterData(h, &data), platform::kSpoolOk);
  // Model type 14 becomes the DeviceID "1014". Options is empty, so its stored data is a single
  // terminator byte and not nothing.
  const char *const values[] = {"/drop/Film 14", "Film 14", "1014", "", "KNQ1:", "0"};
  ASSERT_EQ(data.size(), 6u);
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(data[i], (platform::PrinterData{kAttributeOrder[i], 1, std::string(values[i]) + '\0'}));

  std::vector<platform::DriverInfo3> drivers;
  ASSERT_EQ(spooler.EnumPrinterDrivers(&drivers), platform::kSpoolOk);
  ASSERT_EQ(drivers.size(), 1u);
  std::string folder;
  spooler.DriverDirectory(&folder);
  // The driver path alone carries the folder and must name the file PlaceDriverFile wrote; the
  // other files are given by bare name.
  EXPECT_EQ(drivers[0], (platform::DriverInfo3{0x400,
                                               "Kestrelvision Vela 6D",
                                               "Windows NT x86",
                                               folder + "/KNDRV.DLL",
                                               "KNDRV.PPD",
                                               "KNUI.DLL",
                                               "KNUI.HLP",
                                               {"KNDRV.DLL"},
                                               "",
                                               ""}));
  EXPECT_TRUE(platform::SettingChangeBroadcasts().empty());

  // Another model and another port.
  EXPECT_TRUE(CDriverInstall::setPrinterType("FILM 14", 3));
  // The name was given in capitals and still reached "Film 14". The DeviceID is no fixed offset
  // from the model type: 14 gave 1014, but 3 gives 1004 and 4 gives 1009.
  EXPECT_EQ(Attribute("Film 14", "DeviceID"), "1004");
  // Type 14 was accepted at installation, so this tries the first value past it.
  EXPECT_FALSE(CDriverInstall::setPrinterType("Film 14", 15));
  EXPECT_FALSE(CDriverInstall::setPrinterType("No such queue", 3));
  EXPECT_TRUE(CDriverInstall::SetPrinterPort("Film 14", "LPT1:"));
  std::string port;
  EXPECT_TRUE(CDriverInstall::GetPrinterPort("Film 14", port));
  EXPECT_EQ(port, "LPT1:");
  // A new CPrinterInfo reads the printers again, to show that the change reached the spooler's
  // port as well as the KNPort attribute.
  EXPECT_EQ(CPrinterInfo().GetPrinterA(0)->m_info->portName, "LPT1:");
  EXPECT_FALSE(CDriverInstall::SetPrinterPort("Film 15", "LPT1:"));  // no such printer key

  // A match may be on the printer's name or on its driver's name, ignoring case, but it must be
  // the whole name: "Film" alone does not find "Film 14".
  EXPECT_TRUE(CDriverInstall::exists("film 14"));
  EXPECT_TRUE(CDriverInstall::exists("KESTRELVISION VELA 6D"));
  EXPECT_FALSE(CDriverInstall::exists("Film"));

  EXPECT_TRUE(CDriverInstall::uninstall("film 14"));
  EXPECT_EQ(CPrinterInfo().GetNumber(), 0);
  EXPECT_FALSE(CDriverInstall::exists("Kestrelvision Vela 6D"));  // the driver stays, but no printer has it
  ASSERT_EQ(spooler.EnumPrinterDrivers(&drivers), platform::kSpoolOk);
  EXPECT_EQ(drivers.size(), 1u);
  // A second removal finds no printer and reports false, and the port attribute can no longer be
  // read.
  EXPECT_FALSE(CDriverInstall::uninstall("Film 14"));
  EXPECT_FALSE(CDriverInstall::GetPrinterPort("Film 14", port));
}

TEST(QueuePrinters, ANonAdministratorCannotChangeThem) {
  TempRoot root;
  PlaceDriverFile();
  // Installed while rights are still held, so that the refused calls below have an existing
  // printer to act on.
  ASSERT_TRUE(CDriverInstall::install(0, "Film", 4, "/drop/Film", "KNQ1:"));
  {
    Administrator user(false);
    EXPECT_FALSE(CDriverInstall::install(0, "Second", 4, "/drop/Second", "KNQ2:"));
    EXPECT_FALSE(CDriverInstall::setPrinterType("Film", 3));
    EXPECT_FALSE(CDriverInstall::SetPrinterPort("Film", "LPT1:"));
    EXPECT_FALSE(CDriverInstall::SetPrinterAttribute("Film", "Options", "x"));
    std::string key;
    // Opening the key is refused too in the NT family; on 9x the same call succeeds without
    // rights.
    EXPECT_FALSE(CDriverInstall::openDriverData("Film", &key));
    EXPECT_FALSE(CDriverInstall::uninstall("Film"));
  }
  CPrinterInfo info;
  // A count of one covers two refusals at once: "Second" was not added and "Film" was not removed.
  // The values below show that port, model and options kept what install wrote.
  ASSERT_EQ(info.GetNumber(), 1);
  EXPECT_EQ(info.GetPrinterA(0)->m_info->portName, "KFQ:");
  EXPECT_EQ(Attribute("Film", "DeviceID"), "1009");
  EXPECT_EQ(Attribute("Film", "Options"), "");
}

// The spooler refuses the deletion after the printer was opened: the queue
// must not be told that its printer is gone.
TEST(QueuePrinters, UninstallIsTrueOnlyWhenThePrinterIsGone) {
  for (bool nt : {true, false}) {
    SCOPED_TRACE(nt ? "NT" : "9x");
    TempRoot root;
    Personality personality(nt);
    // Comes after the personality is chosen, because NT looks for KNDRV.DLL and 9x for
    // KNCORVAD.DRV.
    PlaceDriverFile();
    ASSERT_TRUE(CDriverInstall::install(0, "Film", 4, "/drop/Film", "LPT1:"));
    {
      SpoolerWritesFail fail;
      EXPECT_FALSE(CDriverInstall::uninstall("Film"));
    }
    // The failed removal leaves the printer listed, so the same call can be repeated once the
    // spooler can write again.
    EXPECT_EQ(CPrinterInfo().GetNumber(), 1);
    EXPECT_TRUE(CDriverInstall::uninstall("Film"));
    EXPECT_EQ(CPrinterInfo().GetNumber(), 0);
  }
}

TEST(QueuePrinters, GeneratorsQueuesAndForeignPrinters) {
  TempRoot root;
  PlaceDriverFile();
  // The first argument 1 makes this a generator, stored as "1" in the BKL attribute; the queue
  // below passes 0.
  ASSERT_TRUE(CDriverInstall::install(1, "Generator", 2, "/out", "BKL:"));
  ASSERT_TRUE(CDriverInstall::install(0, "Queue", 2, "/drop/Queue", "KNQ1:"));
  // A printer of another maker, on a driver of its own.
  PrinterStore spooler;
  std::string folder;
  spooler.DriverDirectory(&folder);
  // The spooler wants the driver file in place before it adds the driver, so this must precede
  // AddPrinterDriver.
  WriteFile(folder + "/OTHER.DLL", "x");
  ASSERT_EQ(spooler.AddPrinterDriver({3, "Other Laser", "", folder + "/OTHER.DLL", "", "", "", {}, "", ""}),
            platform::kSpoolOk);
  ASSERT_EQ(spooler.AddPrinter({"Laser", "LPT1:", "Other Laser", "WinPrint", "", 0}), platform::kSpoolOk);

  CPrinterInfo info;
  ASSERT_EQ(info.GetNumber(), 3);
  // Rows follow the order in which the printers were added. "Laser" has none of the attributes, so
  // its queue name is empty and both tests are false.
  struct Expect {
    const char *queue;
    bool wc32, bkl;
  } expect[] = {{"Generator", true, true}, {"Queue", true, false}, {"", false, false}};
  for (int i = 0; i < 3; ++i) {
    CPrinterInfoStruct *p = info.GetPrinterA(i);
    EXPECT_EQ(p->m_queueName, expect[i].queue) << i;
    EXPECT_EQ(p->IsWC32Printer(), expect[i].wc32) << i;
    EXPECT_EQ(p->IsBKLPrinter(), expect[i].bkl) << i;
  }
  // Both queue printers share the model's driver in the NT family.
  std::vector<platform::DriverInfo3> drivers;
  spooler.EnumPrinterDrivers(&drivers);
  // Three printers but two drivers: the shared one for model type 2 and "Other Laser".
  EXPECT_EQ(drivers.size(), 2u);

  // A "BKL" attribute of anything but exactly "1" is no generator.
  for (const char *value : {"0", "1 ", "11", "", "01"}) {
    ASSERT_TRUE(CDriverInstall::SetPrinterAttribute("Generator", "BKL", value));
    // The same info object answered true above, so the attribute is read again at the call and not
    // remembered from when the list was filled.
    EXPECT_FALSE(info.GetPrinterA(0)->IsBKLPrinter()) << value;
  }

  // findPrinterName ignores case; Mark does not.
  EXPECT_EQ(CDriverInstall::findPrinterName("QUEUE"), "Queue");
  EXPECT_EQ(CDriverInstall::findPrinterName("Laser"), "");
  info.Mark("queue");
  EXPECT_EQ(info.GetPrinterA(1)->m_marked, 0);
  info.Mark("Queue");
  EXPECT_EQ(info.GetPrinterA(1)->m_marked, 1);
  EXPECT_EQ(info.GetPrinterA(0)->m_marked, 0);
  CPrinterInfoStruct copy = *info.GetPrinterA(1);
  EXPECT_EQ(copy.m_marked, 1);
  EXPECT_EQ(copy.m_info, info.GetPrinterA(1)->m_info);

  // Forms come from the spooler; a printer gone since has none.
  CPrinterInfoStruct *laser = info.GetPrinterA(2);
  ASSERT_TRUE(laser->LoadForms());
  EXPECT_EQ(laser->m_forms, platform::DefaultSpoolerState().forms);
  EXPECT_EQ(laser->FormCount(), 4);
  platform::PrinterHandle h;
  ASSERT_EQ(spooler.OpenPrinter("Laser", platform::PrinterAccess::all, &h), platform::kSpoolOk);
  ASSERT_EQ(spooler.DeletePrinter(h), platform::kSpoolOk);
  // A failed load also drops the four forms read before, so the count falls to 0 instead of
  // describing a deleted printer.
  EXPECT_FALSE(laser->LoadForms());
  EXPECT_EQ(laser->FormCount(), 0);
}

TEST(QueuePrinters, AttributesReadWithRoomFor260Characters) {
  for (bool nt : {true, false}) {
    SCOPED_TRACE(nt ? "NT" : "9x");
    TempRoot root;
    Personality personality(nt);
    PlaceDriverFile();
    ASSERT_TRUE(CDriverInstall::install(0, "Film", 4, "/drop/Film", "LPT1:"));
    // 259 characters and a terminator fill the 260 exactly. One more character is still stored
    // below, but reading it back fails.
    std::string fits(259, 'f'), value = "kept";
    ASSERT_TRUE(CDriverInstall::SetPrinterAttribute("Film", "BKLpath", fits));
    EXPECT_TRUE(CDriverInstall::GetPrinterAttribute("Film", "BKLpath", value));
    EXPECT_EQ(value, fits);
    value = "kept";
    ASSERT_TRUE(CDriverInstall::SetPrinterAttribute("Film", "BKLpath", fits + "x"));
    EXPECT_FALSE(CDriverInstall::GetPrinterAttribute("Film", "BKLpath", value));
    EXPECT_FALSE(CDriverInstall::GetPrinterAttribute("Film", "Missing", value));
    EXPECT_FALSE(CDriverInstall::GetPrinterAttribute("Nobody", "Queue", value));
    // An attribute name is one key: a separator would reach another.
    EXPECT_FALSE(CDriverInstall::SetPrinterAttribute("Film", "a\\b", "x"));
    // On 9x an attribute is the unnamed value of a subkey, so this printer name with an empty
    // attribute would otherwise reach BKLpath.
    EXPECT_FALSE(CDriverInstall::GetPrinterAttribute("Film\\BKLpath", "", value));
    // The value was last set before the failing reads, so this one check shows that none of them
    // touched it.
    EXPECT_EQ(value, "kept");
  }
}

TEST(QueuePrinters, OnWindows9xWithoutSuitablePortsThePrinterStartsOnCom1) {
  TempRoot root;
  Personality nine(false);
  PlaceDriverFile();
  // Neither port is a KNQ, COM or LPT port, which forces the COM1: fallback.
  ASSERT_EQ(PrinterStore().SetLocalPorts({"FILE:", "NUL:"}), platform::kSpoolOk);
  platform::ClearSettingChangeBroadcasts();
  ASSERT_TRUE(CDriverInstall::install(0, "Film A", 1, "/drop/Film A", "KNQ7:"));

  // Created on COM1:, then moved to the given port by its registry value.
  platform::SpoolerState stored = StoredSpooler();
  ASSERT_EQ(stored.printers.size(), 1u);
  EXPECT_EQ(stored.printers[0].info, (platform::PrinterInfo2{"Film A", "COM1:", "Film A", "WinPrint", "", 0}));
  std::string port;
  EXPECT_TRUE(CDriverInstall::GetPrinterPort("Film A", port));
  EXPECT_EQ(port, "KNQ7:");
  CPrinterInfo info;
  ASSERT_EQ(info.GetNumber(), 1);
  // The registry's port takes the place of the COM1: that the spooler's file still holds.
  EXPECT_EQ(info.GetPrinterA(0)->m_info->portName, "KNQ7:");
  EXPECT_EQ(info.GetPrinterA(0)->m_queueName, "Film A");  // the driver's name on 9x
  EXPECT_TRUE(info.GetPrinterA(0)->IsWC32Printer());

  // The printer's own driver, and the attributes as subkeys of its key.
  ASSERT_EQ(stored.drivers.size(), 1u);
  EXPECT_EQ(stored.drivers[0].name, "Film A");
  EXPECT_EQ(stored.drivers[0].environment, "Windows 4.0");
  EXPECT_EQ(stored.drivers[0].dataFile, "KNCORVAD.DRV");
  const char *const values[] = {"/drop/Film A", "Film A", "1001", "", "KNQ7:", "0"};
  platform::RegistryStore registry;
  for (size_t i = 0; i < 6; ++i) {
    std::string text;
    // The empty value name reads the default value of the attribute's own subkey.
    EXPECT_EQ(registry.GetString(kDrivers95 + "Film A\\" + kAttributeOrder[i], "", &text), platform::kRegOk);
    EXPECT_EQ(text, values[i]) << kAttributeOrder[i];
  }
  EXPECT_TRUE(stored.printers[0].data.empty());

  // WIN.INI as another reader sees it.
  EXPECT_EQ(IniSection("Ports"), "KFQ:=;KNQ7:=");
  // The Devices entry keeps the port the printer was created on, not the one it was moved to.
  EXPECT_EQ(IniSection("Devices"), "Film A=winspool,COM1:");
  EXPECT_EQ(platform::SettingChangeBroadcasts(),
            (std::vector<std::string>{"Windows", "Devices", "PrinterPorts", "Ports"}));

  // A port WIN.INI knows already keeps its entry.
  platform::ProfileWrite(platform::WinIniPath(), "Ports", "COM3:", "9600,n,8,1");
  ASSERT_TRUE(CDriverInstall::install(0, "Film B", 1, "/drop/Film B", "com3:"));
  // The port was given as "com3:" and matched "COM3:" ignoring case, so no second entry appears
  // and the line settings stay.
  EXPECT_EQ(IniSection("Ports"), "KFQ:=;KNQ7:=;COM3:=9600,n,8,1");
}

TEST(QueuePrinters, FakePortChoiceOn9x) {
  // Choices in order: the given port if listed, ignoring case; then the first KNQ port, even after
  // an LPT one; then a COM or LPT port; then COM1:. A port taken from the list keeps its spelling
  // there.
  struct Case {
    std::vector<std::string> ports;
    const char *given, *expected;
  } cases[] = {
      {{"LPT1:", "knq7:"}, "KNQ7:", "KNQ7:"},  // the given one, as given
      {{"LPT1:", "KnQ2:", "KNQ3:"}, "KNQ7:", "KnQ2:"},
      {{"FILE:", "Com2:", "LPT1:"}, "KNQ7:", "Com2:"},
      {{"FILE:", "lpt3:"}, "KNQ7:", "lpt3:"},
      {{"FILE:"}, "KNQ7:", "COM1:"},
      {{}, "KNQ7:", "COM1:"},
  };
  Personality nine(false);
  for (const Case &c : cases) {
    // A new root for each case keeps one port list from carrying over into the next; the
    // personality outlives them all.
    TempRoot root;
    ASSERT_EQ(PrinterStore().SetLocalPorts(c.ports), platform::kSpoolOk);
    EXPECT_EQ(CDriverInstall::GetFakePortName95(c.given), c.expected) << testing::PrintToString(c.ports);
  }
}

TEST(QueuePrinters, DefaultPrinterFromItsDevicesEntry) {
  TempRoot root;
  PlaceDriverFile();
  ASSERT_TRUE(CDriverInstall::install(0, "Film", 4, "/drop/Film", "KNQ1:"));
  platform::ClearSettingChangeBroadcasts();
  std::string before = ReadFile(platform::WinIniPath());
  EXPECT_FALSE(CDriverInstall::MakeDefaultPrinter("Nobody"));
  EXPECT_EQ(ReadFile(platform::WinIniPath()), before);
  EXPECT_TRUE(platform::SettingChangeBroadcasts().empty());

  {
    // A default that could not be stored is no success, and nobody is told.
    std::string blocker = platform::WinIniPath() + ".new." + std::to_string(getpid());
    // A folder on the temporary name makes the write of WIN.INI fail, as SpoolerWritesFail does
    // for the spooler. It must be gone before the successful call below.
    std::filesystem::create_directory(blocker);
    EXPECT_FALSE(CDriverInstall::MakeDefaultPrinter("Film"));
    std::filesystem::remove(blocker);
    EXPECT_TRUE(platform::SettingChangeBroadcasts().empty());
  }

  EXPECT_TRUE(CDriverInstall::MakeDefaultPrinter("film"));
  // The printer's name is written as the caller gave it, while driver and port come from the
  // Devices entry found ignoring case.
  EXPECT_EQ(IniSection("windows"), "device=film,winspool,KFQ:");
  EXPECT_EQ(platform::SettingChangeBroadcasts(), std::vector<std::string>{"Windows"});
}

TEST(QueuePrinters, DriverDataKeys) {
  TempRoot root;
  std::string key;
  // No printer was installed here: opening creates the key if needed, as the KeyExists check
  // confirms.
  EXPECT_TRUE(CDriverInstall::openDriverData("Film", &key));
  EXPECT_EQ(key, "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Film\\PrinterDriverData");
  EXPECT_TRUE(platform::RegistryStore().KeyExists(key));
  Personality nine(false);
  Administrator user(false);  // nobody needs rights on 9x
  EXPECT_TRUE(CDriverInstall::openDriverData("Film", &key));
  EXPECT_EQ(key, kDrivers95 + "Film");
  // A name with a separator is refused even on 9x, where rights play no part, since it would lead
  // to a deeper key.
  EXPECT_FALSE(CDriverInstall::openDriverData("a\\b", &key));
}
