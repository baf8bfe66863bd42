// The queue runner against an engine stand-in: copies and stops, out of film
// and the retry, failures and their texts, automatic deletion, the engine
// lock between queues, and the raster-line callback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app_fixture.h"
#include "app_strings.h"
#include "app_utils.h"
#include "platform/archive.h"
#include "platform/file.h"
#include "platform/message_service.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

// The copies done of a job as the queue file on the disk has them; -1 when
// the file or the job cannot be read.
int QueueFileJobCopies(CWinCorvdApp &app, const std::string &path, int id) {
  try {
    CWinCorvdDoc read(app);
    platform::File file(path, platform::File::modeRead);
    platform::Archive ar(file, platform::Archive::load);
    read.Serialize(ar);
    for (const CJob &j : read.Jobs())
      if (j.m_nId == id) return j.m_nCopiesDone;
  } catch (const std::exception &) {
  }
  return -1;
}

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_ = h_.StoppedQueue();
    ASSERT_NE(doc_, nullptr);
  }
  void TearDown() override { FakeEngine::Get().Release(); }
  // A drop-box job of `copies` copies.
  int Drop(const std::string &name, int copies = 1) {
    WriteFile(doc_->m_strDropBox + "/" + name, Targa(8, 6, 200, 100, 50));
    doc_->ScanDropBox();  // the first scan only notes the file
    EXPECT_EQ(doc_->ScanDropBox(), 1);
    int id = doc_->LargestJobId();
    doc_->ChangeJobSettings({id}, [copies](CSettings &s, int) { s.m_nCopies = copies; });
    return id;
  }
  CJob Job(int id) {
    for (const CJob &j : doc_->Jobs())
      if (j.m_nId == id) return j;
    return CJob();
  }
  bool Settled() {
    return !doc_->m_runner.Running() && (doc_->State() == kQueueIdle || doc_->State() == kQueueStopped);
  }
  bool WaitFor(const std::function<bool()> &f, int ms = 10000) { return h_.Pump(ms, f); }
  // The highest abort state the engine sees while a step of ms milliseconds
  // goes on.
  static int HighestAbortState(FakeEngine &e, int ms) {
    int highest = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      highest = std::max(highest, e.AbortState());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return highest;
  }
  // The copy count an engine call was asked for ("-nc"), or "" without one.
  static std::string CopiesAsked(const std::vector<std::string> &argv) {
    const auto nc = std::find(argv.begin(), argv.end(), "-nc");
    return nc == argv.end() || nc + 1 == argv.end() ? "" : *(nc + 1);
  }

  TempRoot root_;
  AppHarness h_;
  CWinCorvdDoc *doc_ = nullptr;
  FakeEngine &engine_ = FakeEngine::Get();
};

}  // namespace

TEST_F(Runner, AStopWhileExposingEndsAfterTheCopyAndKeepsTheCount) {
  h_.App().profile.autoDelete = 0;
  const int id = Drop("A.TGA", 3);
  std::atomic<bool> inFirstCopy{false};
  engine_.Push([&](FakeEngine &e) {
    inFirstCopy = true;
    e.WaitForRelease();
    return e.Callback(2, 1, 3, 1) ? 0 : (e.Callback(2, 1, 3, 2), e.Callback(2, 1, 3, 3), 0);
  });
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return inFirstCopy.load(); }));
  {
    platform::MessageScript wait({platform::kIdYes});  // "wait for the current exposure"
    doc_->StopCommand();
  }
  engine_.Release();
  ASSERT_TRUE(WaitFor([&] { return Settled(); }));
  const CJob j = Job(id);
  EXPECT_EQ(j.m_nStatus, kJobWaiting);
  EXPECT_EQ(j.m_nCopiesDone, 1);
  EXPECT_EQ(j.m_strMessage, "Interrupted");
  EXPECT_EQ(doc_->State(), kQueueStopped);
  EXPECT_EQ(engine_.Calls()[0].abortStateAtCall, 1) << "a stop that waits does not abort the engine";

  // Started again, the job asks only for what is left.
  engine_.Push([](FakeEngine &e) { return e.Callback(2, 2, 2, 2), 0; });
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return Settled() && Job(id).m_nStatus != kJobWaiting; }));
  EXPECT_EQ(Job(id).m_nStatus, kJobDone);
  const auto calls = engine_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(CopiesAsked(calls[1].argv), "2");
}

