// What the queue manager does with files that are not its own: Delete Queue
// removes only what the queue made; the command-line host deletes nothing on
// an answer nobody gave, leaves no part of a failed delivery, and ends when
// nothing left in a drop box can be taken, saying what stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>

#include "app_fixture.h"
#include "instance_lock.h"
#include "kcf_cache.h"
#include "platform/message_service.h"
#include "platform/profile_store.h"
#include "platform/system_root.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

std::string Tga() { return Targa(4, 4, 0x40, 0x80, 0xC0); }

// The names left in a folder, "-" when the folder itself is gone.
std::set<std::string> Left(const std::string &folder) {
  if (!fs::exists(fs::symlink_status(folder))) return {"-"};
  std::set<std::string> names;
  for (const auto &e : fs::recursive_directory_iterator(folder)) names.insert(fs::relative(e.path(), folder).string());
  return names;
}

class QueueFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.Start());
    h_.App().profile.autoStart = 0;
  }
  // A stopped queue whose drop box holds the files given; a file of a known
  // type there is taken before the queue is deleted.
  CWinCorvdDoc *Queue(const std::string &dropBox) {
    CWinCorvdDoc *doc = h_.NewQueue();
    if (!doc) return nullptr;
    doc->m_nState = kQueueStopped;
    if (!dropBox.empty()) doc->TakeConfiguration(dropBox, false);
    return doc;
  }
  TempRoot root_;
  AppHarness h_;
};

}  // namespace

// A BKL page whose job is set to a resolution other than its header's goes
// out at the job's resolution, with the calibration record of that
// resolution: through the whole job, on the real engine and the simulated
// recorder.
TEST(BklResolution, ThePageGoesOutAtTheResolutionTheJobChose) {
  TempRoot root;
  // The calibration cache asks the engine the program runs about its
  // tables; it is bound once a process, at its first use (so this test
  // comes first).
  AppHarness h(true);
  ASSERT_TRUE(h.Start());
  h.App().profile.autoStart = 0;
  CWinCorvdDoc *doc = h.NewQueue(14);
  ASSERT_NE(doc, nullptr);
  doc->m_nState = kQueueStopped;
  const std::string kcf = h.App().baseFolder + "/kcf";
  fs::create_directories(kcf);
  ASSERT_EQ(Python({WINCORVAD_SOURCE_DIR "/tools/make_calibration.py", kcf + "/O35EOF.KCF"}), "");
  // The job exposes through that calibration table: its record for the
  // job's resolution goes into the page's file.
  CKCFCache *cache = CKCFCache::GetKCFCache();
  cache->UpdateList('O');
  POSITION pos = cache->GetHeadPosition('O');
  ASSERT_NE(pos, POSITION(0));
  const KCFInfo table = cache->GetNext(pos, 'O');
  struct Case {
    int resolution;  // the job's; the page's header asks for 4K
    const char *width;
  } cases[] = {{0, "2048"}, {1, "4096"}};
  int frame = 0;
  for (const Case &c : cases) {
    const std::string page = root.File("PAGE" + std::to_string(c.resolution) + ".BKL");
    fs::copy_file(WINCORVAD_SOURCE_DIR "/tools/samples/page.bkl", page);
    int once = 0;
    CJob job = doc->MakeJob(kFileTypeBKL, "PAGE", page, once);
    ASSERT_EQ(job.m_settings.m_nResolution, 1) << "the header's 4K";
    job.m_settings.m_nResolution = c.resolution;
    job.m_settings.m_nFilm = 0;
    job.m_settings.m_strFilmTitle = table.m_strTitle;
    job.m_settings.m_strKCFFile = table.m_strFileName;
    doc->AddJobs({job}, true);
    doc->StartCommand();
    ASSERT_TRUE(h.Pump(120000, [&] {
      const auto jobs = doc->Jobs();
      return !doc->m_runner.Running() && !jobs.empty() && jobs.back().m_nStatus != kJobWaiting &&
             jobs.back().m_nStatus != kJobPrinting;
    }));
    const CJob done = doc->Jobs().back();
    EXPECT_EQ(done.m_nStatus, kJobDone) << c.resolution << ": " << done.m_strMessage;
    char png[32];
    std::snprintf(png, sizeof png, "/film/frame%04d.png", ++frame);
    const std::string width = Python({"-c", "import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).size[0])",
                                      root.Path().string() + png});
    EXPECT_EQ(width, std::string(c.width) + "\n") << c.resolution;
    doc->m_nState = kQueueStopped;
  }
}

