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
#include "kcf_cache.h"
#include "library_folders.h"
#include "platform/message_service.h"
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

// A 2K BKL page: the sample page's header asking for 2K, and one light
// polygon over the whole 2048 x 1365 page.
std::string TwoKPage() {
  std::string bkl = ReadFile(WINCORVAD_SOURCE_DIR "/tools/samples/page.bkl").substr(0, 128);
  const uint8_t prims[] = {0x21, 0xC8, 0xC8, 0xC8,                           // colour 200, 200, 200
                           0x03, 0x04, 0x05, 0x55, 0x00, 0x00,               // polygon of 4, rows 1365..0
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00,   // (y, x) 0,0 and 0,2048
                           0x05, 0x55, 0x08, 0x00, 0x05, 0x55, 0x00, 0x00};  // 1365,2048 and 1365,0
  uint32_t sum = 0;
  for (uint8_t b : prims) sum += b;
  auto word = [&](int i, uint32_t v) {
    for (int k = 0; k < 4; ++k) bkl[size_t(4 * i + k)] = char(v >> (24 - 8 * k));
  };
  word(2, 1);  // 2K
  word(30, sum);
  word(31, sizeof prims);
  return bkl + std::string(reinterpret_cast<const char *>(prims), sizeof prims);
}

}  // namespace

// A BKL page is drawn in device pixels of its own resolution: whatever
// resolution its job chose, it goes out at its own, filling the frame,
// with the calibration record of that resolution embedded (so the engine
// finds the two agree): through the whole job, on the real engine and the
// simulated recorder.
TEST(BklResolution, ThePageGoesOutAtItsOwnResolutionFillingTheFrame) {
  TempRoot root;
  // The calibration cache asks the engine in the base folder about its
  // tables, as after an installation; it is bound once a process, at its
  // first use (so this test comes first).
  fs::create_directories(WKGetBaseDir());
  fs::create_symlink(fs::read_symlink("/proc/self/exe").parent_path() / "libcorvad32.so",
                     WKGetBaseDir() + "/libcorvad32.so");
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
  // page's resolution goes into the copy the engine reads.
  CKCFCache *cache = CKCFCache::GetKCFCache();
  cache->UpdateList('O');
  POSITION pos = cache->GetHeadPosition('O');
  ASSERT_NE(pos, POSITION(0));
  const KCFInfo table = cache->GetNext(pos, 'O');
  const std::string fourK = ReadFile(WINCORVAD_SOURCE_DIR "/tools/samples/page.bkl"), twoK = TwoKPage();
  struct Case {
    const char *what;
    std::string page;
    int own, chosen;  // resolution indexes: the header's, the job's
    const char *width;
  } cases[] = {
      {"4K page at 2K", fourK, 1, 0, "4096"},
      {"4K page at 4K", fourK, 1, 1, "4096"},
      {"2K page at 4K", twoK, 0, 1, "2048"},
  };
  int frame = 0;
  for (const Case &c : cases) {
    const std::string page = root.File("PAGE" + std::to_string(frame) + ".BKL");
    WriteFile(page, c.page);
    int once = 0;
    CJob job = doc->MakeJob(kFileTypeBKL, "PAGE", page, once);
    ASSERT_EQ(job.m_settings.m_nResolution, c.own) << c.what;
    job.m_settings.m_nResolution = c.chosen;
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
    EXPECT_EQ(done.m_nStatus, kJobDone) << c.what << ": " << done.m_strMessage;
    char png[32];
    std::snprintf(png, sizeof png, "/film/frame%04d.png", ++frame);
    const std::string out =
        Python({WINCORVAD_SOURCE_DIR "/tests/app/check_frame.py", root.Path().string() + png, "300", "200"});
    EXPECT_NE(out.find(std::string("size ") + c.width + " "), std::string::npos) << c.what << "\n" << out;
    if (c.page == twoK) {
      // One light page over the whole frame: every quadrant the same, none black.
      int rgb[4][3] = {};
      for (int q = 0; q < 4; ++q) {
        const size_t at = out.find("\n" + std::to_string(q) + " ");
        ASSERT_NE(at, std::string::npos) << out;
        ASSERT_EQ(std::sscanf(out.c_str() + at + 1, "%*d %d %d %d", &rgb[q][0], &rgb[q][1], &rgb[q][2]), 3) << out;
        for (int k = 0; k < 3; ++k) {
          EXPECT_GT(rgb[q][k], 40) << c.what << ": quadrant " << q << " is dark\n" << out;
          EXPECT_EQ(rgb[q][k], rgb[0][k]) << c.what << ": quadrant " << q << "\n" << out;
        }
      }
    }
    EXPECT_EQ(ReadFile(page), c.page) << c.what << ": the user's page is as it was";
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
      {"only the queue's own", true, {"A.TGA"}, {}, {"-"}, {"-"}, false},
      // A "~" name the queue did not give is someone else's file.
      {"a '~' file no job took", true, {"A.TGA"}, {"ORPHAN.TG~"}, {"ORPHAN.TG~"}, {"ORPHAN.TG~"}, true},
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
