// The installation check against a system root of its own: a current root
// answers 1 and writes nothing, one differing file brings all files again and
// the restart question, a failed copy is reported and never claims an update,
// a file in use goes in through a restart, missing rights and values are
// reported, and the restart entry names the program as one quoted word.
#include "install_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "driver_install.h"
#include "library_folders.h"
#include "platform/message_service.h"
#include "platform/os_version.h"
#include "platform/printer_store.h"
#include "platform/profile_store.h"
#include "platform/reboot_request.h"
#include "platform/registry_store.h"
#include "platform/system_folders.h"
#include "settings_fixture.h"
#include "system_utils.h"

namespace fs = std::filesystem;
using settingstest::Administrator;
using settingstest::Personality;
using settingstest::ReadFile;
using settingstest::RunPython;
using settingstest::TempRoot;
using settingstest::WithLanguage;
using settingstest::WriteFile;

namespace {

const char *const kSources[] = {"KNMON.DLL", "KNDRV.PPD", "KNDRV.DLL",   "KNUI.DLL",
                                "KNUI.HLP",  "ntcv.sys",  "KNCORVAD.DRV"};
const std::string kMachine = "HKEY_LOCAL_MACHINE\\";

std::string Text(unsigned id) { return LoadResString(id); }

// Every file under the root with its bytes and its last-write time; the
// stores' empty lock files, which any reader makes, aside.
std::map<std::string, std::pair<std::string, int64_t>> Snapshot(const std::string &root) {
  std::map<std::string, std::pair<std::string, int64_t>> files;
  for (const auto &e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().extension() != ".lock")
      files[e.path().string()] = {ReadFile(e.path().string()), int64_t(e.last_write_time().time_since_epoch().count())};
  return files;
}

class InstallCheck : public testing::Test {
 protected:
  void SetUp() override {
    // The base folder has blanks in its name.
    base_ = root_.File("Kestrel Data");
    platform::ProfileWrite(platform::WinIniPath(), kKNInfoSection, kKNDataKey, base_);
    for (const char *name : kSources) WriteFile(base_ + "/" + name, std::string("release 1 of ") + name);
    std::string folder;
    ASSERT_EQ(platform::PrinterStore().DriverDirectory(&folder), platform::kSpoolOk);
    driverFolder_ = folder;
  }
  void TearDown() override { platform::OsResetAdministrator(); }

  // The nine NT destinations, in the check's order.
  std::vector<std::string> NtDestinations() const {
    std::vector<std::string> d = {platform::SystemFolder() + "/KNMON.DLL"};
    for (const std::string &folder : {driverFolder_, driverFolder_ + "/2"})
      for (const char *f : {"KNDRV.PPD", "KNDRV.DLL", "KNUI.DLL", "KNUI.HLP"}) d.push_back(folder + "/" + f);
    return d;
  }

  // Runs the check once, answering the restart question No, so that the
  // root is current afterwards.
  void MakeCurrent(int full) {
    platform::MessageScript script({platform::kIdNo});
    ASSERT_EQ(CheckInstallation(full, 0), 0);
    ASSERT_EQ(script.Shown().size(), 1u);
    ASSERT_EQ(script.Shown()[0].text, Text(57447));
  }

