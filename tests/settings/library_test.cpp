// Library start-up and the shared utilities: the base folder in WIN.INI (read
// back by Python's configparser), version checks over modules stamped with
// different versions, finding the language library, resource strings, file
// installation through a restart in both system personalities, and the
// small services for the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "library_folders.h"
#include "library_startup.h"
#include "platform/message_service.h"
#include "platform/os_personality.h"
#include "platform/os_version.h"
#include "platform/reboot_request.h"
#include "platform/registry_store.h"
#include "settings_fixture.h"
#include "system_utils.h"

namespace fs = std::filesystem;
using settingstest::Personality;
using settingstest::ReadFile;
using settingstest::RunPython;
using settingstest::TempRoot;
using settingstest::WithLanguage;
using settingstest::WriteFile;

namespace {

// Builds the path of a stamped test module from its short name: "v4201" gives
// libsettings_version_v4201.so in VERSION_MODULE_DIR. Nothing is opened here, so a wrong name
// shows up at the caller's open or copy.
std::string VersionModule(const std::string &name) {
  return std::string(VERSION_MODULE_DIR) + "/libsettings_version_" + name + ".so";
}

}  // namespace

// Covers three states of WIN.INI in turn: no file, a file with a folder in it, and a file whose
// entry is empty.
TEST(BaseFolder, DefaultIsWrittenWhereConfigparserFindsIt) {
  TempRoot root;
  EXPECT_EQ(WKGetBaseDir(), root.File("KNDATA"));
  // configparser matches section names by exact case but ignores case in option names, so the
  // library has to write the section as "KNInfo" for this script to find it.
  const char *read =
      "import configparser, sys\n"
      "c = configparser.RawConfigParser()\n"
      "c.read(sys.argv[1])\n"
      "print(c[\"KNInfo\"][\"KNDATA\"], end=\"\")\n";
  EXPECT_EQ(RunPython(read, root.File("WIN.INI")), root.File("KNDATA"));

  // Section and key are found whatever their case, blanks around the equals sign are dropped, and
  // the blank inside the path stays.
  WriteFile(root.File("WIN.INI"), "[General]\nx=1\n[kninfo]\nkndata = /srv/kn data\n");
  EXPECT_EQ(WKGetBaseDir(), "/srv/kn data");
  // An empty entry counts as no entry: the default is returned and also written back, which the
  // second Python run confirms.
  WriteFile(root.File("WIN.INI"), "[KNInfo]\nKNDATA=\n");
  EXPECT_EQ(WKGetBaseDir(), root.File("KNDATA"));
  EXPECT_EQ(RunPython(read, root.File("WIN.INI")), root.File("KNDATA"));
}

TEST(BaseFolder, ProgramIniAndWinIniProbe) {
  TempRoot root;
  WithLanguage lang;
  EXPECT_EQ(WKGetWinCorvdINI(), root.File("WinCorvd.ini"));
  platform::MessageScript script;
  EXPECT_TRUE(IsWinINIWritable());
  EXPECT_TRUE(IsWinINIWritable());
  // The probe writes a real value. Two calls leave CheckWrite at 2, so the second call built on
  // what the first had stored.
  EXPECT_NE(ReadFile(root.File("WIN.INI")).find("[GENERAL]\nCheckWrite=2\n"), std::string::npos);
  EXPECT_TRUE(script.Shown().empty());
  fs::remove(root.File("WIN.INI"));
  // A folder under that name makes the write fail even for root, whom permission bits would not
  // stop.
  fs::create_directory(root.File("WIN.INI"));  // a WIN.INI that cannot be written
  EXPECT_FALSE(IsWinINIWritable());
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_EQ(script.Shown()[0].text, "Unable to write to Win.INI.");
  EXPECT_EQ(script.Shown()[0].caption, "WinCorvad Lib");
}

