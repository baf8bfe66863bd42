// What the queue manager does with files that are not its own: Delete Queue
// removes only what the queue made; the command-line host deletes nothing on
// an answer nobody gave, leaves no part of a failed delivery, and ends when
// nothing left in a drop box can be taken, saying what stays.
#include <fcntl.h>
#include <grp.h>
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
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "driver_install.h"
#include "instance_lock.h"
#include "kcf_cache.h"
#include "platform/message_service.h"
#include "platform/os_personality.h"
#include "platform/printer_store.h"
#include "platform/profile_store.h"
#include "platform/registry_store.h"
#include "platform/store_file.h"
#include "platform/system_root.h"
#include "support/program_copy.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

std::string Tga() { return Targa(4, 4, 0x40, 0x80, 0xC0); }

// A picture whose frame does not compress: an uncompressed Targa of noise.
std::string NoisyTarga(int w, int h) {
  std::string t(18, '\0');
  t[2] = 2;
  t[12] = char(w & 0xFF), t[13] = char(w >> 8), t[14] = char(h & 0xFF), t[15] = char(h >> 8);
  t[16] = 24;
  uint32_t x = 12345;
  for (int i = 0; i < w * h * 3; ++i) {
    x = x * 1103515245u + 12345u;
    t.push_back(char(x >> 24));
  }
  return t;
}

// Where the file-size limit that stands for a full disk lies: above a queue
// file and a log, below a frame.
constexpr rlim_t kFullAt = 64 * 1024;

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

