// The queue file: its exact layout (checked by a decoder written from the
// layout in Python), byte-identical load and save, the older version, and
// refusal of other versions and damaged files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app_fixture.h"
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
  // And bytes behind the last field.
  WriteFile(path, bytes + "X");
  platform::MessageScript script({platform::kIdNo});
  CWinCorvdDoc doc(h_.App());
  EXPECT_FALSE(doc.OnOpenDocument(path));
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