// Opens two stamped modules for each pair and compares the result and the message. The order of
// the arguments matters: 4201 against 4300 passes, 4300 against 4201 does not.
TEST(Versions, CheckVersionsPassAndFailPattern) {
  WithLanguage lang;
  struct Case {
    const char *a, *b;
    bool ok;
  };
  // The passing pairs share the major number and have a second module no older than the first.
  // 4200 fails for being older, 5000 for its other major number.
  const Case cases[] = {
      {"v4201", "v4201", true},  {"v4201", "v4200", false}, {"v4201", "v4300", true},
      {"v4201", "v5000", false}, {"v4300", "v4201", false}, {"v5000", "v4201", false},
  };
  for (const Case &c : cases) {
    // A new script for each pair, so the count below belongs to this one check.
    platform::MessageScript script;
    platform::ModuleHandle a = platform::ModuleOpen(VersionModule(c.a));
    platform::ModuleHandle b = platform::ModuleOpen(VersionModule(c.b));
    ASSERT_TRUE(a && b) << platform::ModuleError();
    EXPECT_EQ(CheckVersions(a, b), c.ok) << c.a << " against " << c.b;
    if (c.ok) {
      EXPECT_TRUE(script.Shown().empty());
    } else {
      ASSERT_EQ(script.Shown().size(), 1u);
      EXPECT_EQ(script.Shown()[0].text,
                "File version mismatch between " + VersionModule(c.a) + " and " + VersionModule(c.b) + ".");
      EXPECT_EQ(script.Shown()[0].caption, "WinCorvad Lib");
    }
    platform::ModuleClose(a);
    platform::ModuleClose(b);
  }
  // A module without a version record, and the test program (no record): mismatches.
  platform::MessageScript script;
  platform::ModuleHandle engine = platform::ModuleOpen(ENGINE_PATH);
  platform::ModuleHandle v = platform::ModuleOpen(VersionModule("v4201"));
  EXPECT_FALSE(CheckVersions(v, engine));
  EXPECT_FALSE(CheckVersions(nullptr, v));
  // One message for each of the two failed checks, the null handle included.
  EXPECT_EQ(script.Shown().size(), 2u);
  // The settings library itself is 4.2.0.1, as is the language library.
  platform::ModuleHandle language = platform::ModuleOpen(LANGUAGE_PATH);
  EXPECT_TRUE(CheckVersions(WCLibModule(), language));
  EXPECT_NE(ModuleFileName(WCLibModule()).find("libWCLib.so"), std::string::npos);
  platform::ModuleClose(language);
  platform::ModuleClose(engine);
  platform::ModuleClose(v);
}

TEST(Language, FoundInTheBaseFolderAndMadeCurrent) {
  TempRoot root;
  platform::MessageScript script;
  // Starts with no current language, whatever an earlier test left, so the texts checked below
  // cannot come from a language module.
  language::SetCurrent(nullptr);
  EXPECT_EQ(LoadLanguageDLL(), nullptr);
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_EQ(script.Shown()[0].text, "Unable to open LANGUAGE.DLL");
  EXPECT_EQ(script.Shown()[0].caption, "Fatal");

  {
    CSetLanguage none;  // nothing to load: the current module stays as it was
    EXPECT_EQ(language::Current(), nullptr);
  }

  fs::create_directories(root.File("KNDATA"));
  fs::copy_file(LANGUAGE_PATH, root.File("KNDATA/libLanguage.so"));
  // Drops the messages of the failed loads above; the empty list further down then speaks for the
  // successful load alone.
  script.Clear();
  LanguageModule lib = LoadLanguageDLL();
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->Path(), root.File("KNDATA/libLanguage.so"));
  EXPECT_TRUE(script.Shown().empty());

  EXPECT_TRUE(CreateDynLinkLibraryEx());
  EXPECT_TRUE(WCLibJoined());
  ASSERT_NE(language::Current(), nullptr);
  // The string is found without a module being passed in: the join has made the language library
  // current.
  EXPECT_EQ(LoadResString(131), "WinCorvad Lib");
  EXPECT_TRUE(script.Shown().empty());

  EXPECT_TRUE(CreateDynLinkLibrary());
  EXPECT_EQ(WCLibApplicationName(), "Driver");
  EXPECT_TRUE(CreateDynLinkLibrary());  // once a process
}

