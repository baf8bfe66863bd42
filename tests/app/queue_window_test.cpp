// The queue manager's windows under a real window system (xvfb), on the
// real engine and the simulated film recorder: the main frame and its
// placement, a queue window's columns kept in the queue file, clicks on
// cells through wxUIActionSimulator (hold toggle, copies), dragging rows,
// move to top, a plain click that moves nothing, pasting files with the
// type prompt, and the program started without a display.  Keeps a
// screenshot of the windows in the build folder (screenshots/).
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/clipbrd.h>
#include <wx/combobox.h>
#include <wx/dataobj.h>
#include <wx/evtloop.h>
#include <wx/mdi.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "about_dlg.h"
#include "add_files_dlg.h"
#include "app_fixture.h"
#include "app_strings.h"
#include "app_utils.h"
#include "file_import.h"
#include "general_config_dlg.h"
#include "language_wx.h"
#include "library_folders.h"
#include "main_frame.h"
#include "platform/message_service.h"
#include "platform/profile_store.h"
#include "queue_view.h"
#include "registry_routines.h"
#include "select_file_type_dlg.h"
#include "settings_sheet.h"
#include "shell_seams.h"
#include "shell_wiring.h"
#include "support/run_program.h"
#include "wincorvd_wx_app.h"
#include "window_test_support.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

CWinCorvdWxApp *theApp = nullptr;

using wintest::Pump;

// The whole window, frame and all, once the window system has settled.
void Screenshot(wxWindow *w, const std::string &name) {
  Pump(200);
  wintest::ScreenshotOf(wxRect(w->GetScreenPosition(), w->GetSize()), name);
}

std::string Tga(int w, int h, uint8_t v) { return Targa(w, h, v, v, v); }

int Frames(const std::string &root) {
  int n = 0;
  if (fs::exists(root + "/film"))
    for (auto &e : fs::directory_iterator(root + "/film")) n += e.path().extension() == ".png";
  return n;
}

class QueueWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    Seams().settingsSheet = nullptr;
    Seams().openAddress = [this](const std::string &a) { opened_.push_back(a); };
    CWinCorvdApp::StartOptions options;
    options.arguments = {};
    ASSERT_TRUE(theApp->Start(options));
    core_ = theApp->Core();
    core_->profile.autoStart = 1;
    // The calibration table of the simulated recorder's model, as the main road has it.
    fs::create_directories(core_->baseFolder + "/kcf");
    ASSERT_EQ(Python({WINCORVAD_SOURCE_DIR "/tools/make_calibration.py", core_->baseFolder + "/kcf/O35EOF.KCF"}), "");
    auto doc = std::make_unique<CWinCorvdDoc>(*core_);
    ASSERT_TRUE(doc->CreateQueue(CPortAddress(0x1004, "SCSI 0, bus 0, ID 4, simulated"), 14, "Film 14"));
    EditAllDefaults(*doc, [](CSettings &s) { s.m_nResolution = 0; });  // 2K keeps it quick
    doc_ = doc.get();
    core_->AddQueue(std::move(doc));
    theApp->MainFrame()->OpenQueueWindows();
    frame_ = theApp->MainFrame()->FrameOf(doc_);
    ASSERT_NE(frame_, nullptr);
    view_ = frame_->View();
    theApp->MainFrame()->SetSize(0, 0, 1100, 700);
    frame_->Maximize();
    Pump(300);
  }
  void TearDown() override {
    if (doc_) {
      doc_->m_runner.Abort();
      Pump(15000, [&] { return !doc_->m_runner.Running() && !doc_->m_preview.Running(); });
    }
    theApp->Stop();
    Seams().settingsSheet = nullptr;
  }
  // Jobs J1..Jn of small Targa files, added as a drop adds them.
  void AddJobs(int n) {
    fs::create_directories(root_.File("in"));
    std::vector<std::string> paths;
    for (int i = 1; i <= n; ++i) {
      paths.push_back(root_.File("in/J" + std::to_string(i) + ".TGA"));
      WriteFile(paths.back(), Tga(64, 48, uint8_t(40 * i)));
    }
    view_->ImportFiles(paths);
    Pump(100);
  }
  bool AllDone() {
    if (doc_->m_runner.Running()) return false;
    for (const CJob &j : doc_->Jobs())
      if (j.m_nStatus != kJobDone) return false;
    return true;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const CJob &j : doc_->Jobs()) names.push_back(j.m_strName);
    return names;
  }
  // The screen point of a cell's middle (x inside the column).
  wxPoint Cell(int row, int column) {
    const wxRect r = view_->RowRect(row);
    int x = r.x;
    for (int c = 0; c < column; ++c) x += view_->GetColumnWidth(c);
    return view_->RowArea()->ClientToScreen(
        wxPoint(x + std::min(10, view_->GetColumnWidth(column) / 2), r.y + r.height / 2));
  }
  void Click(const wxPoint &at) {
    wxUIActionSimulator sim;
    sim.MouseMove(at);
    Pump(50);
    sim.MouseClick();
    Pump(150);
  }
  void Command(unsigned command) {
    wxCommandEvent e(wxEVT_MENU, language::WindowIdOfCommand(command));
    frame_->GetEventHandler()->ProcessEvent(e);
    Pump(50);
  }
  void Select(std::vector<int> rows) {
    for (int r = 0; r < view_->GetItemCount(); ++r) view_->Select(r, false);
    for (int r : rows) view_->Select(r, true);
    Pump(50);
  }

  TempRoot root_;
  platform::MessageScript script_;
  CWinCorvdApp *core_ = nullptr;
  CWinCorvdDoc *doc_ = nullptr;
  CWCChildFrame *frame_ = nullptr;
  CWinCorvdView *view_ = nullptr;
  std::vector<std::string> opened_;
};

}  // namespace