TEST_F(Runner, AJobWhoseCopiesAreAllOnFilmIsDoneEvenWhenStopped) {
  h_.App().profile.autoDelete = 0;
  const int id = Drop("B.TGA", 2);
  std::atomic<bool> started{false};
  engine_.Push([&](FakeEngine &e) {
    started = true;
    e.WaitForRelease();
    e.Callback(2, 2, 2, 2);
    return 0;
  });
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  doc_->m_runner.Stop(false);
  engine_.Release();
  ASSERT_TRUE(WaitFor([&] { return Settled(); }));
  EXPECT_EQ(Job(id).m_nStatus, kJobDone);
  EXPECT_EQ(Job(id).m_nCopiesDone, 2);
}

// The copies as the engine reports them: a page gives the new copies and
// the call's count, a picture the new ones only, the recorder server the
// call's count only.  Each is counted once and written at once.
TEST_F(Runner, EveryWayTheEngineCountsCopiesIsCountedOnceAndWritten) {
  h_.App().profile.autoDelete = 0;
  struct Case {
    const char *what;
    intptr_t reports[3][2];  // a, c of each report
  } cases[] = {
      {"page", {{1, 1}, {1, 2}, {1, 3}}},
      {"picture", {{1, 0}, {1, 0}, {1, 0}}},
      {"server", {{0, 1}, {0, 2}, {0, 3}}},
  };
  for (const Case &c : cases) {
    const int id = Drop(std::string(c.what) + ".TGA", 3);
    std::vector<int> written;
    engine_.Push([&](FakeEngine &e) {
      for (const auto &r : c.reports) {
        e.Callback(2, r[0], 3, r[1]);
        // What a kill right after the report would leave.
        written.push_back(QueueFileJobCopies(h_.App(), doc_->m_strPath, id));
      }
      return 0;
    });
    doc_->StartCommand();
    ASSERT_TRUE(WaitFor([&] { return Settled() && Job(id).m_nStatus != kJobWaiting; })) << c.what;
    EXPECT_EQ(Job(id).m_nStatus, kJobDone) << c.what;
    EXPECT_EQ(Job(id).m_nCopiesDone, 3) << c.what;
    EXPECT_EQ(written, (std::vector<int>{1, 2, 3})) << c.what;
  }
}

// A queue whose file cannot be written (here a folder takes the place of
// the file written beside it; a full disk or a read-only folder ends the
// same way) makes no copy the file does not hold but the one under way: a
// kill then exposes at most one frame twice.  It says so once, keeps its
// jobs, starts nothing at the scans while the save fails, and goes on by
// itself after the first scan whose save succeeds.
TEST_F(Runner, AQueueWhoseFileCannotBeWrittenExposesNothingMore) {
  h_.App().profile.autoDelete = 0;
  const int four = Drop("FOUR.TGA", 4);
  const int one = Drop("ONE.TGA", 1);
  const std::string blocker = doc_->m_strPath + ".new";
  int frames = 0;
  engine_.Push([&](FakeEngine &e) {
    for (int copy = 1; copy <= 4; ++copy) {
      ++frames;
      if (copy == 2) fs::create_directory(blocker);  // the disk fills during the second copy
      if (e.Callback(2, 1, 4, copy)) break;
    }
    return 0;
  });
  platform::MessageScript script;
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return Settled() && Job(four).m_nStatus == kJobWaiting && !engine_.Calls().empty(); }));
  for (int scan = 0; scan < 3; ++scan) doc_->ScanDropBox();
  h_.Pump(300);
  EXPECT_EQ(engine_.Calls().size(), 1u) << "nothing more is exposed";
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(Job(four).m_nCopiesDone, 2);
  EXPECT_EQ(Job(one).m_nStatus, kJobWaiting);
  // A kill now: the next start exposes what the file says is missing.
  const int onDisk = QueueFileJobCopies(h_.App(), doc_->m_strPath, four);
  EXPECT_EQ(onDisk, 1);
  EXPECT_LE(frames + (4 - onDisk), 4 + 1) << "one frame more per kill at most";
  ASSERT_EQ(script.Shown().size(), 1u) << "said once";
  EXPECT_NE(script.Shown()[0].text.find(doc_->m_strPath), std::string::npos) << script.Shown()[0].text;

  // The disk has room again: the next scan saves, and the queue goes on.
  fs::remove(blocker);
  engine_.Push([](FakeEngine &e) { return e.Callback(2, 1, 2, 1), e.Callback(2, 1, 2, 2), 0; });
  engine_.Push([](FakeEngine &e) { return e.Callback(2, 1, 1, 1), 0; });
  doc_->ScanDropBox();
  ASSERT_TRUE(WaitFor([&] { return Settled() && Job(one).m_nStatus == kJobDone; }));
  EXPECT_EQ(Job(four).m_nStatus, kJobDone);
  EXPECT_EQ(Job(four).m_nCopiesDone, 4);
  const auto calls = engine_.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(CopiesAsked(calls[1].argv), "2") << "only the copies still missing";
  EXPECT_EQ(script.Shown().size(), 1u);
}