// A language library that loads but has another major version must make the join return false, and
// the failure must still be reported although its own texts cannot be found.
TEST(Language, LanguageOfAnotherMajorVersionFailsTheJoin) {
  TempRoot root;
  fs::create_directories(root.File("KNDATA"));
  fs::copy_file(OTHER_MAJOR_LANGUAGE_PATH, root.File("KNDATA/libLanguage.so"));
  platform::MessageScript script;
  EXPECT_FALSE(CreateDynLinkLibraryEx());
  auto shown = script.Shown();
  ASSERT_FALSE(shown.empty());
  // The stand-in has none of the texts: the message is its id, and each
  // missing text is reported first.
  EXPECT_EQ(shown.back().text, "<40057>");
  EXPECT_EQ(shown.back().caption, "<131>");
  ASSERT_EQ(shown.size(), 3u);
  // Compared as a set, so the two lookups for text and caption may run in either order. The
  // mismatch message itself must come last.
  std::set<std::string> missing = {shown[0].text, shown[1].text};
  EXPECT_EQ(missing, (std::set<std::string>{"Resource string 40057 not found", "Resource string 131 not found"}));
}

// Nested scopes share one use count. The language stays current until the outermost scope ends,
// and then the state from before it, here none, is back.
TEST(Language, SetLanguageIsScoped) {
  TempRoot root;
  fs::create_directories(root.File("KNDATA"));
  fs::copy_file(LANGUAGE_PATH, root.File("KNDATA/libLanguage.so"));
  language::SetCurrent(nullptr);
  {
    CSetLanguage outer;
    EXPECT_EQ(CSetLanguage::UseCount(), 1);
    EXPECT_EQ(LoadResString(104), "WinCorvd");
    {
      CSetLanguage inner;
      EXPECT_EQ(CSetLanguage::UseCount(), 2);
    }
    // The inner scope has ended and the count is back at one, so the outer scope must still have
    // its language.
    EXPECT_NE(language::Current(), nullptr);
  }
  EXPECT_EQ(language::Current(), nullptr);
  EXPECT_EQ(CSetLanguage::UseCount(), 0);
}

TEST(Utilities, StringsSwapsAndPercentages) {
  WithLanguage lang;
  platform::MessageScript script;
  // An unknown id gives the id in angle brackets instead of an empty string, and one message names
  // it.
  EXPECT_EQ(LoadResString(99999), "<99999>");
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_EQ(script.Shown()[0].text, "Resource string 99999 not found");
  EXPECT_EQ(script.Shown()[0].caption, "");

  // The bytes trade places: 0x12 0x34 becomes 0x34 0x12, and in the long value all four are
  // reversed.
  EXPECT_EQ(SwapShort(0x1234), 0x3412);
  EXPECT_EQ(SwapLong(0x12345678u), 0x78563412u);
  // Values under 2500 rise to 2500 and values over 40000 drop to 40000. Both limits pass
  // unchanged, and a negative number takes the lower one.
  const std::pair<int, int> clamps[] = {{1000, 2500},   {50000, 40000}, {2500, 2500},
                                        {40000, 40000}, {9999, 9999},   {-5, 2500}};
  for (auto [in, out] : clamps) {
    int v = in;
    ClampPercent(v);
    EXPECT_EQ(v, out) << in;
  }
  char buf[6];
  // Filled with x so that a missing terminator is not hidden by a zero byte that happened to be
  // there.
  std::memset(buf, 'x', sizeof buf);
  // Six bytes hold five characters and the terminator, so "abcdefgh" is cut to "abcde".
  CopyCString(buf, sizeof buf, "abcdefgh");
  EXPECT_STREQ(buf, "abcde");
  CopyCString(buf, sizeof buf, "ab");
  EXPECT_STREQ(buf, "ab");

  // Texts from the resource module are data: directives without a matching
  // argument stay as they are.
  EXPECT_EQ(FormatText("%s and %d%%", {std::string("a"), 5LL}), "a and 5%");
  // The number 7 does not fit %s, and nothing is left for the rest, so the whole text comes back
  // as it was. In printf %n would store through a pointer; here it is plain text.
  EXPECT_EQ(FormatText("%s %s %n", {7LL}), "%s %s %n");
  // Precision, character and zero padding are honoured: 65 prints as A and 255 in four hex digits
  // as 00ff.
  EXPECT_EQ(FormatText("%5.3f|%c|%04x", {0.5, 65LL, 255LL}), "0.500|A|00ff");
}

