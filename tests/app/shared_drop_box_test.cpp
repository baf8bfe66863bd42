// A drop box shared with other users: what a dropper can do there (rename,
// replace and link names, point references anywhere, write hostile headers
// and copy counts) never makes the queue, which runs as the operator, read,
// rewrite or delete anything the dropper could not, nor expose a file other
// than the one it took.  The attacks that are races run with a second thread
// that swaps names as an attacker would.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "app_fixture.h"
#include "bkl_settings.h"
#include "drop_box.h"
#include "job_file.h"
#include "platform/message_service.h"
#include "platform/open_as_user.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

class SharedDropBox : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_ = h_.StoppedQueue();
    ASSERT_NE(doc_, nullptr);
    box_ = doc_->m_strDropBox;
  }
  void TearDown() override { FakeEngine::Get().Release(); }
  std::string In(const std::string &name) const { return box_ + "/" + name; }
  // Two scans: the first only notes what it finds.
  int Scan() { return doc_->ScanDropBox() + doc_->ScanDropBox(); }
  // Runs the queue until it has nothing left to do.
  void Run() {
    doc_->StartCommand();
    ASSERT_TRUE(h_.Pump(20000, [&] {
      return !doc_->m_runner.Running() && (doc_->State() == kQueueIdle || doc_->State() == kQueueStopped);
    }));
  }
  // The next engine call records the bytes of the file it is given ("-f").
  void RecordExposed() {
    engine_.Push([this](FakeEngine &e) {
      const std::vector<std::string> argv = e.Calls().back().argv;
      for (size_t i = 0; i + 1 < argv.size(); ++i)
        if (argv[i] == "-f") exposed_.push_back(ReadFile(argv[i + 1]));
      e.Callback(2, 1, 1, 1);
      return 0;
    });
  }
  CJob Only() {
    const std::vector<CJob> jobs = doc_->Jobs();
    EXPECT_EQ(jobs.size(), 1u);
    return jobs.empty() ? CJob() : jobs[0];
  }

  TempRoot root_;
  AppHarness h_;
  CWinCorvdDoc *doc_ = nullptr;
  std::string box_;
  FakeEngine &engine_ = FakeEngine::Get();
  std::vector<std::string> exposed_;
};

// A BKL page of the sample with some header words changed (word, value).
std::string Page(std::initializer_list<std::pair<int, uint32_t>> words) {
  std::string bkl = ReadFile(WINCORVAD_SOURCE_DIR "/tools/samples/page.bkl");
  for (const auto &[i, v] : words)
    for (int k = 0; k < 4; ++k) bkl[size_t(4 * i + k)] = char(v >> (24 - 8 * k));
  return bkl;
}

uid_t Nobody() {
  const passwd *pw = getpwnam("nobody");
  return pw ? pw->pw_uid : 65534;
}

}  // namespace

// A reference is followed only to a file its owner may read: another user's
// private picture (0600 in a 0700 folder) is never exposed, and the
// reference goes, logged with the reason.  The same user's reference to a
// picture anyone may read is a job.
TEST_F(SharedDropBox, AReferenceReachesOnlyWhatItsOwnerMayRead) {
  ASSERT_EQ(chmod(root_.Path().c_str(), 0755), 0);
  const std::string secret = root_.File("private/secret.tga"), open = root_.File("public/open.tga");
  WriteFile(secret, Targa(6, 4, 1, 2, 3));
  WriteFile(open, Targa(6, 4, 3, 2, 1));
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(chmod(root_.File("private").c_str(), 0700), 0);
  ASSERT_EQ(chmod(root_.File("public").c_str(), 0755), 0);
  ASSERT_EQ(chmod(open.c_str(), 0644), 0);
  doc_->SetLogging(true);
  for (const auto &[name, target] : {std::pair{"steal.add", secret}, std::pair{"mine.add", open}}) {
    WriteFile(In(name), target + "," + name);
    ASSERT_EQ(chown(In(name).c_str(), Nobody(), Nobody()), 0);
  }
  EXPECT_EQ(Scan(), 1);
  EXPECT_EQ(Only().m_strFile, open);
  EXPECT_FALSE(fs::exists(In("steal.add")));
  const std::string log = ReadFile(doc_->LogPath());
  EXPECT_NE(log.find("steal.add refused: " + secret), std::string::npos) << log;
}

// After the scan renamed a dropped file, a dropper puts something else under
// the taken name: a link to the operator's file, a link to a device, another
// file of theirs.  The job fails with a clear message, the engine is never
// called, and the operator's file is neither read nor changed.
TEST_F(SharedDropBox, AJobStartsOnlyWithTheFileItTook) {
  const std::string secret = root_.File("operator/secret.bkl");
  WriteFile(secret, Page({}));
  struct Case {
    const char *what;
    std::function<void(const std::string &taken)> swap;
  } cases[] = {
      {"a link to the operator's file", [&](const std::string &t) { fs::create_symlink(secret, t); }},
      {"a link to a device", [&](const std::string &t) { fs::create_symlink("/dev/null", t); }},
      {"a hard link to the operator's file", [&](const std::string &t) { fs::create_hard_link(secret, t); }},
      {"another file",
       [&](const std::string &t) {
         WriteFile(t, Page({{1, 3}}));
       }},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string name = "X" + std::to_string(n++) + ".BKL";
    WriteFile(In(name), Page({}));
    ASSERT_EQ(Scan(), 1) << c.what;
    const CJob job = Only();
    // Swapped as a dropper would: the new name renamed over the taken one.
    const std::string other = In("swap.tmp");
    c.swap(other);
    ASSERT_EQ(rename(other.c_str(), job.m_strFile.c_str()), 0) << c.what;
    Run();
    const CJob failed = Only();
    EXPECT_EQ(failed.m_nStatus, kJobFailed) << c.what;
    EXPECT_NE(failed.m_strMessage.find("is no longer the file taken for the job; nothing was exposed"),
              std::string::npos)
        << c.what << ": " << failed.m_strMessage;
    EXPECT_TRUE(engine_.Calls().empty()) << c.what;
    EXPECT_EQ(ReadFile(secret), Page({})) << c.what;
    doc_->RemoveJobs({job.m_nId}, true);
    EXPECT_TRUE(fs::exists(secret)) << c.what;
    fs::remove(job.m_strFile);
  }
}

// The engine reads the file taken through the descriptor the run opened:
// a name swapped while the job runs does not change what it reads.
TEST_F(SharedDropBox, TheEngineReadsTheFileTakenWhateverTheNameBecomes) {
  const std::string secret = root_.File("operator/secret.tga");
  WriteFile(secret, Targa(6, 4, 9, 9, 9));
  const std::string dropped = Targa(6, 4, 200, 100, 50);
  WriteFile(In("P.TGA"), dropped);
  ASSERT_EQ(Scan(), 1);
  const std::string taken = Only().m_strFile;
  engine_.Push([&](FakeEngine &e) {
    // The name now leads to the operator's file.
    const std::string link = In("swap.tmp");
    fs::create_symlink(secret, link);
    rename(link.c_str(), taken.c_str());
    const std::vector<std::string> argv = e.Calls().back().argv;
    for (size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == "-f") exposed_.push_back(ReadFile(argv[i + 1]));
    e.Callback(2, 1, 1, 1);
    return 0;
  });
  Run();
  ASSERT_EQ(exposed_.size(), 1u);
  EXPECT_EQ(exposed_[0], dropped);
}