TEST_F(QueueWindow, ColumnsHiddenAndResizedSurviveReopening) {
  std::vector<int> shown;
  for (int c = 0; c < kColumns; ++c)
    if (view_->GetColumnWidth(c) > 0) shown.push_back(c);
  EXPECT_EQ(shown, (std::vector<int>{0, 1, 3, 5, 6, 7}));
  AddJobs(2);
  Screenshot(theApp->MainFrame(), "queue_window_new");
  // Hide "Res", show "Gamma", widen "Job".
  Command(32816);
  Command(32815);
  view_->SetColumnWidth(0, 150);
  EXPECT_EQ(view_->GetColumnWidth(5), 0);
  EXPECT_GT(view_->GetColumnWidth(9), 0);
  // The View menu's marks follow the columns.
  frame_->DoMenuUpdates();
  wxMenuBar *bar = frame_->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->FindItem(language::WindowIdOfCommand(32815))->IsChecked());
  EXPECT_FALSE(bar->FindItem(language::WindowIdOfCommand(32816))->IsChecked());
  EXPECT_TRUE(bar->FindItem(language::WindowIdOfCommand(32809))->IsChecked());
  EXPECT_FALSE(bar->FindItem(language::WindowIdOfCommand(32785))->IsChecked());
  ASSERT_TRUE(doc_->Save());
  const std::string out = Python({WINCORVAD_SOURCE_DIR "/tests/app/queue_file_decode.py", doc_->m_strPath});
  const size_t at = out.find("view-values ");
  ASSERT_NE(at, std::string::npos) << out;
  std::istringstream values(out.substr(at + 12));
  std::vector<int> v(kColumns);
  for (int &x : v) values >> x;
  EXPECT_EQ(v[0], 150);
  EXPECT_NE(v[5] & 0x8000, 0);
  EXPECT_EQ(v[9] & 0x8000, 0);
  EXPECT_NE(v[2] & 0x8000, 0);
  // The queue again from its file, in a new window.
  const std::string path = doc_->m_strPath;
  frame_->Destroy();
  Pump(100);
  core_->CloseQueue(doc_);
  doc_ = core_->OpenQueue(path);
  ASSERT_NE(doc_, nullptr);
  theApp->MainFrame()->OpenQueueWindows();
  frame_ = theApp->MainFrame()->FrameOf(doc_);
  ASSERT_NE(frame_, nullptr);
  view_ = frame_->View();
  Pump(200);
  EXPECT_EQ(view_->GetColumnWidth(0), 150);
  EXPECT_EQ(view_->GetColumnWidth(5), 0);
  EXPECT_EQ(view_->GetColumnWidth(9), 0);  // shown only while it ran
  EXPECT_GT(view_->GetColumnWidth(3), 0);
  EXPECT_EQ(view_->GetItemCount(), 2);
}