  // A new release of a source file in the base folder.  The check takes
  // equal modification times for the same file, and a copy of the old
  // release made within the same clock tick as this write would have this
  // time: the new release gets a time of its own, an hour on.
  void NewRelease(const std::string &name, const std::string &text) {
    const std::string path = base_ + "/" + name;
    WriteFile(path, text);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 3600;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  std::string RunOnce() const {
    std::string value = "(none)";
    platform::RegistryStore().GetString(kRunOnceKey, kRunOnceValue, &value);
    return value;
  }

  TempRoot root_;
  WithLanguage language_;
  std::string base_, driverFolder_;
};

}  // namespace

TEST_F(InstallCheck, ACurrentRootAnswersOneAndWritesNothing) {
  for (bool nt : {true, false}) {
    SCOPED_TRACE(nt ? "NT" : "9x");
    Personality personality(nt);
    MakeCurrent(1);
    auto before = Snapshot(root_.Path());
    platform::MessageScript script;
    EXPECT_EQ(CheckInstallation(1, 0), 1);
    EXPECT_TRUE(script.Shown().empty());
    auto after = Snapshot(root_.Path());
    // The WIN.INI write probe is the one write.
    std::string ini = platform::WinIniPath();
    ASSERT_TRUE(before.count(ini) && after.count(ini));
    before.erase(ini);
    after.erase(ini);
    EXPECT_EQ(before, after);
    EXPECT_EQ(platform::RebootRequests(), 0u);
  }
}

TEST_F(InstallCheck, TheFirstCheckPutsEverythingInPlace) {
  MakeCurrent(1);
  for (const std::string &d : NtDestinations())
    EXPECT_EQ(ReadFile(d), "release 1 of " + fs::path(d).filename().string()) << d;
  EXPECT_EQ(ReadFile(platform::KernelDriverFolder() + "/ntcv.sys"), "release 1 of ntcv.sys");
  platform::RegistryStore registry;
  std::string text;
  uint32_t n = 0;
  EXPECT_EQ(registry.GetString(kMachine + "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Kestrelvision Port",
                               "Driver", &text),
            platform::kRegOk);
  EXPECT_EQ(text, "KNMON.DLL");
  const std::string ntcv = kMachine + "SYSTEM\\CurrentControlSet\\Services\\NTCV";
  for (auto [name, value] : {std::pair{"Type", 1u}, {"Start", 2u}, {"ErrorControl", 1u}}) {
    EXPECT_EQ(registry.GetDword(ntcv, name, &n), platform::kRegOk) << name;
    EXPECT_EQ(n, value) << name;
  }
  EXPECT_EQ(registry.GetString(ntcv, "Group", &text), platform::kRegOk);
  EXPECT_EQ(text, "Extended base");
  EXPECT_EQ(registry.GetDword(kMachine + "SYSTEM\\CurrentControlSet\\Services\\Scsiprnt", "Start", &n),
            platform::kRegOk);
  EXPECT_EQ(n, 4u);
  // The monitor is loaded now: its port is there.
  std::vector<std::string> ports;
  platform::PrinterStore().EnumPorts(&ports);
  EXPECT_NE(std::find(ports.begin(), ports.end(), "KFQ:"), ports.end());
  EXPECT_EQ(RunOnce(), "(none)");  // not asked to start the program
}

TEST_F(InstallCheck, OneDifferingFileBringsAllNineAndTheRestartQuestion) {
  MakeCurrent(0);
  const auto old = fs::file_time_type(std::chrono::seconds(1000));
  for (const std::string &d : NtDestinations()) fs::last_write_time(d, old);
  NewRelease("KNUI.DLL", "release 2 of KNUI.DLL");

  platform::MessageScript script({platform::kIdYes});
  EXPECT_EQ(CheckInstallation(0, 1), 0);
  for (const std::string &d : NtDestinations()) EXPECT_NE(fs::last_write_time(d), old) << d << " was not copied";
  EXPECT_EQ(ReadFile(driverFolder_ + "/2/KNUI.DLL"), "release 2 of KNUI.DLL");
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_EQ(script.Shown()[0].text, Text(57447));
  EXPECT_EQ(script.Shown()[0].caption, Text(131));
  EXPECT_EQ(script.Shown()[0].style & 0xF, platform::kMbYesNo);
  EXPECT_EQ(platform::RebootRequests(), 1u);

  // The restart entry is the program's path as one word, blanks and all.
  EXPECT_EQ(RunOnce(), "\"" + base_ + "/WinCorvd\"");
  EXPECT_EQ(RunPython("import shlex,sys\nprint(repr(shlex.split(sys.argv[1])))", RunOnce()),
            "['" + base_ + "/WinCorvd']\n");
}

TEST_F(InstallCheck, AFailedCopyIsReportedAndNeverClaimsAnUpdate) {
  MakeCurrent(0);
  NewRelease("KNDRV.DLL", "release 2 of KNDRV.DLL");
  // The version folder is a plain file: nothing can be copied into it, root or not.
  fs::remove_all(driverFolder_ + "/2");
  WriteFile(driverFolder_ + "/2", "not a folder");

  platform::MessageScript script({platform::kIdYes});
  EXPECT_EQ(CheckInstallation(0, 1), 0);
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_EQ(script.Shown()[0].text, FormatText(Text(40021), {base_ + "/KNDRV.PPD"}));
  EXPECT_EQ(script.Shown()[0].caption, Text(131));
  EXPECT_EQ(platform::RebootRequests(), 0u);
  EXPECT_EQ(RunOnce(), "(none)");
  EXPECT_EQ(CheckInstallFull(), 1);
}

TEST_F(InstallCheck, AFileInUseGoesInThroughARestart) {
  MakeCurrent(0);
  NewRelease("KNUI.DLL", "release 2 of KNUI.DLL");
  std::string held = driverFolder_ + "/KNUI.DLL";
  int fd = open(held.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);  // open without sharing

  platform::MessageScript script({platform::kIdNo});
  EXPECT_EQ(CheckInstallation(0, 0), 0);
  close(fd);
  EXPECT_EQ(ReadFile(held), "release 1 of KNUI.DLL");
  EXPECT_EQ(ReadFile(driverFolder_ + "/KNUI.DL0"), "release 2 of KNUI.DLL");
  auto moves = platform::PendingRebootMoves();
  EXPECT_NE(std::find(moves.begin(), moves.end(), std::pair{driverFolder_ + "/KNUI.DL0", held}), moves.end());
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_EQ(script.Shown()[0].text, Text(57447));
  EXPECT_EQ(platform::RebootRequests(), 0u);  // answered No
}

// What the check says, and answers, when something cannot be put right.
TEST_F(InstallCheck, MissingRightsAndValues) {
  const std::string scsi = kMachine + "SYSTEM\\CurrentControlSet\\Services\\Scsiprnt";
  const std::string monitor = kMachine + "SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Kestrelvision Port";
  struct Case {
    const char *what;
    bool admin;
    std::function<void()> change;
    std::vector<unsigned> messages;
  } cases[] = {
      {"missing Scsiprnt value", false, [&] { platform::RegistryStore().DeleteValue(scsi, "Start"); }, {40002}},
      {"Scsiprnt enabled again", true, [&] { platform::RegistryStore().SetDword(scsi, "Start", 1); }, {57447}},
      {"Scsiprnt value of another type",
       true,
       [&] { platform::RegistryStore().SetString(scsi, "Start", "4"); },
       {57447}},
      {"new kernel driver", false, [&] { NewRelease("ntcv.sys", "release 2"); }, {40002}},
      {"new kernel driver", true, [&] { NewRelease("ntcv.sys", "release 2"); }, {57447}},
      {"monitor gone", false, [&] { platform::RegistryStore().DeleteKey(monitor); }, {40002}},
      // Files current but no port: everything again, then the value.
      {"monitor gone", true, [&] { platform::RegistryStore().DeleteKey(monitor); }, {57447}},
      {"kernel driver source missing", true, [&] { fs::remove(base_ + "/ntcv.sys"); }, {40021}},
  };
  MakeCurrent(1);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.admin ? " (administrator)" : " (user)"));
    c.change();
    Administrator rights(c.admin);
    platform::MessageScript script({platform::kIdNo});
    EXPECT_EQ(CheckInstallation(1, 0), 0);
    std::vector<unsigned> shown;
    for (const auto &m : script.Shown())
      for (unsigned id : {40002u, 57447u, 40021u})
        if (m.text == Text(id) || m.text == FormatText(Text(id), {base_ + "/ntcv.sys"})) shown.push_back(id);
    EXPECT_EQ(shown, c.messages);
    EXPECT_EQ(script.Shown().size(), c.messages.size());
    // Put right again for the next case.
    platform::OsResetAdministrator();
    NewRelease("ntcv.sys", "release 1 of ntcv.sys");
    platform::MessageScript again({platform::kIdNo});
    CheckInstallation(1, 0);
    ASSERT_EQ(CheckInstallation(1, 0), 1);
  }
}

