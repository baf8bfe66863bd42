// The drop-box scan: files still being written, taken files, references,
// name collisions, files held open by another process, types that cannot
// be detected, and the guard against a scan inside a scan.
#include "drop_box.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "app_fixture.h"
#include "platform/message_service.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

std::string Tga(int w, int h) { return Targa(w, h, 0x80, 0x80, 0x80); }

class DropBox : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_ = h_.StoppedQueue();  // the scan only takes; nothing runs
    ASSERT_NE(doc_, nullptr);
    box_ = doc_->m_strDropBox;
  }
  std::string In(const std::string &name) const { return box_ + "/" + name; }
  TempRoot root_;
  AppHarness h_;
  CWinCorvdDoc *doc_ = nullptr;
  std::string box_;
};

}  // namespace

TEST_F(DropBox, AFileBeingWrittenIsTakenOnceItHasItsName) {
  WriteFile(In("A.XXX"), Tga(4, 4));
  EXPECT_EQ(doc_->ScanDropBox(), 0);
  EXPECT_TRUE(fs::exists(In("A.XXX")));
  fs::rename(In("A.XXX"), In("A.TGA"));
  EXPECT_EQ(doc_->ScanDropBox(), 0) << "a file seen for the first time has not shown that it rests";
  EXPECT_EQ(doc_->ScanDropBox(), 1);
  EXPECT_TRUE(fs::exists(In("A.TG~")));
  const auto jobs = doc_->Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].m_strName, "A.TGA");
  EXPECT_EQ(jobs[0].m_strFile, In("A.TG~"));
  EXPECT_EQ(jobs[0].m_nFileType, kFileTypeTarga);
  EXPECT_EQ(jobs[0].m_bOwnsFiles, 1);
  EXPECT_EQ(doc_->ScanDropBox(), 0) << "a taken file is never looked at again";
}

TEST_F(DropBox, UnknownTypesWaitAndFoldersArePassedBy) {
  WriteFile(In("notes.txt"), "nothing known");
  fs::create_directories(In("sub.tga"));
  EXPECT_EQ(doc_->ScanDropBox(), 0);
  EXPECT_TRUE(fs::exists(In("notes.txt")));
}

TEST_F(DropBox, ACollisionNeverReplacesTheTakenFile) {
  WriteFile(In("J.TGA"), Tga(4, 4));
  doc_->ScanDropBox();
  ASSERT_EQ(doc_->ScanDropBox(), 1);
  const std::string first = ReadFile(In("J.TG~"));
  WriteFile(In("J.TGA"), Tga(8, 8));
  EXPECT_EQ(doc_->ScanDropBox(), 0);
  EXPECT_EQ(doc_->ScanDropBox(), 0);
  EXPECT_EQ(ReadFile(In("J.TG~")), first);
  EXPECT_TRUE(fs::exists(In("J.TGA"))) << "the second file waits in the drop box";
}

TEST_F(DropBox, AFileHeldOpenByAnotherProcessWaits) {
  WriteFile(In("H.TGA"), Tga(4, 4));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    FILE *f = fopen(In("H.TGA").c_str(), "ab");
    (void)write(ready[1], "r", 1);
    pause();
    (void)f;
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(doc_->ScanDropBox(), 0);
  EXPECT_TRUE(fs::exists(In("H.TGA")));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(doc_->ScanDropBox(), 1);
  close(ready[0]), close(ready[1]);
}