// A job read back with every copy counted (the program ended after the last
// copy, before the job's end was written) is done without going to film.
TEST_F(Runner, AJobReadBackWithEveryCopyCountedIsDoneWithoutTheEngine) {
  h_.App().profile.autoDelete = 0;
  const int id = Drop("ALL.TGA", 3);
  for (CJob &j : QueueDocAccess::Jobs(*doc_))
    if (j.m_nId == id) j.m_nCopiesDone = 3;
  ASSERT_TRUE(doc_->Save());
  const std::string path = doc_->m_strPath;
  h_.App().CloseQueue(doc_);
  doc_ = h_.App().OpenQueue(path);
  ASSERT_NE(doc_, nullptr);
  ASSERT_EQ(Job(id).m_nStatus, kJobWaiting);
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return Settled() && Job(id).m_nStatus != kJobWaiting; }));
  EXPECT_EQ(Job(id).m_nStatus, kJobDone);
  EXPECT_TRUE(engine_.Calls().empty()) << "exposed again";
}

TEST_F(Runner, OutOfFilmWaitsAndTheRetryCommandRunsTheJobAgain) {
  const int id = Drop("C.TGA");
  h_.App().profile.autoDelete = 0;
  engine_.Push([](FakeEngine &) { return 0x2003; });
  engine_.Push([](FakeEngine &e) { return e.Callback(2, 1, 1, 1), 0; });
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return engine_.Calls().size() == 1 && Job(id).m_nStatus == kJobPrinting; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(engine_.Calls().size(), 1u) << "the job waits for film";
  EXPECT_NE(Job(id).m_strMessage.find("out of film"), std::string::npos) << Job(id).m_strMessage;
  doc_->RetryNow();
  ASSERT_TRUE(WaitFor([&] { return Settled() && Job(id).m_nStatus == kJobDone; }));
  EXPECT_EQ(engine_.Calls().size(), 2u);
  EXPECT_EQ(doc_->State(), kQueueIdle);
}

// A stop while the job waits for film (the Stop command, or the program
// ending) keeps the job waiting: the next start, with film, exposes it.  The
// log says that the recorder waits for film, never that the job failed.
TEST_F(Runner, AStopDuringTheFilmWaitKeepsTheJobForTheNextStart) {
  h_.App().profile.autoDelete = 0;
  doc_->SetLogging(true);
  const int id = Drop("D.TGA", 3);
  engine_.Push([](FakeEngine &e) { return e.Callback(2, 1, 3, 1), 0x2003; });  // one copy, then no film
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return Job(id).m_nStatus == kJobPrinting && !engine_.Calls().empty(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  doc_->m_runner.Stop(false);
  ASSERT_TRUE(WaitFor([&] { return Settled(); }));
  EXPECT_EQ(Job(id).m_nStatus, kJobWaiting);
  EXPECT_EQ(Job(id).m_nCopiesDone, 1);
  EXPECT_EQ(Job(id).m_strMessage, "Interrupted");
  EXPECT_EQ(doc_->State(), kQueueStopped);
  EXPECT_EQ(QueueFileJobCopies(h_.App(), doc_->m_strPath, id), 1);
  const std::string log = ReadFile(doc_->LogPath());
  EXPECT_NE(log.find("the recorder waits for film: 1 of 3 copies exposed, 1 of them in this run\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("FAILED"), std::string::npos) << log;

  // Started again (film loaded), the job exposes the copies left.
  engine_.Push([](FakeEngine &e) { return e.Callback(2, 2, 2, 2), 0; });
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return Settled() && Job(id).m_nStatus != kJobWaiting; }));
  EXPECT_EQ(Job(id).m_nStatus, kJobDone);
  EXPECT_EQ(Job(id).m_nCopiesDone, 3);
  const auto calls = engine_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(CopiesAsked(calls[1].argv), "2");
}