TEST_F(QueueFiles, DeleteQueueRemovesOnlyWhatTheQueueMade) {
  struct Case {
    const char *what;
    bool ownDropBox;                 // the drop box is the queue's folder
    std::vector<std::string> taken;  // dropped and taken before the deletion
    std::vector<std::string> other;  // lying in the drop box untaken
    std::set<std::string> queueFolderLeft, dropBoxLeft;
    bool told;  // the user hears that the queue's folder stays
  } cases[] = {
      {"only the queue's own", true, {"A.TGA"}, {"ORPHAN.TG~"}, {"-"}, {"-"}, false},
      {"a print file not taken yet", true, {"A.TGA"}, {"waiting.tga"}, {"waiting.tga"}, {"waiting.tga"}, true},
      {"a user's folder as drop box",
       false,
       {"B.TGA"},
       {"notes.txt", "backup.txt~", "BKL/mine.bkl"},
       {"-"},
       {"notes.txt", "backup.txt~", "BKL", "BKL/mine.bkl"},
       false},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string userBox = root_.File("user" + std::to_string(n++));
    if (!c.ownDropBox) fs::create_directories(userBox);
    CWinCorvdDoc *doc = Queue(c.ownDropBox ? "" : userBox);
    ASSERT_NE(doc, nullptr) << c.what;
    const std::string box = doc->m_strDropBox, folder = doc->m_strQueueFolder;
    for (const std::string &f : c.taken) WriteFile(box + "/" + f, Tga());
    doc->ScanDropBox();
    ASSERT_EQ(doc->ScanDropBox(), int(c.taken.size())) << c.what;
    for (const std::string &f : c.other) WriteFile(box + "/" + f, "not the queue's");
    platform::MessageScript script;
    ASSERT_TRUE(doc->RemoveQueue()) << c.what;
    EXPECT_EQ(Left(folder), c.queueFolderLeft) << c.what;
    EXPECT_EQ(Left(box), c.dropBoxLeft) << c.what;
    bool told = false;
    for (const auto &m : script.Shown()) told = told || m.text.find(folder) != std::string::npos;
    EXPECT_EQ(told, c.told) << c.what;
    EXPECT_FALSE(fs::exists(doc->m_strPath)) << c.what << ": the queue file goes";
    h_.App().CloseQueue(doc);
  }
}

// A user's home-like folder as the drop box, with references to pictures
// below it: removing a job with its files and then deleting the queue take
// only the file the queue took (renamed "~") and leave every file of the
// user's.
TEST_F(QueueFiles, AUsersFolderAsDropBoxLosesNothingOfTheUsers) {
  const std::string home = root_.File("home");
  WriteFile(home + "/Documents/letter.tga", Tga());
  WriteFile(home + "/Pictures/holiday.tga", Tga());
  WriteFile(home + "/notes.txt", "keep");
  WriteFile(home + "/backup.txt~", "keep too");
  const std::set<std::string> users = Left(home);
  CWinCorvdDoc *doc = Queue(home);
  ASSERT_NE(doc, nullptr);
  WriteFile(home + "/r1.add", home + "/Documents/letter.tga,Letter");
  WriteFile(home + "/r2.add", home + "/Pictures/holiday.tga,Holiday");
  WriteFile(home + "/PRINT.TGA", Tga());
  doc->ScanDropBox();
  ASSERT_EQ(doc->ScanDropBox(), 3);
  int holiday = 0;
  for (const CJob &j : doc->Jobs()) {
    EXPECT_EQ(j.m_bOwnsFiles, 1) << j.m_strName;
    if (j.m_strName == "Holiday") holiday = j.m_nId;
  }
  EXPECT_TRUE(fs::exists(home + "/PRINT.TG~"));
  doc->RemoveJobs({holiday}, true);
  EXPECT_EQ(Left(home).count("Pictures/holiday.tga"), 1u) << "removing a job with its files";
  platform::MessageScript script;
  ASSERT_TRUE(doc->RemoveQueue());
  std::set<std::string> want = users;
  want.insert("BKL");  // made by the queue configuration, and the user's now
  EXPECT_EQ(Left(home), want);
  h_.App().CloseQueue(doc);
}