TEST_F(DropBox, AReferenceAddsItsFileWhereItLiesAndNeverDeletesIt) {
  const std::string target = root_.File("Sunset.tga");
  WriteFile(target, Tga(6, 4));
  WriteFile(In("a.add"), target + ",Sunset,3");
  WriteFile(In("b.ADD"), target + ",Sky");
  WriteFile(In("c.add"), "no comma here");
  EXPECT_EQ(doc_->ScanDropBox(), 0);
  EXPECT_EQ(doc_->ScanDropBox(), 2);
  EXPECT_FALSE(fs::exists(In("a.add")));
  EXPECT_FALSE(fs::exists(In("b.ADD")));
  EXPECT_TRUE(fs::exists(In("c.add")));
  EXPECT_TRUE(fs::exists(target)) << "the file keeps its name and place";
  std::map<std::string, CJob> byName;
  for (const CJob &j : doc_->Jobs()) byName.emplace(j.m_strName, j);
  ASSERT_EQ(byName.count("Sunset"), 1u);
  EXPECT_EQ(byName.at("Sunset").m_settings.m_nCopies, 3);
  EXPECT_EQ(byName.at("Sky").m_settings.m_nCopies, doc_->Defaults(kFileTypeTarga).m_nCopies);
  EXPECT_EQ(byName.at("Sunset").m_strFile, target);
  // Owned as every drop-box job, but removing the job with its files leaves
  // the user's file outside the queue's folders alone.
  EXPECT_EQ(byName.at("Sunset").m_bOwnsFiles, 1);
  doc_->RemoveJobs({byName.at("Sunset").m_nId}, true);
  EXPECT_TRUE(fs::exists(target));
}

TEST_F(DropBox, AReferenceToAMissingFileIsDropped) {
  const std::string target = root_.File("late.tga");
  WriteFile(In("late.add"), target + ",Late");
  WriteFile(In("gone.add"), root_.File("nothing.tga") + ",Gone");
  EXPECT_EQ(doc_->ScanDropBox(), 0);
  EXPECT_EQ(doc_->ScanDropBox(), 0);
  EXPECT_FALSE(fs::exists(In("gone.add")));
  EXPECT_FALSE(fs::exists(In("late.add"))) << "a reference to nothing is dropped";
}

TEST_F(DropBox, NamesAndReferencesParsed) {
  EXPECT_EQ(TakenName("/q/JOB.BKL"), "/q/JOB.BK~");
  std::string path, name;
  int copies = -1;
  ASSERT_TRUE(ParseAddReference("/a/b.tif,Name, with,7", &path, &name, &copies));
  EXPECT_EQ(path, "/a/b.tif");
  EXPECT_EQ(name, "Name");
  EXPECT_EQ(copies, 0) << "atoi of \" with,7\"";
  ASSERT_TRUE(ParseAddReference("/a/b.tif,Sky\r\n", &path, &name, &copies));
  EXPECT_EQ(name, "Sky");
  EXPECT_FALSE(ParseAddReference("/a/b.tif", &path, &name, &copies));
}

TEST_F(DropBox, AMessageDuringAScanDoesNotStartAnotherScan) {
  // An unreadable BKL header shows a message; the message handler runs the
  // user-interface thread's events, as a modal box does, a scan among them.
  // A raster BKL file whose raster record lies beyond its end.
  std::string bkl(128, '\0');
  bkl[3] = 6;                                  // version
  bkl[7] = 1;                                  // copies
  bkl[11] = 2;                                 // resolution
  bkl[36] = bkl[37] = bkl[38] = bkl[39] = -1;  // no device
  bkl[107] = 3;                                // a raster
  bkl[127] = 32;                               // block length
  WriteFile(In("V.BKL"), bkl);
  WriteFile(In("W.TGA"), Tga(4, 4));
  ASSERT_EQ(doc_->ScanDropBox(), 0);  // the files are seen once
  int nested = -1;
  platform::MessageHandler previous = platform::SetMessageHandler([&](const platform::MessageRequest &) {
    nested = doc_->ScanDropBox();
    return platform::kIdOk;
  });
  const int added = doc_->ScanDropBox();
  platform::SetMessageHandler(previous);
  ASSERT_NE(nested, -1) << "the unreadable header was not reported";
  EXPECT_EQ(nested, 0);
  std::set<std::string> files;
  for (const CJob &j : doc_->Jobs()) files.insert(j.m_strFile);
  EXPECT_EQ(int(files.size()), int(doc_->Jobs().size())) << "no file became two jobs";
  EXPECT_EQ(added, int(doc_->Jobs().size()));
}