TEST_F(InstallCheck, WinIniThatCannotBeWrittenEndsTheCheck) {
  MakeCurrent(1);
  // The probe's write needs a temporary name beside WIN.INI; a folder holds it.
  std::string blocker = platform::WinIniPath() + ".new." + std::to_string(getpid());
  fs::create_directory(blocker);
  platform::MessageScript script;
  EXPECT_EQ(CheckInstallation(1, 0), 0);
  fs::remove(blocker);
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_EQ(script.Shown()[0].text, Text(40054));
}

TEST_F(InstallCheck, Windows9xBringsItsOneDriver) {
  Personality nine(false);
  Administrator user(false);  // 9x asks for no rights
  MakeCurrent(1);
  EXPECT_EQ(ReadFile(platform::SystemFolder() + "/KNCORVAD.DRV"), "release 1 of KNCORVAD.DRV");
  EXPECT_FALSE(fs::exists(platform::SystemFolder() + "/KNMON.DLL"));
  EXPECT_FALSE(fs::exists(platform::KernelDriverFolder() + "/ntcv.sys"));
  platform::MessageScript script;
  EXPECT_EQ(CheckInstallation(1, 0), 1);
  NewRelease("KNCORVAD.DRV", "release 2");
  EXPECT_EQ(CheckInstallBKLGen(), 1);
  EXPECT_EQ(ReadFile(platform::SystemFolder() + "/KNCORVAD.DRV"), "release 2");
  EXPECT_EQ(CheckInstallBKLGen(), 0);
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_EQ(script.Shown()[0].text, Text(57447));
}

