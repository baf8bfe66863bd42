// The queue file: its exact layout (checked by a decoder written from the
// layout in Python), byte-identical load and save, the older version, and
// refusal of other versions and damaged files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "app_fixture.h"
#include "app_utils.h"
#include "platform/message_service.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

class QueueFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.Start());
    h_.App().profile.autoStart = 0;  // loaded queues stay still
  }
  // A queue with three jobs of different kinds and states.
  CWinCorvdDoc *Filled() {
    CWinCorvdDoc *d = h_.NewQueue();
    EXPECT_NE(d, nullptr);
    d->m_strReserved = "carried";
    d->m_nReserved = 7;
    d->m_bLogging = 1;
    d->m_viewValues[0] = 120;
    d->m_viewValues[20] = 33;
    for (int i = 0; i < 3; ++i) {
      CJob j;
      j.m_nFileType = i == 0 ? kFileTypeTIFF : i == 1 ? kFileTypeBKL : kFileTypeTarga;
      j.m_strName = "job " + std::to_string(i) + std::string(i == 2 ? 300 : 0, 'x');
      j.m_strFile = d->m_strDropBox + "/J" + std::to_string(i) + ".TI~";
      WriteFile(j.m_strFile, "taken");  // a taken file of the queue's, there
      j.m_nCopiesDone = i;
      j.m_nStatus = i == 0 ? kJobDone : kJobWaiting;
      j.m_nTime = 61250 * i;
      j.m_bOwnsFiles = i != 1;
      j.m_settings = d->Defaults(j.m_nFileType);
      j.m_settings.m_nCopies = 3;
      d->AddJobs({j});
    }
    EXPECT_TRUE(d->Save());
    return d;
  }
  TempRoot root_;
  AppHarness h_;
};

std::string Decode(const std::string &path) {
  return Python({WINCORVAD_SOURCE_DIR "/tests/app/queue_file_decode.py", path});
}

}  // namespace

TEST_F(QueueFile, LoadAndSaveGiveTheSameBytes) {
  CWinCorvdDoc *d = Filled();
  const std::string before = ReadFile(d->m_strPath);
  CWinCorvdDoc *again = h_.App().OpenQueue(d->m_strPath);
  ASSERT_NE(again, nullptr);
  // Loading replaces the stored state (automatic start: Idle), and the
  // waiting jobs start; keep them still for the comparison.
  again->m_runner.Stop(false);
  again->m_runner.Join();
  ASSERT_EQ(again->Jobs().size(), 3u);
  EXPECT_EQ(again->Jobs()[2].m_strName, d->Jobs()[2].m_strName);
  EXPECT_EQ(again->m_strReserved, "carried");
  again->m_nState = d->m_nState;
  const std::string copy = root_.File("copy.QUE");
  ASSERT_TRUE(again->OnSaveDocument(copy));
  EXPECT_EQ(ReadFile(copy), before);
}

TEST_F(QueueFile, AnIndependentDecoderReadsEveryField) {
  CWinCorvdDoc *d = Filled();
  const std::string out = Decode(d->m_strPath);
  EXPECT_NE(out.find("version 6"), std::string::npos) << out;
  EXPECT_NE(out.find("port 4100 'SCSI 0, bus 0, ID 4, simulated'"), std::string::npos) << out;
  EXPECT_NE(out.find("model 14"), std::string::npos) << out;
  EXPECT_NE(out.find("name 'Test queue'"), std::string::npos) << out;
  EXPECT_NE(out.find("reserved 'carried' 7"), std::string::npos) << out;
  EXPECT_NE(out.find("dropbox '" + d->m_strDropBox + "'"), std::string::npos) << out;
  EXPECT_NE(out.find("service 1 logging 1"), std::string::npos) << out;
  EXPECT_NE(out.find("views 120 33"), std::string::npos) << out;
  EXPECT_NE(out.find("jobs4 3 jobs 3"), std::string::npos) << out;
  EXPECT_NE(out.find("job 2 type 4 done 1 status 0 time 61250 owns 0"), std::string::npos) << out;
  EXPECT_NE(out.find("defaults 15"), std::string::npos) << out;
  EXPECT_NE(out.find("end"), std::string::npos) << out;
}

