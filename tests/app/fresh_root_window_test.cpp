// The settings sheet of a new queue on a fresh system root, as a new user
// opens it after the first start: the film list offers the queue's
// calibration table by the title it carries, chosen, and the resolution
// buttons of the model are enabled.  A screenshot of the page is kept.
#include <gtest/gtest.h>
#include <wx/choice.h>
#include <wx/image.h>
#include <wx/timer.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "app_fixture.h"
#include "language_wx.h"
#include "library_startup.h"
#include "model_table.h"
#include "platform/message_service.h"
#include "queue_doc.h"
#include "settings_sheet.h"
#include "system_utils.h"
#include "window_test_support.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kUnknownFilm = 57422;

TEST(FreshRootSheet, ListsTheQueuesTablesAndResolutions) {
  TempRoot root;
  {
    platform::MessageScript script({platform::kIdNo});  // no restart now
    AppHarness h(true);
    EXPECT_FALSE(h.Start({}, true));
  }
  platform::MessageScript script;
  AppHarness h(true);
  ASSERT_TRUE(h.Start({}, true));
  language::AttachWindowResources(LoadLanguageDLL());

  // Models with 2K and 4K, up to 8K and up to 16K.
  for (int model : {7, 8, 14}) {
    SCOPED_TRACE(model);
    auto doc = std::make_unique<CWinCorvdDoc>(h.App());
    ASSERT_TRUE(doc->CreateQueue(CPortAddress(0x1004, "SCSI 0, bus 0, ID 4, simulated"), model, "Film"));
    const std::string bytes = ReadFile(h.App().baseFolder + "/kcf/" + DefaultCalibrationFile(model));
    ASSERT_GT(bytes.size(), 172u);
    const std::string title = bytes.c_str() + 78;  // as the table carries it
    CSettings settings = doc->Defaults(kFileTypeTIFF);
    CSettings defaults;
    defaults.SetDefault(model, kFileTypeTIFF);

    CPageMain sheet(57445u);
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&sheet](wxTimerEvent &) {
      ADD_FAILURE() << "sheet left open";
      if (sheet.IsModal()) sheet.EndModal(wxID_CANCEL);
    });
    guard.StartOnce(30000);
    std::vector<std::string> items;
    std::string chosen;
    bool enabled[4] = {};
    CPageMain::SetShowHook([&](CPageMain &m) {
      wintest::Pump(200);
      if (auto *films = dynamic_cast<wxChoice *>(m.m_pPage1->FindWindow(1055))) {
        for (unsigned i = 0; i < films->GetCount(); ++i) items.push_back(films->GetString(i).utf8_string());
        chosen = films->GetStringSelection().utf8_string();
      }
      for (int r = 0; r < 4; ++r)
        if (wxWindow *b = m.m_pPage1->FindWindow(1057 + r)) enabled[r] = b->IsEnabled();
      wintest::Screenshot(m.m_pPage1, "fresh_root_sheet_" + std::to_string(model));
      m.EndModal(wxID_CANCEL);
    });
    sheet.SettingsDlg(&settings, &defaults, 0, kFileTypeTIFF);
    CPageMain::SetShowHook(nullptr);

    EXPECT_EQ(chosen, title);
    EXPECT_NE(std::find(items.begin(), items.end(), title), items.end());
    EXPECT_EQ(std::find(items.begin(), items.end(), LoadResString(kUnknownFilm)), items.end());
    for (int r = 0; r < 4; ++r) EXPECT_EQ(enabled[r], (ResolutionMaskOf(model) >> r & 1) != 0) << "resolution " << r;
    h.App().AddQueue(std::move(doc));
  }
  EXPECT_TRUE(script.Shown().empty()) << script.Shown()[0].text;
}

}  // namespace

int main(int argc, char **argv) {
  if (!testsupport::StartWindowTests(argc, argv)) return 2;
  wxInitAllImageHandlers();
  const int result = RUN_ALL_TESTS();
  wxEntryCleanup();
  return result;
}