TEST_F(DropBox, AFileWrittenInStepsIsTakenOnlyOnceItRests) {
  // Writers that close the file between their steps: the in-use test does not
  // see them between steps, the file's size and modification time do.
  const std::string whole = Tga(64, 48);
  const size_t step = whole.size() / 4;
  struct Case {
    const char *name;
    bool inPlace;  // the file has its full size from the start
  } cases[] = {{"APPEND.TGA", false}, {"INPLACE.TGA", true}};
  for (const Case &c : cases) {
    if (c.inPlace) WriteFile(In(c.name), std::string(whole.size(), '\0'));
    for (size_t at = 0; at < whole.size(); at += step) {
      const size_t n = std::min(step, whole.size() - at);
      // Timestamps advance in coarse ticks: the steps lie apart as a slow
      // writer's would.
      usleep(20000);
      const int fd = open(In(c.name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, whole.data() + at, n, off_t(at)), ssize_t(n));
      close(fd);
      EXPECT_EQ(doc_->ScanDropBox(), 0) << c.name << " taken after " << at + n << " of " << whole.size() << " bytes";
      EXPECT_TRUE(fs::exists(In(c.name))) << c.name;
    }
    EXPECT_EQ(doc_->ScanDropBox(), 1) << c.name << ": unchanged for a whole scan";
    const std::string taken = TakenName(In(c.name));
    EXPECT_EQ(ReadFile(taken), whole) << c.name;
  }
  EXPECT_EQ(doc_->Jobs().size(), 2u);
}

TEST_F(DropBox, ASurveySaysWhatNoScanWillTake) {
  const std::string picture = WriteFile(root_.File("elsewhere.tga"), Tga(4, 4));
  fs::create_symlink(picture, In("LINK.TGA"));
  ASSERT_EQ(mkfifo(In("PIPE.TGA").c_str(), 0666), 0);
  WriteFile(In("notes.txt"), "no known type");
  WriteFile(In("OLD.XXX"), Tga(4, 4));
  WriteFile(In("c.add"), "no comma");
  WriteFile(In("TWICE.TG~"), Tga(4, 4));
  WriteFile(In("TWICE.TGA"), Tga(4, 4));
  const std::map<std::string, std::string> untaken = {
      {"LINK.TGA", "a symbolic link"},          {"PIPE.TGA", "not a regular file"},
      {"notes.txt", "a file of no known type"}, {"OLD.XXX", "an incomplete copy nobody writes"},
      {"c.add", "a reference without a comma"}, {"TWICE.TGA", "its taken name is another file's"},
  };
  DropBoxWatch watch;
  EXPECT_TRUE(SurveyDropBox(box_, watch).pending) << "files seen once may still be written";
  const DropBoxSurvey settled = SurveyDropBox(box_, watch);
  EXPECT_FALSE(settled.pending);
  const std::map<std::string, std::string> said(settled.untaken.begin(), settled.untaken.end());
  EXPECT_EQ(said, untaken);
  // The scans agree: none of them is taken, and nothing is changed.
  EXPECT_EQ(doc_->ScanDropBox() + doc_->ScanDropBox(), 0);
  EXPECT_TRUE(fs::is_symlink(In("LINK.TGA")));
  EXPECT_EQ(ReadFile(picture), Tga(4, 4));

  // A file that changes between looks, or one a scan will take, keeps the
  // drop box pending until it rests or is taken.
  WriteFile(In("notes.txt"), "no known type, longer");
  EXPECT_TRUE(SurveyDropBox(box_, watch).pending);
  EXPECT_FALSE(SurveyDropBox(box_, watch).pending);
  WriteFile(In("NEW.TGA"), Tga(4, 4));
  EXPECT_TRUE(SurveyDropBox(box_, watch).pending);
  EXPECT_TRUE(SurveyDropBox(box_, watch).pending);
  EXPECT_EQ(doc_->ScanDropBox() + doc_->ScanDropBox(), 1);
  EXPECT_FALSE(SurveyDropBox(box_, watch).pending);
}

