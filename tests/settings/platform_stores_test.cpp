// The platform stand-ins the settings library brings: profile files with the
// Windows profile rules, the registry store (also when killed mid-write),
// programs started with an argument vector, scripted messages and recorded
// restarts.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "platform/message_service.h"
#include "platform/os_personality.h"
#include "platform/profile_store.h"
#include "platform/program_start.h"
#include "platform/reboot_request.h"
#include "platform/registry_store.h"
#include "platform/store_file.h"
#include "platform/system_root.h"
#include "settings_fixture.h"

using settingstest::ReadFile;
using settingstest::TempRoot;
using settingstest::WriteFile;
namespace fs = std::filesystem;

namespace {

const char kIni[] =
    "; a comment line\n"
    "top=before any section\n"
    "[KNInfo]\n"
    "KNDATA = /data/kn  \n"
    "Quoted=\"  spaced  \"\n"
    "Single='x'\n"
    "Mismatch=\"abc'\n"
    "Lone=\"\n"
    "Empty=\n"
    "Dup=first\n"
    "dup=second\n"
    ";Hidden=1\n"
    "\r\n"
    " [ Spaced Section ] \r\n"
    "key=v\r\n"
    "[other]\n"
    "NoEquals\n"
    "Num=0x1F\n"
    "Neg=-12\n"
    "Junk=12ab\n"
    "Word=ab\n";

}  // namespace

TEST(ProfileStore, ReadsByTheProfileRules) {
  TempRoot root;
  std::string ini = root.File("WIN.INI");
  WriteFile(ini, kIni);
  struct Case {
    const char *section, *key, *fallback, *expected;
  };
  const Case cases[] = {
      {"knINFO", "kndata", "d", "/data/kn"}, {"KNInfo", "Quoted", "d", "  spaced  "},
      {"KNInfo", "Single", "d", "x"},        {"KNInfo", "Mismatch", "d", "\"abc'"},
      {"KNInfo", "Lone", "d", "\""},         {"KNInfo", "Empty", "d", ""},  // present and empty: not the default
      {"KNInfo", "DUP", "d", "first"},                                      // the first of two equal keys
      {"KNInfo", "Hidden", "d", "d"},                                       // comments are no keys
      {"KNInfo", "missing", "def  ", "def"},                                // the default loses its trailing blanks
      {"nosuch", "KNDATA", "x", "x"},        {"Spaced Section", "KEY", "d", "v"},
      {"other", "NoEquals", "d", ""},        {"", "top", "d", "d"},  // lines before the first section belong to none
  };
  for (const Case &c : cases)
    EXPECT_EQ(platform::ProfileString(ini, c.section, c.key, c.fallback), c.expected) << c.section << "/" << c.key;
  const std::tuple<const char *, int> ints[] = {{"Num", 31}, {"Neg", -12}, {"Junk", 12}, {"Word", 0}, {"None", 77}};
  for (auto [key, value] : ints) EXPECT_EQ(platform::ProfileInt(ini, "OTHER", key, 77), value) << key;
  EXPECT_EQ(platform::ProfileString(root.File("absent.ini"), "a", "b", "fallback"), "fallback");
  EXPECT_EQ(platform::ProfileSectionNames(ini), (std::vector<std::string>{"KNInfo", "Spaced Section", "other"}));
  auto other = platform::ProfileSection(ini, "Other");
  ASSERT_EQ(other.size(), 5u);
  EXPECT_EQ(other[1], (std::pair<std::string, std::string>{"Num", "0x1F"}));
}