// A job that ends with copies missing says in the log how many copies are
// on film, and how many of them this run exposed; "job done" is the line of
// a job whose copies are all there.
TEST_F(Runner, TheLogSaysHowManyCopiesAStoppedJobExposed) {
  h_.App().profile.autoDelete = 0;
  doc_->SetLogging(true);
  const int id = Drop("E.TGA", 8);
  QueueDocAccess::Jobs(*doc_).back().m_nCopiesDone = 2;  // two copies of an earlier run
  std::atomic<bool> exposing{false};
  engine_.Push([&](FakeEngine &e) {
    exposing = true;
    e.WaitForRelease();
    return e.Callback(2, 1, 6, 1) ? 0 : (e.Callback(2, 1, 6, 2), 0);
  });
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return exposing.load(); }));
  {
    platform::MessageScript wait({platform::kIdYes});
    doc_->StopCommand();
  }
  engine_.Release();
  ASSERT_TRUE(WaitFor([&] { return Settled(); }));
  EXPECT_EQ(Job(id).m_nStatus, kJobWaiting);
  EXPECT_EQ(Job(id).m_nCopiesDone, 3);
  const std::string log = ReadFile(doc_->LogPath());
  EXPECT_NE(log.find(" job stopped: 3 of 8 copies exposed, 1 of them in this run "), std::string::npos) << log;
  EXPECT_EQ(log.find("job done"), std::string::npos) << log;
}

TEST_F(Runner, FailuresStopTheQueueWithTheirTexts) {
  struct Case {
    int code;
    std::string text;
  } cases[] = {
      {0x8003, "Error 3: "},
      {7030, "Corvad32 error 7030"},
      {99, "Error 99: "},
  };
  for (const Case &c : cases) {
    const int id = Drop("F" + std::to_string(c.code) + ".TGA");
    engine_.Push([&](FakeEngine &) { return c.code; });
    doc_->StartCommand();
    ASSERT_TRUE(WaitFor([&] { return Settled() && Job(id).m_nStatus == kJobFailed; })) << c.code;
    EXPECT_EQ(Job(id).m_strMessage.rfind(c.text, 0), 0u) << c.code << ": " << Job(id).m_strMessage;
    EXPECT_EQ(doc_->State(), kQueueStopped);
  }
  EXPECT_EQ(CQueueRunner::EngineErrorText(7030).find("Error 30"), std::string::npos);
}

// With unattended operation on, a failure that lies in the job's own file
// fails that job alone and the next one runs; failures of the recorder, its
// port, the film, memory or the engine itself still stop the queue.  Off,
// every failure stops it.
TEST_F(Runner, UnattendedOperationGoesOnPastFailuresOfTheJobsFile) {
  struct Case {
    int code;
    bool goesOn;
    std::string text;
  } cases[] = {
      {12, true, "Error 12: Error reading file."},
      {11, true, "Error 11: Unable to open"},  // the image or the calibration table it names
      {28, true, "Error 28: Incompatible file type."},
      {112, true, "Error 112: Raster file cropping error."},
      {117, true, "Error 117: General TIFF format error"},
      {124, true, "Error 124: General PhotoShop format error."},
      {163, true, "Error 163: This BKL file requires a newer software version."},
      {0x8007, false, "Error 7: Device not ready."},
      {0x8005, false, "Error 5: Unable to communicate with Film Recorder."},
      {0x8001, false, "Error 1: Not enough memory for rasterizer to work."},
      {8, false, "Error 8: Not enough memory to rasterize this image."},
      {152, false, "Error 152: The film type does not match the film recorder type."},
      {0x400C, false, "Error 12: Error reading file."},  // the recorder's server read a file
      {7030, false, "Corvad32 error 7030"},
      {99, false, "Error 99: "},
  };
  h_.App().profile.autoDelete = 0;
  for (bool unattended : {true, false}) {
    h_.App().profile.unattended = unattended;
    for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.code) + (unattended ? " unattended" : " attended"));
      EXPECT_EQ(CQueueRunner::FailureOfJobFile(c.code), c.goesOn);
      doc_->m_nState = kQueueStopped;  // the drops below wait for Start
      const int bad = Drop("B" + std::to_string(c.code) + (unattended ? "U" : "A") + ".TGA");
      const int good = Drop("G" + std::to_string(c.code) + (unattended ? "U" : "A") + ".TGA");
      engine_.Push([&](FakeEngine &) { return c.code; });
      engine_.Push([](FakeEngine &e) { return e.Callback(2, 1, 1, 1), 0; });
      doc_->StartCommand();
      ASSERT_TRUE(WaitFor([&] { return Settled() && Job(bad).m_nStatus == kJobFailed; }));
      EXPECT_EQ(Job(bad).m_strMessage.rfind(c.text, 0), 0u) << Job(bad).m_strMessage;
      if (unattended && c.goesOn) {
        EXPECT_EQ(Job(good).m_nStatus, kJobDone);
        EXPECT_EQ(doc_->State(), kQueueIdle);
      } else {
        EXPECT_EQ(Job(good).m_nStatus, kJobWaiting);
        EXPECT_EQ(doc_->State(), kQueueStopped);
        // The good job runs when the queue is started again.
        doc_->StartCommand();
        ASSERT_TRUE(WaitFor([&] { return Settled() && Job(good).m_nStatus == kJobDone; }));
      }
      engine_.Reset();
    }
  }
}