// A job's file the queue did not take is never changed: a BKL page a
// reference names, and a dropped page the user linked into a folder of
// theirs once it was taken, are rewritten (copies, calibration, colour) only
// in a private copy that the engine reads; the user's files stay byte for
// byte.
TEST_F(SharedDropBox, ABklPageIsRewrittenOnlyInAPrivateCopy) {
  const std::string named = root_.File("user/named.bkl"), linked = root_.File("user/linked.bkl");
  const std::string page = Page({});
  WriteFile(named, page);
  WriteFile(In("r.add"), named + ",Named,3");
  WriteFile(In("L.BKL"), page);
  ASSERT_EQ(Scan(), 2);
  fs::create_hard_link(In("L.BK~"), linked);
  doc_->ChangeJobSettings({doc_->Jobs()[0].m_nId, doc_->Jobs()[1].m_nId}, [](CSettings &s, int) {
    s.m_nRed = 80;
    s.m_nFilm = 3;
  });
  RecordExposed();
  RecordExposed();
  Run();
  EXPECT_EQ(ReadFile(named), page);
  EXPECT_EQ(ReadFile(linked), page);
  ASSERT_EQ(exposed_.size(), 2u);
  for (const std::string &bytes : exposed_) {
    ASSERT_GE(bytes.size(), 128u);
    EXPECT_NE(bytes, page) << "the engine reads the rewritten copy";
    EXPECT_EQ(uint8_t(bytes[48 + 3]), 80) << "balance red in the copy's header";
  }
  // Nothing of the copies is left in the queue's folders.
  for (const auto &e : fs::recursive_directory_iterator(h_.App().queueFolder()))
    EXPECT_EQ(e.path().filename().string().find(".copy"), std::string::npos) << e.path();
}

// Deletion through a swapped folder: a job owns a file in a folder of the
// drop box (as a reference or an older queue file may name it), and a
// dropper swaps that folder for a link to another folder again and again
// while the job is removed with its files.  Nothing outside the drop box
// ever goes, and no file the queue did not take.
TEST_F(SharedDropBox, AFolderSwappedForALinkNeverLeadsADeletionElsewhere) {
  const std::string victims = root_.File("victims");
  fs::create_directories(victims);
  fs::create_directories(In("real"));
  fs::create_directory_symlink(victims, In("link"));
  std::atomic<bool> stop{false};
  std::thread attacker([&] {
    // The name "d" is the real folder and the link in turn.
    while (!stop) {
      rename(In("real").c_str(), In("d").c_str());
      rename(In("d").c_str(), In("real").c_str());
      rename(In("link").c_str(), In("d").c_str());
      rename(In("d").c_str(), In("link").c_str());
    }
  });
  int lost = 0;
  for (int i = 0; i < 300; ++i) {
    for (const char *name : {"F.TG~", "G.TGA"}) WriteFile(victims + "/" + name, "a victim's");
    CJob job;
    job.m_nFileType = kFileTypeTarga;
    job.m_strName = "F";
    job.m_bOwnsFiles = 1;
    job.m_strFile = In("d/F.TG~");
    job.m_strSecondFile = In("d/G.TGA");
    job.m_settings = doc_->Defaults(kFileTypeTarga);
    const std::vector<int> ids = doc_->AddJobs({job});
    doc_->RemoveJobs(ids, true);
    lost += !fs::exists(victims + "/F.TG~") + !fs::exists(victims + "/G.TGA");
  }
  stop = true;
  attacker.join();
  EXPECT_EQ(lost, 0) << "files of another folder deleted";
}

// Lengths and counts a dropped file gives are checked before anything is
// made from them: a header announcing a 4 GB calibration record is no
// job's header (the job keeps the queue's defaults and fails with the
// reason when run), and copies beyond what a job may have are refused
// wherever they come from.  Nothing of these is exposed.
TEST_F(SharedDropBox, HostileHeadersAndCopyCountsAreRefused) {
  const std::string picture = root_.File("user/pic.tga");
  WriteFile(picture, Targa(6, 4, 1, 2, 3));
  struct Case {
    const char *what;
    std::string name, bytes;
    const char *message;
  } cases[] = {
      {"a calibration record of 4 GB", "BIG.BKL", Page({{25, 0xFFFFFFF0u}}), "is damaged"},
      {"a header asking 0x7FFFFFFF copies", "MANY.BKL", Page({{1, 0x7FFFFFFF}, {5, 0x7FFFFFFF}}),
       "Refused: 2147483647 copies asked; a job has 1 to 999 copies."},
      {"a reference asking 2,000,000,000 copies", "many.add", picture + ",Many,2000000000",
       "Refused: 2000000000 copies asked; a job has 1 to 999 copies."},
      {"a reference asking more than an int", "more.add", picture + ",More,99999999999",
       "Refused: 2147483647 copies asked; a job has 1 to 999 copies."},
  };
  for (const Case &c : cases) {
    platform::MessageScript script;
    WriteFile(In(c.name), c.bytes);
    ASSERT_EQ(Scan(), 1) << c.what;
    doc_->UpdatePendingCopies();
    EXPECT_EQ(doc_->m_nPendingCopies, c.name == "BIG.BKL" ? 1 : 0) << c.what << ": a refused job waits for nothing";
    Run();
    const CJob job = Only();
    EXPECT_EQ(job.m_nStatus, kJobFailed) << c.what;
    EXPECT_NE(job.m_strMessage.find(c.message), std::string::npos) << c.what << ": " << job.m_strMessage;
    EXPECT_TRUE(engine_.Calls().empty()) << c.what;
    doc_->RemoveJobs({job.m_nId}, true);
  }
  // Copies a queue file brings: refused by the run, and the pending sum
  // of many such jobs does not overflow.
  std::vector<CJob> listed(3);
  for (CJob &j : listed) {
    j.m_nFileType = kFileTypeTarga;
    j.m_strName = "Listed";
    j.m_strFile = picture;
    j.m_settings = doc_->Defaults(kFileTypeTarga);
    j.m_settings.m_nCopies = 0x7FFFFFFF;
  }
  doc_->AddJobs(listed);
  doc_->UpdatePendingCopies();
  EXPECT_EQ(doc_->m_nPendingCopies, 3 * kMaxCopies);
  Run();
  EXPECT_EQ(doc_->Jobs()[0].m_nStatus, kJobFailed);
  EXPECT_TRUE(engine_.Calls().empty());
  EXPECT_EQ(ReadFile(picture), Targa(6, 4, 1, 2, 3));
}