// A FIFO put in place of a profile would block a plain open for ever, and an
// endless file would be read whole: neither is read.  Each read runs in a
// child under an alarm, so a reader that waits fails instead of hanging.
TEST(ProfileStore, FilesThatCouldHoldTheReaderUpAreNotRead) {
  TempRoot root;
  const std::string fifo = root.File("WIN.INI");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = root.File("big.ini");
  WriteFile(big, "[A]\nk=v\n");
  ASSERT_EQ(truncate(big.c_str(), off_t(platform::kStoreMaxBytes) + 1), 0);
  for (const std::string &ini : {fifo, big}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(5);
      const bool read = platform::ProfileString(ini, "A", "k", "fallback") == "fallback" &&
                        !platform::ProfileWrite(ini, "A", "k", "new");
      _exit(read ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ini << " status " << status;
  }
}

TEST(ProfileStore, WritesAndDeletesInPlace) {
  TempRoot root;
  std::string ini = root.File("WIN.INI");
  WriteFile(ini, "[A]\nx=1\n\n[B]\ny=2\n");
  EXPECT_TRUE(platform::ProfileWrite(ini, "a", "X", "10"));   // the stored spelling stays
  EXPECT_TRUE(platform::ProfileWrite(ini, "A", "z", "3"));    // before the blank line
  EXPECT_TRUE(platform::ProfileWrite(ini, "C", "w", "a b"));  // a new section at the end
  EXPECT_EQ(ReadFile(ini), "[A]\nx=10\nz=3\n\n[B]\ny=2\n\n[C]\nw=a b\n");
  EXPECT_TRUE(platform::ProfileDeleteKey(ini, "A", "X"));
  EXPECT_TRUE(platform::ProfileDeleteSection(ini, "b"));
  EXPECT_EQ(ReadFile(ini), "[A]\nz=3\n\n[C]\nw=a b\n");
  EXPECT_TRUE(platform::ProfileWriteSection(ini, "a", {{"p", "1"}, {"q", "2"}}));
  EXPECT_EQ(platform::ProfileSection(ini, "A"), (platform::ProfileEntries{{"p", "1"}, {"q", "2"}}));
  EXPECT_TRUE(platform::ProfileWrite(root.File("new.ini"), "S", "k", "v"));
  EXPECT_EQ(ReadFile(root.File("new.ini")), "[S]\nk=v\n");

  // Text that would change what the file means is refused and writes nothing.
  std::string before = ReadFile(ini);
  EXPECT_FALSE(platform::ProfileWrite(ini, "A", "k", "1\n[Evil]"));
  EXPECT_FALSE(platform::ProfileWrite(ini, "A", "k=v", "1"));
  EXPECT_FALSE(platform::ProfileWrite(ini, "A]x", "k", "1"));
  EXPECT_FALSE(platform::ProfileWrite(ini, "A", "[k", "1"));
  EXPECT_FALSE(platform::ProfileWrite(ini, "A", ";k", "1"));
  EXPECT_EQ(ReadFile(ini), before);
}

TEST(RegistryStore, TypedValuesKeysAndEnumeration) {
  TempRoot root;
  platform::RegistryStore reg;
  EXPECT_EQ(reg.Path(), root.File("registry.dat"));
  const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Kestrelvision\\WinCorvad";
  std::string odd = std::string("a=b%[c]\n\x01\xC3\xA4", 11);
  ASSERT_EQ(reg.SetString(key, "Path", "/data"), platform::kRegOk);
  ASSERT_EQ(reg.SetDword(key, "Count", 0xFFFFFFFFu), platform::kRegOk);
  ASSERT_EQ(reg.SetValue(key, odd, platform::RegValue::Binary(std::string("\0\xFF", 2))), platform::kRegOk);
  ASSERT_EQ(reg.SetString(key, "", odd), platform::kRegOk);
  ASSERT_EQ(reg.CreateKey(key + "\\Queues\\Q1"), platform::kRegOk);

  std::string s;
  uint32_t n = 0;
  platform::RegValue v;
  EXPECT_EQ(reg.GetString("hkey_local_machine\\SOFTWARE\\kestrelvision\\wincorvad", "path", &s), platform::kRegOk);
  EXPECT_EQ(s, "/data");
  EXPECT_EQ(reg.GetDword(key, "COUNT", &n), platform::kRegOk);
  EXPECT_EQ(n, 0xFFFFFFFFu);
  EXPECT_EQ(reg.GetValue(key, odd, &v), platform::kRegOk);
  EXPECT_EQ(v, platform::RegValue::Binary(std::string("\0\xFF", 2)));
  EXPECT_EQ(reg.GetString(key, "", &s), platform::kRegOk);
  EXPECT_EQ(s, odd);
  EXPECT_EQ(reg.GetDword(key, "Path", &n), platform::kRegNotFound);  // another type
  EXPECT_EQ(reg.GetString(key, "nothing", &s), platform::kRegNotFound);

  std::vector<std::string> names;
  EXPECT_EQ(reg.SubKeys("HKEY_LOCAL_MACHINE\\Software", &names), platform::kRegOk);
  EXPECT_EQ(names, std::vector<std::string>{"Kestrelvision"});
  EXPECT_EQ(reg.SubKeys(key, &names), platform::kRegOk);
  EXPECT_EQ(names, std::vector<std::string>{"Queues"});
  EXPECT_EQ(reg.ValueNames(key, &names), platform::kRegOk);
  EXPECT_EQ(names.size(), 4u);
  EXPECT_EQ(reg.SubKeys("HKEY_USERS\\none", &names), platform::kRegNotFound);

  EXPECT_EQ(reg.DeleteValue(key, "path"), platform::kRegOk);
  EXPECT_EQ(reg.DeleteValue(key, "path"), platform::kRegNotFound);
  EXPECT_EQ(reg.DeleteKey(key), platform::kRegOk);
  EXPECT_FALSE(reg.KeyExists(key + "\\Queues\\Q1"));
  EXPECT_TRUE(reg.KeyExists("HKEY_LOCAL_MACHINE\\Software\\Kestrelvision"));
  EXPECT_EQ(reg.CreateKey("HKEY_LOCAL_MACHINE\\\\x"), platform::kRegBadName);
  EXPECT_EQ(reg.CreateKey("\\x"), platform::kRegBadName);
}

TEST(RegistryStore, DamagedFileIsReportedAndKept) {
  TempRoot root;
  const char *damaged[] = {
      "not a registry\n",
      "WinCorvad registry 1\ns orphan=1\n",
      "WinCorvad registry 1\n[K]\nd n=4294967296\n",
      "WinCorvad registry 1\n[K]\nb n=0g\n",
      "WinCorvad registry 1\n[K]\ns n=%4\n",
      "WinCorvad registry 1\n[K]\ns n=1",
      "WinCorvad registry 1\n[K]\n[k]\n",
  };
  for (const char *text : damaged) {
    WriteFile(root.File("registry.dat"), text);
    platform::RegistryStore reg;
    std::string s;
    EXPECT_EQ(reg.GetString("K", "n", &s), platform::kRegBadStore) << text;
    EXPECT_EQ(reg.SetString("K", "n", "x"), platform::kRegBadStore) << text;
    EXPECT_EQ(ReadFile(root.File("registry.dat")), text);
  }
}

// A writer killed at any moment leaves the old or the new tree: each value
// written is one counter repeated, so a torn write would show mixed bytes.
TEST(RegistryStore, SurvivesAKillMidWrite) {
  TempRoot root;
  const std::string key = "HKEY_LOCAL_MACHINE\\Software\\Test";
  const size_t kSize = 256 * 1024;
  platform::RegistryStore reg;
  ASSERT_EQ(reg.SetValue(key, "blob", platform::RegValue::Binary(std::string(kSize, '\0'))), platform::kRegOk);
  for (int round = 0; round < 6; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::RegistryStore writer;
      for (int i = 1;; ++i) writer.SetValue(key, "blob", platform::RegValue::Binary(std::string(kSize, char(i))));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    platform::RegValue v;
    ASSERT_EQ(reg.GetValue(key, "blob", &v), platform::kRegOk) << "round " << round;
    ASSERT_EQ(v.data.size(), kSize);
    EXPECT_EQ(v.data.find_first_not_of(v.data[0]), std::string::npos) << "round " << round;
  }
}

// The system root is the operator's, but a link planted among its own files
// (or raced in while they are made) must reach nothing: a store's rewrite is
// made as a new file and its lock file opened in place, neither through a
// link.  A lock file is the owner's alone: any local user who could open it
// could take the lock and hold every reader and writer of the store up.
TEST(Stores, NothingIsReachedThroughALinkInTheirPlace) {
  TempRoot root;
  const std::string ini = platform::WinIniPath(), registry = platform::SystemPath("registry.dat");
  const std::string pid = std::to_string(getpid());
  platform::RegistryStore reg;
  auto writeIni = [&] { return platform::ProfileWrite(ini, "S", "k", "v"); };
  auto writeRegistry = [&] { return reg.SetString("HKEY_LOCAL_MACHINE\\Software\\T", "v", "1") == platform::kRegOk; };
  struct Case {
    const char *what;
    std::string planted;
    std::function<bool()> write;
  };
  const Case cases[] = {
      {"WIN.INI's rewrite", ini + ".new." + pid, writeIni},
      {"WIN.INI's lock", ini + ".lock", writeIni},
      {"the registry's rewrite", registry + ".new." + pid, writeRegistry},
      {"the registry's lock", registry + ".lock", writeRegistry},
  };
  const std::string victim = root.File("victim"), made = root.File("made through a link");
  for (const Case &c : cases)
    for (const std::string &target : {victim, made}) {
      WriteFile(victim, "another user's file");
      ASSERT_EQ(chmod(victim.c_str(), 04755), 0);
      fs::remove(made);
      fs::remove(c.planted);
      fs::create_symlink(target, c.planted);
      EXPECT_TRUE(c.write()) << c.what;
      struct stat st;
      ASSERT_EQ(stat(victim.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 04755u) << c.what;
      EXPECT_EQ(ReadFile(victim), "another user's file") << c.what;
      EXPECT_FALSE(fs::exists(made)) << c.what << " made the link's target";
      fs::remove(c.planted);
    }
  // Made now, or made before with wider rights: the owner's alone.
  WriteFile(registry + ".lock", "");
  ASSERT_EQ(chmod((registry + ".lock").c_str(), 0644), 0);
  ASSERT_TRUE(writeIni());
  ASSERT_TRUE(writeRegistry());
  for (const std::string &lock : {ini + ".lock", registry + ".lock"}) {
    struct stat st;
    ASSERT_EQ(lstat(lock.c_str(), &st), 0) << lock;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << lock;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << lock;
  }
}

// The user's home folder: $HOME when it is set, else the user database's
// folder for this user.
TEST(HomeFolder, TheVariableElseTheUserDatabase) {
  const char *saved = std::getenv("HOME");
  const std::optional<std::string> was = saved ? std::optional<std::string>(saved) : std::nullopt;
  const passwd *pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const std::string database = pw->pw_dir;
  setenv("HOME", "/some/where", 1);
  EXPECT_EQ(platform::HomeFolder(), "/some/where");
  for (const bool set : {false, true}) {
    if (set)
      setenv("HOME", "", 1);
    else
      unsetenv("HOME");
    EXPECT_EQ(platform::HomeFolder(), database) << (set ? "HOME empty" : "HOME unset");
  }
  if (was)
    setenv("HOME", was->c_str(), 1);
  else
    unsetenv("HOME");
}

// Without a home folder there is no system root at all: a fixed folder
// shared by all (one under /tmp) could be made first, and owned, by any
// local user.  Nothing is read or written in its place, not even beside the
// current folder.
TEST(SystemRoot, NoHomeFolderNoRoot) {
  TempRoot here;
  const char *names[] = {"WINCORVAD_ROOT", "XDG_DATA_HOME", "HOME"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char *n : names) {
    const char *v = std::getenv(n);
    saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    unsetenv(n);
  }
  const bool shared = fs::exists("/tmp/wincorvad");
  const fs::path cwd = fs::current_path();
  fs::current_path(here.Path());
  EXPECT_EQ(platform::SystemRoot(), "");
  EXPECT_EQ(platform::SystemPath("WIN.INI"), "");
  EXPECT_FALSE(platform::ProfileWrite(platform::WinIniPath(), "S", "k", "v"));
  EXPECT_NE(platform::RegistryStore().SetString("HKEY_LOCAL_MACHINE\\Software\\T", "v", "1"), platform::kRegOk);
  EXPECT_TRUE(fs::is_empty(here.Path())) << "files were made in the current folder";
  if (!shared) {
    EXPECT_FALSE(fs::exists("/tmp/wincorvad"));
  }
  fs::current_path(cwd);
  for (const auto &[n, v] : saved)
    if (v) setenv(n.c_str(), v->c_str(), 1);
}

TEST(ProgramStart, ArgumentsAreNeverCommands) {
  TempRoot root;
  WriteFile(root.File("keep"), "x");
  std::string odd = root.File("a; rm -f \"$0\" $(id) `id` > b");
  auto r = platform::StartProgram("/usr/bin/touch", {odd, root.File("keep")}, true);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(std::filesystem::exists(odd));
  EXPECT_TRUE(std::filesystem::exists(root.File("keep")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root.Path()), {}), 2);

  auto missing = platform::StartProgram(root.File("no-such-program"), {}, true);
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_EQ(platform::StartProgram("/bin/false", {}, true).exitCode, 1);

  // Without waiting the program runs on its own.
  std::string late = root.File("late");
  auto detached = platform::StartProgram("/bin/sh", {"-c", "sleep 0.2; touch \"$0\"", late}, false);
  EXPECT_TRUE(detached.started);
  EXPECT_FALSE(std::filesystem::exists(late));
  for (int i = 0; i < 100 && !std::filesystem::exists(late); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(std::filesystem::exists(late));
}

TEST(ProgramStart, AStarterTakesTheCallsUntilItIsRemoved) {
  TempRoot root;
  std::vector<std::vector<std::string>> calls;
  const platform::ProgramStarter before =
      platform::SetProgramStarter([&](const std::string &path, const std::vector<std::string> &args, bool wait) {
        std::vector<std::string> call{path};
        call.insert(call.end(), args.begin(), args.end());
        call.push_back(wait ? "wait" : "no wait");
        calls.push_back(call);
        platform::ProgramResult r;
        r.started = true;
        r.exitCode = 7;
        return r;
      });
  EXPECT_FALSE(before);
  const std::string made = root.File("made");
  EXPECT_EQ(platform::StartProgram("/usr/bin/touch", {made}, true).exitCode, 7);
  EXPECT_FALSE(std::filesystem::exists(made));
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"/usr/bin/touch", made, "wait"}}));
  EXPECT_TRUE(platform::SetProgramStarter(nullptr));
  EXPECT_EQ(platform::StartProgram("/usr/bin/touch", {made}, true).exitCode, 0);
  EXPECT_TRUE(std::filesystem::exists(made));
  EXPECT_EQ(calls.size(), 1u);
}