// An open failure whose cause is the job's calibration table names the
// table, and so does a table the engine found corrupt (153) or without the
// job's resolution (154); with a table in place the engine's open failure
// keeps its own text.  A table that is a pipe or a folder is looked at
// without waiting and named.
TEST_F(Runner, AnUnreadableCalibrationTableIsNamed) {
  const std::string table = h_.App().baseFolder + "/kcf/O35EOF.KCF";
  struct Case {
    const char *table;  // "none", "file", "fifo", "folder"
    int film;
    int code;
    std::string text;
  } cases[] = {
      {"none", 0, 11, "Error 11: Unable to open calibration file " + table + "."},
      {"file", 0, 11, "Error 11: Unable to open image file."},
      {"none", 2, 11, "Error 11: Unable to open image file."},  // exposed by film: no table read
      {"fifo", 0, 11, "Error 11: Unable to open calibration file " + table + "."},
      {"folder", 0, 11, "Error 11: Unable to open calibration file " + table + "."},
      {"file", 0, 153, "Error 153: The film type information is corrupt. (calibration file " + table + ")"},
      {"file", 0, 154,
       "Error 154: The film type does not support the selected resolution. (calibration file " + table + ")"},
      {"file", 2, 153, "Error 153: The film type information is corrupt."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    fs::remove_all(h_.App().baseFolder + "/kcf");
    fs::create_directories(h_.App().baseFolder + "/kcf");
    const std::string kind = c.table;
    if (kind == "file") WriteFile(table, "a table");
    if (kind == "fifo") {
      ASSERT_EQ(mkfifo(table.c_str(), 0600), 0);
    }
    if (kind == "folder") fs::create_directories(table);
    const int id = Drop("K" + std::to_string(&c - cases) + ".TGA");
    ASSERT_EQ(Job(id).m_settings.m_strKCFFile, "O35EOF.KCF");
    doc_->ChangeJobSettings({id}, [&c](CSettings &s, int) { s.m_nFilm = c.film; });
    engine_.Push([&c](FakeEngine &) { return c.code; });
    doc_->StartCommand();
    ASSERT_TRUE(WaitFor([&] { return Settled() && Job(id).m_nStatus == kJobFailed; }));
    EXPECT_EQ(Job(id).m_strMessage, c.text);
  }
}

TEST_F(Runner, FinishedDropBoxJobsGoWithTheirFilesWhenAutomaticDeletionIsOn) {
  // A job of a user's file, added by hand: it stays after its success.
  const std::string user = doc_->m_strDropBox + "/K.TG~";
  WriteFile(user, Targa(8, 6, 200, 100, 50));
  int showOnce = 0;
  CJob own = doc_->MakeJob(kFileTypeTarga, "K.TGA", user, showOnce);
  own.m_bOwnsFiles = 0;
  const int kept = doc_->AddJobs({own}).at(0);
  const int gone = Drop("G.TGA");
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return Settled() && doc_->Jobs().size() == 1; }));
  EXPECT_EQ(doc_->Jobs()[0].m_nId, kept);
  EXPECT_EQ(doc_->Jobs()[0].m_nStatus, kJobDone);
  EXPECT_FALSE(fs::exists(doc_->m_strDropBox + "/G.TG~"));
  EXPECT_TRUE(fs::exists(doc_->m_strDropBox + "/K.TG~"));
  (void)gone;
  const auto calls = engine_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].callbacksSet);
  EXPECT_EQ(calls[0].abortStateAtCall, 1);
  EXPECT_EQ(engine_.AbortState(), 0);
}

