// The settings library's dialogs under a window system: BKL generators
// listed, added, removed and re-targeted through the spooler stand-in; the
// driver's global switches written where Python's configparser reads them;
// the smoothing status texts; the folder picker behind its hook and as the
// system's chooser.
#include "settings_dialogs.h"

#include <sys/stat.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <filesystem>
#include <thread>

#include "../settings_fixture.h"
#include "driver_install.h"
#include "library_folders.h"
#include "platform/message_service.h"
#include "platform/printer_store.h"
#include "platform/profile_store.h"
#include "support/texts_fit.h"
#include "system_utils.h"
#include "ui_hooks.h"
#include "window_support.h"

namespace {

using settingstest::Administrator;
using settingstest::Personality;
using settingstest::RunPython;
using settingstest::TempRoot;
using settingstest::WriteFile;
using settingswx::Click;
using settingswx::ClickInActiveDialog;
using settingswx::DriveModal;
using settingswx::Flush;
using settingswx::Later;
using settingswx::Screenshot;
using settingswx::TypeInto;

// Finds a control by id and type below w. The same id can stand for different types: 1081 is the
// list in CBKLAdmin but a text field in CBklDlg. A missing or wrongly typed control records a
// failure and yields null, which callers here dereference at once.
template <class T>
T *On(wxWindow *w, int id) {
  auto *c = dynamic_cast<T *>(w->FindWindow(id));
  EXPECT_TRUE(c) << "control " << id;
  return c;
}

// Joins the messages shown so far, each cut to 40 characters and ended with a bar. Expected
// strings therefore stop in mid-sentence: a limit that reads "50" at the cut may have more digits.
std::string Texts(const platform::MessageScript &m) {
  std::string all;
  for (const auto &r : m.Shown()) all += r.text.substr(0, 40) + "|";
  return all;
}

// GoogleTest builds a new fixture for each test, so folders and collected messages do not carry
// over from one to the next.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = root_.File("out");
    std::filesystem::create_directories(out_);
    // The driver file the spooler wants when a generator's driver is added.
    std::string folder;
    // A fatal check, because the path written next is built from folder; when it fails in SetUp,
    // GoogleTest skips the test body.
    ASSERT_EQ(platform::PrinterStore().DriverDirectory(&folder), platform::kSpoolOk);
    WriteFile(folder + "/KNDRV.DLL", "driver");
  }
  // The chooser hook outlives the fixture, and AdministrationOfGenerators installs a lambda that
  // refers to a local string. Resetting it here keeps a later test from calling into a dead frame.
  void TearDown() override { settingsui::SetFolderChooser(nullptr); }

  // Returns the names in list order, so comparisons against it check the order of the generators
  // as well as their presence.
  static std::vector<std::string> Listed(wxWindow *admin) {
    std::vector<std::string> names;
    auto *list = On<wxListBox>(admin, 1081);
    for (unsigned i = 0; i < list->GetCount(); ++i) names.push_back(list->GetString(i).utf8_string());
    return names;
  }

  TempRoot root_;
  // Messages pile up over the whole test until Clear(), so counts and indexes into Shown() cover
  // everything the body did before.
  platform::MessageScript messages_;
  std::string out_;
};