// Delete Queue killed at each of its steps and after each store it writes
// (here a step or a write that throws stands for the kill), the program
// started again: the queue is gone whole (no queue opens, nothing is
// exposed, its printer with its WIN.INI lines and registry key, its taken
// file and its folders go, the folder that holds someone's file stays and
// is named to the user), and a referenced file stays.  What the kill cut
// short is finished by that start.
TEST(DeleteQueueKilled, AKillAtAnyStepLeavesNoQueueAndTheNextStartFinishesIt) {
  struct Killed {};
  struct KillAt {
    int step;   // of the removal, 1 to 4; 0: none
    int write;  // the store written last before the kill; 0: none
  };
  std::vector<KillAt> kills;
  for (int step = 1; step <= 4; ++step) kills.push_back({step, 0});
  // The stores the removal writes: the spooler's, the registry, WIN.INI;
  // one kill after each write, as many as there are.
  for (int write = 1; write <= 8; ++write) kills.push_back({0, write});
  const std::thread::id mine = std::this_thread::get_id();
  for (const bool othersFile : {false, true})
    for (const KillAt &kill : kills) {
      SCOPED_TRACE(testing::Message() << "killed at step " << kill.step << ", after store write " << kill.write
                                      << (othersFile ? ", someone's file stays" : ""));
      TempRoot root;
      std::string folder, path, reference;
      bool killed = false;
      {
        AppHarness h;
        ASSERT_TRUE(h.Start());
        h.App().profile.autoStart = 0;
        std::string drivers;
        ASSERT_EQ(platform::PrinterStore().DriverDirectory(&drivers), platform::kSpoolOk);
        WriteFile(drivers + (platform::OsIsNt() ? "/KNDRV.DLL" : "/KNCORVAD.DRV"), "driver");
        auto made = std::make_unique<CWinCorvdDoc>(h.App());
        ASSERT_TRUE(made->CreateQueue(CPortAddress(0x1004, "SCSI 0, bus 0, ID 4, simulated"), 14, "Doomed",
                                      CWinCorvdDoc::Printer::kInstall));
        CWinCorvdDoc *doc = made.get();
        doc->m_nState = kQueueStopped;  // nothing runs
        h.App().AddQueue(std::move(made));
        ASSERT_TRUE(CDriverInstall::exists("Doomed"));
        ASSERT_EQ(platform::ProfileString(platform::WinIniPath(), "Devices", "Doomed", "none"), "winspool,KFQ:");
        folder = doc->m_strQueueFolder, path = doc->m_strPath;
        reference = WriteFile(root.File("pictures/ref.tga"), Tga());
        WriteFile(folder + "/A.TGA", Tga());
        WriteFile(folder + "/r.add", reference + ",Ref");
        doc->ScanDropBox();
        ASSERT_EQ(doc->ScanDropBox(), 2);
        ASSERT_TRUE(fs::exists(folder + "/A.TG~"));
        if (othersFile) WriteFile(folder + "/notes.txt", "someone's");
        doc->onRemovalStep = [&](int at) {
          if (at == kill.step) throw Killed{};
        };
        int writes = 0;
        platform::StoreReplacedHook before = platform::SetStoreReplacedHook([&](const std::string &) {
          if (std::this_thread::get_id() == mine && ++writes == kill.write) throw Killed{};
        });
        platform::MessageScript script;
        try {
          doc->RemoveQueue();
        } catch (const Killed &) {
          killed = true;
        }
        platform::SetStoreReplacedHook(std::move(before));
        if (killed) {
          EXPECT_TRUE(script.Shown().empty());
        }
        // The process ends here: nothing more of it runs.
        h.App().CloseQueue(doc);
      }
      // A removal that writes fewer stores is not killed: the kills after
      // its last write have been tried.
      if (!killed) {
        EXPECT_GT(kill.write, 3) << "the removal wrote no store";
        continue;
      }
      platform::MessageScript script;
      AppHarness again;
      ASSERT_TRUE(again.Start());
      EXPECT_TRUE(again.App().Queues().empty());
      again.Pump(200);
      EXPECT_TRUE(FakeEngine::Get().Calls().empty()) << "a job of the deleted queue was exposed";
      EXPECT_FALSE(CDriverInstall::exists("Doomed"));
      for (const char *section : {"Devices", "PrinterPorts"})
        EXPECT_FALSE(platform::ProfileHasKey(platform::WinIniPath(), section, "Doomed")) << section;
      EXPECT_FALSE(platform::RegistryStore().KeyExists(platform::PrinterRegistryKey("Doomed")));
      EXPECT_EQ(Left(folder), othersFile ? std::set<std::string>{"notes.txt"} : std::set<std::string>{"-"});
      EXPECT_EQ(ReadFile(reference), Tga()) << "a referenced file stays";
      std::set<std::string> queueFiles;
      for (const auto &e : fs::directory_iterator(again.App().queueFolder()))
        if (e.is_regular_file()) queueFiles.insert(e.path().filename().string());
      EXPECT_TRUE(queueFiles.empty()) << *queueFiles.begin();
      bool told = false;
      for (const auto &m : script.Shown()) told = told || m.text.find(folder) != std::string::npos;
      EXPECT_EQ(told, othersFile);
    }
}