// A reference that names a file of the drop box itself takes that file, as
// the scan takes a print file, under the reference's name and copies: one
// job, exposed once, its file gone after its success.
TEST_F(SharedDropBox, AReferenceToAFileOfTheDropBoxItselfIsExposedOnce) {
  h_.App().profile.autoDelete = 1;
  const std::string picture = Targa(6, 4, 7, 8, 9);
  WriteFile(In("inbox.tga"), picture);
  WriteFile(In("self.add"), In("inbox.tga") + ",Self,2");
  ASSERT_EQ(Scan(), 1);
  const CJob job = Only();
  EXPECT_EQ(job.m_strName, "Self");
  EXPECT_EQ(job.m_settings.m_nCopies, 2);
  EXPECT_EQ(job.m_strFile, In("inbox.tg~"));
  engine_.Push([&](FakeEngine &e) {
    const std::vector<std::string> argv = e.Calls().back().argv;
    for (size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == "-f") exposed_.push_back(ReadFile(argv[i + 1]));
    e.Callback(2, 2, 2, 2);
    return 0;
  });
  Run();
  EXPECT_TRUE(doc_->Jobs().empty()) << doc_->Jobs()[0].m_strMessage;
  ASSERT_EQ(exposed_.size(), 1u);
  EXPECT_EQ(exposed_[0], picture);
  EXPECT_EQ(engine_.Calls().size(), 1u);
  EXPECT_TRUE(fs::is_empty(box_) ||
              (fs::exists(In("BKL")) && std::distance(fs::directory_iterator(box_), fs::directory_iterator()) == 1));
}

// A user's folder chosen as the drop box, holding "~" files of the user's
// and BKL pages that references name: after the queue has taken, exposed and
// deleted what was dropped, every file of the user's is byte for byte as it
// was, and nothing of the user's was taken.
TEST_F(SharedDropBox, AUsersFolderAsDropBoxIsAsItWasAfterTheQueueRan) {
  h_.App().profile.autoDelete = 1;
  const std::string home = root_.File("home");
  const std::map<std::string, std::string> users = {
      {"holiday.jpg~", ReadFile(WINCORVAD_SOURCE_DIR "/tools/samples/page.bkl")},
      {"scan.tif~", Targa(4, 4, 1, 1, 1)},
      {"page.bk~", Page({})},
      {"pages/one.bkl", Page({})},
      {"two.bkl~", Page({{1, 2}})},
  };
  for (const auto &[name, bytes] : users) WriteFile(home + "/" + name, bytes);
  doc_->TakeConfiguration(home, false);
  const std::string path = doc_->m_strPath;
  ASSERT_TRUE(doc_->Save());
  h_.App().CloseQueue(doc_);  // and opened again, as after a restart
  doc_ = h_.App().OpenQueue(path);
  ASSERT_NE(doc_, nullptr);
  doc_->m_nState = kQueueStopped;
  box_ = home;
  WriteFile(In("a.add"), home + "/pages/one.bkl,One,2");
  WriteFile(In("b.add"), home + "/two.bkl~,Two");
  WriteFile(In("PRINT.TGA"), Targa(4, 4, 5, 5, 5));
  EXPECT_EQ(Scan(), 3);
  Run();
  EXPECT_TRUE(doc_->Jobs().empty());
  EXPECT_EQ(engine_.Calls().size(), 3u);
  std::map<std::string, std::string> left;
  for (const auto &e : fs::recursive_directory_iterator(home))
    if (e.is_regular_file()) left[fs::relative(e.path(), home).string()] = ReadFile(e.path().string());
  EXPECT_EQ(left, users);
}

// The value of an option in the engine's last call, "" when not given.
std::string Option(FakeEngine &e, const std::string &option) {
  const std::vector<std::string> argv = e.Calls().back().argv;
  for (size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == option) return argv[i + 1];
  return "";
}

// A PKL page's raster companion (NAME.RKL beside it) goes with the page only
// when the page's dropper may read it: the dropper's own photo is taken with
// the page (renamed, its identity kept), exposed and deleted with it; another
// user's private photo beside a dropper's page is neither exposed nor
// deleted; and a companion swapped after the taking is not exposed.
TEST_F(SharedDropBox, APklPageTakesOnlyACompanionItsDropperMayRead) {
  h_.App().profile.autoDelete = 0;
  ASSERT_EQ(chmod(box_.c_str(), 01777), 0);
  const std::string own = "the dropper's own photo", theirs = "another user's private photo";
  WriteFile(In("mine.PKL"), Page({}));
  WriteFile(In("mine.RKL"), own);
  WriteFile(In("theirs.PKL"), Page({}));
  WriteFile(In("theirs.RKL"), theirs);
  for (const char *name : {"mine.PKL", "mine.RKL", "theirs.PKL"})
    ASSERT_EQ(chown(In(name).c_str(), Nobody(), Nobody()), 0);
  ASSERT_EQ(chown(In("theirs.RKL").c_str(), 4321, 4321), 0);
  for (const char *name : {"mine.RKL", "theirs.RKL"}) ASSERT_EQ(chmod(In(name).c_str(), 0600), 0);
  ASSERT_EQ(Scan(), 2);
  EXPECT_TRUE(fs::exists(In("mine.RK~")));
  EXPECT_EQ(ReadFile(In("theirs.RKL")), theirs);
  std::multiset<std::string> companions;
  for (int i = 0; i < 2; ++i)
    engine_.Push([&](FakeEngine &e) {
      const std::string rf = Option(e, "-rf");
      companions.insert(rf.empty() ? "none" : ReadFile(rf));
      e.Callback(2, 1, 1, 1);
      return 0;
    });
  Run();
  EXPECT_EQ(companions, (std::multiset<std::string>{own, "none"}));
  std::vector<int> ids;
  for (const CJob &j : doc_->Jobs()) ids.push_back(j.m_nId);
  doc_->RemoveJobs(ids, true);
  EXPECT_FALSE(fs::exists(In("mine.RK~")));
  EXPECT_FALSE(fs::exists(In("mine.PK~")));
  EXPECT_EQ(ReadFile(In("theirs.RKL")), theirs) << "another user's photo is left as it was";

  // Swapped after the taking: the job is refused, nothing exposed, and the
  // file put there stays.
  doc_->m_nState = kQueueStopped;
  WriteFile(In("swap.PKL"), Page({}));
  WriteFile(In("swap.RKL"), own);
  ASSERT_EQ(Scan(), 1);
  const std::string other = In("other.tmp");
  WriteFile(other, theirs);
  ASSERT_EQ(rename(other.c_str(), In("swap.RK~").c_str()), 0);
  const size_t calls = engine_.Calls().size();
  Run();
  const CJob job = Only();
  EXPECT_EQ(job.m_nStatus, kJobFailed);
  EXPECT_NE(job.m_strMessage.find("is no longer the file taken for the job"), std::string::npos) << job.m_strMessage;
  EXPECT_EQ(engine_.Calls().size(), calls);
  doc_->RemoveJobs({job.m_nId}, true);
  EXPECT_EQ(ReadFile(In("swap.RK~")), theirs);
}

// A page that waits for its companion is no page the queue will take yet:
// the survey lists it with the reason, so that --until-empty ends.
TEST_F(SharedDropBox, APageWaitingForItsCompanionIsListedAmongWhatStays) {
  WriteFile(In("wait.PKL"), Page({}));
  WriteFile(In("wait.RKL"), "the photo");
  WriteFile(In("wait.RK~"), "someone's file under the companion's taken name");
  DropBoxWatch watch;
  SurveyDropBox(box_, watch);
  const DropBoxSurvey survey = SurveyDropBox(box_, watch);
  EXPECT_FALSE(survey.pending);
  ASSERT_EQ(survey.untaken.size(), 2u);  // the page, and wait.RKL as a file of no known type
  const auto page =
      std::find_if(survey.untaken.begin(), survey.untaken.end(), [](const auto &u) { return u.first == "wait.PKL"; });
  ASSERT_NE(page, survey.untaken.end());
  EXPECT_NE(page->second.find("companion wait.RKL"), std::string::npos) << page->second;
  EXPECT_EQ(Scan(), 0);
}