TEST_F(QueueWindow, AFailedJobsStatusCellSendsItBackToTheRecorder) {
  doc_->m_nState = kQueueStopped;
  AddJobs(1);
  QueueDocAccess::Jobs(*doc_).front().m_nStatus = kJobFailed;
  doc_->m_nState = kQueueIdle;
  doc_->UpdateAllViews(0);
  Pump(100);
  EXPECT_EQ(view_->GetItemText(0, kColumnStatus), wxString::FromUTF8(LoadAppString(kStrFailed)));
  Screenshot(theApp->MainFrame(), "queue_window_failed");
  Click(Cell(0, kColumnStatus));
  ASSERT_TRUE(Pump(60000, [&] { return Frames(root_.Path()) == 1 && AllDone(); }))
      << Frames(root_.Path()) << " frames, " << doc_->Jobs().size() << " jobs, "
      << (doc_->Jobs().empty() ? "" : doc_->Jobs()[0].StatusText() + " " + doc_->Jobs()[0].m_strMessage);
}

TEST_F(QueueWindow, CopiesSetOnThreeSelectedRowsGiveThreeFramesEach) {
  doc_->m_nState = kQueueStopped;
  AddJobs(3);
  int sheets = 0;
  Seams().settingsSheet = [&](wxWindow *, CSettings &edited, const CSettings &, int option, int, const std::string &) {
    ++sheets;
    EXPECT_EQ(option, kOptCopies);
    edited.m_nCopies = 3;
    return true;
  };
  Select({0, 1, 2});
  Click(Cell(1, kColumnCopies));
  EXPECT_EQ(sheets, 1);
  for (const CJob &j : doc_->Jobs()) EXPECT_EQ(j.m_settings.m_nCopies, 3) << j.m_strName;
  EXPECT_EQ(view_->GetItemText(2, kColumnCopies), "0/3");
  Screenshot(theApp->MainFrame(), "queue_window_copies");
  doc_->StartCommand();
  ASSERT_TRUE(Pump(120000, [&] { return AllDone(); })) << Frames(root_.Path()) << " frames";
  EXPECT_EQ(Frames(root_.Path()), 9);
}

TEST_F(QueueWindow, DraggingAndMoveToTopReorderAndAPlainClickMovesNothing) {
  doc_->m_nState = kQueueStopped;
  AddJobs(5);
  // A plain click on a name moves nothing.
  Select({3});
  Click(Cell(3, 0));
  EXPECT_EQ(Names(), (std::vector<std::string>{"J1.TGA", "J2.TGA", "J3.TGA", "J4.TGA", "J5.TGA"}));
  // Rows 3 and 4 dragged above row 1.
  Select({2, 3});
  wxUIActionSimulator sim;
  const wxPoint from = Cell(2, 0);
  sim.MouseMove(from);
  Pump(50);
  sim.MouseDown();
  Pump(50);
  const wxRect top = view_->RowRect(0);
  const wxPoint to =
      view_->RowArea()->ClientToScreen(wxPoint(from.x - view_->RowArea()->GetScreenPosition().x, top.y + 2));
  for (int step = 1; step <= 6; ++step) {
    sim.MouseMove(wxPoint(from.x, from.y + (to.y - from.y) * step / 6));
    Pump(40);
  }
  EXPECT_EQ(view_->DragState(), 2);
  EXPECT_TRUE(view_->MarkerShown());
  Screenshot(theApp->MainFrame(), "queue_window_drag");
  sim.MouseUp();
  Pump(200);
  EXPECT_FALSE(view_->MarkerShown());
  EXPECT_EQ(Names(), (std::vector<std::string>{"J3.TGA", "J4.TGA", "J1.TGA", "J2.TGA", "J5.TGA"}));
  std::vector<int> ids;
  for (const CJob &j : doc_->Jobs()) ids.push_back(j.m_nId);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(view_->GetItemText(0, 0), "J3.TGA");
  // Move to top of rows 2 and 5: ids below the first.
  const int first = ids[0];
  Select({1, 4});
  Command(32824);
  EXPECT_EQ(Names(), (std::vector<std::string>{"J4.TGA", "J5.TGA", "J3.TGA", "J1.TGA", "J2.TGA"}));
  EXPECT_EQ(doc_->Jobs()[0].m_nId, first - 3);
  EXPECT_EQ(doc_->Jobs()[1].m_nId, first - 2);
  EXPECT_EQ(view_->GetItemText(1, 0), "J5.TGA");
  EXPECT_TRUE(script_.Shown().empty());
}

