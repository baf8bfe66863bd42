// The program's start with its installation check: the stand-ins of the
// maker's driver files that ship beside the program reach the base folder
// and from there the system; the first start asks for a restart and ends,
// the next one opens the queues, and a new queue then gets its printer.
// A fresh root gets the engine and the calibration tables as well, and its
// first queue exposes a dropped file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "app_fixture.h"
#include "driver_install.h"
#include "kcf_cache.h"
#include "library_folders.h"
#include "model_table.h"
#include "platform/message_service.h"
#include "platform/printer_store.h"
#include "platform/reboot_request.h"
#include "queue_doc.h"
#include "recorder_detect.h"
#include "startup_checks.h"
#include "system_utils.h"
#include "wincorvd_app.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kRestartQuestion = 57447;

std::string DriverFolder() {
  std::string folder;
  EXPECT_EQ(platform::PrinterStore().DriverDirectory(&folder), platform::kSpoolOk);
  return folder;
}

TEST(InstallStart, TheFirstStartInstallsAndEndsTheNextOpensAndQueuesGetPrinters) {
  TempRoot root;
  std::string base;
  {
    platform::MessageScript script({platform::kIdNo});
    AppHarness h;
    EXPECT_FALSE(h.Start({}, true));
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(script.Shown()[0].text, LoadResString(kRestartQuestion));
    base = h.App().baseFolder;
  }
  for (const char *name : {"KNMON.DLL", "KNDRV.PPD", "KNDRV.DLL", "KNUI.DLL", "KNUI.HLP", "ntcv.sys", "KNCORVAD.DRV"})
    EXPECT_TRUE(fs::is_regular_file(base + "/" + name)) << name;
  EXPECT_TRUE(fs::is_regular_file(DriverFolder() + "/KNDRV.DLL"));

  platform::MessageScript script;
  AppHarness h;
  ASSERT_TRUE(h.Start({}, true));
  EXPECT_TRUE(script.Shown().empty()) << script.Shown()[0].text;
  auto doc = std::make_unique<CWinCorvdDoc>(h.App());
  ASSERT_TRUE(doc->CreateQueue(CPortAddress(0x1004, "SCSI 0, bus 0, ID 4, simulated"), 14, "Film",
                               CWinCorvdDoc::Printer::kInstall));
  EXPECT_TRUE(CDriverInstall::exists("Film"));
  h.App().AddQueue(std::move(doc));
}

// The first start's restart question: nothing on this system needs the
// system restarted, so Yes records the request and has the program start
// again at once; No ends the start without either.
TEST(InstallStart, YesToTheRestartStartsTheProgramAgain) {
  struct Case {
    int answer;
    bool again;
  } cases[] = {{platform::kIdYes, true}, {platform::kIdNo, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.again ? "Yes" : "No");
    TempRoot root;
    const unsigned before = platform::RebootRequests();
    {
      platform::MessageScript script({c.answer});
      AppHarness h;
      EXPECT_FALSE(h.Start({}, true));
      ASSERT_EQ(script.Shown().size(), 1u);
      EXPECT_EQ(script.Shown()[0].text, LoadResString(kRestartQuestion));
      EXPECT_EQ(h.App().restartProgram, c.again);
    }
    EXPECT_EQ(platform::RebootRequests(), before + (c.again ? 1 : 0));
    // The start that follows opens without a question.
    platform::MessageScript script;
    AppHarness h;
    EXPECT_TRUE(h.Start({}, true));
    EXPECT_FALSE(h.App().restartProgram);
    EXPECT_TRUE(script.Shown().empty());
  }
}

// A driver file the base folder already holds (the maker's own) is what
// the check installs: the stand-in never replaces it.
TEST(InstallStart, TheBaseFoldersOwnDriverFileIsKept) {
  TempRoot root;
  const std::string base = WKGetBaseDir();
  WriteFile(base + "/KNDRV.DLL", "the maker's own driver");
  {
    platform::MessageScript script({platform::kIdNo});
    AppHarness h;
    EXPECT_FALSE(h.Start({}, true));
    ASSERT_EQ(script.Shown().size(), 1u);
    EXPECT_EQ(h.App().baseFolder, base);
  }
  EXPECT_EQ(ReadFile(base + "/KNDRV.DLL"), "the maker's own driver");
  EXPECT_EQ(ReadFile(DriverFolder() + "/KNDRV.DLL"), "the maker's own driver");
  EXPECT_TRUE(fs::is_regular_file(base + "/KNUI.DLL"));  // the rest came from beside the program
}

// What the base folder holds already stays: a table of a shipped table's
// name in any case, and an engine file of its own.  A link to an engine
// that is gone is no file: it is made again.
TEST(InstallStart, TheBaseFoldersOwnTablesAndEngineAreKept) {
  struct Case {
    const char *engine;  // what the base folder holds: an engine "file" or a "dangling" link
  } cases[] = {{"file"}, {"dangling"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.engine);
    TempRoot root;
    const std::string base = WKGetBaseDir();
    WriteFile(base + "/kcf/o35eof.kcf", "the maker's own table");
    if (std::string(c.engine) == "file") WriteFile(base + "/libcorvad32.so", "the maker's own engine");
    if (std::string(c.engine) == "dangling")
      fs::create_symlink(root.File("gone/libcorvad32.so"), base + "/libcorvad32.so");
    {
      platform::MessageScript script({platform::kIdNo});
      AppHarness h;
      EXPECT_FALSE(h.Start({}, true));
      if (std::string(c.engine) == "dangling") {
        EXPECT_TRUE(fs::equivalent(base + "/libcorvad32.so", h.App().programFolder + "/libcorvad32.so"));
      }
    }
    if (std::string(c.engine) == "file") {
      EXPECT_EQ(ReadFile(base + "/libcorvad32.so"), "the maker's own engine");
    }
    EXPECT_EQ(ReadFile(base + "/kcf/o35eof.kcf"), "the maker's own table");
    EXPECT_FALSE(fs::exists(base + "/kcf/O35EOF.KCF"));
    EXPECT_TRUE(fs::is_regular_file(base + "/kcf/D35EOF.KCF"));  // the others came from beside the program
  }
}

