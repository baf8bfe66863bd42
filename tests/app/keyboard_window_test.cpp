// The queue manager's windows driven from the keyboard, as a user who
// prefers it would, under xvfb with the keys going through the X server
// (wxUIActionSimulator): Tab and F6 reach the job list, whose keys select as
// in any list of the desktop; Ctrl+P previews the row the keys chose; the
// Menu key and Shift+F10 open a job's menu at the focus row; Ctrl+W closes
// a preview wherever the focus is in it.  Keeps screenshots in the build
// folder (screenshots/keyboard_*).
#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mdi.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <set>

#include "app_fixture.h"
#include "app_strings.h"
#include "language_wx.h"
#include "main_frame.h"
#include "platform/message_service.h"
#include "queue_list.h"
#include "queue_view.h"
#include "shell_seams.h"
#include "shell_wiring.h"
#include "viewer.h"
#include "wincorvd_wx_app.h"
#include "window_test_support.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

CWinCorvdWxApp *theApp = nullptr;
using wintest::Pump;

// The screen's pixels of an area, kept as the screenshot of that name.
wxImage Grab(const wxRect &screenArea, const std::string &name) {
  Pump(200);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  return wxImage(wxString::FromUTF8(wintest::ScreenshotOf(screenArea, "keyboard_" + name)), wxBITMAP_TYPE_PNG);
}

bool SamePixels(const wxImage &a, const wxImage &b) {
  return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
         std::equal(a.GetData(), a.GetData() + size_t(a.GetWidth()) * size_t(a.GetHeight()) * 3, b.GetData());
}

// Whether the focus is inside that window (or is it).
bool FocusIn(const wxWindow *w) {
  for (const wxWindow *f = wxWindow::FindFocus(); f; f = f->GetParent())
    if (f == w) return true;
  return false;
}

class KeyboardWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    Seams().settingsSheet = nullptr;
    ASSERT_TRUE(theApp->Start({}));
    core_ = theApp->Core();
    core_->profile.jobNumbers = 0;  // names start the rows: letters find them
    auto doc = std::make_unique<CWinCorvdDoc>(*core_);
    ASSERT_TRUE(doc->CreateQueue(CPortAddress(0x1004, "SCSI 0, bus 0, ID 4, simulated"), 14, "Film 14"));
    doc_ = doc.get();
    doc_->m_nState = kQueueStopped;
    core_->AddQueue(std::move(doc));
    theApp->MainFrame()->SetSize(0, 0, 1100, 700);
    theApp->MainFrame()->OpenQueueWindows();
    frame_ = theApp->MainFrame()->FrameOf(doc_);
    ASSERT_NE(frame_, nullptr);
    view_ = frame_->View();
    Pump(300);
  }
  void TearDown() override {
    if (doc_) Pump(120000, [&] { return !doc_->m_preview.Running(); });
    ViewerProgram().clear();
    theApp->Stop();
    Seams().jobInfo = nullptr;
  }
  // Picture jobs of those names, as a drop adds them (in name order).
  void AddJobs(const std::vector<std::string> &names) {
    fs::create_directories(root_.File("in"));
    std::vector<std::string> paths;
    for (const std::string &n : names) {
      paths.push_back(root_.File("in/" + n));
      WriteFile(paths.back(), Targa(8, 8, 1, 2, 3));
    }
    view_->ImportFiles(paths);
    Pump(100);
  }
  std::set<long> Selected() {
    std::set<long> rows;
    for (long r = view_->GetFirstSelected(); r >= 0; r = view_->GetNextSelected(r)) rows.insert(r);
    return rows;
  }
  void Key(int key, int modifiers = wxMOD_NONE) {
    wxUIActionSimulator sim;
    sim.Char(key, modifiers);
    Pump(150);
  }
  // The focus on the window tabs, as after a click on one.
  void FocusTabs() {
    theApp->MainFrame()->GetClientWindow()->SetFocus();
    Pump(200);
    ASSERT_EQ(wxWindow::FindFocus(), theApp->MainFrame()->GetClientWindow());
  }
  // A stand-in for the picture viewer that writes its arguments to `out`,
  // and then the file its last one (a descriptor's name) leads to.
  void RecordingViewer(const std::string &out) {
    const std::string viewer = root_.File("viewer.sh");
    WriteFile(viewer, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; last=\"$a\"; done > '" + out +
                          ".part'\nreadlink \"$last\" >> '" + out + ".part'\nmv '" + out + ".part' '" + out + "'\n");
    fs::permissions(viewer, fs::perms::owner_all);
    ViewerProgram() = viewer;
  }

  TempRoot root_;
  platform::MessageScript script_;
  CWinCorvdApp *core_ = nullptr;
  CWinCorvdDoc *doc_ = nullptr;
  CWCChildFrame *frame_ = nullptr;
  CWinCorvdView *view_ = nullptr;
};

}  // namespace