TEST_F(QueueWindow, PastedFilesAskForUnknownTypesAndJoinInNameOrder) {
  doc_->m_nState = kQueueStopped;
  fs::create_directories(root_.File("paste"));
  WriteFile(root_.File("paste/b.tga"), Tga(8, 8, 9));
  WriteFile(root_.File("paste/c.dat"), std::string(200, '\x05'));
  WriteFile(root_.File("paste/a.tga"), Tga(8, 8, 9));
  ASSERT_TRUE(wxTheClipboard->Open());
  auto *files = new wxFileDataObject;
  for (const char *n : {"c.dat", "b.tga", "a.tga"})
    files->AddFile(wxString::FromUTF8(root_.File(std::string("paste/") + n)));
  wxTheClipboard->SetData(files);
  wxTheClipboard->Close();
  std::string asked;
  wxTheApp->CallAfter([&] {
    for (wxWindow *w : wxTopLevelWindows)
      if (auto *d = dynamic_cast<CSelectFileTypeDlg *>(w); d && d->IsModal()) {
        asked = d->m_message->GetLabel().utf8_string();
        EXPECT_EQ(d->m_list->GetSelection(), 5);
        Screenshot(d, "select_file_type");
        d->m_list->SetSelection(1);  // "KL"
        wxCommandEvent ok(wxEVT_BUTTON, language::kAffirmativeId);
        ok.SetEventObject(d->FindWindow(language::kAffirmativeId));
        d->FindWindow(language::kAffirmativeId)->GetEventHandler()->ProcessEvent(ok);
      }
  });
  wxTimer guard;
  guard.Bind(wxEVT_TIMER, [](wxTimerEvent &) {
    for (wxWindow *w : wxTopLevelWindows)
      if (auto *d = dynamic_cast<wxDialog *>(w); d && d->IsModal()) d->EndModal(-99);
  });
  guard.StartOnce(10000);
  Command(57637);
  std::replace(asked.begin(), asked.end(), '\n', ' ');
  EXPECT_EQ(asked, PromptText("c.dat"));
  std::vector<std::pair<std::string, int>> jobs;
  for (const CJob &j : doc_->Jobs()) jobs.push_back({j.m_strName, j.m_nFileType});
  EXPECT_EQ(jobs, (std::vector<std::pair<std::string, int>>{
                      {"a.tga", kFileTypeTarga}, {"b.tga", kFileTypeTarga}, {"c.dat", kFileTypeKL}}));
  EXPECT_EQ(view_->GetItemCount(), 3);
}

TEST_F(QueueWindow, DeletingDuringARunKeepsTheActiveJob) {
  CSettings four = doc_->Defaults(kFileTypeTarga);
  four.m_nCopies = 4;  // the active job stays active a while
  doc_->SetDefaults(kFileTypeTarga, four);
  AddJobs(3);
  ASSERT_TRUE(Pump(30000, [&] {
    for (const CJob &j : doc_->Jobs())
      if (j.m_nStatus == kJobPrinting) return true;
    return false;
  }));
  Command(57642);  // Select All
  EXPECT_EQ(view_->GetSelectedItemCount(), 3);
  Command(57635);  // Delete
  EXPECT_EQ(view_->GetItemCount(), 1);
  ASSERT_TRUE(Pump(60000, [&] { return AllDone(); }));
  ASSERT_EQ(doc_->Jobs().size(), 1u);
  EXPECT_EQ(doc_->Jobs()[0].m_strName, "J1.TGA");
  EXPECT_EQ(Frames(root_.Path()), 4);
  ASSERT_EQ(script_.Shown().size(), 1u);
  EXPECT_EQ(script_.Shown()[0].text, LoadAppString(kMsgActiveJobKept));
}

TEST_F(QueueWindow, ThePlacementAndTheActiveQueueAreKept) {
  EXPECT_EQ(theApp->MainFrame()->GetToolBar()->GetToolsCount(), 9u);
  EXPECT_EQ(theApp->MainFrame()->GetStatusBar()->GetFieldsCount(), 4);
  EXPECT_EQ(theApp->MainFrame()->GetStatusBar()->GetStatusText(2), "NUM");
  Command(32833);
  EXPECT_EQ(opened_, std::vector<std::string>{kHomePageAddress});
  frame_->Restore();
  theApp->MainFrame()->SetSize(40, 30, 800, 600);
  Pump(300);
  const wxRect before = theApp->MainFrame()->GetRect();
  theApp->Stop();
  WindowPlacement p;
  ASSERT_TRUE(ReadWindowPlacement(&p));
  EXPECT_EQ(p.right - p.left, before.width);
  EXPECT_EQ(p.bottom - p.top, before.height);
  EXPECT_EQ(RegReadString(LoadAppString(kStrRegistryKey), LoadAppString(kStrKeyActiveWindow), ""), "Film 14");
  // Started again: the stored size comes back.
  ASSERT_TRUE(theApp->Start({}));
  Pump(300);
  EXPECT_EQ(theApp->MainFrame()->GetSize(), before.GetSize());
  doc_ = nullptr;
}