// A queue file that cannot be renamed (a folder holds the name it would
// take): Delete Queue says so and deletes nothing, so the queue stays whole.
TEST_F(QueueFiles, DeleteQueueThatCannotRenameItsQueueFileDeletesNothing) {
  CWinCorvdDoc *doc = Queue("");
  ASSERT_NE(doc, nullptr);
  const std::string box = doc->m_strDropBox;
  WriteFile(box + "/A.TGA", Tga());
  doc->ScanDropBox();
  ASSERT_EQ(doc->ScanDropBox(), 1);
  WriteFile(doc->m_strPath + ".del/in the way", "someone's");
  platform::MessageScript script;
  EXPECT_FALSE(doc->RemoveQueue());
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_NE(script.Shown()[0].text.find(doc->m_strPath + " could not be deleted"), std::string::npos)
      << script.Shown()[0].text;
  EXPECT_TRUE(fs::exists(doc->m_strPath));
  EXPECT_TRUE(fs::exists(box + "/A.TG~"));
  EXPECT_TRUE(doc->Save()) << "the queue is in service still";
  fs::remove_all(doc->m_strPath + ".del");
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
  void MakeQueue(std::vector<std::string> args = {}) {
    args.insert(args.end(), {"--until-empty", "--timeout", "60"});
    const Run r = Start(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t box = r.out.find("drop box "), file = r.out.find(", queue file ");
    ASSERT_TRUE(box != std::string::npos && file != std::string::npos) << r.out;
    box_ = r.out.substr(box + 9, file - box - 9);
    queueFile_ = r.out.substr(file + 13, r.out.find_first_of(",\n", file + 13) - file - 13);
    ASSERT_TRUE(fs::is_directory(box_)) << r.out;
    ASSERT_TRUE(fs::exists(queueFile_)) << r.out;
  }
  // Runs the program as a user whom mode bits bind: this one, or, when the
  // tests run as root, "nobody" with the system root handed over to it.
  // That user runs a copy of the program that it can reach: the build may
  // lie in a folder only its owner may enter.
  Run StartBoundByModes(const std::vector<std::string> &args) {
    constexpr uid_t kNobody = 65534;
    const bool root = geteuid() == 0;
    if (root) {
      EXPECT_EQ(lchown(root_.Path().c_str(), kNobody, kNobody), 0);
      for (const auto &e : fs::recursive_directory_iterator(root_.Path()))
        EXPECT_EQ(lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
    }
    const testsupport::ProgramCopy program(WCQUEUE_PROGRAM, {"kcf"});
    const std::string libraries = program.LibraryPath();
    const std::string out = root_.File("run.out"), err = root_.File("run.err");
    const pid_t child = fork();
    if (child == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(o, 1);
      dup2(e, 2);
      if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(126);
      putenv(const_cast<char *>(libraries.c_str()));
      std::vector<char *> argv{const_cast<char *>(program.Path().c_str())};
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.Path().c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    Run r;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }
  TempRoot root_;
  std::string box_, queueFile_;
};

}  // namespace

// A drop box it may not write: a file there cannot be taken, so a run until
// empty ends and names it with the reason.
TEST_F(Wcqueue, UntilEmptyEndsBesideADropBoxItCannotWrite) {
  MakeQueue();
  WriteFile(box_ + "/STUCK.TGA", Tga());
  ASSERT_EQ(chmod(box_.c_str(), 0555), 0);
  const Run r = StartBoundByModes({"--until-empty", "--timeout", "30"});
  chmod(box_.c_str(), 0755);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("left in " + box_ + ": STUCK.TGA (the drop box cannot be written"), std::string::npos)
      << r.out << r.err;
  EXPECT_EQ(ReadFile(box_ + "/STUCK.TGA"), Tga());
}

// A drop killed while it copies leaves its ".XXX" copy; the next drop of
// that file removes it (its process no longer runs) and delivers.
TEST_F(Wcqueue, ACopyOfADropThatWasKilledIsRemovedByTheNext) {
  MakeQueue();
  const std::string pipe = root_.File("in/SLOW.TGA");
  fs::create_directories(root_.File("in"));
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const pid_t dropper = fork();
  if (dropper == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(WCQUEUE_PROGRAM, WCQUEUE_PROGRAM, "--drop", pipe.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  const int writer = open(pipe.c_str(), O_WRONLY);  // once the copy has begun to read
  ASSERT_GE(writer, 0);
  const std::string picture = Tga();
  ASSERT_EQ(write(writer, picture.data(), 10), 10);
  auto part = [&] {
    for (const auto &e : fs::directory_iterator(box_))
      if (e.path().extension() == ".XXX" && fs::file_size(e.path()) > 0) return true;
    return false;
  };
  for (int i = 0; i < 1000 && !part(); ++i) usleep(10000);
  ASSERT_TRUE(part()) << "the copy never began";
  kill(dropper, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(dropper, &status, 0), dropper);
  close(writer);

  fs::remove(pipe);
  WriteFile(pipe, picture);
  const Run r = Start({"--drop", pipe, "--until-empty", "--timeout", "60"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("dropped " + pipe), std::string::npos) << r.out << r.err;
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(box_)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"BKL"})) << "exposed and gone, with no copy left";
}

// Beside a running queue manager it ends saying why; --help is no failure.
TEST_F(Wcqueue, BesideARunningProgramItSaysWhyItEnds) {
  const Run help = Start({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: wcqueue", 0), 0u) << help.out;
  AppHarness running;
  running.App().showMainWindow = [] { return true; };  // the program with its window
  ASSERT_TRUE(running.Start());
  const Run r = Start({"--until-empty"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Only one instance"), std::string::npos) << r.err;
}

// With no queue it can read, it ends at once, nonzero, and says that the
// files of the drop box wait.
TEST_F(Wcqueue, AQueueFileItCannotReadIsReportedAndKept) {
  MakeQueue();
  const std::string whole = ReadFile(queueFile_);
  const std::string other = fs::path(queueFile_).parent_path().string() + "/OTHER.QUE";
  WriteFile(queueFile_, whole.substr(0, whole.size() / 2));
  WriteFile(other, "not a queue file");
  WriteFile(box_ + "/WAITS.TGA", Tga());
  const Run r = Start({"--until-empty", "--timeout", "60"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("files in its drop box wait"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(box_ + "/WAITS.TGA"), Tga());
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

// A first start killed at any moment, started again, has its queue: the
// file dropped then is exposed.
TEST_F(Wcqueue, AFirstStartKilledAtAnyMomentHasItsQueueWhenStartedAgain) {
  const std::string picture = WriteFile(root_.File("in/PIC.TGA"), Tga());
  for (int delayMs : {0, 50, 100, 200, 300, 450, 700}) {
    SCOPED_TRACE(delayMs);
    TempRoot fresh;
    const pid_t first = fork();
    if (first == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(WCQUEUE_PROGRAM, WCQUEUE_PROGRAM, static_cast<char *>(nullptr));
      _exit(127);
    }
    usleep(useconds_t(delayMs) * 1000);
    kill(first, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    const Run r = Start({"--drop", picture, "--until-empty", "--timeout", "60"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("dropped " + picture), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(fs::exists(fresh.Path() / "film/frame0001.png")) << r.out << r.err;
    // In the folder the killed start made for it: one queue, one folder.
    const size_t at = r.out.find(", queue file ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const fs::path q = fs::path(r.out.substr(at + 13, r.out.find_first_of(",\n", at + 13) - at - 13)).parent_path();
    std::set<std::string> folders;
    for (const auto &e : fs::directory_iterator(q))
      if (e.is_directory()) folders.insert(e.path().filename().string());
    EXPECT_EQ(folders.size(), 1u) << (folders.empty() ? "none" : *folders.rbegin());
  }
}

// Stopped (SIGTERM) while its job waits for film, wcqueue keeps the job
// waiting; started again with film loaded, it exposes it.  The log says that
// the recorder waits for film, not that the job failed.
TEST_F(Wcqueue, AStopWhileTheJobWaitsForFilmKeepsItForTheNextStart) {
  MakeQueue({"--log"});
  const std::string log = fs::path(queueFile_).replace_extension(".log").string();
  WriteFile(root_.File("simulator.ini"), "[recorder]\nfilm = 0\n");
  WriteFile(box_ + "/PIC.TGA", Tga());
  const std::string out = root_.File("stop.out"), errors = root_.File("stop.err");
  const pid_t child = fork();
  if (child == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int e = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(o, 1);
    dup2(e, 2);
    execl(WCQUEUE_PROGRAM, WCQUEUE_PROGRAM, static_cast<char *>(nullptr));
    _exit(127);
  }
  bool waiting = false;
  for (int i = 0; i < 600 && !waiting; ++i) {
    usleep(100000);
    waiting = ReadFile(log).find("the recorder waits for film") != std::string::npos;
  }
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(waiting) << ReadFile(log) << ReadFile(out) << ReadFile(errors);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(out) << ReadFile(errors);
  EXPECT_NE(ReadFile(out).find("PIC.TGA: Waiting, "), std::string::npos) << ReadFile(out);
  EXPECT_EQ(ReadFile(log).find("FAILED"), std::string::npos) << ReadFile(log);
  EXPECT_FALSE(fs::exists(root_.File("film/frame0001.png")));

  WriteFile(root_.File("simulator.ini"), "[recorder]\nfilm = 1000\n");
  const Run r = Start({"--until-empty", "--timeout", "60"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(ReadFile(log).find(" job done "), std::string::npos) << ReadFile(log);
  EXPECT_TRUE(fs::exists(root_.File("film/frame0001.png"))) << r.out << r.err;
  EXPECT_FALSE(fs::exists(root_.File("film/frame0002.png")));
}

// A full system root: the job keeps the engine's text, and the queue log and
// the error output say that the disk is full.  A file-size limit on the
// process stands for the full disk: the queue file still fits, a frame not.
TEST_F(Wcqueue, AFullSystemRootIsSaidToBeFull) {
  MakeQueue({"--log"});
  const std::string log = fs::path(queueFile_).replace_extension(".log").string();
  ASSERT_TRUE(fs::exists(log));
  WriteFile(box_ + "/NOISE.TGA", NoisyTarga(256, 256));
  const std::string out = root_.File("full.out"), errors = root_.File("full.err");
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{kFullAt, kFullAt};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int e = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    dup2(o, 1);
    dup2(e, 2);
    execl(WCQUEUE_PROGRAM, WCQUEUE_PROGRAM, "--until-empty", "--timeout", "60", static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << ReadFile(out) << ReadFile(errors);
  EXPECT_NE(ReadFile(out).find("NOISE.TGA: Failed, Error 7: Device not ready."), std::string::npos) << ReadFile(out);
  EXPECT_NE(ReadFile(errors).find("NOISE.TGA failed: the disk of "), std::string::npos) << ReadFile(errors);
  EXPECT_NE(ReadFile(errors).find(" is full"), std::string::npos) << ReadFile(errors);
  EXPECT_NE(ReadFile(log).find(" is full"), std::string::npos) << ReadFile(log);
}

// A read-only "Q" folder: the queue file cannot be written, so the files the
// scan takes wait; the run says so once and exposes none of them.  Ended
// (here by its time limit, as by a kill) and started again with the folder
// writable, each file is exposed once.
TEST_F(Wcqueue, AQueueWhoseFileCannotBeWrittenExposesEachFileOnceAcrossAStop) {
  MakeQueue();
  const std::string q = fs::path(queueFile_).parent_path().string();
  for (const char *name : {"A.TGA", "B.TGA", "C.TGA"}) WriteFile(box_ + "/" + name, Tga());
  ASSERT_EQ(chmod(q.c_str(), 0555), 0);
  const Run stuck = StartBoundByModes({"--until-empty", "--timeout", "8"});
  chmod(q.c_str(), 0755);
  EXPECT_EQ(stuck.status, 1) << stuck.out << stuck.err;
  size_t told = 0;
  for (size_t at = 0; (at = stuck.err.find("could not be saved", at)) != std::string::npos; ++at) ++told;
  EXPECT_EQ(told, 1u) << stuck.err;
  auto frames = [&] {
    size_t n = 0;
    if (fs::is_directory(root_.File("film")))
      for (const auto &e : fs::directory_iterator(root_.File("film"))) n += e.path().extension() == ".png";
    return n;
  };
  EXPECT_EQ(frames(), 0u) << stuck.out;
  const Run again = Start({"--until-empty", "--timeout", "60"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(frames(), 3u) << again.out << again.err;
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
