// The registry and shell routines of the main frame and the start-up checks:
// values and the window placement in the registry store, folder removal
// that never leaves its tree, the first-run clean-up on a prepared system
// root, and the two printer checks.
#include "shell_routines.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app_fixture.h"
#include "app_strings.h"
#include "app_utils.h"
#include "driver_install.h"
#include "library_startup.h"
#include "platform/message_service.h"
#include "platform/os_personality.h"
#include "platform/printer_store.h"
#include "platform/profile_store.h"
#include "platform/system_root.h"
#include "registry_routines.h"
#include "startup_checks.h"
#include "support/run_program.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

// CreateDynLinkLibraryEx has to succeed before a test body runs, or SetUp fails and the body is
// skipped. OsSetNt changes state that outlives a test, so TearDown puts it back to NT. The ports
// test ends its loop with 9x set and depends on this.
class Routines : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CreateDynLinkLibraryEx()); }
  void TearDown() override { platform::OsSetNt(true); }
  TempRoot root_;
};

// Paths come back relative to the folder and sorted, so a whole tree can be compared with a
// literal list. Directories end in a slash, as in "keep/". is_directory follows links, so the
// is_symlink check is what keeps a link to a directory from looking like a real one. A missing
// folder makes the iterator throw, so an empty result means that the folder exists and is empty.
std::vector<std::string> Tree(const std::string &folder) {
  std::vector<std::string> out;
  for (auto &e : fs::recursive_directory_iterator(folder))
    out.push_back(fs::relative(e.path(), folder).string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

// The file name depends on the system set at the moment of the call, so OsSetNt must come first. A
// failed ASSERT here leaves only this helper, not the test that called it.
void PlaceDriverFile() {
  std::string folder;
  ASSERT_EQ(platform::PrinterStore().DriverDirectory(&folder), platform::kSpoolOk);
  WriteFile(folder + (platform::OsIsNt() ? "/KNDRV.DLL" : "/KNCORVAD.DRV"), "driver");
}

// Sorted, so that the expected lists don't depend on the order in which the store enumerates.
std::vector<std::string> PrinterNames() {
  std::vector<platform::PrinterInfo2> printers;
  platform::PrinterStore().EnumPrinters(&printers);
  std::vector<std::string> names;
  for (auto &p : printers) names.push_back(p.printerName);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_F(Routines, ValuesAreReadBackOnlyWithTheirType) {
  EXPECT_TRUE(RegWriteString("WinCorvd", "ActiveWindow", "Film 14"));
  EXPECT_TRUE(RegWriteDword("WinCorvd", "Sounds", 0));
  EXPECT_EQ(RegReadString("WinCorvd", "ActiveWindow", "none"), "Film 14");
  // The stored 0 differs from the default 7, which tells a real zero from a value that was not
  // found.
  EXPECT_EQ(RegReadDword("WinCorvd", "Sounds", 7), 0);
  // Text read as a number, and below a number read as text, gives the caller's default instead of
  // a conversion.
  EXPECT_EQ(RegReadDword("WinCorvd", "ActiveWindow", 7), 7);
  EXPECT_EQ(RegReadString("WinCorvd", "Sounds", "none"), "none");
  EXPECT_EQ(RegReadString("Other", "ActiveWindow", "none"), "none");
  RegWriteString("WinCorvd", "Long", std::string(600, 'x'));
  // 600 characters were written and a read returns 500 of them: a long value is cut, not replaced
  // by the default.
  EXPECT_EQ(RegReadString("WinCorvd", "Long", "").size(), 500u);
  // Where they live.
  std::string text;
  EXPECT_EQ(platform::RegistryStore().GetString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestrelvision\\WinCorvd", "ActiveWindow",
                                                &text),
            platform::kRegOk);
  EXPECT_EQ(text, "Film 14");
}

TEST_F(Routines, TheWindowPlacementRoundTripsAndOddRecordsAreIgnored) {
  WindowPlacement p;
  p.showState = 3;
  p.left = 10, p.top = 20, p.right = 810, p.bottom = 620;
  ASSERT_TRUE(WriteWindowPlacement(p));
  WindowPlacement back;
  ASSERT_TRUE(ReadWindowPlacement(&back));
  // Comparing the bytes also covers the fields that this test leaves at their defaults.
  EXPECT_EQ(back.Bytes(), p.Bytes());
  // The record's bytes as an independent reader sees them.
  std::string bytes;
  ASSERT_TRUE(RegReadValue(LoadAppString(kStrRegistryKey), "WindowPlacement", platform::kRegBinary, &bytes));
  WriteFile(root_.File("wp.bin"), bytes);
  std::string decoded;
  // "<11i" means eleven little-endian 32-bit integers, 44 bytes in all. Python's unpack raises an
  // error for another size, so the exit code checks the length too.
  ASSERT_EQ(testsupport::RunProgram({"/usr/bin/python3", "-c",
                                     "import struct,sys; print(struct.unpack('<11i', open(sys.argv[1],'rb').read()))",
                                     root_.File("wp.bin")},
                                    &decoded),
            0);
  // The leading 44 is the record's own length. The 3 is showState and the last four numbers are
  // the rectangle as left, top, right, bottom.
  EXPECT_EQ(decoded, "(44, 0, 3, -1, -1, -1, -1, 10, 20, 810, 620)\n");

  const std::string key = LoadAppString(kStrRegistryKey);
  // Each record departs from the valid one in a single respect, so a rejection can be put down to
  // that. The sizes 43 and 48 lie on both sides of 44. The length case keeps 44 bytes but changes
  // the low byte of the first integer from 44 to 40.
  struct Case {
    const char *what;
    platform::RegType type;
    std::string data;
  } bad[] = {
      {"43 bytes", platform::kRegBinary, p.Bytes().substr(0, 43)},
      {"48 bytes", platform::kRegBinary, p.Bytes() + "abcd"},
      {"a string", platform::kRegString, p.Bytes()},
      {"length field", platform::kRegBinary, std::string(1, char(40)) + p.Bytes().substr(1)},
      {"empty rectangle", platform::kRegBinary,
       [&] {
         // With right set to left, both are 10 and the width is 0, while size, type and length
         // field stay valid.
         WindowPlacement e = p;
         e.right = e.left;
         return e.Bytes();
       }()},
  };
  for (const Case &c : bad) {
    // This must succeed, since otherwise the read below would see the record left by the previous
    // step.
    ASSERT_TRUE(RegWriteValue(key, "WindowPlacement", c.type, c.data));
    WindowPlacement w;
    EXPECT_FALSE(ReadWindowPlacement(&w)) << c.what;
  }
}

TEST_F(Routines, DeleteTreeRemovesEverythingButNeverFollowsALinkOut) {
  const std::string tree = root_.File("tree"), outside = root_.File("outside");
  fs::create_directories(tree + "/a/b/c");
  fs::create_directories(outside + "/keep");
  WriteFile(tree + "/f", "1");
  WriteFile(tree + "/a/b/c/g", "2");
  WriteFile(outside + "/keep/precious", "3");
  // Two ways out of the tree: a link to a directory, which a careless recursion would enter, and
  // below it a link to a single file.
  fs::create_directory_symlink(outside, tree + "/a/link");
  fs::create_symlink(outside + "/keep/precious", tree + "/a/b/filelink");
  EXPECT_TRUE(DeleteTree(tree, false));
  // symlink_status looks at the entry itself, so a dangling link left under this name would still
  // count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(Tree(outside), (std::vector<std::string>{"keep/", "keep/precious"}));
  // A link given as the folder itself goes as a link.
  fs::create_directory_symlink(outside, root_.File("alias"));
  EXPECT_TRUE(DeleteTree(root_.File("alias"), true));
  EXPECT_TRUE(fs::exists(outside + "/keep/precious"));
  // A folder that doesn't exist counts as deleted.
  EXPECT_TRUE(DeleteTree(root_.File("never-there"), false));
}

TEST_F(Routines, DeleteTreeSaysSoForAFolderItCannotList) {
  const std::string tree = root_.File("tree");
  fs::create_directories(tree + "/locked");
  WriteFile(tree + "/locked/f", "1");
  // Permissions do not bind the superuser: run as one, the tree is handed
  // to "nobody" and the routine runs in a child that has become "nobody".
  const bool superuser = geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  if (superuser) {
    // "nobody" needs search permission on the root folder to reach the tree at all.
    ASSERT_EQ(chmod(root_.Path().c_str(), 0755), 0);
    for (const std::string &p : {tree, tree + "/locked", tree + "/locked/f"})
      ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0) << p;
  }
  // Mode 0 takes read and search permission from the owner too, so the folder can't be listed even
  // by the user who owns it.
  chmod((tree + "/locked").c_str(), 0);
  // Giving up superuser rights can't be undone within a process, so a child does it and the later
  // tests keep theirs.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The groups go first, because after setuid the process may no longer change them. _exit skips
    // destructors and exit handlers, so the child doesn't tear down the fixture it shares with the
    // parent. Code 2 means the switch of user failed, 1 that DeleteTree returned true, and 0 is
    // the expected refusal.
    if (superuser && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
    _exit(DeleteTree(tree, true) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "DeleteTree answered TRUE, or the child failed: " << status;
  // Access is restored before the check, since exists throws when it may not search the parent
  // folder.
  chmod((tree + "/locked").c_str(), 0755);
  EXPECT_TRUE(fs::exists(tree + "/locked/f"));
}

TEST_F(Routines, FirstRunCleanupLeavesExactlyTheExpectedFiles) {
  std::string programs, startup, commonPrograms, commonStartup;
  ASSERT_TRUE(GetSpecialFolder(kFolderPrograms, &programs));
  ASSERT_TRUE(GetSpecialFolder(kFolderStartup, &startup));
  ASSERT_TRUE(GetSpecialFolder(kFolderCommonPrograms, &commonPrograms));
  ASSERT_TRUE(GetSpecialFolder(kFolderCommonStartup, &commonStartup));
  fs::create_directories(programs + "/WinCorvad RIP/Sub");
  WriteFile(programs + "/WinCorvad RIP/Sub/x.lnk", "");
  WriteFile(programs + "/Other.lnk", "");
  fs::create_directories(commonPrograms + "/WinCorvad RIP");
  WriteFile(startup + "/WinCorvad RIP.lnk", "");
  WriteFile(commonStartup + "/WinCorvad RIP.lnk", "");
  WriteFile(commonStartup + "/Keep.lnk", "");
  const std::string program = root_.File("program");
  fs::create_directories(program);
  // Six files go in, and the check after the clean-up expects only KNC32.INI and WinCorvd to
  // remain.
  for (const char *f : {"CORLOC.EXE", "INTCODE", "C32NT.DLL", "KNQ.INI", "WinCorvd", "KNC32.INI"})
    WriteFile(program + "/" + f, "x");
  // An old printer, a queue printer of this system and some other printer.
  PlaceDriverFile();
  ASSERT_TRUE(CDriverInstall::install(0, "Film 14", 14, "/drop", "KNQ1:"));
  platform::PrinterStore store;
  std::vector<platform::DriverInfo3> drivers;
  ASSERT_EQ(store.EnumPrinterDrivers(&drivers), platform::kSpoolOk);
  ASSERT_FALSE(drivers.empty());
  // This printer and "Laser" differ in name and port but share drivers[0].name, so the driver
  // can't be what marks one for removal.
  ASSERT_EQ(store.AddPrinter({"Old Corvad", "KNCORVAD1:", drivers[0].name, "WinPrint", "", 0}), platform::kSpoolOk);
  ASSERT_EQ(store.AddPrinter({"Laser", "LPT1:", drivers[0].name, "WinPrint", "", 0}), platform::kSpoolOk);
  const std::string win = platform::WinIniPath();
  // The section carries the old printer's name and is expected to disappear along with the
  // printer.
  platform::ProfileWrite(win, "Old Corvad", "Setting", "1");
  platform::ProfileWrite(win, "KNInfo", "KNDATA", "C:\\OLD");

  EXPECT_TRUE(FirstRunCleanup(program));
  EXPECT_EQ(Tree(program), (std::vector<std::string>{"KNC32.INI", "WinCorvd"}));
  EXPECT_FALSE(fs::exists(programs + "/WinCorvad RIP"));
  EXPECT_FALSE(fs::exists(commonPrograms + "/WinCorvad RIP"));
  EXPECT_TRUE(fs::exists(programs + "/Other.lnk"));
  EXPECT_EQ(Tree(commonStartup), std::vector<std::string>{"Keep.lnk"});
  // The start-up folder itself must survive, emptied of its link.
  EXPECT_EQ(Tree(startup), std::vector<std::string>{});
  EXPECT_EQ(PrinterNames(), (std::vector<std::string>{"Film 14", "Laser"}));
  // "gone" is the default passed in, so getting it back shows that the entry no longer exists.
  EXPECT_EQ(platform::ProfileString(win, "Old Corvad", "Setting", "gone"), "gone");
  EXPECT_EQ(platform::ProfileString(win, "KNInfo", "KNDATA", "gone"), "gone");
}

TEST_F(Routines, OrphanPrintersAreOfferedButNeverABklGenerator) {
  PlaceDriverFile();
  ASSERT_TRUE(CDriverInstall::install(0, "Open queue", 14, "/d1", "KNQ1:"));
  ASSERT_TRUE(CDriverInstall::install(0, "Lost queue", 14, "/d2", "KNQ2:"));
  ASSERT_TRUE(CDriverInstall::install(0, "Other lost", 14, "/d4", "KNQ4:"));
  // The first argument is 1 here and 0 for the queues above. This printer is not in the list of
  // open queues either, yet no question may be asked about it.
  ASSERT_TRUE(CDriverInstall::install(1, "Generator", 14, "/d3", "KNQ3:"));
  // The answers are used in order: Yes for "Lost queue", No for "Other lost".
  platform::MessageScript script({platform::kIdYes, platform::kIdNo});
  CheckOrphanPrinters({"Open queue"});
  // Fatal on purpose, because the lines below index both messages.
  ASSERT_EQ(script.Shown().size(), 2u);
  EXPECT_NE(script.Shown()[0].text.find("\"Lost queue\""), std::string::npos) << script.Shown()[0].text;
  EXPECT_NE(script.Shown()[1].text.find("\"Other lost\""), std::string::npos);
  // The low four bits of a message box style select the buttons, and the mask drops icon and other
  // flags.
  EXPECT_EQ(script.Shown()[0].style & 0xF, unsigned(platform::kMbYesNo));
  EXPECT_EQ(PrinterNames(), (std::vector<std::string>{"Generator", "Open queue", "Other lost"}));
}

TEST_F(Routines, PortsAreRestoredOnWindows9xOnly) {
  for (bool nt : {true, false}) {
    SCOPED_TRACE(nt ? "NT" : "9x");
    TempRoot root;
    platform::OsSetNt(nt);
    PlaceDriverFile();
    ASSERT_TRUE(CDriverInstall::install(0, "Film", 14, "/d", "KNQ1:"));
    // Moves the printer off the KNQ1: port it was installed with, so there is something to
    // restore.
    ASSERT_TRUE(CDriverInstall::SetPrinterPort("Film", "LPT2:"));
    platform::MessageScript script;
    RestorePrinterPorts();
    std::string port;
    ASSERT_TRUE(CDriverInstall::GetPrinterPort("Film", port));
    // NT leaves LPT2: in place without a message, while 9x goes back to KNQ1: and shows one.
    EXPECT_EQ(port, nt ? "LPT2:" : "KNQ1:");
    EXPECT_EQ(script.Shown().size(), nt ? 0u : 1u);
  }
}