TEST_F(QueueWindow, TheAddCommandTakesItsTypeAndCopiesFromTheOptionsBelowTheChooser) {
  doc_->m_nState = kQueueStopped;
  // The options panel as the chooser shows it.
  auto *dialog = new wxDialog(theApp->MainFrame(), wxID_ANY, "options");
  auto *options = new AddFilesOptions(dialog);
  dialog->SetClientSize(options->GetSize());
  EXPECT_EQ(options->Type(), -1);
  int copies = 0;
  EXPECT_TRUE(options->Copies(&copies));
  EXPECT_EQ(copies, 1);
  for (const char *bad : {"0", "1000", "x"}) {
    options->m_copies->ChangeValue(bad);
    EXPECT_FALSE(options->Copies(&copies)) << bad;
  }
  options->m_copies->ChangeValue("3");
  options->m_types->SetSelection(6);  // "KL"
  EXPECT_TRUE(options->Copies(&copies));
  EXPECT_EQ(copies, 3);
  EXPECT_EQ(options->Type(), kFileTypeKL);
  dialog->Show();
  Screenshot(dialog, "add_files_options");
  dialog->Destroy();

  // The command with the chooser's answer in place of a person.
  fs::create_directories(root_.File("add"));
  WriteFile(root_.File("add/notes b.txt"), "PAGE\n");
  WriteFile(root_.File("add/a.txt"), "PAGE\n");
  Seams().chooseFiles = [&](CAddFilesDlg &dlg) {
    dlg.m_paths = {root_.File("add/notes b.txt"), root_.File("add/a.txt")};
    dlg.m_strFolder = root_.File("add");
    dlg.m_nType = kFileTypeKL;
    dlg.m_nCopies = 2;
    return true;
  };
  Command(32773);
  Seams().chooseFiles = nullptr;
  std::vector<std::pair<std::string, int>> jobs;
  for (const CJob &j : doc_->Jobs()) jobs.push_back({j.m_strName, j.m_settings.m_nCopies});
  EXPECT_EQ(jobs, (std::vector<std::pair<std::string, int>>{{"a.txt", 2}, {"notes b.txt", 2}}));
  EXPECT_EQ(AddFilesFolder(), root_.File("add") + "/");
  EXPECT_EQ(view_->GetItemCount(), 2);
}

TEST_F(QueueWindow, TheRightButtonShowsAJobsMessageOverItsStatusCell) {
  doc_->m_nState = kQueueStopped;
  AddJobs(2);
  doc_->SetJobMessage(doc_->LargestJobId(), "Out of film, insert a new cassette");
  wxUIActionSimulator sim;
  sim.MouseMove(Cell(1, kColumnStatus));
  Pump(50);
  sim.MouseDown(wxMOUSE_BTN_RIGHT);
  Pump(200);
  wxStaticText *shown = nullptr;
  for (wxWindow *w : view_->RowArea()->GetChildren())
    if (auto *t = dynamic_cast<wxStaticText *>(w); t && t->IsShown()) shown = t;
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->GetLabel(), "Out of film, insert a new cassette");
  const wxRect row = view_->RowRect(1);
  EXPECT_EQ(shown->GetRect().y, row.y);
  EXPECT_EQ(shown->GetRect().height, row.height);
  Screenshot(theApp->MainFrame(), "queue_window_message");
  sim.MouseUp(wxMOUSE_BTN_RIGHT);
  Pump(200);
  bool still = false;
  for (wxWindow *w : view_->RowArea()->GetChildren())
    if (auto *t = dynamic_cast<wxStaticText *>(w); t && t->IsShown() && !t->IsBeingDeleted()) still = true;
  EXPECT_FALSE(still);
}