TEST(MessageService, ScriptAnswersAndRecords) {
  {
    platform::MessageScript script({platform::kIdNo});
    EXPECT_EQ(platform::ShowMessage("Delete?", "Queue", platform::kMbYesNo), platform::kIdNo);
    EXPECT_EQ(platform::ShowMessage("Again?", "Queue", platform::kMbYesNo | platform::kMbDefButton2),
              platform::kIdNo);  // the list is used up: the default button
    EXPECT_EQ(platform::ShowMessage("Note", ""), platform::kIdOk);
    auto shown = script.Shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "Delete?");
    EXPECT_EQ(shown[0].caption, "Queue");
    EXPECT_EQ(shown[2].style, platform::kMbOk);
  }
  int calls = 0;
  platform::SetMessageHandler([&](const platform::MessageRequest &) { return ++calls, platform::kIdCancel; });
  {
    platform::MessageScript inner;
    platform::ShowMessage("inner", "");
  }
  EXPECT_EQ(platform::ShowMessage("outer", "", platform::kMbOkCancel), platform::kIdCancel);
  EXPECT_EQ(calls, 1);  // the script put the handler before it back
  platform::SetMessageHandler(nullptr);
}

TEST(RebootRequest, RecordedNeverCarriedOut) {
  TempRoot root;
  platform::OsSetNt(true);
  EXPECT_TRUE(platform::MoveFileAtReboot("/x/old", ""));
  EXPECT_TRUE(platform::MoveFileAtReboot("/x/new0", "/x/old"));
  using Moves = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(platform::PendingRebootMoves(), (Moves{{"/x/old", ""}, {"/x/new0", "/x/old"}}));
  platform::OsSetNt(false);
  EXPECT_FALSE(platform::MoveFileAtReboot("/x/a", "/x/b"));
  EXPECT_EQ(platform::PendingRebootMoves().size(), 2u);
  platform::OsSetNt(true);
  EXPECT_EQ(platform::RebootRequests(), 0u);
  EXPECT_TRUE(platform::RequestReboot());
  EXPECT_TRUE(platform::RequestReboot());
  EXPECT_EQ(platform::RebootRequests(), 2u);
}