// A BKL page is copied for its header no further than the header announces
// and the file held when it was taken: a sparse page takes no more disk in
// the copy than in the drop box, a page its dropper keeps extending is
// copied as it was announced, and a header that announces more after the
// taking than the file held then is refused with the reason.
TEST_F(SharedDropBox, ABklPageIsCopiedNoFurtherThanItsHeaderAndItsTakenSize) {
  constexpr uint32_t kSparse = 200u << 20;
  struct Case {
    const char *what;
    std::string page;
    uint64_t sparseTo;                                     // the file made this long with a hole
    std::function<void(const std::string &)> afterTaking;  // what the dropper does to the taken file
    uint64_t copied;                                       // 0: refused
  } cases[] = {
      {"a sparse page", Page({{31, kSparse}}), 128 + uint64_t(kSparse), nullptr, 128 + uint64_t(kSparse)},
      {"a page extended after its taking", Page({}), 0,
       [](const std::string &taken) {
         const int fd = open(taken.c_str(), O_WRONLY | O_APPEND);
         const std::string more(8 << 20, 'x');
         EXPECT_EQ(write(fd, more.data(), more.size()), ssize_t(more.size()));
         close(fd);
       },
       Page({}).size()},
      {"a header that announces more after its taking", Page({}), 0,
       [](const std::string &taken) {
         const std::string bigger = Page({{31, 196 + (1u << 20)}}) + std::string(1 << 20, 'x');
         const int fd = open(taken.c_str(), O_WRONLY);
         EXPECT_EQ(pwrite(fd, bigger.data(), bigger.size(), 0), ssize_t(bigger.size()));
         close(fd);
       },
       0},
  };
  h_.App().profile.autoDelete = 0;
  for (const Case &c : cases) {
    doc_->m_nState = kQueueStopped;  // nothing runs before the dropper has done its part
    WriteFile(In("P.BKL"), c.page);
    if (c.sparseTo) {
      ASSERT_EQ(truncate(In("P.BKL").c_str(), off_t(c.sparseTo)), 0);
    }
    ASSERT_EQ(Scan(), 1) << c.what;
    if (c.afterTaking) c.afterTaking(Only().m_strFile);
    struct stat copy = {};
    const size_t calls = engine_.Calls().size();
    if (c.copied)
      engine_.Push([&](FakeEngine &e) {
        EXPECT_EQ(stat(Option(e, "-f").c_str(), &copy), 0);
        e.Callback(2, 1, 1, 1);
        return 0;
      });
    Run();
    const CJob job = Only();
    if (c.copied == 0) {
      EXPECT_EQ(job.m_nStatus, kJobFailed) << c.what;
      EXPECT_NE(job.m_strMessage.find("its header announces more than the file holds"), std::string::npos)
          << c.what << ": " << job.m_strMessage;
      EXPECT_EQ(engine_.Calls().size(), calls) << c.what << ": nothing exposed";
    } else {
      EXPECT_EQ(job.m_nStatus, kJobDone) << c.what << ": " << job.m_strMessage;
      EXPECT_EQ(uint64_t(copy.st_size), c.copied) << c.what;
      EXPECT_LE(uint64_t(copy.st_blocks) * 512, uint64_t(1) << 20) << c.what << ": disk taken by the copy";
    }
    doc_->RemoveJobs({job.m_nId}, true);
  }
}

namespace {

// A queue as the scan sees it, in a process of its own: the jobs it is given
// are counted, and the lines it would log kept.
class CountingQueue : public DropBoxQueue {
 public:
  CJob MakeJob(int fileType, const std::string &name, const std::string &path, int &) override {
    CJob job;
    job.m_nFileType = fileType;
    job.m_strName = name;
    job.m_strFile = path;
    return job;
  }
  std::vector<int> AddJobs(std::vector<CJob> jobs, bool) override {
    std::vector<int> ids;
    for (CJob &j : jobs) ids.push_back(++next), j.m_nId = next, jobs_.push_back(j);
    return ids;
  }
  std::vector<CJob> Jobs() override { return jobs_; }
  bool JobsWritten() override { return true; }
  int RemoveJobs(const std::vector<int> &ids, bool) override {
    std::erase_if(jobs_, [&](const CJob &j) { return std::find(ids.begin(), ids.end(), j.m_nId) != ids.end(); });
    return 0;
  }
  void FinishTaking(const std::vector<int> &) override {}
  void Log(const std::string &text) override { lines.push_back(text); }
  std::vector<std::string> lines;
  int next = 0;