TEST_F(QueueWindow, ADoubleClickStartsTheViewerWithTheFileAsOneArgument) {
  doc_->m_nState = kQueueStopped;
  const std::string viewer = root_.File("viewer.sh"), out = root_.File("viewer.out");
  WriteFile(viewer, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + out + "'\n");
  fs::permissions(viewer, fs::perms::owner_all);
  ViewerProgram() = viewer;
  fs::create_directories(root_.File("odd 'dir'"));
  const std::string file = root_.File("odd 'dir'/two \"words\".tga");
  WriteFile(file, Tga(8, 8, 3));
  view_->ImportFiles({file});
  Pump(100);
  Select({0});
  wxUIActionSimulator sim;
  sim.MouseMove(Cell(0, 0));
  Pump(50);
  sim.MouseDblClick();
  EXPECT_TRUE(Pump(5000, [&] { return fs::exists(out) && !ReadFile(out).empty(); }));
  ViewerProgram().clear();
  const std::string args = ReadFile(out);
  EXPECT_EQ(args.substr(args.size() - file.size() - 1), file + "\n") << args;
  EXPECT_EQ(args.substr(0, 3), "/x:");
}

// The program as it starts for real: the shell's hooks filled with the
// settings sheet, the preview windows and the dialogs.
class WiredWindows : public QueueWindow {
 protected:
  void SetUp() override {
    QueueWindow::SetUp();
    theApp->WireWindows();
    ASSERT_NE(theApp->Wiring(), nullptr);
    doc_->m_nState = kQueueStopped;
  }
  // Runs act inside the modal loop of the next dialog of type T.
  template <class T>
  static void WhenShown(std::function<void(T *)> act) {
    wintest::WhenShown<T>(act, 200, 200);
  }
  // The page job, previewed by a double click; its dialog picks `size`
  // (0 Minimum .. 2 Maximum).  Answers once the viewer is open.
  CViewer *DoubleClickPreview(int size) {
    const std::string page = root_.File("in/PAGE.BKL");
    fs::create_directories(root_.File("in"));
    fs::copy_file(WINCORVAD_SOURCE_DIR "/tools/samples/page.bkl", page);
    view_->ImportFiles({page});
    Pump(100);
    EXPECT_EQ(view_->GetItemCount(), 1);
    if (!doc_->Jobs().empty()) statusBefore_ = doc_->Jobs()[0].m_nStatus;
    theApp->Wiring()->Preview().onDialogShown = [size](wxDialog *d) {
      static_cast<wxRadioButton *>(d->FindWindow(1087 + size))->SetValue(true);
      Screenshot(d, "wired_preview_dialog");
      wintest::Click(d->FindWindow(language::kAffirmativeId));
    };
    Select({0});
    wxUIActionSimulator sim;
    sim.MouseMove(Cell(0, 0));
    Pump(50);
    sim.MouseDblClick();
    Pump(60000, [&] { return theApp->Wiring()->Preview().LastViewer() != nullptr || !doc_->m_preview.Running(); });
    return theApp->Wiring()->Preview().LastViewer();
  }
  int statusBefore_ = -1;
};

TEST_F(WiredWindows, ADoubleClickOpensTheViewerInsideTheMainFrameAndItFills) {
  CViewer *viewer = DoubleClickPreview(0);
  ASSERT_NE(viewer, nullptr);
  auto *child = dynamic_cast<wxMDIChildFrame *>(viewer->GetParent());
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetMDIParent(), theApp->MainFrame());
  EXPECT_EQ(child->GetTitle().utf8_string(), doc_->m_strName);
  ASSERT_TRUE(Pump(120000, [&] { return !doc_->m_preview.Running(); }));
  doc_->m_preview.Join();
  ASSERT_EQ(theApp->Wiring()->Preview().LastViewer(), viewer);
  // The Minimum size of a 4K page, drawn: white paper with the page's ink.
  size_t ink = 0;
  int w = 0, h = 0;
  viewer->Receiver()->WithBitmap([&](const PreviewBitmap &b) {
    w = b.width, h = b.height;
    for (uint8_t v : b.bgr) ink += v < 128;
  });
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 426);
  EXPECT_GT(ink, 1000u);
  Screenshot(theApp->MainFrame(), "wired_preview_viewer");
  // The job is left as it was: a preview is no run.
  EXPECT_EQ(doc_->Jobs()[0].m_nStatus, statusBefore_);
}