TEST_F(QueueFiles, AQueueFileNamingAnotherFolderNeverHasItRemoved) {
  // The queue file names the queue's folder; one that names a user's folder
  // (or the "Q" folder itself) leaves it whole.
  const std::string user = root_.File("home");
  WriteFile(user + "/letter.txt", "keep");
  WriteFile(user + "/draft~", "keep too");
  const std::string targets[] = {user, h_.App().queueFolder(), h_.App().baseFolder};
  for (const std::string &target : targets) {
    CWinCorvdDoc *doc = Queue("");
    ASSERT_NE(doc, nullptr);
    const std::string own = doc->m_strQueueFolder;
    const auto before = Left(target);
    doc->m_strQueueFolder = doc->m_strDropBox = target;
    auto want = before;
    want.erase(fs::relative(doc->m_strPath, target).string());  // the queue file goes
    platform::MessageScript script;
    ASSERT_TRUE(doc->RemoveQueue());
    EXPECT_EQ(Left(target), want) << target;
    h_.App().CloseQueue(doc);
    fs::remove_all(own);
  }
}

namespace {

// The command-line host on the test's system root.
class Wcqueue : public ::testing::Test {
 protected:
  struct Run {
    int status = -1;
    std::string out, err;
  };
  Run Start(std::vector<std::string> args) {
    args.insert(args.begin(), WCQUEUE_PROGRAM);
    Run r;
    r.status = testsupport::RunProgram(args, &r.out, &r.err);
    return r;
  }
  // Makes the one queue; answers its drop box and queue file.
  void MakeQueue() {
    const Run r = Start({"--until-empty", "--timeout", "60"});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t box = r.out.find("drop box "), file = r.out.find(", queue file ");
    ASSERT_TRUE(box != std::string::npos && file != std::string::npos) << r.out;
    box_ = r.out.substr(box + 9, file - box - 9);
    queueFile_ = r.out.substr(file + 13, r.out.find_first_of(",\n", file + 13) - file - 13);
    ASSERT_TRUE(fs::is_directory(box_)) << r.out;
    ASSERT_TRUE(fs::exists(queueFile_)) << r.out;
  }
  TempRoot root_;
  std::string box_, queueFile_;
};

}  // namespace