TEST(Utilities, ReplaceFileAtRebootInBothPersonalities) {
  TempRoot root;
  WriteFile(root.File("new.dll"), "new");
  WriteFile(root.File("old.dll"), "old");
  {
    Personality nt(true);
    EXPECT_TRUE(ReplaceFileAtReboot(root.File("new.dll"), root.File("old.dll")));
    using Moves = std::vector<std::pair<std::string, std::string>>;
    // The order counts: the old file is first moved to an empty name, which means deletion, and
    // then the new file takes the name that is free.
    EXPECT_EQ(platform::PendingRebootMoves(),
              (Moves{{root.File("old.dll"), ""}, {root.File("new.dll"), root.File("old.dll")}}));
    EXPECT_FALSE(fs::exists(root.File("WinInit.Ini")));
  }
  // From here to the end of the test the 9x rules apply, under which the request goes into
  // WinInit.Ini instead of the list of moves.
  Personality nine(false);
  WriteFile(root.File("WinInit.Ini"), "[Other]\r\na=b\r\n");
  EXPECT_TRUE(ReplaceFileAtReboot(root.File("new.dll"), root.File("old.dll")));
  std::string first = root.File("old.dll") + "=" + root.File("new.dll") + "\r\n";
  // The section is added after the existing text, which stays byte for byte. A line reads
  // destination=source.
  EXPECT_EQ(ReadFile(root.File("WinInit.Ini")), "[Other]\r\na=b\r\n[Rename]\r\n" + first);
  WriteFile(root.File("second.dll"), "2");
  EXPECT_TRUE(ReplaceFileAtReboot(root.File("second.dll"), ""));
  // With no old name the destination is NUL, which in WinInit.Ini means that the file is deleted
  // at the restart. The newer line goes in front of the earlier one.
  EXPECT_EQ(ReadFile(root.File("WinInit.Ini")),
            "[Other]\r\na=b\r\n[Rename]\r\nNUL=" + root.File("second.dll") + "\r\n" + first);
  // Nothing can be scheduled for a new file that is not there: no success.
  std::string before = ReadFile(root.File("WinInit.Ini"));
  EXPECT_FALSE(ReplaceFileAtReboot(root.File("missing.dll"), root.File("old.dll")));
  EXPECT_EQ(ReadFile(root.File("WinInit.Ini")), before);
}

TEST(Utilities, InstallFileDirectlyOrThroughARestart) {
  TempRoot root;
  WriteFile(root.File("src.dll"), "fresh contents");
  WriteFile(root.File("dst.dll"), "old");
  // Write protection on the target does not count as being in use: the file is replaced at once
  // and no restart is asked for.
  chmod(root.File("dst.dll").c_str(), 0444);
  int reboot = 0;
  EXPECT_TRUE(InstallFile(root.File("src.dll"), root.File("dst.dll"), &reboot));
  EXPECT_EQ(ReadFile(root.File("dst.dll")), "fresh contents");
  EXPECT_EQ(reboot, 0);
  EXPECT_TRUE(FilesEqual(root.File("src.dll"), root.File("dst.dll")));

  for (bool nt : {true, false}) {
    SCOPED_TRACE(nt ? "NT" : "9x");
    Personality p(nt);
    WriteFile(root.File("src.dll"), nt ? "version nt" : "version 9x");
    WriteFile(root.File("dst.dll"), "in use");
    // Frees the name that the replacement copy is expected to take, since the NT round leaves its
    // copy there.
    fs::remove(root.File("dst.dl0"));
    WriteFile(root.File("dst.dl1"), "taken");  // only for the second round
    if (nt) fs::remove(root.File("dst.dl1"));
    // A flock lock belongs to the open file, not to the process, so a second open from this same
    // process meets it as a stranger's would.
    int holder = open(root.File("dst.dll").c_str(), O_RDONLY);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);  // open without sharing
    EXPECT_TRUE(FileInUse(root.File("dst.dll")));
    reboot = 0;
    EXPECT_TRUE(InstallFile(root.File("src.dll"), root.File("dst.dll"), &reboot));
    close(holder);
    EXPECT_EQ(reboot, 1);
    // Until the restart the old contents stay in place and the new ones wait beside them in
    // dst.dl0.
    EXPECT_EQ(ReadFile(root.File("dst.dll")), "in use");
    EXPECT_EQ(ReadFile(root.File("dst.dl0")), nt ? "version nt" : "version 9x");
    if (nt) {
      // The last entry is compared because the deletion of the old file is scheduled before the
      // move.
      EXPECT_EQ(platform::PendingRebootMoves().back(),
                (std::pair<std::string, std::string>{root.File("dst.dl0"), root.File("dst.dll")}));
    } else {
      EXPECT_NE(ReadFile(root.File("WinInit.Ini")).find(root.File("dst.dll") + "=" + root.File("dst.dl0") + "\r\n"),
                std::string::npos);
    }
  }

  // No way to schedule the replacement: a failure, and no copy left behind.
  Personality nine(false);
  fs::remove(root.File("WinInit.Ini"));
  // A folder in the place of WinInit.Ini lets the scheduling step fail, while the copy beside the
  // target can still be made.
  fs::create_directory(root.File("WinInit.Ini"));
  // The 9x round left its copy here; without this the last check would find that one.
  fs::remove(root.File("dst.dl0"));
  int holder = open(root.File("dst.dll").c_str(), O_RDONLY);
  flock(holder, LOCK_EX);
  // The loop left this at 1, so it must be cleared for the check after the call to mean anything.
  reboot = 0;
  EXPECT_FALSE(InstallFile(root.File("src.dll"), root.File("dst.dll"), &reboot));
  close(holder);
  EXPECT_EQ(reboot, 0);
  EXPECT_FALSE(fs::exists(root.File("dst.dl0")));
}