TEST_F(QueueFile, VersionFourLoadsWithDefaults) {
  CWinCorvdDoc *d = Filled();
  // Version 4: the file ends after the view values, which are 17.
  std::string bytes = ReadFile(d->m_strPath);
  const std::string out = Decode(d->m_strPath);
  const size_t at = out.find("views-offset ");
  ASSERT_NE(at, std::string::npos) << out;
  const size_t viewsAt = std::stoul(out.substr(at + 13));
  const size_t versionAt = std::stoul(out.substr(out.find("version-offset ") + 15));
  bytes[versionAt] = 4;
  bytes.resize(viewsAt + 17 * 4);
  const std::string v4 = h_.App().queueFolder() + "/OLD.QUE";
  WriteFile(v4, bytes);
  platform::MessageScript script;
  CWinCorvdDoc *old = h_.App().OpenQueue(v4);
  ASSERT_NE(old, nullptr);
  old->m_runner.Stop(false);
  old->m_runner.Join();
  EXPECT_EQ(old->m_viewValues[0], 120);
  for (int i = 17; i < kViewValues; ++i) EXPECT_EQ(old->m_viewValues[i], -1) << i;
  CSettings fresh;
  fresh.SetDefault(14, kFileTypeJPEG);
  EXPECT_EQ(old->Defaults(kFileTypeJPEG).m_nResolution, fresh.m_nResolution);
  EXPECT_EQ(old->Defaults(kFileTypeJPEG).m_strKCFFile, fresh.m_strKCFFile);
  EXPECT_EQ(old->Jobs().size(), 3u);  // the first copy of the list
  EXPECT_TRUE(script.Shown().empty());
}

TEST_F(QueueFile, OtherVersionsAndUnsupportedModelsAreRefused) {
  CWinCorvdDoc *d = Filled();
  const std::string bytes = ReadFile(d->m_strPath);
  const std::string out = Decode(d->m_strPath);
  const size_t versionAt = std::stoul(out.substr(out.find("version-offset ") + 15));
  const size_t modelAt = versionAt + 7 + uint8_t(bytes[versionAt + 6]);  // behind the port's name
  struct Case {
    const char *what;
    size_t offset;
    uint8_t value;
    const char *message;
  } cases[] = {
      {"version 3", versionAt, 3, "invalid format"},
      {"version 7", versionAt, 7, "invalid format"},
      {"model 1", modelAt, 1, "not supported"},
  };
  int n = 0;
  for (const Case &c : cases) {
    std::string b = bytes;
    b[c.offset] = char(c.value);
    const std::string path = h_.App().queueFolder() + "/BAD" + std::to_string(n++) + ".QUE";
    WriteFile(path, b);
    platform::MessageScript script({platform::kIdYes, platform::kIdYes});
    EXPECT_EQ(h_.App().OpenQueue(path), nullptr) << c.what;
    bool said = false;
    for (const auto &m : script.Shown()) said = said || m.text.find(c.message) != std::string::npos;
    EXPECT_TRUE(said) << c.what;
    EXPECT_FALSE(std::filesystem::exists(path)) << c.what << ": the user said yes to deleting it";
  }
}

// A file cut anywhere is refused; but one cut where the older writers
// ended it (before the jobs' identities, or inside their mark) is such a
// file, whole.
TEST_F(QueueFile, EveryTruncationIsRefusedCleanly) {
  CWinCorvdDoc *d = Filled();
  const std::string bytes = ReadFile(d->m_strPath);
  const std::string decoded = Decode(d->m_strPath);
  const size_t mark = decoded.find("identities-offset ");
  ASSERT_NE(mark, std::string::npos) << decoded;
  const size_t older = std::stoul(decoded.substr(mark + 18));
  const std::string path = root_.File("cut.QUE");
  std::vector<size_t> cuts;
  for (size_t n = 0; n < bytes.size(); n += (n < 200 ? 1 : 37)) cuts.push_back(n);
  for (size_t n = older; n < bytes.size() && n < older + 12; ++n) cuts.push_back(n);
  for (size_t n : cuts) {
    WriteFile(path, bytes.substr(0, n));
    platform::MessageScript script({platform::kIdNo});
    CWinCorvdDoc doc(h_.App());
    const bool whole = n >= older && n < older + 4;
    EXPECT_EQ(doc.OnOpenDocument(path), whole) << n;
    doc.m_runner.Stop(false);
    doc.m_runner.Join();
    EXPECT_EQ(doc.Jobs().size(), whole ? d->Jobs().size() : 0u) << n;
  }
}