 private:
  std::vector<CJob> jobs_;
};

// The lines of a report that start with head and hold what.
size_t Lines(const std::string &report, const std::string &head, const std::string &what) {
  size_t n = 0;
  for (size_t at = 0; at < report.size();) {
    const size_t end = std::min(report.find('\n', at), report.size());
    const std::string line = report.substr(at, end - at);
    n += line.rfind(head, 0) == 0 && line.find(what) != std::string::npos;
    at = end + 1;
  }
  return n;
}

// Marks the file immutable (or no longer), as chattr +i does.
bool SetImmutable(const std::string &path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  int flags = 0;
  const bool ok =
      fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
      (flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL, ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  if (fd >= 0) close(fd);
  return ok;
}

// Waits for the child up to the seconds given, then kills it; its status.
int WaitOrKill(pid_t pid, int seconds) {
  int status = 0;
  for (int i = 0; i < seconds * 20; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(50000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

// A dropper swaps a name of the drop box, and the file a reference names,
// between a page and a link to a terminal the dropper holds, while a queue
// started as a service (a session leader without a terminal) scans again and
// again.  The queue never opens the terminal: it gets no controlling terminal
// and lives on when the dropper hangs the terminal up.
TEST(SharedDropBoxTerminal, ANameSwappedForADroppersTerminalNeverBecomesTheQueuesTerminal) {
  testsupport::TempDir dir("tty");
  const std::string box = dir / "box", user = dir / "user";
  fs::create_directories(box);
  fs::create_directories(user);
  // Of no known type, so that the scan looks at them again and again.
  WriteFile(dir / "page.keep", "a page of no known type");
  WriteFile(dir / "target.keep", "a target of no known type");
  const std::string page = box + "/page.tga", target = user + "/target.tga", reference = box + "/r.add";
  fs::create_hard_link(dir / "page.keep", page);
  fs::create_hard_link(dir / "target.keep", target);
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The queue: a service's session, no terminal.
    close(master);
    close(stop[1]);
    setsid();
    fcntl(stop[0], F_SETFL, O_NONBLOCK);
    DropBoxWatch watch;
    char c;
    while (read(stop[0], &c, 1) < 0) {
      struct stat st;
      if (lstat(reference.c_str(), &st) != 0) {
        const std::string text = target + ",Swapped";
        const int fd = open(reference.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0 && write(fd, text.data(), text.size()) < 0) _exit(5);
        if (fd >= 0) close(fd);
      }
      CountingQueue queue;
      ScanDropBoxFolder(box, watch, queue);
    }
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK);
    _exit(tty >= 0 ? 3 : 0);
  }
  close(stop[0]);
  // The dropper: each name is a link to the terminal and the page in turn,
  // every change one rename.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    for (const auto &[name, keep] : {std::pair{page, dir / "page.keep"}, std::pair{target, dir / "target.keep"}}) {
      const std::string tmp = name + ".swap";
      unlink(tmp.c_str());
      if (symlink(terminal.c_str(), tmp.c_str()) == 0) rename(tmp.c_str(), name.c_str());
      unlink(tmp.c_str());
      if (link(keep.c_str(), tmp.c_str()) == 0) rename(tmp.c_str(), name.c_str());
    }
  }
  // Hung up: a process whose controlling terminal this was gets SIGHUP.
  close(master);
  usleep(200000);
  // A queue that died of the hangup reads no more: no SIGPIPE for the test.
  const auto pipeWas = std::signal(SIGPIPE, SIG_IGN);
  const bool told = write(stop[1], "x", 1) == 1;
  std::signal(SIGPIPE, pipeWas);
  close(stop[1]);
  const int status = WaitOrKill(pid, 20);
  EXPECT_TRUE(told) << "the queue had ended before the dropper was done";
  EXPECT_FALSE(WIFSIGNALED(status)) << "the queue died of signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFEXITED(status) && WEXITSTATUS(status) == 3 ? "the dropper's terminal became the queue's" : "")
      << " status " << status;
}

// What the queue may neither rename nor delete waits, said once: a reference
// (which would otherwise become a job at every scan) and a dropped page, each
// another user's in a sticky drop box shared by all (the operator not the
// superuser), or in a drop box the operator may not write; and the operator's
// own reference to another user's page in a sticky drop box.  No job is made
// of them, the survey lists each with its reason, and the log says each once.
TEST(SharedDropBoxRights, WhatTheQueueCannotRenameOrDeleteWaitsAndIsSaidOnce) {
  testsupport::TempDir dir("rights");
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const uid_t dropper = 4321;
  const std::string picture = WriteFile(dir / "user/pic.tga", Targa(6, 4, 1, 2, 3));
  ASSERT_EQ(chmod((dir / "user").c_str(), 0755), 0);
  struct Case {
    const char *what;
    mode_t mode;
    uid_t boxOwner;
    const char *reason;
    bool immutable = false;
    uid_t operatorId = Nobody();
    bool ownReferenceToThePage = false;  // other.add is the operator's and names OTHER.TGA
  } cases[] = {
      {"a sticky drop box shared by all", 01777, 0, "another user's file in a sticky drop box"},
      {"a drop box the operator may not write", 0755, 0, "the drop box cannot be written"},
      {"files marked immutable, the operator the superuser", 0755, 0, "marked immutable", true, 0},
      {"the operator's reference to another user's page in a sticky drop box", 01777, 0,
       "another user's file in a sticky drop box", false, Nobody(), true},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string box = dir / ("box" + std::to_string(n++));
    fs::create_directories(box);
    WriteFile(box + "/other.add", (c.ownReferenceToThePage ? box + "/OTHER.TGA" : picture) + ",Other,1");
    WriteFile(box + "/OTHER.TGA", Targa(6, 4, 4, 5, 6));
    for (const char *name : {"other.add", "OTHER.TGA"}) {
      const uid_t owner = c.ownReferenceToThePage && name == std::string("other.add") ? c.operatorId : dropper;
      ASSERT_EQ(chown((box + "/" + name).c_str(), owner, owner), 0);
      ASSERT_EQ(chmod((box + "/" + name).c_str(), 0644), 0);
    }
    ASSERT_EQ(chown(box.c_str(), c.boxOwner, c.boxOwner), 0);
    ASSERT_EQ(chmod(box.c_str(), c.mode), 0);
    // A file system (or a container) that has no immutable files leaves
    // that case out; the others stand.
    if (c.immutable && !(SetImmutable(box + "/other.add", true) && SetImmutable(box + "/OTHER.TGA", true))) {
      std::printf("files cannot be marked immutable in %s: case left out\n", box.c_str());
      SetImmutable(box + "/other.add", false);
      continue;
    }
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The operator, not the superuser, scans as the queue does, a scan a second.
      close(out[0]);
      if (c.operatorId != 0 && (setgid(c.operatorId) != 0 || setuid(c.operatorId) != 0)) _exit(4);
      CountingQueue queue;
      DropBoxWatch watch, surveyed;
      for (int i = 0; i < 6; ++i) ScanDropBoxFolder(box, watch, queue);
      SurveyDropBox(box, surveyed);
      const DropBoxSurvey survey = SurveyDropBox(box, surveyed);
      std::string report = "jobs " + std::to_string(queue.next) + "\n";
      report += survey.pending ? "pending\n" : "settled\n";
      for (const auto &[name, why] : survey.untaken) report += "left " + name + ": " + why + "\n";
      for (const std::string &line : queue.lines) report += "log " + line + "\n";
      if (write(out[1], report.data(), report.size()) < 0) _exit(5);
      _exit(0);
    }
    close(out[1]);
    std::string report;
    char buf[4096];
    for (ssize_t got; (got = read(out[0], buf, sizeof buf)) > 0;) report.append(buf, size_t(got));
    close(out[0]);
    const int status = WaitOrKill(pid, 60);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": status " << status;
    EXPECT_NE(report.find("jobs 0\n"), std::string::npos) << c.what << ":\n" << report;
    EXPECT_NE(report.find("settled\n"), std::string::npos) << c.what << ": --until-empty would wait\n" << report;
    for (const std::string &name : {std::string("other.add"), std::string("OTHER.TGA")}) {
      EXPECT_NE(report.find("left " + name + ": "), std::string::npos) << c.what << ":\n" << report;
      // One line a file, however many scans.
      EXPECT_EQ(Lines(report, "log ", name), 1u) << c.what << ": " << name << "\n" << report;
      EXPECT_EQ(Lines(report, "left " + name, c.reason), 1u) << c.what << ": the reason\n" << report;
    }
    if (c.immutable)
      for (const char *name : {"other.add", "OTHER.TGA"}) SetImmutable(box + "/" + name, false);
    EXPECT_TRUE(fs::exists(box + "/other.add") && fs::exists(box + "/OTHER.TGA")) << c.what;
  }
}

// A reference whose file is refused goes; one the queue then cannot delete
// (the operator the superuser without the right to delete others' files in
// a sticky drop box, as in a container) is not followed again while it lies
// unchanged: the refusal and the failed deletion are each said once.
TEST(SharedDropBoxRights, ARefusedReferenceTheQueueCannotDeleteIsSaidOnce) {
  testsupport::TempDir dir("refused");
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string box = dir / "box", reference = box + "/gone.add";
  fs::create_directories(box);
  WriteFile(reference, dir / "nowhere/pic.tga" + ",Gone");
  ASSERT_EQ(chown(reference.c_str(), 4321, 4321), 0);
  ASSERT_EQ(chown(box.c_str(), 4321, 4321), 0);
  ASSERT_EQ(chmod(box.c_str(), 01777), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(out[0]);
    // The superuser still, but without the right to delete another user's
    // name in a sticky folder.
    __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (syscall(SYS_capget, &head, caps) != 0) _exit(4);
    caps[0].effective &= ~(1u << CAP_FOWNER);
    if (syscall(SYS_capset, &head, caps) != 0) _exit(4);
    CountingQueue queue;
    DropBoxWatch watch;
    for (int i = 0; i < 6; ++i) ScanDropBoxFolder(box, watch, queue);
    std::string report;
    for (const std::string &line : queue.lines) report += "log " + line + "\n";
    if (write(out[1], report.data(), report.size()) < 0) _exit(5);
    _exit(0);
  }
  close(out[1]);
  std::string report;
  char buf[4096];
  for (ssize_t got; (got = read(out[0], buf, sizeof buf)) > 0;) report.append(buf, size_t(got));
  close(out[0]);
  const int status = WaitOrKill(pid, 60);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(Lines(report, "log Reference gone.add refused: ", "nowhere/pic.tga"), 1u) << report;
  EXPECT_EQ(Lines(report, "log Reference gone.add waits: ", "a reference the queue cannot delete"), 1u) << report;
  EXPECT_EQ(Lines(report, "log ", ""), 2u) << report;
  EXPECT_TRUE(fs::exists(reference));
}