TEST_F(WiredWindows, ACellOpensTheSheetAndOkStoresTheChangedValueInTheJob) {
  AddJobs(2);
  int shown = 0;
  int kind = -1;
  CPageMain::SetShowHook([&](CPageMain &sheet) {
    ++shown;
    Pump(200);
    kind = sheet.m_pPage1->m_nFileKind;
    EXPECT_EQ(sheet.GetTitle().utf8_string(), "Set job options");
    auto *copies = dynamic_cast<wxTextCtrl *>(sheet.m_pPage1->FindWindow(1063));
    EXPECT_NE(copies, nullptr);
    if (copies) copies->SetValue("4");
    Screenshot(&sheet, "wired_settings_sheet");
    wintest::Click(sheet.FindWindow(wxID_OK));
  });
  Click(Cell(1, kColumnCopies));
  CPageMain::SetShowHook(nullptr);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(kind, doc_->Jobs()[1].m_nFileType);
  EXPECT_EQ(doc_->Jobs()[0].m_settings.m_nCopies, 1);
  EXPECT_EQ(doc_->Jobs()[1].m_settings.m_nCopies, 4);
  EXPECT_EQ(view_->GetItemText(1, kColumnCopies), "0/4");

  // Cancel changes nothing.
  CPageMain::SetShowHook([&](CPageMain &sheet) {
    ++shown;
    Pump(100);
    if (auto *copies = dynamic_cast<wxTextCtrl *>(sheet.m_pPage1->FindWindow(1063))) copies->SetValue("9");
    sheet.EndModal(wxID_CANCEL);
  });
  Click(Cell(0, kColumnCopies));
  CPageMain::SetShowHook(nullptr);
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(doc_->Jobs()[0].m_settings.m_nCopies, 1);
}

TEST_F(WiredWindows, AboutAndGeneralConfigurationOpenFromTheMenu) {
  auto command = [](unsigned id) {
    wxCommandEvent e(wxEVT_MENU, language::WindowIdOfCommand(id));
    theApp->MainFrame()->GetEventHandler()->ProcessEvent(e);
    Pump(50);
  };
  bool about = false;
  WhenShown<CAboutDlg>([&](CAboutDlg *d) {
    about = true;
    Screenshot(d, "wired_about");
    d->EndModal(wxID_OK);
  });
  command(57664);
  EXPECT_TRUE(about);

  core_->profile.scanPeriod = 5;
  core_->profile.sounds = 1;
  WhenShown<CGeneralConfigDlg>([&](CGeneralConfigDlg *d) {
    auto *scan = dynamic_cast<wxTextCtrl *>(d->FindWindow(1066));
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->GetValue().utf8_string(), "5");
    scan->SetValue("42");
    static_cast<wxCheckBox *>(d->FindWindow(1104))->SetValue(false);
    Screenshot(d, "wired_general_configuration");
    wintest::Click(d->FindWindow(language::kAffirmativeId));
  });
  command(32827);
  EXPECT_EQ(core_->profile.scanPeriod, 42);
  EXPECT_EQ(core_->profile.sounds, 0);
  // Read back as the next start reads them.
  core_->profile.scanPeriod = 1;
  core_->profile.sounds = 1;
  core_->ReadProfile();
  EXPECT_EQ(core_->profile.scanPeriod, 42);
  EXPECT_EQ(core_->profile.sounds, 0);
}

// The program ends while the preview's runner waits for the windows to
// take a band: it must not wait for them in turn.
TEST_F(WiredWindows, ClosingTheProgramDuringAPreviewEndsCleanly) {
  ASSERT_NE(DoubleClickPreview(2), nullptr);
  EXPECT_TRUE(doc_->m_preview.Running());
  theApp->Stop();
  doc_ = nullptr;  // gone with the core
  EXPECT_EQ(theApp->Core(), nullptr);
  EXPECT_EQ(theApp->Wiring(), nullptr);
  EXPECT_FALSE(Seams().previewSink);
  Pump(200);  // requests posted late find nothing to do
}

TEST(Program, WithoutADisplayItSaysSoAndEndsNonZero) {
  std::string out, err;
  const int rc =
      testsupport::RunProgram({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", WINCORVD_PROGRAM}, &out, &err);
  EXPECT_NE((out + err).find("no display"), std::string::npos) << out << err;
  EXPECT_EQ(rc, 3) << out << err;
}

int main(int argc, char **argv) {
  theApp = new CWinCorvdWxApp;
  return wintest::RunWindowTests(argc, argv, theApp);
}