// Two names are taken beforehand, the plain one and the one numbered 2, so the dialog has to
// propose number 3.
TEST_F(DialogTest, NewGeneratorNameAndChecks) {
  ASSERT_TRUE(CDriverInstall::install(1, "KFR Vela 6 (BKL)", 14, out_, "BKL:"));
  ASSERT_TRUE(CDriverInstall::install(1, "KFR Vela 6 2 (BKL)", 14, out_, "BKL:"));
  CBklDlg dlg(1);
  // The first lambda works on the dialog while the second one sits in its modal loop, so the first
  // must end with something that closes the dialog. The value of DoModal comes back as the result.
  const int result = DriveModal(
      &dlg,
      [&] {
        EXPECT_EQ(On<wxTextCtrl>(&dlg, 1080)->GetValue(), "KFR Vela 6 3 (BKL)");
        EXPECT_EQ(On<wxChoice>(&dlg, 1000)->GetStringSelection(), "KFR Vela 6");
        EXPECT_EQ(On<wxTextCtrl>(&dlg, 1081)->GetValue().utf8_string(),
                  std::filesystem::temp_directory_path().string());
        Screenshot(&dlg, "dialog_bkl_new");
        // A name in use, a folder that is not there, then one with a trailing separator.
        On<wxTextCtrl>(&dlg, 1080)->ChangeValue("KFR Vela 6 2 (BKL)");
        // Each refused attempt has a single fault: here the name is taken but the folder exists,
        // next the name is free but the folder is missing. One message per attempt shows which
        // check answered.
        Click(On<wxWindow>(&dlg, 1));
        On<wxTextCtrl>(&dlg, 1080)->ChangeValue("Slides (BKL)");
        On<wxTextCtrl>(&dlg, 1081)->ChangeValue(out_ + "/missing/");
        Click(On<wxWindow>(&dlg, 1));
        EXPECT_TRUE(dlg.IsModal());
        // The final 0 leaves out the closing Enter, so it is the click on the next line that
        // confirms the dialog.
        TypeInto(On<wxWindow>(&dlg, 1081), out_ + "/", 0);
        Click(On<wxWindow>(&dlg, 1));
      },
      [&] { return dlg.DoModal(); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Texts(messages_), "Queue name already exists, chose another|Directory does not exist or no access|");
  EXPECT_EQ(dlg.m_strDestination, out_);
  EXPECT_EQ(dlg.m_strDriverName, "Slides (BKL)");
  // The model list is never touched in this test; 14 is the model of the preselected "KFR Vela 6".
  EXPECT_EQ(dlg.m_nModelType, 14);
}

TEST_F(DialogTest, DestinationTrailingSeparators) {
  // One separator goes; the root folder stays the root folder.
  const std::pair<std::string, std::string> table[] = {
      {out_ + "/", out_}, {"/", "/"}, {out_ + "//", out_ + "/"}, {out_, out_}};
  for (const auto &[typed, stored] : table) {
    CBklDlg dlg(0);
    dlg.m_strDriverName = "Any (BKL)";
    // Nothing is typed: the folder goes in through the member before the loop starts and is read
    // back from the same member after OK.
    dlg.m_strDestination = typed;
    const int result = DriveModal(
        &dlg, [&] { Click(On<wxWindow>(&dlg, 1)); }, [&] { return dlg.DoModal(); });
    EXPECT_EQ(result, 1) << typed;
    EXPECT_EQ(dlg.m_strDestination, stored) << typed;
  }
  EXPECT_TRUE(messages_.Shown().empty());
}

// Three refusals are expected, one message each: running the administration dialog, creating it,
// and pressing OK in the generator dialog.
TEST_F(DialogTest, AdministratorRights) {
  Personality nt(true);
  Administrator user(false);
  CBKLAdmin admin;
  EXPECT_EQ(admin.DoModal(), 2);  // modal use is checked too
  EXPECT_FALSE(admin.Create());
  CBklDlg dlg(1);
  DriveModal(
      &dlg,
      [&] {
        On<wxTextCtrl>(&dlg, 1081)->ChangeValue(out_);
        Click(On<wxWindow>(&dlg, 1));
        EXPECT_TRUE(dlg.IsModal());
        // OK was refused and the dialog is still open, so the test has to end the loop itself.
        dlg.EndModal(2);
      },
      [&] { return dlg.DoModal(); });
  ASSERT_EQ(messages_.Shown().size(), 3u);
  for (const auto &m : messages_.Shown()) EXPECT_EQ(m.text.substr(0, 27), "WinCorvad is trying to upda");
  // The user is still no administrator at this point; the change of personality alone lifts the
  // refusal.
  Personality ninetyFive(false);
  messages_.Clear();
  CBKLAdmin allowed;
  EXPECT_TRUE(allowed.Create());
  EXPECT_TRUE(messages_.Shown().empty());
}

// Add, change and delete through the administration dialog; the nested
// dialogs are answered from inside their own loops.
TEST_F(DialogTest, AdministrationOfGenerators) {
  ASSERT_TRUE(CDriverInstall::install(0, "Queue One", 14, out_, "LPT1:"));  // a queue, not a generator
  ASSERT_TRUE(CDriverInstall::install(1, "Old (BKL)", 7, out_, "BKL:"));
  const std::string other = root_.File("other");
  std::filesystem::create_directories(other);
  // Stands in for the system's chooser whenever button 1065 is clicked. The folder is passed by
  // reference and returning true accepts it.
  settingsui::SetFolderChooser([&](wxWindow *, const std::string &title, std::string &folder) {
    EXPECT_EQ(title, "Set BKL generator destination directory");
    folder = other;
    return true;
  });
  CBKLAdmin admin;
  ASSERT_TRUE(admin.Create());
  const int result = DriveModal(
      &admin,
      [&] {
        EXPECT_EQ(Listed(&admin), std::vector<std::string>{"Old (BKL)"});
        Screenshot(&admin, "dialog_bkl_admin");
        // Add: the new generator's dialog takes a model and OK.
        Later([] {
          // The click that opens the nested dialog does not return until that dialog closes, so
          // its answer has to be queued with Later before the click. When it runs, the dialog is
          // found by type among the top-level windows, since the test holds no pointer to it.
          for (wxWindow *w : wxTopLevelWindows)
            if (auto *d = dynamic_cast<CBklDlg *>(w); d && d->IsModal()) {
              On<wxCheckBox>(d, 1079)->SetValue(true);
              On<wxTextCtrl>(d, 1081)->ChangeValue(wxString::FromUTF8(std::filesystem::temp_directory_path().string()));
            }
          ClickInActiveDialog(1);
        });
        Click(On<wxWindow>(&admin, 1082));
        // No queue has the plain model name in this test, so the proposed name carries no number.
        // "Queue One" must not appear, being an ordinary queue.
        EXPECT_EQ(Listed(&admin), (std::vector<std::string>{"Old (BKL)", "KFR Vela 6 (BKL)"}));
        std::string path;
        EXPECT_TRUE(CDriverInstall::GetPrinterAttribute("KFR Vela 6 (BKL)", "BKLpath", path));
        EXPECT_EQ(path, std::filesystem::temp_directory_path().string());
        // The device entry of the [windows] section names the default printer; the new generator
        // was added with box 1079 ticked.
        EXPECT_NE(platform::ProfileString(platform::WinIniPath(), "windows", "device").find("KFR Vela 6 (BKL)"),
                  std::string::npos);

        // Change path, browsed to another folder, then cancelled: nothing changes.
        On<wxListBox>(&admin, 1081)->SetSelection(0);
        Later([] {
          for (wxWindow *w : wxTopLevelWindows)
            if (auto *d = dynamic_cast<CBklDlg *>(w); d && d->IsModal()) {
              // When only the path is changed, the generator's name and model are shown but
              // locked.
              EXPECT_FALSE(On<wxWindow>(d, 1080)->IsEnabled());
              EXPECT_FALSE(On<wxWindow>(d, 1000)->IsEnabled());
              Click(On<wxWindow>(d, 1065));
              d->EndModal(2);
            }
        });
        Click(On<wxWindow>(&admin, 1084));
        // path still holds the temporary folder from the earlier read, so finding out_ in it
        // proves that the attribute was read again and was not changed.
        EXPECT_TRUE(CDriverInstall::GetPrinterAttribute("Old (BKL)", "BKLpath", path));
        EXPECT_EQ(path, out_);

        // Change path with OK: stored.
        Later([] {
          for (wxWindow *w : wxTopLevelWindows)
            if (auto *d = dynamic_cast<CBklDlg *>(w); d && d->IsModal()) Click(On<wxWindow>(d, 1065));
          ClickInActiveDialog(1);
        });
        Click(On<wxWindow>(&admin, 1084));
        EXPECT_TRUE(CDriverInstall::GetPrinterAttribute("Old (BKL)", "BKLpath", path));
        EXPECT_EQ(path, other);

        // Change path for a generator removed meanwhile: the failure is told.
        Later([] {
          // The generator vanishes while its own dialog is open. OK then has nothing to write to,
          // which gives the single message checked at the end, and the list drops the entry.
          CDriverInstall::uninstall("Old (BKL)");
          ClickInActiveDialog(1);
        });
        Click(On<wxWindow>(&admin, 1084));
        EXPECT_EQ(Listed(&admin), std::vector<std::string>{"KFR Vela 6 (BKL)"});

        // Delete.
        Click(On<wxWindow>(&admin, 1083));
        // The test selects nothing after the list lost its first entry, so Delete relies on the
        // dialog having the remaining generator selected.
        EXPECT_TRUE(Listed(&admin).empty());
        Click(On<wxWindow>(&admin, 1));
      },
      [&] { return admin.ShowModal(); });
  EXPECT_EQ(result, 1);
  // Adding, changing and deleting pass without any message; only the failed write is told.
  ASSERT_EQ(messages_.Shown().size(), 1u);
  EXPECT_EQ(messages_.Shown()[0].text, "Unable to write registry key Old (BKL).");
  EXPECT_TRUE(CDriverInstall::exists("Queue One"));
}

// The driver's switches: notes when switched on, WIN.INI written as Python's
// configparser reads it, the daemon started when smoothing goes on.
TEST_F(DialogTest, DriverConfiguration) {
  const std::string base = WKGetBaseDir();
  const std::string marker = root_.File("daemon-started");
  // A shell script takes the daemon's place and leaves a marker file, so a start can be seen from
  // outside the process. It needs the execute bit set below.
  WriteFile(base + "/kndaemon", "#!/bin/sh\ntouch '" + marker + "'\n");
  chmod((base + "/kndaemon").c_str(), 0755);
  const std::string ini = platform::WinIniPath();
  platform::ProfileWrite(ini, "KNInfo", "Smoothing", "0");
  platform::ProfileWrite(WKGetWinCorvdINI(), "Smoothing", "SmoothingOK", "2");

  CDriverConfigDlg dlg;
  const int result = DriveModal(
      &dlg,
      [&] {
        EXPECT_EQ(On<wxTextCtrl>(&dlg, 1067)->GetValue(), "1");
        EXPECT_FALSE(On<wxCheckBox>(&dlg, 1091)->GetValue());
        EXPECT_TRUE(On<wxCheckBox>(&dlg, 1092)->GetValue());
        Screenshot(&dlg, "dialog_driver_config");
        // SetValue changes a wxCheckBox without sending an event, so the click event is sent by
        // hand to bring up the notes. The order of the ids is the order of the expected messages.
        for (int id : {1091, 1103}) {
          auto *box = On<wxCheckBox>(&dlg, id);
          box->SetValue(true);
          wxCommandEvent e(wxEVT_CHECKBOX, id);
          e.SetEventObject(box);
          e.SetInt(1);
          box->GetEventHandler()->ProcessEvent(e);
        }
        // "Status/Info" tells the state for the switch as it stands now.
        std::string status;
        Later([&] {
          for (wxWindow *w : wxTopLevelWindows)
            if (auto *d = dynamic_cast<CSmoothingStatusDlg *>(w); d && d->IsModal())
              status = On<wxStaticText>(d, 1109)->GetLabel().utf8_string();
          ClickInActiveDialog(1);
        });
        Click(On<wxWindow>(&dlg, 1108));
        // SmoothingOK was seeded with 2, which selects this text for either position of the
        // switch, as the table in SmoothingStatusTexts shows.
        EXPECT_EQ(status, LoadResString(57429));
        // 600 is refused and leaves the dialog open, while 250 is accepted, so the upper limit
        // lies between them.
        TypeInto(On<wxWindow>(&dlg, 1067), "600", 0);
        Click(On<wxWindow>(&dlg, 1));
        EXPECT_TRUE(dlg.IsModal());
        TypeInto(On<wxWindow>(&dlg, 1067), "250", 0);
        Click(On<wxWindow>(&dlg, 1));
      },
      [&] { return dlg.DoModal(); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Texts(messages_),
            "You have enabled Fine Contour Technology|You have enabled the \"Lotus Freelance Wo|Please enter an "
            "integer between 0 and 50|");
  EXPECT_EQ(messages_.Shown()[0].caption, "WinCorvad 4.2");
  // The parser accepts repeated keys, leaves percent signs alone, splits at "=" only and keeps the
  // case of key names, which configparser would otherwise lower.
  const std::string script =
      "import configparser, sys\n"
      "c = configparser.ConfigParser(strict=False, interpolation=None, delimiters=(\"=\",))\n"
      "c.optionxform = str; c.read(sys.argv[1])\n"
      "k = c[\"KNInfo\"]; print(k[\"MinDiskFree\"], k[\"FreelanceKludge\"], k[\"Smoothing\"], k[\"ATMFix\"])\n"
      "p = configparser.ConfigParser(); p.read(sys.argv[2]); print(p[\"Smoothing\"][\"SmoothingOK\"])\n";
  // The last line printed is SmoothingOK: switching smoothing on has put it back from 2 to 0.
  EXPECT_EQ(RunPython(script, {ini, WKGetWinCorvdINI()}), "250 1 1 1\n0\n");
  // The daemon runs on its own, so its marker is polled for up to 200 times 20 ms, about four
  // seconds.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(std::filesystem::exists(marker));

  // Switched off again: only WIN.INI changes.
  std::filesystem::remove(marker);
  // With the old marker gone and the state set to 1, a new marker or a changed state would betray
  // a restart.
  platform::ProfileWrite(WKGetWinCorvdINI(), "Smoothing", "SmoothingOK", "1");
  CDriverConfigDlg off;
  DriveModal(
      &off,
      [&] {
        On<wxCheckBox>(&off, 1091)->SetValue(false);
        Click(On<wxWindow>(&off, 1));
      },
      [&] { return off.DoModal(); });
  EXPECT_EQ(platform::ProfileString(ini, "KNInfo", "Smoothing"), "0");
  EXPECT_EQ(platform::ProfileString(WKGetWinCorvdINI(), "Smoothing", "SmoothingOK"), "1");
  // A start that must not happen cannot be polled for, so the test allows it a fixed time to show
  // itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(DialogTest, SmoothingStatusTexts) {
  struct Case {
    int smoothing;
    const char *state;
    unsigned text;  // 0: empty
  };
  // State 2 wins whatever the switch says; otherwise a switch that is off gives 57426. With the
  // switch on, a missing key counts like 0, and the unlisted state 7 gives an empty text.
  const Case table[] = {{1, "0", 57427}, {1, "1", 57428}, {1, "2", 57429}, {0, "2", 57429},
                        {0, "0", 57426}, {0, "1", 57426}, {1, "7", 0},     {1, nullptr, 57427}};
  for (const Case &c : table) {
    SCOPED_TRACE(std::to_string(c.smoothing) + " " + (c.state ? c.state : "unset"));
    // The stored state survives from row to row, so the unset case has to delete the key or it
    // would still read the 7 of the row before.
    if (c.state)
      platform::ProfileWrite(WKGetWinCorvdINI(), "Smoothing", "SmoothingOK", c.state);
    else
      platform::ProfileDeleteKey(WKGetWinCorvdINI(), "Smoothing", "SmoothingOK");
    CSmoothingStatusDlg dlg(c.smoothing);
    const std::string expected = c.text ? LoadResString(c.text) : "";
    DriveModal(
        &dlg,
        [&] {
          EXPECT_EQ(On<wxStaticText>(&dlg, 1109)->GetLabel().utf8_string(), expected);
          testsupport::Flush();  // shown: its texts measured and fitted
          for (const std::string &cut : testsupport::TextsCutOff(&dlg)) ADD_FAILURE() << cut;
          if (c.text == 57429) Screenshot(&dlg, "dialog_smoothing_status");
          Click(On<wxWindow>(&dlg, 1));
        },
        [&] { return dlg.DoModal(); });
  }
}

TEST_F(DialogTest, FolderPicker) {
  settingsui::SetFolderChooser([](wxWindow *, const std::string &title, std::string &folder) {
    EXPECT_EQ(title, "Pick");
    EXPECT_EQ(folder, "/start");
    folder = "/chosen";
    return true;
  });
  CSelDir picker("Pick", "/start");
  EXPECT_EQ(picker.GetFolder(), "/start");
  EXPECT_EQ(picker.DoModal(), wxID_OK);
  EXPECT_EQ(picker.GetFolder(), "/chosen");
  // This chooser changes the folder and then reports a cancel; the picker must keep "/chosen" and
  // ignore the altered string.
  settingsui::SetFolderChooser([](wxWindow *, const std::string &, std::string &folder) {
    folder = "/elsewhere";
    return false;
  });
  EXPECT_EQ(picker.DoModal(), wxID_CANCEL);
  EXPECT_EQ(picker.GetFolder(), "/chosen");
}

// The message boxes as the platform shows them: a box without a caption of
// its own carries the program's title, and each shows the icon its style
// names (GTK's own box shows none: the icon is a bitmap of the box).
TEST_F(DialogTest, MessageBoxesCarryATitleAndTheirIcon) {
  struct Case {
    unsigned style;
    std::string caption, title;
    bool icon;
    int answer;  // the button pressed
  } cases[] = {
      {platform::kMbYesNo | platform::kMbIconError, "WinCorvad 4.2", "WinCorvad 4.2", true, wxID_YES},
      {platform::kMbOk, "", "WinCorvad32", false, wxID_OK},
      {platform::kMbOk | platform::kMbIconWarning, "", "WinCorvad32", true, wxID_OK},
      {platform::kMbOkCancel | platform::kMbIconQuestion, "Caption", "Caption", true, wxID_CANCEL},
      {platform::kMbOk | platform::kMbIconInformation, "", "WinCorvad32", true, wxID_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(&c - cases));
    std::string title;
    // Starts at -1 so that a box never shown cannot pass for one shown without an icon.
    int bitmaps = -1;
    bool shown = false;
    // Registered before the box is requested, because ShowMessageBox waits until the box is closed
    // and this callback is what closes it.
    testsupport::WhenShown<wxDialog>([&](wxDialog *d) {
      shown = true;
      title = d->GetTitle().utf8_string();
      bitmaps = 0;
      for (wxWindow *w : d->GetChildren()) bitmaps += dynamic_cast<wxStaticBitmap *>(w) != nullptr;
      Screenshot(d, "message_box_" + std::to_string(&c - cases));
      d->EndModal(c.answer);
    });
    platform::MessageRequest request;
    request.text = "Directory does not exist or no access";
    request.caption = c.caption;
    request.style = c.style;
    settingsui::ShowMessageBox(request);
    EXPECT_TRUE(shown);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(bitmaps, c.icon ? 1 : 0);
  }
}

// The system's folder chooser as the picker shows it: its affirmative
// button reads "Select".
TEST_F(DialogTest, TheSystemFolderChooserSelects) {
  // Without a hook the picker falls back to the system's own chooser.
  settingsui::SetFolderChooser(nullptr);
  CSelDir picker("Pick", out_);
  std::string shown;
  // The picker runs inside the helper, which hands back the label of the accept button. The
  // chooser ends as cancelled, so the folder checked below is still the one passed in.
  ASSERT_TRUE(testsupport::FileChooserAcceptLabel([&] { EXPECT_EQ(picker.DoModal(), wxID_CANCEL); }, &shown))
      << "no folder chooser shown";
  EXPECT_EQ(shown, "Select");
  EXPECT_EQ(picker.GetFolder(), out_);
}

}  // namespace

int main(int argc, char **argv) { return settingswx::RunWindowTests(argc, argv); }
