// A drop box shared with other users: what a dropper can do there (rename,
// replace and link names, point references anywhere, write hostile headers
// and copy counts) never makes the queue, which runs as the operator, read,
// rewrite or delete anything the dropper could not, nor expose a file other
// than the one it took.  The attacks that are races run with a second thread
// that swaps names as an attacker would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "app_fixture.h"
#include "bkl_settings.h"
#include "job_file.h"
#include "platform/message_service.h"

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

// Who may read a file, decided from the owners and modes as the system
// decides it; the queue asks it for a reference's owner (tests run as the
// superuser, whom the system lets read anything).
TEST(ReaderMay, FollowsTheOwnersGroupsAndModes) {
  auto st = [](mode_t type, mode_t mode, uid_t uid, gid_t gid) {
    struct stat s = {};
    s.st_mode = type | mode;
    s.st_uid = uid;
    s.st_gid = gid;
    return s;
  };
  const FileReader alice{1000, {1000, 50}};
  const struct stat open = st(S_IFDIR, 0755, 0, 0), aliceOnly = st(S_IFDIR, 0700, 1000, 1000),
                    bobOnly = st(S_IFDIR, 0700, 1001, 1001), group50 = st(S_IFDIR, 0710, 1001, 50);
  struct Case {
    const char *what;
    FileReader reader;
    std::vector<struct stat> folders;
    struct stat file;
    bool may;
  } cases[] = {
      {"her own private file", alice, {open, aliceOnly}, st(S_IFREG, 0600, 1000, 1000), true},
      {"another user's private file", alice, {open, open}, st(S_IFREG, 0600, 1001, 1001), false},
      {"a readable file in another user's private folder",
       alice,
       {open, bobOnly},
       st(S_IFREG, 0644, 1001, 1001),
       false},
      {"a file readable by her group", alice, {open, group50}, st(S_IFREG, 0640, 1001, 50), true},
      {"a file readable by a group she is not in", alice, {open}, st(S_IFREG, 0640, 1001, 60), false},
      {"others may read, her group may not", alice, {open}, st(S_IFREG, 0604, 1001, 50), false},
      {"her own file she took the read bit from", alice, {open}, st(S_IFREG, 0044, 1000, 1000), false},
      {"readable by all", alice, {open, open}, st(S_IFREG, 0644, 1001, 1001), true},
      {"a folder of the way she may not search", alice, {st(S_IFDIR, 0754, 0, 0)}, st(S_IFREG, 0644, 0, 0), false},
      {"not a regular file", alice, {open}, st(S_IFCHR, 0666, 0, 0), false},
      {"the superuser", FileReader{0, {0}}, {bobOnly}, st(S_IFREG, 0600, 1001, 1001), true},
  };
  for (const Case &c : cases) EXPECT_EQ(ReaderMay(c.reader, c.folders, c.file), c.may) << c.what;
}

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
// reference names, and one dropped as a hard link to the user's own page,
// are rewritten (copies, calibration, colour) only in a private copy that
// the engine reads; the user's files stay byte for byte.
TEST_F(SharedDropBox, ABklPageIsRewrittenOnlyInAPrivateCopy) {
  const std::string named = root_.File("user/named.bkl"), linked = root_.File("user/linked.bkl");
  const std::string page = Page({});
  WriteFile(named, page);
  WriteFile(linked, page);
  WriteFile(In("r.add"), named + ",Named,3");
  fs::create_hard_link(linked, In("L.BKL"));
  ASSERT_EQ(Scan(), 2);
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