TEST_F(Runner, AStopWithAbortTouchesTheEngineOnlyForTheQueueInIt) {
  CWinCorvdDoc *other = h_.NewQueue();
  ASSERT_NE(other, nullptr);
  other->m_nState = kQueueStopped;
  Drop("E.TGA");
  WriteFile(other->m_strDropBox + "/O.TGA", Targa(4, 4, 1, 2, 3));
  other->ScanDropBox();  // the first scan only notes the file
  ASSERT_EQ(other->ScanDropBox(), 1);
  std::atomic<bool> inEngine{false};
  engine_.Push([&](FakeEngine &e) {
    inEngine = true;
    e.WaitForRelease();
    return e.Callback(2, 1, 1, 1), 0;
  });
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return inEngine.load(); }));
  other->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return other->State() == kQueueWaitingForOther; }));
  const auto t0 = std::chrono::steady_clock::now();
  other->m_runner.Stop(true);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_EQ(engine_.AbortState(), 1) << "the other queue's job was not aborted";
  ASSERT_TRUE(WaitFor([&] { return other->State() == kQueueStopped && !other->m_runner.Running(); }));
  engine_.Release();
  ASSERT_TRUE(WaitFor([&] { return Settled(); }));
  EXPECT_EQ(doc_->State(), kQueueIdle);
}

// An engine that ignores "stop" is told "abort now" once the abort's checks
// are over, and the caller does not wait for that: the call is still under
// way, told only to stop, when Abort returns.
TEST_F(Runner, AnAbortThatTheEngineIgnoresDoesNotHoldTheCaller) {
  doc_->m_runner.m_nAbortChecks = 3;
  Drop("S.TGA");
  std::atomic<bool> inEngine{false};
  std::atomic<int> seen{0};
  engine_.Push([&](FakeEngine &e) {
    inEngine = true;
    // Ignores "stop" (2); ends only at "abort now" (3).
    while (e.AbortState() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    seen = e.AbortState();
    return 99;
  });
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return inEngine.load(); }));
  doc_->m_runner.Abort();
  EXPECT_EQ(engine_.AbortState(), 2) << "the caller waited for the engine";
  EXPECT_TRUE(doc_->m_runner.InEngine());
  ASSERT_TRUE(WaitFor([&] { return Settled(); }));
  EXPECT_EQ(seen.load(), 3);
}

// A stopped job whose engine takes longer than a second to end (a slow
// device step, a long cleanup) ends by itself: it is never told "abort
// now", and the one who stopped it had its hands free meanwhile.  The
// watcher of that abort, waking after the call ended, leaves the next
// call alone.
TEST_F(Runner, AStoppedJobGetsTimeToEndBeforeItIsAbortedAndTheNextCallIsLeftAlone) {
  h_.App().profile.autoDelete = 0;
  const int slow = Drop("SLOW.TGA");
  std::atomic<bool> inEngine{false}, callerFree{false};
  std::atomic<int> highest{0};
  engine_.Push([&](FakeEngine &e) {
    inEngine = true;
    e.WaitForRelease();  // until the stop
    // The step under way ends only after the caller is free again, and
    // takes its time then.
    for (int i = 0; i < 4000 && !callerFree; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    highest = HighestAbortState(e, 1500);
    return 99;
  });
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return inEngine.load(); }));
  {
    platform::MessageScript now({platform::kIdNo});  // "stop at once"
    doc_->StopCommand();
  }
  callerFree = true;
  ASSERT_TRUE(WaitFor([&] { return Settled(); }));
  EXPECT_EQ(highest.load(), 2) << "the engine was told to abort at once";
  EXPECT_EQ(Job(slow).m_nStatus, kJobFailed);
  EXPECT_EQ(doc_->State(), kQueueStopped);

  // The next call runs past the end of the first one's watch.
  doc_->m_runner.m_nAbortChecks = 5;
  const int quick = Drop("QUICK.TGA"), next = Drop("NEXT.TGA");
  engine_.Push([](FakeEngine &e) {
    e.WaitForRelease();
    return 99;
  });
  std::atomic<int> later{0};
  engine_.Push([&](FakeEngine &e) {
    later = HighestAbortState(e, 1200);
    return 0;
  });
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return doc_->m_runner.InEngine(); }));
  doc_->m_runner.Abort();
  ASSERT_TRUE(WaitFor([&] { return Settled(); }));
  EXPECT_EQ(Job(quick).m_nStatus, kJobFailed);
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return Settled() && Job(next).m_nStatus == kJobDone; }));
  EXPECT_EQ(later.load(), 1) << "a watcher of an earlier call aborted this one";
}