TEST_F(QueueFile, BytesBehindTheLastFieldAreNotRead) {
  CWinCorvdDoc *d = Filled();
  const std::string bytes = ReadFile(d->m_strPath);
  const size_t jobs = d->Jobs().size();
  const std::string path = root_.File("longer.QUE");
  for (const std::string &tail : {std::string("X"), std::string(300, '\xFF'), std::string(4, '\0')}) {
    WriteFile(path, bytes + tail);
    platform::MessageScript script;
    CWinCorvdDoc doc(h_.App());
    ASSERT_TRUE(doc.OnOpenDocument(path)) << tail.size();
    doc.m_runner.Stop(false);
    doc.m_runner.Join();
    EXPECT_EQ(doc.Jobs().size(), jobs);
    EXPECT_EQ(doc.m_strName, d->m_strName);
    EXPECT_TRUE(script.Shown().empty());
  }
}

TEST_F(QueueFile, NewQueuesTakeTheModelsCodeAndNumbers) {
  CWinCorvdDoc *a = h_.NewQueue(14);
  CWinCorvdDoc *b = h_.NewQueue(14);
  ASSERT_TRUE(a && b);
  const std::string q = h_.App().queueFolder();
  EXPECT_EQ(a->m_strDropBox, q + "/VL6");
  EXPECT_EQ(a->m_strPath, q + "/VL6.QUE");
  EXPECT_EQ(b->m_strDropBox, q + "/VL600002");
  EXPECT_EQ(b->m_strPath, q + "/VL600002.QUE");
  EXPECT_TRUE(std::filesystem::is_directory(a->m_strDropBox + "/BKL"));
  EXPECT_EQ(a->LogPath(), q + "/VL6.log");
  a->m_strPath = "/tmp/nodot/queue";
  EXPECT_EQ(a->LogPath(), "/tmp/nodot/queue.log");
}

// The queue file follows its jobs: every verb that changes them writes it,
// with no save on the timer or at exit in between.
TEST_F(QueueFile, EveryChangeOfTheJobsIsWrittenAtOnce) {
  CWinCorvdDoc *d = h_.NewQueue();
  ASSERT_NE(d, nullptr);
  d->m_nState = kQueueStopped;
  auto listed = [&] { return Decode(d->m_strPath); };
  for (const char *name : {"A.TGA", "B.TGA", "C.TGA"}) WriteFile(d->m_strDropBox + "/" + name, Targa(4, 4, 1, 2, 3));
  ASSERT_EQ(d->ScanDropBox(), 0);  // the first scan only notes the files
  ASSERT_EQ(d->ScanDropBox(), 3);
  EXPECT_NE(listed().find("jobs4 3 jobs 3"), std::string::npos) << listed();
  const std::vector<CJob> jobs = d->Jobs();
  d->HoldJobs({jobs[0].m_nId});
  EXPECT_NE(listed().find("status 3"), std::string::npos) << "held: " << listed();
  d->RemoveJobs({jobs[1].m_nId}, true);
  EXPECT_NE(listed().find("jobs4 2 jobs 2"), std::string::npos) << listed();
  d->MoveJobsToTop({jobs[2].m_nId});
  const std::string out = listed();
  EXPECT_LT(out.find("name '" + jobs[2].m_strName + "'"), out.find("name '" + jobs[0].m_strName + "'")) << out;
}