TEST_F(Wcqueue, AQueueFileItCannotReadIsReportedAndKept) {
  MakeQueue();
  const std::string whole = ReadFile(queueFile_);
  const std::string other = fs::path(queueFile_).parent_path().string() + "/OTHER.QUE";
  WriteFile(queueFile_, whole.substr(0, whole.size() / 2));
  WriteFile(other, "not a queue file");
  const Run r = Start({"--until-empty", "--timeout", "60"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string &f : {queueFile_, other}) {
    EXPECT_TRUE(fs::exists(f)) << f << " was deleted\n" << r.err;
    EXPECT_NE(r.err.find("queue file " + f + " cannot be read"), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadFile(queueFile_), whole.substr(0, whole.size() / 2));
  EXPECT_TRUE(fs::is_directory(box_)) << "the queue's folder stays";
  EXPECT_NE(r.err.find("answered No"), std::string::npos) << r.err;
}

TEST_F(Wcqueue, UntilEmptyEndsWhenNothingLeftCanBeTakenAndSaysWhatStays) {
  MakeQueue();
  const std::string picture = WriteFile(root_.File("outside/real.tga"), Tga());
  fs::create_symlink(picture, box_ + "/LINK.TGA");
  WriteFile(box_ + "/notes.txt", "no known type");
  WriteFile(box_ + "/OLD.XXX", Tga());
  WriteFile(box_ + "/ref.add", "no comma in it");
  const Run r = Start({"--until-empty", "--timeout", "60"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  struct Left {
    const char *name, *why;
  } left[] = {{"LINK.TGA", "a symbolic link"},
              {"notes.txt", "a file of no known type"},
              {"OLD.XXX", "an incomplete copy nobody writes"},
              {"ref.add", "a reference without a comma"}};
  for (const Left &l : left) {
    EXPECT_NE(r.out.find("left in " + box_ + ": " + l.name + " (" + l.why + ")"), std::string::npos) << l.name << "\n"
                                                                                                     << r.out;
    EXPECT_TRUE(fs::exists(fs::symlink_status(box_ + "/" + l.name))) << l.name;
  }
  EXPECT_EQ(ReadFile(picture), Tga()) << "the link's file is left alone";
}

TEST_F(Wcqueue, AFailedDropLeavesNoPartBehind) {
  MakeQueue();
  const std::string big = WriteFile(root_.File("in/BIG.TGA"), Targa(600, 600, 1, 2, 3));
  WriteFile(box_ + "/SAME.TGA", "older");
  const std::string same = WriteFile(root_.File("in/SAME.TGA"), Tga());
  // The copy of BIG.TGA runs into a file-size limit part way.
  const std::string errors = root_.File("errors.txt");
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{256 * 1024, 256 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(fd, 2);
    execl(WCQUEUE_PROGRAM, WCQUEUE_PROGRAM, "--drop", big.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << ReadFile(errors);
  EXPECT_EQ(WEXITSTATUS(status), 1) << ReadFile(errors);
  EXPECT_NE(ReadFile(errors).find("cannot drop " + big), std::string::npos) << ReadFile(errors);
  // A name that waits in the drop box is never replaced.
  const Run r = Start({"--drop", same});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("a file of that name waits in the drop box"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(box_ + "/SAME.TGA"), "older");
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(box_)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"BKL", "SAME.TGA"}));
}

TEST(SecondStart, BringsTheRunningProgramsWindowForward) {
  TempRoot root;
  const std::string socketPath = platform::SystemPath("wincorvd.sock");
  WriteFile(socketPath, "left by a program that was killed");
  std::atomic<int> asked{0};
  auto first = std::make_unique<AppHarness>();
  first->App().showMainWindow = [&] {
    ++asked;
    return true;
  };
  ASSERT_TRUE(first->Start());
  {
    platform::MessageScript script;
    AppHarness second;
    EXPECT_FALSE(second.Start());
    EXPECT_EQ(asked.load(), 1);
    EXPECT_TRUE(script.Shown().empty()) << "the window came forward; " << script.Shown()[0].text;
  }
  {
    // A caller that connects and says nothing holds the program up only
    // briefly: the next second start is heard.
    ASSERT_LT(socketPath.size(), sizeof(sockaddr_un::sun_path));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socketPath.c_str());
    const int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    platform::MessageScript script;
    AppHarness second;
    EXPECT_FALSE(second.Start());
    EXPECT_EQ(asked.load(), 2);
    EXPECT_TRUE(script.Shown().empty());
    close(silent);
  }
  first.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(socketPath))) << "the socket goes with the program";
  // With the program gone, a start is a start.
  AppHarness again;
  EXPECT_TRUE(again.Start());
}