// The outside installers' forms answer 0 for success; the full one starts
// the program when all is in place.
TEST_F(InstallCheck, InstallerFormsAnswerTheOtherWayRound) {
  std::string started = root_.File("started");
  WriteFile(base_ + "/WinCorvd", "#!/bin/sh\necho \"$#\" > '" + started + "'\n");
  fs::permissions(base_ + "/WinCorvd", fs::perms::owner_all);
  platform::MessageScript script;  // the restart question's default: Yes
  EXPECT_EQ(CheckInstallFull(), 1);
  EXPECT_EQ(platform::RebootRequests(), 1u);
  EXPECT_FALSE(fs::exists(started));
  EXPECT_EQ(RunOnce(), "\"" + base_ + "/WinCorvd\"");
  EXPECT_EQ(CheckInstallBKLGen(), 0);
  EXPECT_EQ(CheckInstallFull(), 0);
  for (int i = 0; i < 200 && ReadFile(started).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ReadFile(started), "0\n");  // started with no arguments
  EXPECT_EQ(script.Shown().size(), 1u);
}

TEST_F(InstallCheck, Windows2000AndLaterTakeTheVersionThreeFolder) {
  platform::OsSetVersion(platform::OsVersion{5, 0, 2195, 2});
  MakeCurrent(0);
  platform::OsSetVersion(std::nullopt);
  EXPECT_EQ(ReadFile(driverFolder_ + "/3/KNUI.HLP"), "release 1 of KNUI.HLP");
  EXPECT_FALSE(fs::exists(driverFolder_ + "/2/KNUI.HLP"));
}

// The check is what makes the driver files known: queue printers install
// right after it.
TEST_F(InstallCheck, AfterTheCheckQueuePrintersInstall) {
  for (bool nt : {true, false}) {
    SCOPED_TRACE(nt ? "NT" : "9x");
    Personality personality(nt);
    EXPECT_FALSE(CDriverInstall::install(0, nt ? "Film NT" : "Film 9x", 14, "/drop", "KNQ1:"));
    MakeCurrent(0);
    EXPECT_TRUE(CDriverInstall::install(0, nt ? "Film NT" : "Film 9x", 14, "/drop", "KNQ1:"));
  }
}