namespace {

// The queue as the scan sees it, killed at one step of the scan: what the
// queue file held at that moment is what the next opening reads.
struct Killed {};
class KilledQueue : public DropBoxQueue {
 public:
  enum Step { kNever, kWhenTheJobIsMade, kBeforeTheSave, kAfterTheSave, kWhenTaken };
  KilledQueue(CWinCorvdDoc &doc, Step at) : doc_(doc), at_(at) {}
  CJob MakeJob(int fileType, const std::string &name, const std::string &path, int &showOnce) override {
    if (at_ == kWhenTheJobIsMade && ++made == killAtJob) Kill();
    return doc_.MakeJob(fileType, name, path, showOnce);
  }
  std::vector<int> AddJobs(std::vector<CJob> jobs, bool sorted) override {
    ++added;
    if (at_ == kBeforeTheSave) Kill();
    std::vector<int> ids = doc_.AddJobs(std::move(jobs), sorted);
    if (at_ == kAfterTheSave) Kill();
    return ids;
  }
  std::vector<CJob> Jobs() override { return doc_.Jobs(); }
  bool JobsWritten() override { return doc_.JobsWritten(); }
  int RemoveJobs(const std::vector<int> &ids, bool removeFiles) override { return doc_.RemoveJobs(ids, removeFiles); }
  void FinishTaking(const std::vector<int> &ids) override {
    if (at_ == kWhenTaken) Kill();
    doc_.FinishTaking(ids);
  }
  std::string queueFile;  // the queue file at the kill
  int killAtJob = 1;      // kWhenTheJobIsMade: the job made when killed
  int made = 0, added = 0;

 private:
  [[noreturn]] void Kill() {
    queueFile = ReadFile(doc_.m_strPath);
    throw Killed{};
  }
  CWinCorvdDoc &doc_;
  Step at_;
};

}  // namespace

// A reference killed at each step of its taking, the queue opened again and
// its drop box scanned: the reference's file is one job, and no reference is
// left; one whose file went meanwhile is dropped.
TEST_F(DropBox, AReferenceKilledAtAnyStepOfItsTakingIsOneJobAfterTheNextOpening) {
  struct Case {
    KilledQueue::Step at;
    bool fileGoes;  // the referenced file is deleted before the opening
    int jobs;
  } cases[] = {
      {KilledQueue::kNever, false, 1},         {KilledQueue::kWhenTheJobIsMade, false, 1},
      {KilledQueue::kBeforeTheSave, false, 1}, {KilledQueue::kAfterTheSave, false, 1},
      {KilledQueue::kWhenTaken, false, 1},     {KilledQueue::kWhenTheJobIsMade, true, 0},
      {KilledQueue::kAfterTheSave, true, 0},
  };
  const std::string path = doc_->m_strPath;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "killed at step " << c.at << (c.fileGoes ? ", file gone" : ""));
    CWinCorvdDoc *doc = doc_;
    std::vector<int> ids;
    for (const CJob &j : doc->Jobs()) ids.push_back(j.m_nId);
    doc->RemoveJobs(ids, false);
    const std::string target = WriteFile(root_.File("pictures/Sunset.tga"), Tga(6, 4));
    WriteFile(In("sun.add"), target + ",Sunset,2");
    DropBoxWatch watch;
    KilledQueue queue(*doc, c.at);
    ASSERT_EQ(ScanDropBoxFolder(box_, watch, queue), 0);  // the first look only notes it
    bool killed = false;
    try {
      ScanDropBoxFolder(box_, watch, queue);
    } catch (const Killed &) {
      killed = true;
    }
    ASSERT_EQ(killed, c.at != KilledQueue::kNever);
    h_.App().CloseQueue(doc);
    if (killed) WriteFile(path, queue.queueFile);
    if (c.fileGoes) fs::remove(target);
    doc_ = h_.App().OpenQueue(path);
    ASSERT_NE(doc_, nullptr);
    doc_->ScanDropBox();
    doc_->ScanDropBox();
    int jobs = 0;
    for (const CJob &j : doc_->Jobs()) {
      EXPECT_EQ(j.m_strFile, target);
      EXPECT_EQ(j.m_settings.m_nCopies, 2);
      ++jobs;
    }
    EXPECT_EQ(jobs, c.jobs);
    std::set<std::string> left;
    for (const auto &e : fs::directory_iterator(box_)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"BKL"});
    EXPECT_EQ(fs::exists(target), !c.fileGoes) << "the referenced file is never deleted";
  }
}