// A save that fails (here the place of the new file is taken by a folder)
// is logged with its reason and shown once; the jobs stay in memory and the
// next change after the cause is gone writes them all.
TEST_F(QueueFile, AFailedSaveIsToldOnceAndTheJobsAreWrittenAtTheNextChange) {
  CWinCorvdDoc *d = h_.NewQueue();
  ASSERT_NE(d, nullptr);
  d->m_nState = kQueueStopped;
  d->SetLogging(true);
  const std::string blocker = d->m_strPath + ".new";
  ASSERT_TRUE(std::filesystem::create_directory(blocker));
  platform::MessageScript script;
  for (const char *name : {"A.TGA", "B.TGA"}) {
    WriteFile(d->m_strDropBox + "/" + name, Targa(4, 4, 1, 2, 3));
    ASSERT_EQ(d->ScanDropBox(), 0);  // the first scan only notes the file
    // Nothing is taken that the queue file cannot hold: a kill would lose
    // the job of a file renamed "~".  The file waits under its name.
    ASSERT_EQ(d->ScanDropBox(), 0);
    EXPECT_TRUE(std::filesystem::exists(d->m_strDropBox + "/" + name)) << name;
  }
  ASSERT_EQ(script.Shown().size(), 1u) << "told once, not at every change";
  const std::string text = script.Shown()[0].text;
  EXPECT_NE(text.find(d->m_strPath), std::string::npos) << text;
  EXPECT_NE(text.find(d->SaveError()), std::string::npos) << text;
  EXPECT_FALSE(d->SaveError().empty());
  EXPECT_NE(ReadFile(d->LogPath()).find(d->SaveError()), std::string::npos) << ReadFile(d->LogPath());
  EXPECT_EQ(d->Jobs().size(), 0u);
  EXPECT_NE(Decode(d->m_strPath).find("jobs4 0 jobs 0"), std::string::npos);

  std::filesystem::remove(blocker);
  WriteFile(d->m_strDropBox + "/C.TGA", Targa(4, 4, 1, 2, 3));
  ASSERT_EQ(d->ScanDropBox(), 2);  // A and B have rested since
  ASSERT_EQ(d->ScanDropBox(), 1);
  EXPECT_TRUE(d->SaveError().empty());
  EXPECT_NE(Decode(d->m_strPath).find("jobs4 3 jobs 3"), std::string::npos) << Decode(d->m_strPath);
  EXPECT_EQ(script.Shown().size(), 1u);
  // A new failure is told again.
  ASSERT_TRUE(std::filesystem::create_directory(blocker));
  d->HoldJobs({d->LargestJobId()});
  EXPECT_EQ(script.Shown().size(), 2u);
}

// A queue opened after a kill: a job whose taken file went after its
// success goes; a "~" file that no job of the queue gave (a user's backup,
// one planted while the program was down, a file the queue never took) is
// never taken, renamed or deleted, and never becomes a job.
TEST_F(QueueFile, OnlyFilesTheQueueTookAreTakenBackAtOpening) {
  CWinCorvdDoc *d = h_.NewQueue();
  ASSERT_NE(d, nullptr);
  const std::string box = d->m_strDropBox, path = d->m_strPath;
  WriteFile(box + "/KEPT.TGA", Targa(4, 4, 1, 2, 3));
  WriteFile(box + "/GONE.TGA", Targa(4, 4, 1, 2, 3));
  ASSERT_EQ(d->ScanDropBox(), 0);  // the first scan only notes the files
  ASSERT_EQ(d->ScanDropBox(), 2);  // KEPT.TG~ and GONE.TG~, named by their jobs
  // Exposed and deleted, but the program ended before the list was written.
  std::filesystem::remove(box + "/GONE.TG~");
  std::map<std::string, std::string> planted = {
      {"PAGE.BK~", ReadFile(WINCORVAD_SOURCE_DIR "/tools/samples/page.bkl")},
      {"LOST.TG~", Targa(4, 4, 4, 5, 6)},
      {"holiday.jpg~", ReadFile(WINCORVAD_SOURCE_DIR "/tools/samples/page.bkl")},
      {"scan.tif~", Targa(4, 4, 4, 5, 6)},
      {"JUNK.DA~", "nothing known"},
      {"r.AD~", box + "/KEPT.TG~,Again,2"},
  };
  for (const auto &[name, bytes] : planted) WriteFile(box + "/" + name, bytes);
  h_.App().CloseQueue(d);
  CWinCorvdDoc *again = h_.App().OpenQueue(path);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->ScanDropBox() + again->ScanDropBox(), 0);
  std::vector<std::string> files;
  for (const CJob &j : again->Jobs()) files.push_back(j.m_strFile);
  EXPECT_EQ(files, (std::vector<std::string>{box + "/KEPT.TG~"}));
  for (const auto &[name, bytes] : planted) EXPECT_EQ(ReadFile(box + "/" + name), bytes) << name;
  EXPECT_NE(Decode(path).find("jobs4 1 jobs 1"), std::string::npos) << Decode(path);
}