// Tab from the window tabs reaches the job list, which shows its focus row;
// Down moves the selection from the first job to the second and Ctrl+P
// previews that one.  Shift+Tab and F6 go back to the tabs and Tab and F6
// come in again to the same focus row; the list's keys select as the
// desktop's lists do.
TEST_F(KeyboardWindows, TabReachesTheJobListWhoseKeysSelectAsInAnyList) {
  AddJobs({"Alpha.tga", "Beta.tga", "Cyan.tga", "Delta.tga"});
  ASSERT_EQ(view_->GetItemCount(), 4);
  wxWindow *rows = view_->RowArea();
  const wxRect firstRow(rows->ClientToScreen(view_->RowRect(0).GetTopLeft()), view_->RowRect(0).GetSize());
  FocusTabs();
  const wxImage unfocused = Grab(firstRow, "row_unfocused");
  Key(WXK_TAB);
  ASSERT_TRUE(FocusIn(view_)) << "Tab from the window tabs";
  EXPECT_EQ(view_->GetFocusedItem(), 0);
  // The focus row shows: the first row is drawn otherwise than without focus.
  EXPECT_FALSE(SamePixels(Grab(firstRow, "row_focused"), unfocused));
  Key(WXK_HOME);
  EXPECT_EQ(Selected(), (std::set<long>{0}));
  Key(WXK_DOWN);
  EXPECT_EQ(Selected(), (std::set<long>{1}));
  Grab(wxRect(theApp->MainFrame()->GetScreenPosition(), theApp->MainFrame()->GetSize()), "second_row");

  // Ctrl+P previews the job the keys chose (a picture: the viewer program).
  const std::string out = root_.File("viewer.out");
  RecordingViewer(out);
  Key('p', wxMOD_CONTROL);
  ASSERT_TRUE(Pump(5000, [&] { return fs::exists(out) && !ReadFile(out).empty(); }));
  const std::string args = ReadFile(out);
  EXPECT_NE(args.find("/Beta.tga\n"), std::string::npos) << args;
  EXPECT_EQ(args.find("Alpha"), std::string::npos) << args;

  // Away and back, by Shift+Tab and Tab, and by F6 and F6: the same focus
  // row, and the keys work on.
  struct Away {
    const char *how;
    int key, modifiers;
  };
  for (const Away &a : {Away{"Shift+Tab, Tab", WXK_TAB, wxMOD_SHIFT}, Away{"F6, F6", WXK_F6, wxMOD_NONE}}) {
    SCOPED_TRACE(a.how);
    Key(a.key, a.modifiers);
    EXPECT_EQ(wxWindow::FindFocus(), theApp->MainFrame()->GetClientWindow());
    Key(a.key == WXK_TAB ? WXK_TAB : WXK_F6);
    EXPECT_TRUE(FocusIn(view_));
    EXPECT_EQ(view_->GetFocusedItem(), 1);
  }

  // The keys of a list, each from the state the one before left.
  struct Step {
    const char *keys;
    int key, modifiers;
    std::set<long> selected;
    long focus;
  };
  const Step steps[] = {
      {"Down", WXK_DOWN, wxMOD_NONE, {2}, 2},
      {"Shift+Up", WXK_UP, wxMOD_SHIFT, {1, 2}, 1},
      {"Up", WXK_UP, wxMOD_NONE, {0}, 0},
      {"Shift+End", WXK_END, wxMOD_SHIFT, {0, 1, 2, 3}, 3},
      {"End", WXK_END, wxMOD_NONE, {3}, 3},
      {"Page Up", WXK_PAGEUP, wxMOD_NONE, {0}, 0},
      {"Page Down", WXK_PAGEDOWN, wxMOD_NONE, {3}, 3},
      {"letter c", 'c', wxMOD_NONE, {2}, 2},
      {"Shift+Down", WXK_DOWN, wxMOD_SHIFT, {2, 3}, 3},
      {"Up", WXK_UP, wxMOD_NONE, {2}, 2},
      {"Ctrl+Up", WXK_UP, wxMOD_CONTROL, {2}, 1},
      {"Ctrl+Space", WXK_SPACE, wxMOD_CONTROL, {1, 2}, 1},
      {"Shift+Home", WXK_HOME, wxMOD_SHIFT, {0, 1}, 0},
  };
  for (const Step &s : steps) {
    Key(s.key, s.modifiers);
    EXPECT_EQ(Selected(), s.selected) << s.keys;
    EXPECT_EQ(view_->GetFocusedItem(), s.focus) << s.keys;
  }
  Grab(wxRect(theApp->MainFrame()->GetScreenPosition(), theApp->MainFrame()->GetSize()), "selection");
  // The program's keys still reach their commands from the list: Delete.
  Key(WXK_DELETE);
  std::vector<std::string> left;
  for (const CJob &j : doc_->Jobs()) left.push_back(j.m_strName);
  EXPECT_EQ(left, (std::vector<std::string>{"Cyan.tga", "Delta.tga"}));
}