// The question at the program's end is asked once: No keeps the exposure
// going; after Yes the end of the program asks nothing more, though the
// engine has not yet seen the stop.
TEST_F(Runner, ClosingDuringAnExposureAsksOnceAndTheEndAsksNothingMore) {
  Drop("E.TGA");
  std::atomic<bool> inEngine{false}, released{false};
  engine_.Push([&](FakeEngine &) {
    inEngine = true;
    while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
  });
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return inEngine.load(); }));
  platform::MessageScript script({platform::kIdNo, platform::kIdYes});
  h_.App().closing = 1;
  EXPECT_FALSE(doc_->SaveModified());
  EXPECT_EQ(doc_->State(), kQueueExposing);
  EXPECT_TRUE(doc_->SaveModified());
  EXPECT_EQ(doc_->State(), kQueueExposing);
  std::thread engineSeesTheStop([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    released = true;
  });
  h_.App().ExitInstance();
  engineSeesTheStop.join();
  const std::string question = LoadAppString(kStrQueueActiveStop);
  ASSERT_EQ(script.Shown().size(), 2u);
  EXPECT_EQ(script.Shown()[0].text, question);
  EXPECT_EQ(script.Shown()[1].text, question);
}

TEST_F(Runner, RasterLinesComeFromTheImageSourceBandByBand) {
  Drop("R.TGA");
  h_.App().profile.autoDelete = 0;
  int width = 0, height = 0, lines = 0, nulls = 0;
  std::vector<uint8_t> first[3];
  engine_.Push([&](FakeEngine &e) {
    width = int(e.RasterLine(0));
    height = int(e.RasterLine(1));
    for (int pass = 0; pass < 3; ++pass) {
      e.RasterLine(2);
      for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const uint8_t *>(e.RasterLine(3));
        if (!line) {
          ++nulls;
          continue;
        }
        ++lines;
        if (y == height / 2) first[pass].assign(line, line + 3 * width);
      }
    }
    e.RasterLine(4);
    return 0;
  });
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return Settled(); }));
  EXPECT_EQ(width, 4096);  // the default resolution of the model: 4K
  EXPECT_EQ(height, 2731);
  EXPECT_EQ(nulls, 0);
  EXPECT_EQ(lines, 3 * height);
  // Each pass carries its own colour of the picture (red 200, green 100,
  // blue 50) at the middle of the frame.
  ASSERT_EQ(first[0].size(), size_t(3 * width));
  const size_t mid = size_t(width / 2) * 3;
  auto has = [&](int pass, int value) {
    const uint8_t *p = &first[pass][mid];
    return p[0] == value || p[1] == value || p[2] == value;
  };
  EXPECT_TRUE(has(0, 200));
  EXPECT_TRUE(has(1, 100));
  EXPECT_TRUE(has(2, 50));
}