// A job that its queue leaves out as it opens is named in the queue's log
// with its reason: a failed job whose taken file someone deleted meanwhile,
// a done one whose file went after its success, and one written while its
// file was being taken, the file not yet renamed.  A job that stays is not
// named.
TEST_F(QueueFile, AJobLeftOutAtOpeningIsNamedInTheLogWithItsReason) {
  CWinCorvdDoc *d = h_.NewQueue();
  ASSERT_NE(d, nullptr);
  d->SetLogging(true);
  const std::string box = d->m_strDropBox, path = d->m_strPath;
  for (const char *name : {"FAILED.TGA", "DONE.TGA", "KEPT.TGA", "TAKING.TGA"})
    WriteFile(box + "/" + name, Targa(4, 4, 1, 2, 3));
  ASSERT_EQ(d->ScanDropBox(), 0);  // the first scan only notes the files
  ASSERT_EQ(d->ScanDropBox(), 4);
  std::map<std::string, int> ids;
  for (const CJob &j : d->Jobs()) ids[j.m_strName] = j.m_nId;
  QueueDocAccess::SetStatus(*d, ids["FAILED.TGA"], kJobFailed);
  QueueDocAccess::SetStatus(*d, ids["DONE.TGA"], kJobDone);
  for (CJob &j : QueueDocAccess::Jobs(*d))
    if (j.m_strName == "TAKING.TGA") j.m_bTaking = 1;
  ASSERT_TRUE(d->Save());
  fs::remove(box + "/FAILED.TG~");
  fs::remove(box + "/DONE.TG~");
  fs::rename(box + "/TAKING.TG~", box + "/TAKING.TGA");
  h_.App().CloseQueue(d);
  const std::string logBefore = ReadFile(fs::path(path).replace_extension(".log").string());

  CWinCorvdDoc *again = h_.App().OpenQueue(path);
  ASSERT_NE(again, nullptr);
  std::vector<std::string> names;
  for (const CJob &j : again->Jobs()) names.push_back(j.m_strName);
  EXPECT_EQ(names, std::vector<std::string>{"KEPT.TGA"});
  const std::string log = ReadFile(again->LogPath()).substr(logBefore.size());
  for (const std::string &line : {
           " job removed at opening: FAILED.TGA (Failed), its file " + box + "/FAILED.TG~ is gone\n",
           " job removed at opening: DONE.TGA (Done), its file " + box + "/DONE.TG~ is gone\n",
           std::string(" job removed at opening: TAKING.TGA (Waiting), its file was not taken before the program "
                       "ended and waits in the drop box\n"),
       })
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(log.find("KEPT.TGA"), std::string::npos) << log;
}

// What a kill leaves of a queue file at any moment of a save, the first
// save of a new queue among them: the file under its name (whole or empty)
// and the one beside it (whole, a part, a link someone planted).  Opened
// again, the queue has its jobs and the file under its name is whole; a
// link beside is never followed.
TEST_F(QueueFile, AQueueKilledDuringASaveOpensWithItsJobs) {
  struct Case {
    const char *what;
    bool emptyFile;      // the file under its name is empty, else whole
    const char *beside;  // "whole", "part", "link"
    bool opens;
  } cases[] = {
      {"killed before the first rename of a new queue", true, "whole", true},
      {"killed while writing beside", false, "part", true},
      {"a link planted beside", false, "link", true},
      {"nothing whole anywhere", true, "part", false},
  };
  for (const Case &c : cases) {
    CWinCorvdDoc *d = Filled();
    ASSERT_NE(d, nullptr) << c.what;
    const std::string path = d->m_strPath, beside = path + ".new";
    const std::string whole = ReadFile(path);
    h_.App().CloseQueue(d);
    const std::string victim = WriteFile(root_.File("victim.txt"), "a file of someone's");
    const std::string side = c.beside;
    if (side == "whole") WriteFile(beside, whole);
    if (side == "part") WriteFile(beside, whole.substr(0, whole.size() / 3));
    if (side == "link") std::filesystem::create_symlink(victim, beside);
    if (c.emptyFile) WriteFile(path, "");
    platform::MessageScript script({platform::kIdNo});
    CWinCorvdDoc *again = h_.App().OpenQueue(path);
    EXPECT_EQ(again != nullptr, c.opens) << c.what;
    if (again) {
      EXPECT_EQ(again->Jobs().size(), 3u) << c.what;
      EXPECT_EQ(ReadFile(path), whole) << c.what;
      EXPECT_TRUE(again->Save()) << c.what << ": " << again->SaveError();
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(beside))) << c.what;
      h_.App().CloseQueue(again);
    } else {
      EXPECT_EQ(ReadFile(path), "") << c.what << ": left as it was";
    }
    EXPECT_EQ(ReadFile(victim), "a file of someone's") << c.what;
    std::filesystem::remove(path);
    std::filesystem::remove(beside);
  }
}