// A scan adds its jobs together and writes the queue file once before it
// renames their files; killed at any step of that (while it makes the jobs,
// after writing them and before the renames, after the renames), the queue
// opened again and its drop box scanned expose every file once, and leave
// no "~" name that no job has.
TEST_F(DropBox, AScanWritesTheQueueFileOnceAndAKillWhileItTakesLosesNothing) {
  const std::vector<std::string> names = {"A.TGA", "B.TGA", "C.TGA", "D.TGA"};
  for (const std::string &n : names) WriteFile(In(n), Tga(4, 4));
  const std::string path = doc_->m_strPath;
  {
    DropBoxWatch watch;
    KilledQueue queue(*doc_, KilledQueue::kNever);
    ASSERT_EQ(ScanDropBoxFolder(box_, watch, queue), 0);
    ASSERT_EQ(ScanDropBoxFolder(box_, watch, queue), 4);
    EXPECT_EQ(queue.added, 1) << "one addition, one save, for the scan's jobs";
    std::vector<int> ids;
    for (const CJob &j : doc_->Jobs()) ids.push_back(j.m_nId);
    doc_->RemoveJobs(ids, true);
    ASSERT_TRUE(doc_->Jobs().empty());
  }
  for (KilledQueue::Step step : {KilledQueue::kWhenTheJobIsMade, KilledQueue::kAfterTheSave, KilledQueue::kWhenTaken}) {
    SCOPED_TRACE(testing::Message() << "killed at step " << step);
    std::vector<int> ids;
    for (const CJob &j : doc_->Jobs()) ids.push_back(j.m_nId);
    doc_->RemoveJobs(ids, false);
    for (const auto &e : fs::directory_iterator(box_))
      if (e.is_regular_file()) fs::remove(e.path());
    for (const std::string &n : names) WriteFile(In(n), Tga(4, 4));
    DropBoxWatch watch;
    KilledQueue queue(*doc_, step);
    queue.killAtJob = 3;
    ASSERT_EQ(ScanDropBoxFolder(box_, watch, queue), 0);
    EXPECT_THROW(ScanDropBoxFolder(box_, watch, queue), Killed);
    h_.App().CloseQueue(doc_);
    WriteFile(path, queue.queueFile);
    doc_ = h_.App().OpenQueue(path);
    ASSERT_NE(doc_, nullptr);
    doc_->ScanDropBox();
    doc_->ScanDropBox();
    std::multiset<std::string> jobs;
    std::set<std::string> files;
    for (const CJob &j : doc_->Jobs()) {
      jobs.insert(j.m_strName), files.insert(j.m_strFile);
      EXPECT_EQ(j.m_bTaking, 0) << j.m_strName << " is left being taken";
    }
    EXPECT_EQ(jobs, std::multiset<std::string>(names.begin(), names.end()));
    for (const auto &e : fs::directory_iterator(box_)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "BKL" || files.count(e.path().string())) << name << " is no job's";
    }
  }
}

// A file of no known type lying in the drop box is read once, not at every
// scan: its contents are looked at again only when its identity, size or
// times changed.  Contents changed behind an unchanged size with the
// modification time set back are seen by the change time, which nobody can
// set back.
TEST_F(DropBox, AFileIsReadAgainOnlyWhenItChanged) {
  const std::string picture = Tga(4, 4);
  WriteFile(In("LATER.TGA"), std::string(picture.size(), 'z'));
  EXPECT_EQ(doc_->ScanDropBox() + doc_->ScanDropBox(), 0);
  EXPECT_EQ(doc_->ScanDropBox() + doc_->ScanDropBox(), 0);
  struct stat before, now;
  ASSERT_EQ(stat(In("LATER.TGA").c_str(), &before), 0);
  const int fd = open(In("LATER.TGA").c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, picture.data(), picture.size(), 0), ssize_t(picture.size()));
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // The change time follows a coarse clock: the time is set back again
  // until the clock has moved on.
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(futimens(fd, times), 0);
    ASSERT_EQ(fstat(fd, &now), 0);
    if (now.st_ctim.tv_sec != before.st_ctim.tv_sec || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec) break;
    usleep(1000);
  }
  close(fd);
  ASSERT_EQ(now.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(now.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(doc_->ScanDropBox() + doc_->ScanDropBox(), 1) << "a rewrite behind a time set back is not seen";
}