// Files of no known type left in a drop box cost one read of their header
// each, however many scans pass; one that changes is read once more.
TEST(SharedDropBoxCost, AFileOfNoKnownTypeIsReadOnceWhileItLiesUnchanged) {
  testsupport::TempDir box("cost");
  for (int i = 0; i < 300; ++i) WriteFile(box / ("F" + std::to_string(i) + ".TGA"), "no known type");
  DropBoxWatch watch;
  CountingQueue queue;
  for (int scan = 0; scan < 10; ++scan) ScanDropBoxFolder(box.Path().string(), watch, queue);
  EXPECT_EQ(watch.HeadersRead(), 300u);
  WriteFile(box / "F7.TGA", "no known type, and longer");
  for (int scan = 0; scan < 10; ++scan) ScanDropBoxFolder(box.Path().string(), watch, queue);
  EXPECT_EQ(watch.HeadersRead(), 301u);
  EXPECT_EQ(queue.next, 0);
}

// A dropper's file that its owner may not read is asked of the system (a
// child process taking the owner's credentials) once while it lies
// unchanged, not at every scan; once its owner lets themselves read it, it
// is taken.
TEST(SharedDropBoxCost, AFileItsOwnerMayNotReadIsAskedOnceWhileItLiesUnchanged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to act for a dropper";
  testsupport::TempDir box("refused");
  ASSERT_EQ(chmod(box.Path().c_str(), 0755), 0);
  const std::string file = WriteFile(box / "P.TGA", Targa(6, 4, 1, 2, 3));
  ASSERT_EQ(chown(file.c_str(), 4321, 4321), 0);
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  DropBoxWatch watch;
  CountingQueue queue;
  const unsigned before = platform::ChildOpens();
  for (int scan = 0; scan < 10; ++scan) ScanDropBoxFolder(box.Path().string(), watch, queue);
  EXPECT_EQ(platform::ChildOpens() - before, 1u);
  EXPECT_EQ(
      std::count_if(queue.lines.begin(), queue.lines.end(),
                    [](const std::string &l) { return l.find("its owner may not read it") != std::string::npos; }),
      1);
  EXPECT_EQ(queue.next, 0);
  ASSERT_EQ(chmod(file.c_str(), 0400), 0);
  for (int scan = 0; scan < 3; ++scan) ScanDropBoxFolder(box.Path().string(), watch, queue);
  EXPECT_EQ(queue.next, 1);
}

namespace {

// Appends text to the file, closing it again, as a dropper writing in steps.
void Append(const std::string &path, const std::string &text) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
}

}  // namespace

// A PKL page's companion written in steps, closed in between, is never taken
// half-written: while it changed since the previous scan its page waits
// (dropped itself, or named by a reference), said once; once it lay
// unchanged over a scan period the page and the whole companion go together.
TEST(SharedDropBoxCompanion, ACompanionStillBeingWrittenKeepsItsPageWaiting) {
  for (const bool byReference : {false, true}) {
    SCOPED_TRACE(byReference ? "a page a reference names" : "a dropped page");
    testsupport::TempDir dir("companion");
    const std::string box = dir.Path().string();
    WriteFile(box + "/page.PKL", Page({}));
    WriteFile(box + "/page.RKL", "the first part of the photo;");
    if (byReference) WriteFile(box + "/page.add", box + "/page.PKL,Page");
    DropBoxWatch watch;
    CountingQueue queue;
    EXPECT_EQ(ScanDropBoxFolder(box, watch, queue), 0);  // the first look only notes
    for (const char *part : {" the second part;", " the last part."}) {
      Append(box + "/page.RKL", part);
      EXPECT_EQ(ScanDropBoxFolder(box, watch, queue), 0) << "taken while its companion changed";
      EXPECT_TRUE(fs::exists(box + "/page.PKL") && fs::exists(box + "/page.RKL"));
    }
    const std::string waits = byReference ? "Reference page.add waits: " : "File page.PKL waits: ";
    EXPECT_EQ(std::count(queue.lines.begin(), queue.lines.end(), waits + "its companion page.RKL is being written"), 1)
        << testing::PrintToString(queue.lines);
    ASSERT_EQ(ScanDropBoxFolder(box, watch, queue), 1);
    const std::vector<CJob> jobs = queue.Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].m_strFile, box + "/page.PK~");
    EXPECT_EQ(jobs[0].m_strSecondFile, box + "/page.RK~");
    EXPECT_EQ(ReadFile(box + "/page.RK~"), "the first part of the photo; the second part; the last part.");
    EXPECT_EQ(fs::exists(box + "/page.add"), false);
  }
}

namespace {

// Rewrites the file in place with bytes of its own length and sets its
// modification time back to what it was, as a dropper may; returns once the
// change time (which nobody can set) tells the change.
void RewriteWithTimeSetBack(const std::string &path, const std::string &bytes) {
  struct stat before, now;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_EQ(uint64_t(before.st_size), bytes.size());
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  close(fd);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  // The change time follows a coarse clock: the time is set back again
  // until the clock has moved on.
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(stat(path.c_str(), &now), 0);
    if (now.st_ctim.tv_sec != before.st_ctim.tv_sec || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec) break;
    usleep(1000);
  }
  ASSERT_NE(now.st_ctim.tv_sec * 1000000000LL + now.st_ctim.tv_nsec,
            before.st_ctim.tv_sec * 1000000000LL + before.st_ctim.tv_nsec);
  ASSERT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ASSERT_EQ(now.st_size, before.st_size);
}

}  // namespace

// A dropper may set a file's modification time back, never its change time:
// a file rewritten in place at its length with its time set back is seen as
// changed.  A page so rewritten waits until it rests again, and a file found
// of no known type that so became a picture is read again and taken.
TEST(SharedDropBoxWatch, AFileRewrittenWithItsTimeSetBackIsSeenChanged) {
  testsupport::TempDir dir("ctime");
  const std::string box = dir.Path().string();
  const std::string first = Targa(6, 4, 1, 2, 3), second = Targa(6, 4, 9, 8, 7);
  WriteFile(box + "/A.TGA", first);
  WriteFile(box + "/B.TGA", std::string(first.size(), 'x'));
  DropBoxWatch watch;
  CountingQueue queue;
  EXPECT_EQ(ScanDropBoxFolder(box, watch, queue), 0);  // the first look only notes
  RewriteWithTimeSetBack(box + "/A.TGA", second);
  EXPECT_EQ(ScanDropBoxFolder(box, watch, queue), 0) << "a page taken while it was being rewritten";
  EXPECT_EQ(watch.HeadersRead(), 1u);  // B.TGA, of no known type
  RewriteWithTimeSetBack(box + "/B.TGA", first);
  EXPECT_EQ(ScanDropBoxFolder(box, watch, queue), 1);  // A.TGA, rested
  EXPECT_EQ(ScanDropBoxFolder(box, watch, queue), 1) << "a picture kept as of no known type";
  std::set<std::string> taken;
  for (const CJob &j : queue.Jobs()) taken.insert(j.m_strFile);
  EXPECT_EQ(taken, (std::set<std::string>{box + "/A.TG~", box + "/B.TG~"}));
  EXPECT_EQ(ReadFile(box + "/A.TG~"), second);
  EXPECT_EQ(ReadFile(box + "/B.TG~"), first);
}