// A start killed after the new queue's file was written beside its name and
// before the rename: the next start has that queue.
TEST(QueueFileStart, AWholeQueueFileLeftBesideItsNameIsTheQueue) {
  TempRoot root;
  std::string path, whole;
  {
    AppHarness h;
    ASSERT_TRUE(h.Start());
    CWinCorvdDoc *d = h.NewQueue();
    ASSERT_NE(d, nullptr);
    path = d->m_strPath;
    whole = ReadFile(path);
    h.App().ExitInstance();
  }
  std::filesystem::rename(path, path + ".new");
  AppHarness h;
  ASSERT_TRUE(h.Start());
  ASSERT_EQ(h.App().Queues().size(), 1u);
  EXPECT_EQ(h.App().Queues()[0]->m_strPath, path);
  EXPECT_EQ(ReadFile(path), whole);
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
}

// A first start killed after it made the new queue's folder and before the
// queue file was whole (none, or a part beside its name): the next start
// makes that queue in that folder, not in a new one beside it.  A folder that
// holds someone's file, or that an open queue uses, is never taken.
TEST(QueueFileStart, AQueueWhoseFirstStartWasKilledIsMadeInItsOwnFolder) {
  struct Case {
    const char *what;
    std::function<void(const std::string &q)> left;  // what the killed start (and others) left
    const char *folder;                              // the new queue's folder
  } cases[] = {
      {"the folder alone", [](const std::string &q) { fs::create_directories(q + "/VL6"); }, "VL6"},
      {"the folder, its BKL folder and a part of the queue file",
       [](const std::string &q) {
         fs::create_directories(q + "/VL6/BKL");
         WriteFile(q + "/VL6.QUE.new", "part of a killed save");
       },
       "VL6"},
      {"a folder holding someone's file", [](const std::string &q) { WriteFile(q + "/VL6/notes.txt", "mine"); },
       "VL600002"},
      {"a folder with a file in its BKL folder", [](const std::string &q) { WriteFile(q + "/VL6/BKL/a.bkl", "x"); },
       "VL600002"},
      {"the folder of a queue whose deletion is not finished",
       [](const std::string &q) {
         fs::create_directories(q + "/VL6/BKL");
         WriteFile(q + "/VL6.QUE.del", "the queue's file, unreadable");
       },
       "VL600002"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    AppHarness h;
    ASSERT_TRUE(h.Start());
    const std::string q = h.App().queueFolder();
    c.left(q);
    CWinCorvdDoc *d = h.NewQueue(14);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->m_strQueueFolder, q + "/" + c.folder);
    EXPECT_EQ(d->m_strDropBox, d->m_strQueueFolder);
    EXPECT_FALSE(fs::exists(q + "/VL6.QUE.new"));
    if (std::string(c.folder) == "VL6") {
      EXPECT_EQ(d->m_strPath, q + "/VL6.QUE");
      EXPECT_FALSE(fs::exists(q + "/VL600002"));
    } else {
      EXPECT_TRUE(fs::exists(q + "/VL6")) << "left as it was";
    }
  }
  // The folder of an open queue (whose file has another name) is its own.
  TempRoot root;
  std::string q;
  {
    AppHarness h;
    ASSERT_TRUE(h.Start());
    CWinCorvdDoc *d = h.NewQueue(14);
    ASSERT_NE(d, nullptr);
    q = h.App().queueFolder();
    h.App().ExitInstance();
  }
  fs::rename(q + "/VL6.QUE", q + "/OTHER.QUE");
  AppHarness h;
  ASSERT_TRUE(h.Start());
  ASSERT_EQ(h.App().Queues().size(), 1u);
  ASSERT_EQ(h.App().Queues()[0]->m_strQueueFolder, q + "/VL6");
  CWinCorvdDoc *d = h.NewQueue(14);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->m_strQueueFolder, q + "/VL600002");
}

// A removal mark a start cannot follow stays and is named to the user with
// its reason, in the window program too.
TEST(QueueFileStart, ARemovalMarkThatCannotBeFollowedIsNamedWithItsReason) {
  TempRoot root;
  std::string q;
  {
    AppHarness h;
    ASSERT_TRUE(h.Start());
    q = h.App().queueFolder();
    h.App().ExitInstance();
  }
  WriteFile(q + "/A.QUE.del", "the queue's file, unreadable");
  fs::create_symlink(root.File("elsewhere.QUE"), q + "/B.QUE.del");
  platform::MessageScript script;
  AppHarness h;
  ASSERT_TRUE(h.Start());
  std::vector<std::string> texts;
  for (const auto &m : script.Shown()) texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "the deletion of the queue " + q + "/A.QUE.del cannot be finished: its file cannot be read",
                       "the deletion of the queue " + q + "/B.QUE.del cannot be finished: it is not a regular file"}));
  EXPECT_TRUE(fs::exists(q + "/A.QUE.del"));
  EXPECT_TRUE(fs::is_symlink(q + "/B.QUE.del"));
}

