// The program's start with its installation check: the stand-ins of the
// maker's driver files that ship beside the program reach the base folder
// and from there the system; the first start asks for a restart and ends,
// the next one opens the queues, and a new queue then gets its printer.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app_fixture.h"
#include "driver_install.h"
#include "library_folders.h"
#include "platform/message_service.h"
#include "platform/printer_store.h"
#include "queue_doc.h"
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

}  // namespace
