// The queue file: its exact layout (checked by a decoder written from the
// layout in Python), byte-identical load and save, the older version, and
// refusal of other versions and damaged files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app_fixture.h"
#include "app_utils.h"
#include "platform/message_service.h"

using namespace apptest;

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

TEST_F(QueueFile, EveryTruncationIsRefusedCleanly) {
  CWinCorvdDoc *d = Filled();
  const std::string bytes = ReadFile(d->m_strPath);
  const std::string path = root_.File("cut.QUE");
  for (size_t n = 0; n < bytes.size(); n += (n < 200 ? 1 : 37)) {
    WriteFile(path, bytes.substr(0, n));
    platform::MessageScript script({platform::kIdNo});
    CWinCorvdDoc doc(h_.App());
    EXPECT_FALSE(doc.OnOpenDocument(path)) << n;
    EXPECT_TRUE(doc.Jobs().empty());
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
    ASSERT_EQ(d->ScanDropBox(), 1);
  }
  ASSERT_EQ(script.Shown().size(), 1u) << "told once, not at every change";
  const std::string text = script.Shown()[0].text;
  EXPECT_NE(text.find(d->m_strPath), std::string::npos) << text;
  EXPECT_NE(text.find(d->SaveError()), std::string::npos) << text;
  EXPECT_FALSE(d->SaveError().empty());
  EXPECT_NE(ReadFile(d->LogPath()).find(d->SaveError()), std::string::npos) << ReadFile(d->LogPath());
  EXPECT_EQ(d->Jobs().size(), 2u);
  EXPECT_NE(Decode(d->m_strPath).find("jobs4 0 jobs 0"), std::string::npos);

  std::filesystem::remove(blocker);
  WriteFile(d->m_strDropBox + "/C.TGA", Targa(4, 4, 1, 2, 3));
  ASSERT_EQ(d->ScanDropBox(), 0);
  ASSERT_EQ(d->ScanDropBox(), 1);
  EXPECT_TRUE(d->SaveError().empty());
  EXPECT_NE(Decode(d->m_strPath).find("jobs4 3 jobs 3"), std::string::npos) << Decode(d->m_strPath);
  EXPECT_EQ(script.Shown().size(), 1u);
  // A new failure is told again.
  ASSERT_TRUE(std::filesystem::create_directory(blocker));
  d->HoldJobs({d->LargestJobId()});
  EXPECT_EQ(script.Shown().size(), 2u);
}

// A queue opened after a kill between taking a file and writing the queue
// file: each taken file that no job names becomes a job again, once; and a
// job whose taken file went after its success goes too.
TEST_F(QueueFile, TakenFilesThatNoJobNamesComeBackAtOpening) {
  CWinCorvdDoc *d = h_.NewQueue();
  ASSERT_NE(d, nullptr);
  const std::string box = d->m_strDropBox, path = d->m_strPath;
  WriteFile(box + "/KEPT.TGA", Targa(4, 4, 1, 2, 3));
  WriteFile(box + "/GONE.TGA", Targa(4, 4, 1, 2, 3));
  ASSERT_EQ(d->ScanDropBox(), 0);  // the first scan only notes the files
  ASSERT_EQ(d->ScanDropBox(), 2);  // KEPT.TG~ and GONE.TG~, named by their jobs
  // Exposed and deleted, but the program ended before the list was written.
  std::filesystem::remove(box + "/GONE.TG~");
  std::filesystem::copy_file(WINCORVAD_SOURCE_DIR "/tools/samples/page.bkl", box + "/PAGE.BK~");
  WriteFile(box + "/LOST.TG~", Targa(4, 4, 4, 5, 6));
  WriteFile(box + "/JUNK.DA~", "nothing known");
  h_.App().CloseQueue(d);
  CWinCorvdDoc *again = h_.App().OpenQueue(path);
  ASSERT_NE(again, nullptr);
  std::vector<std::string> files;
  for (const CJob &j : again->Jobs()) files.push_back(j.m_strFile);
  // A page's type is in its content: it is a job at once; a Targa's needs
  // its name, so it goes back under it for the next scan.
  EXPECT_EQ(files, (std::vector<std::string>{box + "/KEPT.TG~", box + "/PAGE.BK~"}));
  EXPECT_TRUE(std::filesystem::exists(box + "/LOST.TGA"));
  EXPECT_TRUE(std::filesystem::exists(box + "/JUNK.DA~")) << "a file of no known type is left alone";
  EXPECT_EQ(again->ScanDropBox(), 0);
  EXPECT_EQ(again->ScanDropBox(), 1);
  EXPECT_EQ(again->Jobs().back().m_strFile, box + "/LOST.TG~");
  EXPECT_NE(Decode(path).find("jobs4 3 jobs 3"), std::string::npos) << Decode(path);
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