// The rewrites of the stores ("NAME.new.PID") that processes killed
// meanwhile left in the system root go at the next start: regular files of
// this user whose process is gone, beside their store's lock file (the
// writer held it).  Those of a running process, links, folders, other names
// and a user's own file of that form without a lock file stay, and no lock
// file is made for them.
TEST(QueueFileStart, RewritesOfTheStoresThatKilledProcessesLeftGoAtTheNextStart) {
  TempRoot root;
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const pid_t alive = fork();
  if (alive == 0) {
    pause();
    _exit(0);
  }
  const std::string r = root.Path().string(), g = std::to_string(gone), a = std::to_string(alive);
  const std::string victim = WriteFile(root.File("victim.txt"), "someone's");
  WriteFile(r + "/WIN.INI.new." + g, "[KNInfo]\n");
  WriteFile(r + "/WinCorvd.ini.new." + g, "[GENERAL]\n");
  WriteFile(r + "/WIN.INI.lock", "");  // the killed writers held these
  WriteFile(r + "/WinCorvd.ini.lock", "");
  WriteFile(r + "/draft.new." + g, "a user's draft");
  WriteFile(r + "/registry.dat.new." + a, "a writer at work");
  WriteFile(r + "/spooler.dat.new.x" + g, "no such name");
  fs::create_directories(r + "/folder.new." + g);
  fs::create_symlink(victim, r + "/registry.dat.new." + g);
  AppHarness h;
  const bool started = h.Start();
  kill(alive, SIGKILL);
  waitpid(alive, nullptr, 0);
  ASSERT_TRUE(started);
  std::set<std::string> left;
  for (const auto &e : fs::directory_iterator(r)) {
    const std::string name = e.path().filename().string();
    if (name.find(".new.") != std::string::npos) left.insert(name);
  }
  EXPECT_EQ(left, (std::set<std::string>{"registry.dat.new." + a, "spooler.dat.new.x" + g, "folder.new." + g,
                                         "registry.dat.new." + g, "draft.new." + g}));
  EXPECT_EQ(ReadFile(victim), "someone's");
  EXPECT_EQ(ReadFile(r + "/draft.new." + g), "a user's draft");
  EXPECT_FALSE(fs::exists(r + "/draft.lock"));
}

// A shut-down writes each queue file once: the main window's close saves the
// queues, and the program's end after it writes none again.  A drop-box
// scan or periodic save that comes between does nothing; a shut-down refused
// at another queue's question leaves the queue to be closed (and written)
// by the next.
TEST_F(QueueFile, AShutDownWritesEachQueueFileOnceAndTakesNoJobsAfterTheClose) {
  auto inode = [](const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_ino;  // every save replaces the file
  };
  CWinCorvdDoc *refused = h_.NewQueue();
  ASSERT_NE(refused, nullptr);
  CWinCorvdDoc *d = Filled();
  h_.App().closing = 1;
  ASSERT_TRUE(refused->SaveModified());
  refused->ExitRefused();  // as the main window does when a later queue says No
  ASSERT_TRUE(d->SaveModified());
  const ino_t closed = inode(d->m_strPath), before = inode(refused->m_strPath);
  WriteFile(d->m_strDropBox + "/LATE.TGA", Targa(4, 4, 0x80, 0x80, 0x80));
  for (int scan = 0; scan < 3; ++scan) h_.App().OnThreadMessage(WM_PERIODIC, 0, 0);
  h_.App().OnThreadMessage(WM_PERIODIC, 1, 0);
  EXPECT_EQ(d->Jobs().size(), 3u);
  EXPECT_TRUE(fs::exists(d->m_strDropBox + "/LATE.TGA")) << "left for the next start";
  EXPECT_EQ(inode(d->m_strPath), closed);
  const std::string path = d->m_strPath, other = refused->m_strPath;
  h_.App().ExitInstance();
  EXPECT_EQ(inode(path), closed) << "written again at the program's end";
  EXPECT_NE(inode(other), before) << "the refused close left it to the program's end";
}