// From a fresh start (under openbox) Down enters the job list and selects
// the first job, Delete removes exactly that one, and the row
// that takes the focus is selected, so that Ctrl+P and the next Delete act
// on it; deleting the last row selects the one above.
TEST_F(KeyboardWindows, TheRowTheKeysLandOnIsSelectedAlsoAfterADelete) {
  AddJobs({"Alpha.tga", "Beta.tga", "Cyan.tga"});
  const std::string out = root_.File("viewer.out");
  RecordingViewer(out);
  auto jobsLeft = [&] {
    std::vector<std::string> names;
    for (const CJob &j : doc_->Jobs()) names.push_back(j.m_strName);
    return names;
  };
  auto previewed = [&]() -> std::string {
    fs::remove(out);
    Key('p', wxMOD_CONTROL);
    if (!Pump(5000, [&] { return fs::exists(out) && !ReadFile(out).empty(); })) return "nothing";
    return ReadFile(out);
  };
  // A fresh start under a window manager, which gives the main window the
  // focus; the list is not touched before the first key.
  testsupport::StandInWindowManager manager(root_.File("openbox-ready"));
  ASSERT_TRUE(manager.Ready()) << "openbox is needed (tools/install-deps.sh)";
  theApp->Stop();
  ASSERT_TRUE(theApp->Start({}));
  core_ = theApp->Core();
  ASSERT_EQ(core_->Queues().size(), 1u);
  doc_ = core_->Queues()[0];
  theApp->MainFrame()->OpenQueueWindows();
  frame_ = theApp->MainFrame()->FrameOf(doc_);
  ASSERT_NE(frame_, nullptr);
  view_ = frame_->View();
  ASSERT_EQ(view_->GetItemCount(), 3);
  Pump(2500, [&] { return wxWindow::FindFocus() != nullptr; });
  Pump(300);
  ASSERT_EQ(view_->GetFocusedItem(), -1);
  ASSERT_TRUE(Selected().empty());
  Key(WXK_DOWN);
  ASSERT_TRUE(FocusIn(view_)) << "Down at the start";
  EXPECT_EQ(Selected(), (std::set<long>{0}));
  EXPECT_EQ(view_->GetFocusedItem(), 0);
  Key(WXK_DELETE);
  EXPECT_EQ(jobsLeft(), (std::vector<std::string>{"Beta.tga", "Cyan.tga"}));
  EXPECT_EQ(Selected(), (std::set<long>{0}));
  EXPECT_EQ(view_->GetFocusedItem(), 0);
  EXPECT_NE(previewed().find("/Beta.tga\n"), std::string::npos);
  Grab(wxRect(theApp->MainFrame()->GetScreenPosition(), theApp->MainFrame()->GetSize()), "after_delete");
  Key(WXK_END);
  Key(WXK_DELETE);
  EXPECT_EQ(jobsLeft(), (std::vector<std::string>{"Beta.tga"}));
  EXPECT_EQ(Selected(), (std::set<long>{0}));
  EXPECT_NE(previewed().find("/Beta.tga\n"), std::string::npos);
}