// A copy that cannot be finished (here: a disk that takes no more than 1 KB
// of a file) fails without touching the old file, leaves no partial or
// temporary file, and schedules no restart: only a file in use goes that way.
TEST(Utilities, InstallFileThatCannotFinishLeavesTheOldFile) {
  TempRoot root;
  // 64 KB is far above the 1024 bytes allowed below, so the copy breaks off partway.
  WriteFile(root.File("src.dll"), std::string(64 * 1024, 'n'));
  WriteFile(root.File("dst.dll"), "old");
  // The size limit holds for the whole process and a lowered hard limit cannot simply be raised
  // again, so it is set in a child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal ends the process. Ignored, it lets the write return an error that
    // InstallFile has to handle.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    int reboot = 0;
    // The child reports through its exit code: 0 when the install failed and asked for no restart.
    // _exit skips the destructors and exit handlers copied from the parent.
    _exit(!InstallFile(root.File("src.dll"), root.File("dst.dll"), &reboot) && reboot == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(root.File("dst.dll")), "old");
  std::vector<std::string> left;
  for (const auto &e : fs::directory_iterator(root.Path())) left.push_back(e.path().filename());
  // Directory order is not fixed, so the names are sorted before the comparison. Listing the
  // folder catches a leftover under any name.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dst.dll", "src.dll"}));
}

// Time is looked at first and contents second: a target with an equal time needs no update, and an
// older one needs it when the contents differ.
TEST(Utilities, FileNeedsUpdate) {
  TempRoot root;
  WriteFile(root.File("a"), "same");
  WriteFile(root.File("b"), "same");
  WriteFile(root.File("c"), "other");
  auto t = fs::last_write_time(root.File("a"));
  fs::last_write_time(root.File("b"), t);
  fs::last_write_time(root.File("c"), t);
  // A target that does not exist needs the update.
  EXPECT_TRUE(FileNeedsUpdate(root.File("a"), root.File("missing")));
  EXPECT_FALSE(FileNeedsUpdate(root.File("a"), root.File("c")));  // equal times decide
  fs::last_write_time(root.File("b"), t - std::chrono::hours(1));
  fs::last_write_time(root.File("c"), t - std::chrono::hours(1));
  // The target is an hour older but holds the same bytes, so it is left alone.
  EXPECT_FALSE(FileNeedsUpdate(root.File("a"), root.File("b")));
  EXPECT_TRUE(FileNeedsUpdate(root.File("a"), root.File("c")));
  EXPECT_FALSE(FilesEqual(root.File("a"), root.File("c")));
  WriteFile(root.File("e1"), "");
  WriteFile(root.File("e2"), "");
  // Two empty files are equal; having nothing to compare is not a failure.
  EXPECT_TRUE(FilesEqual(root.File("e1"), root.File("e2")));
}