// A new queue's file never exists under its name before it is whole, and a
// queue out of service writes nothing and says so.
TEST_F(QueueFile, ANewQueueFileIsWholeFromItsFirstMomentUnderItsName) {
  // A stale part of a killed first start beside the first name goes.
  const std::string q = h_.App().queueFolder();
  std::filesystem::create_directories(q);
  WriteFile(q + "/VL6.QUE.new", "part of a killed save");
  CWinCorvdDoc *d = h_.NewQueue(14);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->m_strPath, q + "/VL6.QUE");
  EXPECT_NE(Decode(d->m_strPath).find("jobs4 0 jobs 0"), std::string::npos) << Decode(d->m_strPath);
  EXPECT_FALSE(std::filesystem::exists(d->m_strPath + ".new"));
  d->m_bInService = 0;
  EXPECT_FALSE(d->Save()) << "nothing was written";
  EXPECT_FALSE(d->JobsWritten());
}

// Ids at the end of their range could not grow: the next id would overflow.
// They are renumbered in list order when the queue opens.
TEST_F(QueueFile, JobIdsThatCannotGrowAreRenumberedAtOpening) {
  CWinCorvdDoc *d = Filled();
  ASSERT_NE(d, nullptr);
  const int ids[] = {2147483647, -2147483647 - 1, 2147483646};
  int k = 0;
  for (CJob &j : QueueDocAccess::Jobs(*d)) j.m_nId = ids[k++];
  ASSERT_TRUE(d->Save());
  const std::string path = d->m_strPath;
  h_.App().CloseQueue(d);
  CWinCorvdDoc *again = h_.App().OpenQueue(path);
  ASSERT_NE(again, nullptr);
  std::vector<int> got, names;
  for (const CJob &j : again->Jobs()) got.push_back(j.m_nId);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(again->Jobs()[0].m_strName, "job 0") << "the list keeps its order";
  CJob extra;
  extra.m_strName = "next";
  EXPECT_EQ(again->AddJobs({extra}), (std::vector<int>{4}));
  EXPECT_TRUE(again->MoveJobsToTop({4}));
  EXPECT_EQ(again->Jobs()[0].m_nId, -1);
}

// One event, one line: a name with line breaks in it would write whole
// forged lines into the log.  Names are escaped C-style, one way for the log
// and every other output.
TEST_F(QueueFile, TheLogKeepsEachEventOnOneLine) {
  const std::pair<std::string, std::string> escapes[] = {
      {"A.TGA", "A.TGA"},
      {"a\nb", "a\\nb"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0esc\033del\177", 12), "nul\\x00esc\\x1bdel\\x7f"},
      {"caf\xc3\xa9 \"q\" 'x'", "caf\xc3\xa9 \"q\" 'x'"},
  };
  for (const auto &[text, escaped] : escapes) EXPECT_EQ(EscapeForLine(text), escaped) << escaped;

  CWinCorvdDoc *d = h_.NewQueue();
  ASSERT_NE(d, nullptr);
  d->SetLogging(true);
  d->Log("job started:  A.TGA\n2026/12/17 00:00:00 job done 0.1s\r\n");
  const std::string log = ReadFile(d->LogPath());
  EXPECT_NE(log.find(" job started:  A.TGA\\n2026/12/17 00:00:00 job done 0.1s\\r\\n\n"), std::string::npos) << log;
  size_t lines = 0;
  for (size_t at = 0; (at = log.find('\n', at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 2u) << "\"logging enabled\" and the one event\n" << log;
}

// The log is appended to its own file: a link put in its place passes
// nothing on to the file it points to, nor makes one there.
TEST_F(QueueFile, TheLogIsNeverWrittenThroughALink) {
  CWinCorvdDoc *d = h_.NewQueue();
  ASSERT_NE(d, nullptr);
  const std::string victim = WriteFile(root_.File("victim"), "another user's file");
  const std::string made = root_.File("made through a link");
  for (const std::string &target : {victim, made}) {
    std::filesystem::remove(d->LogPath());
    std::filesystem::create_symlink(target, d->LogPath());
    d->SetLogging(false);
    d->SetLogging(true);
    d->Log("job started:  A.TGA");
    EXPECT_EQ(ReadFile(victim), "another user's file");
    EXPECT_FALSE(std::filesystem::exists(made));
  }
}