// A dropper who empties the picture taken while its job runs changes
// nothing of what the job exposes: the image source holds the picture as it
// was when the run opened it, and the program lives on.
TEST_F(Runner, APictureEmptiedDuringItsJobIsExposedAsItWasOpened) {
  const int id = Drop("E.TGA");
  h_.App().profile.autoDelete = 0;
  const std::string taken = Job(id).m_strFile;
  int width = 0, height = 0, lines = 0;
  int truncated = -1;
  std::vector<uint8_t> middle;
  engine_.Push([&](FakeEngine &e) {
    truncated = truncate(taken.c_str(), 0);
    width = int(e.RasterLine(0));
    height = int(e.RasterLine(1));
    e.RasterLine(2);
    for (int y = 0; y < height; ++y) {
      const auto *line = reinterpret_cast<const uint8_t *>(e.RasterLine(3));
      if (!line) continue;
      ++lines;
      if (y == height / 2) middle.assign(line, line + 3 * width);
    }
    e.RasterLine(4);
    return 0;
  });
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return Settled(); }));
  EXPECT_EQ(truncated, 0);
  EXPECT_EQ(fs::file_size(taken), 0u);
  EXPECT_EQ(lines, height);
  ASSERT_EQ(middle.size(), size_t(3) * width);
  const uint8_t *p = &middle[size_t(width / 2) * 3];
  EXPECT_TRUE(p[0] == 200 || p[1] == 200 || p[2] == 200);  // the red of the picture taken
  EXPECT_EQ(Job(id).m_nStatus, kJobDone);
}

// After a success with automatic deletion on, a job goes with the files it
// owns, but a file goes only when it lies inside the queue's drop box or
// queue folder: a reference's file and a file that a queue file says the job
// owns elsewhere stay where they are.
TEST_F(Runner, FinishedJobsGoButFilesOutsideTheQueuesFoldersStay) {
  const std::string reference = root_.File("users/Mine.tga"), elsewhere = root_.File("users/Other.tga");
  WriteFile(reference, Targa(8, 6, 10, 20, 30));
  WriteFile(elsewhere, Targa(8, 6, 30, 20, 10));
  WriteFile(doc_->m_strDropBox + "/r.add", reference + ",Mine");
  doc_->ScanDropBox();  // the first scan only notes the file
  ASSERT_EQ(doc_->ScanDropBox(), 1);
  CJob listed;  // as a queue file may bring it
  listed.m_nFileType = kFileTypeTarga;
  listed.m_strName = "Other";
  listed.m_strFile = elsewhere;
  listed.m_bOwnsFiles = 1;
  listed.m_settings = doc_->Defaults(kFileTypeTarga);
  doc_->AddJobs({listed});
  Drop("D.TGA");
  doc_->StartCommand();
  ASSERT_TRUE(WaitFor([&] { return Settled() && doc_->Jobs().empty(); })) << doc_->Jobs().size() << " jobs left";
  EXPECT_EQ(engine_.Calls().size(), 3u);
  EXPECT_TRUE(fs::exists(reference)) << "a reference's file is the user's";
  EXPECT_TRUE(fs::exists(elsewhere)) << "a file outside the queue's folders is the user's";
  EXPECT_FALSE(fs::exists(doc_->m_strDropBox + "/D.TG~"));
}

// A stop asked once the run was started, before its thread begins (a quick
// exit closes the queue so), holds: nothing is exposed and the queue stops.
TEST_F(Runner, AStopAskedBeforeTheRunnersThreadBeginsHolds) {
  const int id = Drop("L.TGA");
  std::mutex m;
  std::condition_variable cv;
  bool stopped = false;
  doc_->m_runner.onThreadStart = [&] {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return stopped; });
  };
  doc_->StartCommand();
  ASSERT_TRUE(doc_->m_runner.Running());
  doc_->m_runner.Stop(true);
  {
    std::lock_guard<std::mutex> g(m);
    stopped = true;
  }
  cv.notify_all();
  ASSERT_TRUE(WaitFor([&] { return Settled(); }));
  EXPECT_TRUE(engine_.Calls().empty());
  EXPECT_EQ(Job(id).m_nStatus, kJobWaiting);
}

// Closing a queue whose runner has not begun yet: the runner never takes the
// job, so an out-of-film answer cannot hold the close for its retry wait.
TEST_F(Runner, ClosingAQueueBeforeItsRunnerBeginsExposesNothing) {
  Drop("Q.TGA");
  engine_.Push([](FakeEngine &) { return 0x2003; });  // out of film
  doc_->m_runner.onThreadStart = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  doc_->StartCommand();
  h_.App().CloseQueue(doc_);
  doc_ = nullptr;
  EXPECT_TRUE(engine_.Calls().empty());
}