// The Menu key and Shift+F10 open the job menu (Settings, Preview, Info) of
// the focus row, below it; what is chosen there acts on that row's job.
// Its entries' prompts show in the main window's message pane.
TEST_F(KeyboardWindows, TheMenuKeyAndShiftF10OpenTheJobMenuAtTheFocusRow) {
  AddJobs({"Alpha.tga", "Beta.tga", "Cyan.tga"});
  std::vector<std::string> informed;
  Seams().jobInfo = [&](wxWindow *, const CJob &job) { informed.push_back(job.m_strName); };
  wxStatusBar *status = theApp->MainFrame()->GetStatusBar();
  ASSERT_NE(status, nullptr);
  struct Case {
    const char *how;
    int key, modifiers;
  };
  for (const Case &c : {Case{"Shift+F10", WXK_F10, wxMOD_SHIFT}, Case{"Menu", WXK_MENU, wxMOD_NONE}}) {
    SCOPED_TRACE(c.how);
    informed.clear();
    FocusTabs();
    Key(WXK_TAB);
    Key(WXK_HOME);
    Key(WXK_DOWN);
    Key(WXK_DOWN);
    ASSERT_EQ(view_->GetFocusedItem(), 2);
    // Inside the menu's loop: the last entry (Info) chosen by the keys.
    bool shown = false;
    std::string prompt;
    wxTimer inMenu;
    inMenu.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
      shown = true;
      wxUIActionSimulator sim;
      sim.Char(WXK_END);
      wintest::Pump(300);
      prompt = status->GetStatusText(0).utf8_string();
      Grab(wxRect(theApp->MainFrame()->GetScreenPosition(), theApp->MainFrame()->GetSize()),
           std::string("menu_") + (c.modifiers ? "shift_f10" : "menu_key"));
      sim.Char(WXK_RETURN);
    });
    inMenu.StartOnce(700);
    Key(c.key, c.modifiers);
    Pump(1500, [&] { return !informed.empty(); });
    inMenu.Stop();
    EXPECT_TRUE(shown);
    EXPECT_EQ(informed, std::vector<std::string>{"Cyan.tga"});
    EXPECT_EQ(prompt, "Info");
  }
}

// Ctrl+W closes a preview as Ctrl+F4 and Window > Close do, also with the
// focus on the window tabs (where a click on the preview's tab leaves it).
TEST_F(KeyboardWindows, CtrlWClosesAPreviewWhereverTheFocusIsInIt) {
  theApp->WireWindows();
  fs::create_directories(root_.File("in"));
  const std::string page = root_.File("in/PAGE.BKL");
  fs::copy_file(WINCORVAD_SOURCE_DIR "/tools/samples/page.bkl", page);
  view_->ImportFiles({page});
  Pump(100);
  theApp->Wiring()->Preview().onDialogShown = [](wxDialog *d) {
    wintest::Click(d->FindWindow(language::kAffirmativeId));
  };
  struct Case {
    const char *where;
    bool tabs;
  };
  for (const Case &c : {Case{"the picture", false}, Case{"the window tabs", true}}) {
    SCOPED_TRACE(c.where);
    ASSERT_TRUE(Pump(120000, [&] { return !doc_->m_preview.Running(); }));
    doc_->m_preview.Join();
    frame_->Activate();
    Pump(200);
    FocusTabs();
    Key(WXK_TAB);
    Key(WXK_HOME);
    ASSERT_EQ(Selected(), (std::set<long>{0}));
    Key('p', wxMOD_CONTROL);
    ASSERT_TRUE(Pump(60000, [&] { return theApp->Wiring()->Preview().LastViewer() != nullptr; }));
    CViewer *viewer = theApp->Wiring()->Preview().LastViewer();
    Pump(300);
    EXPECT_TRUE(FocusIn(viewer)) << "the new preview has the focus";
    if (c.tabs) FocusTabs();
    Grab(wxRect(theApp->MainFrame()->GetScreenPosition(), theApp->MainFrame()->GetSize()),
         std::string("preview_before_ctrl_w_") + (c.tabs ? "tabs" : "picture"));
    Key('w', wxMOD_CONTROL);
    EXPECT_TRUE(Pump(5000, [&] { return theApp->Wiring()->Preview().LastViewer() == nullptr; }));
  }
}

int main(int argc, char **argv) {
  theApp = new CWinCorvdWxApp;
  return wintest::RunWindowTests(argc, argv, theApp);
}