TEST(Utilities, SystemPredicates) {
  struct Case {
    platform::OsVersion v;
    bool nt5;
  };
  // The fields are major, minor, build and platform, where 2 is NT and 1 is 9x. For 5.0 the build
  // decides: 1876 is too early, 1877 is enough. For 5.1 build 0 will do.
  const Case cases[] = {
      {{4, 0, 1381, 2}, false}, {{5, 0, 1876, 2}, false}, {{5, 0, 1877, 2}, true},
      {{5, 1, 0, 2}, true},     {{6, 0, 0, 2}, true},     {{4, 90, 3000, 1}, false},
  };
  for (const Case &c : cases) {
    platform::OsSetVersion(c.v);
    EXPECT_EQ(IsNT5OrLater(), c.nt5) << c.v.major << "." << c.v.minor << "." << c.v.build;
  }
  // When the system refuses to give its version, the load reports failure and the predicate
  // answers no instead of keeping the last case's answer.
  platform::OsSetVersionRefused(true);
  EXPECT_FALSE(LoadOSVersion());
  EXPECT_FALSE(IsNT5OrLater());
  platform::OsSetVersionRefused(false);
  platform::OsSetVersion(std::nullopt);
  EXPECT_TRUE(LoadOSVersion());

  Personality nt(true);
  EXPECT_TRUE(IsWindowsNT());
  platform::OsSetAdministrator(false);
  EXPECT_FALSE(IsAdministrator());
  platform::OsSetAdministrator(std::nullopt);  // the rights cannot be read
  EXPECT_FALSE(IsAdministrator());
  platform::OsSetAdministrator(true);
  EXPECT_TRUE(IsAdministrator());
  // The right is denied on purpose, so the yes in the 9x block can come only from the personality.
  platform::OsSetAdministrator(false);
  {
    Personality nine(false);
    EXPECT_FALSE(IsWindowsNT());
    EXPECT_TRUE(IsAdministrator());  // every 9x user is
  }
  // The setting outlives this test's objects, so it is put back for the tests that follow.
  platform::OsResetAdministrator();
}

TEST(ProgramServices, ShortcutsAreSymbolicLinks) {
  TempRoot root;
  WriteFile(root.File("dir/target.txt"), "x");
  // The target is relative to the link's own folder; the result must still be the full canonical
  // path.
  fs::create_symlink("dir/target.txt", root.File("link.lnk"));
  fs::create_symlink(root.File("gone"), root.File("dangling.lnk"));
  char target[kMaxPath];
  EXPECT_EQ(WKResolveIt(nullptr, root.File("link.lnk").c_str(), target), kResultOk);
  EXPECT_EQ(std::string(target), fs::canonical(root.File("dir/target.txt")).string());
  // Old text in the buffer makes it visible that a failed call empties it.
  std::strcpy(target, "stale");
  // An existing file that is no link is a plain failure, whereas a dangling link and a missing
  // name both give "not found".
  EXPECT_EQ(WKResolveIt(nullptr, root.File("dir/target.txt").c_str(), target), kResultFail);
  EXPECT_STREQ(target, "");
  EXPECT_EQ(WKResolveIt(nullptr, root.File("dangling.lnk").c_str(), target), kResultNotFound);
  EXPECT_EQ(WKResolveIt(nullptr, root.File("no-link").c_str(), target), kResultNotFound);
  // The path has 301 characters below the root, too long for the buffer. The call must fail with
  // an empty result, not hand back a shortened path.
  std::string deep = root.File(std::string(200, 'd') + "/" + std::string(100, 'f'));
  WriteFile(deep, "x");
  fs::create_symlink(deep, root.File("deep.lnk"));
  EXPECT_EQ(WKResolveIt(nullptr, root.File("deep.lnk").c_str(), target), kResultFail);
  EXPECT_STREQ(target, "");
}