namespace {

// Runs what as the user (their user and group, no other group) in a child
// process, as a dropper would; true when it answered true.
bool AsUser(uid_t uid, const std::function<bool()> &what) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(4);
    _exit(what() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr uid_t kDropper = 4321, kAnother = 4322;

}  // namespace

// A dropper who may write the folder that holds the drop box (their home, or
// a sticky folder anybody may write) renames the drop box away and puts a
// link to the operator's private folder in its place; or the drop box just
// goes, or becomes a file.  The queue (the superuser) takes nothing of the
// operator's folder, deletes nothing there, says once why the drop box
// cannot be reached, and once more when it is back.
TEST(SharedDropBoxFolder, ADropBoxSwappedOrGoneTakesNothingAndIsSaidOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as a dropper";
  testsupport::TempDir dir("swapbox");
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string secretFolder = dir / "operator", secret = secretFolder + "/secret.tga";
  WriteFile(secret, Targa(6, 4, 1, 2, 3));
  WriteFile(secretFolder + "/keep.tif~", "the operator's own");
  WriteFile(secretFolder + "/notes.txt", "the operator's notes");
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(chmod(secretFolder.c_str(), 0700), 0);
  auto link = [&](const std::string &box, const std::string &away) {
    return rename(box.c_str(), away.c_str()) == 0 && symlink(secretFolder.c_str(), box.c_str()) == 0;
  };
  auto gone = [](const std::string &box, const std::string &away) { return rename(box.c_str(), away.c_str()) == 0; };
  auto file = [](const std::string &box, const std::string &away) {
    if (rename(box.c_str(), away.c_str()) != 0) return false;
    const int fd = open(box.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    return fd >= 0 && close(fd) == 0;
  };
  struct Case {
    const char *what;
    bool sticky;  // the drop box lies in a sticky folder anybody may write; else in the dropper's home
    std::function<bool(const std::string &, const std::string &)> swap;
    const char *reason;
  } cases[] = {
      {"the dropper's home: the drop box swapped for a link to the operator's folder", false, link,
       "is a symbolic link"},
      {"a sticky folder: the dropper's drop box swapped for a link to the operator's folder", true, link,
       "is a symbolic link"},
      {"the drop box moved away", false, gone, "No such file or directory"},
      {"the drop box become a file", true, file, "is not a folder"},
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string holder = dir / ("holder" + std::to_string(n++)), box = holder + "/box", away = holder + "/away";
    fs::create_directories(box);
    ASSERT_EQ(chown(holder.c_str(), c.sticky ? 0 : kDropper, c.sticky ? 0 : kDropper), 0);
    ASSERT_EQ(chmod(holder.c_str(), c.sticky ? 01777 : 0755), 0);
    ASSERT_EQ(chown(box.c_str(), kDropper, kDropper), 0);
    ASSERT_EQ(chmod(box.c_str(), 0777), 0);
    WriteFile(box + "/mine.tga", Targa(6, 4, 3, 2, 1));
    ASSERT_EQ(chown((box + "/mine.tga").c_str(), kDropper, kDropper), 0);
    DropBoxWatch watch;
    CountingQueue queue;
    ScanDropBoxFolder(box, watch, queue);
    ASSERT_EQ(ScanDropBoxFolder(box, watch, queue), 1) << c.what << ": the dropper's own picture";
    ASSERT_TRUE(AsUser(kDropper, [&] { return c.swap(box, away); })) << c.what;
    for (int i = 0; i < 4; ++i) ScanDropBoxFolder(box, watch, queue);
    EXPECT_EQ(queue.next, 1) << c.what << ": taken from the operator's folder";
    EXPECT_EQ(ReadFile(secret), Targa(6, 4, 1, 2, 3)) << c.what;
    EXPECT_TRUE(fs::exists(secretFolder + "/keep.tif~") && fs::exists(secretFolder + "/notes.txt")) << c.what;
    EXPECT_FALSE(fs::exists(secretFolder + "/secret.tg~")) << c.what;
    std::string report;
    for (const std::string &line : queue.lines) report += line + "\n";
    EXPECT_EQ(Lines(report, "The drop box " + box + " cannot be reached", c.reason), 1u) << c.what << ":\n" << report;
    EXPECT_EQ(queue.lines.size(), 1u) << c.what << ":\n" << report;
    // Back: said once more, and its files taken again.
    ASSERT_TRUE(AsUser(kDropper, [&] {
      return (unlink(box.c_str()) == 0 || errno == ENOENT) && rename(away.c_str(), box.c_str()) == 0;
    })) << c.what;
    WriteFile(box + "/again.tga", Targa(6, 4, 3, 2, 1));
    for (int i = 0; i < 3; ++i) ScanDropBoxFolder(box, watch, queue);
    report.clear();
    for (const std::string &line : queue.lines) report += line + "\n";
    EXPECT_EQ(Lines(report, "The drop box " + box + " is reached again", ""), 1u) << c.what << ":\n" << report;
    EXPECT_EQ(queue.next, 2) << c.what;
  }
}

// The queue of the program says a drop box it cannot reach in its log and
// to the command-line host, once, and again when the drop box is back.
TEST_F(SharedDropBox, ADropBoxThatCannotBeReachedIsSaidInTheLogAndToTheHost) {
  std::vector<std::string> told;
  h_.App().reportTrouble = [&](const std::string &text) { told.push_back(text); };
  doc_->SetLogging(true);
  const std::string away = box_ + ".away";
  ASSERT_EQ(rename(box_.c_str(), away.c_str()), 0);
  for (int i = 0; i < 3; ++i) doc_->ScanDropBox();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find(box_ + " cannot be reached"), std::string::npos) << told[0];
  EXPECT_EQ(Lines(ReadFile(doc_->LogPath()), "", box_ + " cannot be reached"), 1u) << ReadFile(doc_->LogPath());
  ASSERT_EQ(rename(away.c_str(), box_.c_str()), 0);
  for (int i = 0; i < 3; ++i) doc_->ScanDropBox();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[1].find(box_ + " is reached again"), std::string::npos) << told[1];
  EXPECT_EQ(Lines(ReadFile(doc_->LogPath()), "", box_ + " is reached again"), 1u) << ReadFile(doc_->LogPath());
}