// A file name with line breaks makes no lines of its own, neither in what the
// host prints nor in the queue's log: names are escaped.
TEST_F(Wcqueue, NamesWithLineBreaksForgeNoLines) {
  const Run made = Start({"--log", "--until-empty", "--timeout", "60"});
  ASSERT_EQ(made.status, 0) << made.err;
  const size_t box = made.out.find("drop box "), file = made.out.find(", queue file "), log = made.out.find(", log ");
  ASSERT_TRUE(box != std::string::npos && file != std::string::npos && log != std::string::npos) << made.out;
  box_ = made.out.substr(box + 9, file - box - 9);
  const std::string logPath = made.out.substr(log + 6, made.out.find('\n', log) - log - 6);
  const std::string name = "A\njob 99 FORGED: done, \n00:00:00 job done 0.1s\n.tga";
  WriteFile(box_ + "/" + name, Tga());
  WriteFile(box_ + "/B\njob 98 FORGED: done, \n.txt", "a file of no known type stays and is listed");
  // The finished job stays listed.
  ASSERT_TRUE(platform::ProfileWrite(platform::SystemPath("WinCorvd.ini"), "GENERAL", "AUTO_DELETE", "0"));
  const Run r = Start({"--until-empty", "--timeout", "120"});
  const std::string escaped = "A\\njob 99 FORGED: done, \\n00:00:00 job done 0.1s\\n.tga";
  EXPECT_NE(r.out.find(" " + escaped + ": "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": B\\njob 98 FORGED: done, \\n.txt (a file of no known type)\n"), std::string::npos) << r.out;
  const std::string printed = r.out + r.err;
  for (size_t at = 0; at < printed.size();) {
    const size_t end = printed.find('\n', at);
    const std::string line = printed.substr(at, end - at);
    EXPECT_NE(line.rfind("job 9", 0), 0u) << line;
    EXPECT_NE(line.rfind("00:00:00", 0), 0u) << line;
    at = end == std::string::npos ? printed.size() : end + 1;
  }
  const std::string text = ReadFile(logPath);
  EXPECT_NE(text.find(" job started:  " + escaped + "\n"), std::string::npos) << text;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    int y, mo, d, h, mi, s;
    char after = 0;
    EXPECT_EQ(std::sscanf(text.c_str() + at, "%4d/%2d/%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &after), 7)
        << "a line of no event: " << text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
  }
}

// Without a home folder there is no system root of the operator's own: the
// host says so and ends, rather than use a folder any local user could make
// first.
TEST_F(Wcqueue, WithoutAHomeFolderItRefusesToStart) {
  Run r;
  r.status = testsupport::RunProgram({WCQUEUE_PROGRAM, "--until-empty", "--timeout", "30"}, &r.out, &r.err,
                                     {"HOME=", "WINCORVAD_ROOT=", "XDG_DATA_HOME="});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("No home folder"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// The program's own files in the root: the lock file is opened in place,
// never through a link, and is the owner's alone (another user who could
// open it could take the lock and keep the program from starting); the
// socket's rights are set on the socket itself, never passed on through a
// link raced into its place (here by a second process, as an attacker would).
TEST(SecondStart, TheLockAndTheSocketReachNothingThroughALink) {
  TempRoot root;
  const std::string lock = platform::SystemPath("wincorvd.lock"), socket = platform::SystemPath("wincorvd.sock");
  const std::string made = root.File("made through a link");
  const std::string victim = WriteFile(root.File("victim"), "a program of another user");
  ASSERT_EQ(chmod(victim.c_str(), 04755), 0);
  for (const std::string &target : {victim, made}) {
    fs::create_symlink(target, lock);
    InstanceLock l;
    EXPECT_FALSE(l.Take());
    fs::remove(lock);
  }
  EXPECT_FALSE(fs::exists(made));
  {
    WriteFile(lock, "");
    ASSERT_EQ(chmod(lock.c_str(), 0644), 0);  // as an older start left it
    InstanceLock l;
    ASSERT_TRUE(l.Take());
    struct stat st;
    ASSERT_EQ(lstat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }

  const std::string temp = root.File("swap");
  const pid_t attacker = fork();
  ASSERT_GE(attacker, 0);
  if (attacker == 0) {
    for (;;) {
      symlink(victim.c_str(), temp.c_str());
      rename(temp.c_str(), socket.c_str());
    }
  }
  for (int i = 0; i < 3000; ++i) {
    InstanceLock l;
    ASSERT_TRUE(l.Take());
    l.Listen([] { return false; });
  }
  kill(attacker, SIGKILL);
  waitpid(attacker, nullptr, 0);
  struct stat st;
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u) << "the socket's rights went to the link's target";
  EXPECT_EQ(ReadFile(victim), "a program of another user");
}