// The drivers' versions are read from their files as data: a driver file is
// never loaded, so none of its code runs (the stand-ins mark a load).
TEST(ProgramServices, OldScsiDriversAreReported) {
  TempRoot root;
  WithLanguage lang;
  std::string drivers = root.File("system32/drivers");
  fs::create_directories(drivers);
  const std::string loaded = root.File("a driver was loaded");
  setenv("WINCORVAD_TEST_LOADED_MARK", loaded.c_str(), 1);
  struct Case {
    const char *xx, *u2;  // version modules as aic78xx.sys and aic78u2.sys, or none
    size_t messages;
  };
  // The two drivers have limits of their own: build 1381 of the first is reported and 1382 is not,
  // and for the second the step lies between 1428 and 1429. Two old drivers give two messages.
  const Case cases[] = {
      {"v40_1381", nullptr, 1}, {"v40_1382", nullptr, 0}, {nullptr, "v40_1428", 1}, {nullptr, "v40_1429", 0},
      {"v3000", "v40_1428", 2}, {"v4201", "v4201", 0},    {nullptr, nullptr, 0},
  };
  for (const Case &c : cases) {
    // Removing a file that is not there is no error, so the first round needs no special case.
    fs::remove(drivers + "/aic78xx.sys");
    fs::remove(drivers + "/aic78u2.sys");
    if (c.xx) fs::copy_file(VersionModule(c.xx), drivers + "/aic78xx.sys");
    if (c.u2) fs::copy_file(VersionModule(c.u2), drivers + "/aic78u2.sys");
    platform::MessageScript script;
    CheckForOldAdaptecDriver();
    ASSERT_EQ(script.Shown().size(), c.messages) << (c.xx ? c.xx : "-") << " " << (c.u2 ? c.u2 : "-");
    if (c.messages) {
      EXPECT_EQ(script.Shown()[0].text.rfind("WinCorvad has detected a SCSI driver for Adaptec", 0), 0u);
      EXPECT_EQ(script.Shown()[0].caption, "WinCorvad Lib");
    }
  }
  // Files that are no module of this machine, or that lack a record, are
  // passed by.
  for (const std::string &junk : {std::string("MZ not an ELF file"), std::string("\177ELF\2\1\1", 7),
                                  ReadFile(VersionModule("v4201")).substr(0, 200)}) {
    // In turn plain text, the bare start of an ELF header, and a real module cut off after 200
    // bytes.
    WriteFile(drivers + "/aic78xx.sys", junk);
    platform::MessageScript script;
    CheckForOldAdaptecDriver();
    EXPECT_TRUE(script.Shown().empty());
  }
  // This version was reported above, so the silence that follows is due to the 9x personality.
  fs::remove(drivers + "/aic78xx.sys");
  fs::copy_file(VersionModule("v3000"), drivers + "/aic78xx.sys");
  Personality nine(false);
  platform::MessageScript script;
  CheckForOldAdaptecDriver();
  EXPECT_TRUE(script.Shown().empty());
  unsetenv("WINCORVAD_TEST_LOADED_MARK");
  EXPECT_FALSE(fs::exists(loaded)) << "a driver file was loaded";
}

TEST(ProgramServices, SoundsDaemonAndRestart) {
  TempRoot root;
  std::vector<std::string> played;
  // The recorder takes the place of the real player, and the one before it is kept so that it can
  // be put back.
  SoundPlayer previous = WKSetSoundPlayer([&](const std::string &f) { played.push_back(f); });
  WriteFile(root.File("media/ding.wav"), "RIFF");
  platform::RegistryStore reg;
  const std::string events = "HKEY_CURRENT_USER\\AppEvents\\Schemes\\Apps\\.Default\\";
  reg.SetString(events + "SystemAsterisk\\.Current", "", root.File("media/ding.wav"));
  reg.SetString(events + "Relative\\.Current", "", "media/ding.wav");
  reg.SetString(events + "Options\\.Current", "", "-D/dev/null");
  WKPlaySound("systemasterisk");
  WKPlaySound("Relative");
  WKPlaySound("Options");
  WKPlaySound("NoSuchAlias");
  // A backslash in the alias would lead to another registry key, so such a name plays nothing.
  WKPlaySound("SystemAsterisk\\..");
  // One of the five calls plays: the alias is found regardless of case. A relative path, a value
  // that looks like an option and an unknown alias are passed over.
  EXPECT_EQ(played, std::vector<std::string>{root.File("media/ding.wav")});
  WKSetSoundPlayer(previous);

  // The daemon of the base folder is started and not waited for.
  WKLoadKNDaemon();  // none there: nothing happens
  std::string marker = root.File("daemon-ran");
  // The script sleeps before it makes the marker, and the test then polls for the file because the
  // start does not wait.
  WriteFile(root.File("KNDATA/kndaemon"), "#!/bin/sh\nsleep 0.1\ntouch '" + marker + "'\n");
  chmod(root.File("KNDATA/kndaemon").c_str(), 0755);
  WKLoadKNDaemon();
  // Waits at most 150 times 20 ms, three seconds, and stops as soon as the marker is there.
  for (int i = 0; i < 150 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(marker));

  EXPECT_EQ(platform::RebootRequests(), 0u);
  // The request is counted and not carried out, so the test can go on and read the count.
  RebootSystem();
  EXPECT_EQ(platform::RebootRequests(), 1u);
}