// What a reference's owner may read is the system's answer, ACLs and all: a
// picture all may read by its mode but whose ACL denies the dropper is not
// exposed, nor one in a folder whose ACL denies them; a private picture
// whose ACL grants them, and one in a private folder whose ACL lets them
// through, are.  Where the file system takes no ACL only the plain cases run.
TEST_F(SharedDropBox, AReferenceReachesWhatTheSystemLetsItsOwnerRead) {
  ASSERT_EQ(chmod(root_.Path().c_str(), 0755), 0);
  struct Case {
    const char *name;  // below the root
    mode_t mode, folderMode;
    const char *acl;  // set on the file, or with a "/" first on its folder; nullptr: none
    bool exposed;
  } cases[] = {
      {"public/mine.tga", 0644, 0755, nullptr, true},         {"public/private.tga", 0600, 0755, nullptr, false},
      {"public/denied.tga", 0644, 0755, "u:4321:---", false}, {"public/granted.tga", 0600, 0755, "u:4321:r", true},
      {"passable/in.tga", 0644, 0700, "/u:4321:x", true},     {"barred/in.tga", 0644, 0755, "/u:4321:---", false},
  };
  std::set<std::string> expected;
  size_t refused = 0;
  doc_->SetLogging(true);
  int n = 0;
  for (const Case &c : cases) {
    const std::string path = root_.File(c.name), folder = fs::path(path).parent_path();
    WriteFile(path, Targa(6, 4, uint8_t(n), 2, 3));
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    if (c.acl) {
      std::string why;
      const bool onFolder = c.acl[0] == '/';
      const testsupport::AclSet set = testsupport::SetFacl(c.acl + onFolder, onFolder ? folder : path, &why);
      ASSERT_NE(set, testsupport::AclSet::kFailed) << c.name << ": " << why;
      if (set == testsupport::AclSet::kUnsupported) {
        std::printf("the file system takes no ACL: %s left out\n", c.name);
        continue;
      }
    }
    const std::string reference = In("r" + std::to_string(n++) + ".add");
    WriteFile(reference, path + "," + c.name);
    ASSERT_EQ(chown(reference.c_str(), kDropper, kDropper), 0);
    if (c.exposed)
      expected.insert(path);
    else
      ++refused;
  }
  Scan();
  std::set<std::string> taken;
  for (const CJob &j : doc_->Jobs()) taken.insert(j.m_strFile);
  EXPECT_EQ(taken, expected);
  const std::string log = ReadFile(doc_->LogPath());
  EXPECT_EQ(Lines(log, "", " refused: "), refused) << log;
}

// Where the dropper may not look, the refusal of a reference tells them
// nothing: a name that is there and one that is not are refused alike.
// Where they may look, a missing name is said as such.
TEST(SharedDropBoxRights, ARefusalTellsADropperNothingOfAFolderTheyMayNotSearch) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to act for a dropper";
  testsupport::TempDir dir("refusal");
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string box = dir / "box";
  fs::create_directories(box);
  WriteFile(dir / "locked/there.tga", Targa(6, 4, 1, 2, 3));
  ASSERT_EQ(chmod((dir / "locked").c_str(), 0700), 0);
  fs::create_directories(dir / "open");
  const std::map<std::string, std::string> references = {{"there.add", dir / "locked/there.tga"},
                                                         {"missing.add", dir / "locked/missing.tga"},
                                                         {"open.add", dir / "open/missing.tga"}};
  for (const auto &[name, target] : references) {
    WriteFile(box + "/" + name, target + "," + name);
    ASSERT_EQ(chown((box + "/" + name).c_str(), kDropper, kDropper), 0);
  }
  DropBoxWatch watch;
  CountingQueue queue;
  for (int i = 0; i < 3; ++i) ScanDropBoxFolder(box, watch, queue);
  std::map<std::string, std::string> said;  // reference, what its refusal says after the path
  for (const std::string &line : queue.lines)
    for (const auto &[name, target] : references)
      if (line.rfind("Reference " + name + " refused: " + target + ": ", 0) == 0)
        said[name] = line.substr(("Reference " + name + " refused: " + target + ": ").size());
  ASSERT_EQ(said.size(), 3u) << ::testing::PrintToString(queue.lines);
  EXPECT_EQ(said["there.add"], said["missing.add"]);
  EXPECT_EQ(said["open.add"], std::strerror(ENOENT));
  EXPECT_NE(said["there.add"], said["open.add"]);
}

// With the kernel's protection of hard links off, a dropper links the
// superuser's private picture and another user's into the drop box: neither
// is exposed; each waits, said once, and is listed among what stays.
TEST(SharedDropBoxRights, AHardLinkToAnotherUsersFileIsNeverExposed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to act as a dropper";
  testsupport::TempDir dir("hardlink");
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string box = dir / "box";
  fs::create_directories(box);
  ASSERT_EQ(chmod(box.c_str(), 01777), 0);
  const std::string rootsOwn = WriteFile(dir / "open/root.tga", Targa(6, 4, 1, 2, 3));
  const std::string anothers = WriteFile(dir / "open/another.tga", Targa(6, 4, 4, 5, 6));
  ASSERT_EQ(chown(anothers.c_str(), kAnother, kAnother), 0);
  for (const std::string &f : {rootsOwn, anothers}) ASSERT_EQ(chmod(f.c_str(), 0600), 0);
  const std::string setting = "/proc/sys/fs/protected_hardlinks", was = ReadFile(setting);
  auto set = [&](const std::string &value) {
    const int fd = open(setting.c_str(), O_WRONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && write(fd, value.data(), value.size()) == ssize_t(value.size());
    if (fd >= 0) close(fd);
    return ok;
  };
  const bool unprotected = !was.empty() && set("0");
  const bool linked = unprotected && AsUser(kDropper, [&] {
                        return link(rootsOwn.c_str(), (box + "/stolen.tga").c_str()) == 0 &&
                               link(anothers.c_str(), (box + "/other.tga").c_str()) == 0;
                      });
  if (unprotected) EXPECT_TRUE(set(was));
  if (!linked) {
    // The setting cannot be changed here (a container): the same links, as
    // the kernel would have let the dropper make them, made by the superuser.
    std::printf("hard links made by the superuser: %s\n", unprotected ? "the dropper's link failed" : "no setting");
    unlink((box + "/stolen.tga").c_str());
    unlink((box + "/other.tga").c_str());
    ASSERT_EQ(link(rootsOwn.c_str(), (box + "/stolen.tga").c_str()), 0);
    ASSERT_EQ(link(anothers.c_str(), (box + "/other.tga").c_str()), 0);
  }
  DropBoxWatch watch, surveyed;
  CountingQueue queue;
  for (int i = 0; i < 4; ++i) ScanDropBoxFolder(box, watch, queue);
  EXPECT_EQ(queue.next, 0);
  std::string report;
  for (const std::string &line : queue.lines) report += line + "\n";
  for (const char *name : {"stolen.tga", "other.tga"})
    EXPECT_EQ(Lines(report, std::string("File ") + name + " waits: ", "more than one link"), 1u) << report;
  SurveyDropBox(box, surveyed);
  const DropBoxSurvey survey = SurveyDropBox(box, surveyed);
  EXPECT_FALSE(survey.pending);
  EXPECT_EQ(survey.untaken.size(), 2u);
  for (const auto &[name, why] : survey.untaken) EXPECT_NE(why.find("more than one link"), std::string::npos) << name;
  EXPECT_EQ(ReadFile(rootsOwn), Targa(6, 4, 1, 2, 3));
  EXPECT_TRUE(fs::exists(box + "/stolen.tga") && fs::exists(box + "/other.tga"));
}