// A first start killed while it copied the calibration tables left one
// empty and one cut short: the next start replaces both (a table is written
// beside its name and renamed), and a user's table of a shipped name stays.
TEST(InstallStart, TablesAKillCutShortAreReplaced) {
  TempRoot root;
  const fs::path program = fs::read_symlink("/proc/self/exe").parent_path();
  std::vector<fs::path> shipped;
  for (const auto &e : fs::directory_iterator(program / "kcf")) shipped.push_back(e.path());
  std::sort(shipped.begin(), shipped.end());
  ASSERT_GE(shipped.size(), 3u);
  const std::string base = WKGetBaseDir(), kcf = base + "/kcf/";
  const std::string whole[] = {ReadFile(shipped[0]), ReadFile(shipped[1]), ReadFile(shipped[2])};
  const std::string name[] = {shipped[0].filename(), shipped[1].filename(), shipped[2].filename()};
  WriteFile(kcf + name[0], "");
  WriteFile(kcf + name[1], whole[1].substr(0, 300));
  const std::string users = "the user's own table, " + std::string(whole[2].size() / 2, 'u');
  WriteFile(kcf + name[2], users);
  WriteFile(kcf + "." + name[0] + ".new", whole[0].substr(0, 10));  // a killed copy's part
  ProvideCalibration(program, base, "");
  EXPECT_EQ(ReadFile(kcf + name[0]), whole[0]) << "empty";
  EXPECT_EQ(ReadFile(kcf + name[1]), whole[1]) << "cut short";
  EXPECT_EQ(ReadFile(kcf + name[2]), users) << "a user's";
  for (const auto &e : fs::directory_iterator(kcf))
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path() << " left behind";
}

// A fresh system root as a new user meets it: the first start puts the
// engine where the calibration cache loads it (the program's own) and a
// calibration table for every model that exposes through one; after the
// restart a new queue on the detected recorder defaults, for every such
// model, to its table by the title the table carries, with the resolutions
// the model offers; a file dropped into the queue is exposed.
TEST(InstallStart, AFreshRootExposesTheFirstDroppedFile) {
  TempRoot root;
  {
    platform::MessageScript script({platform::kIdNo});
    AppHarness h(true);
    EXPECT_FALSE(h.Start({}, true));
  }
  platform::MessageScript script;
  AppHarness h(true);
  ASSERT_TRUE(h.Start({}, true));
  const std::string base = h.App().baseFolder;
  EXPECT_TRUE(fs::equivalent(base + "/libcorvad32.so", h.App().programFolder + "/libcorvad32.so"));
  CKCFCache *cache = CKCFCache::GetKCFCache();
  ASSERT_TRUE(cache->EngineBound());

  // New Queue with Detect: the simulated recorder on its SCSI address.
  std::vector<CPortAddress> found;
  DetectNtScsi(&found);
  ASSERT_FALSE(found.empty());

  int models = 0;
  for (int model = 0; model < kRecorderModelCount; ++model) {
    if (!ModelUsesCalibration(model)) continue;
    SCOPED_TRACE(model);
    ++models;
    const std::string file = DefaultCalibrationFile(model);
    // The title as the file carries it (NUL-ended at byte 78 of the header).
    const std::string bytes = ReadFile(base + "/kcf/" + file);
    ASSERT_GT(bytes.size(), 172u) << file;
    const std::string title = bytes.c_str() + 78;
    EXPECT_FALSE(title.empty());
    auto doc = std::make_unique<CWinCorvdDoc>(h.App());
    ASSERT_TRUE(doc->CreateQueue(found[0], model, "Film " + std::to_string(model)));
    for (int t = 0; t < kQueueDefaults; ++t) {
      EXPECT_EQ(doc->Defaults(t).m_strKCFFile, file);
      EXPECT_EQ(doc->Defaults(t).m_strFilmTitle, title);
    }
    const char letter = RecorderModelOf(model)->letter;
    const KCFInfo *info = cache->GetKCFInfoFromTitle(letter, title);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->m_strFileName, file);
    EXPECT_EQ(info->m_nResMask & 15, ResolutionMaskOf(model)) << "the table has the model's resolutions";
    if (model != 14) continue;

    for (int t = 0; t < kQueueDefaults; ++t) {  // 2K keeps it quick
      CSettings s = doc->Defaults(t);
      s.m_nResolution = 0;
      doc->SetDefaults(t, s);
    }
    CWinCorvdDoc *queue = doc.get();
    h.App().AddQueue(std::move(doc));
    WriteFile(queue->m_strDropBox + "/FIRST.XXX", Targa(30, 20, 200, 100, 50));
    fs::rename(queue->m_strDropBox + "/FIRST.XXX", queue->m_strDropBox + "/FIRST.TGA");
    ASSERT_TRUE(h.Pump(60000, [&] {
      return fs::exists(root.Path() / "film/frame0001.png") && !queue->m_runner.Running() &&
             queue->State() == kQueueIdle;
    })) << (queue->Jobs().empty() ? "no job" : queue->Jobs()[0].m_strMessage);
    for (const CJob &j : queue->Jobs()) EXPECT_NE(j.m_nStatus, kJobFailed) << j.m_strMessage;
  }
  EXPECT_EQ(models, 12);
  EXPECT_TRUE(script.Shown().empty()) << script.Shown()[0].text;
}

}  // namespace
