// The queue manager's windows under a real window system (xvfb), on the
// real engine and the simulated film recorder: the main frame and its
// placement, a queue window's columns kept in the queue file, clicks on
// cells through wxUIActionSimulator (hold toggle, copies), dragging rows,
// move to top, a plain click that moves nothing, pasting files with the
// type prompt, and the program started without a display.  Keeps a
// screenshot of the windows in the build folder (screenshots/).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/display.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/mdi.h>
#include <wx/popupwin.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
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
#include "platform/module.h"
#include "platform/os_version.h"
#include "platform/profile_store.h"
#include "platform/program_start.h"
#include "platform/system_root.h"
#include "queue_dialogs.h"
#include "queue_view.h"
#include "registry_routines.h"
#include "select_file_type_dlg.h"
#include "settings_sheet.h"
#include "shell_seams.h"
#include "shell_wiring.h"
#include "simulator/default_simulator.h"
#include "support/run_program.h"
#include "system_utils.h"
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

// The pixels of an area of the screen, kept as the screenshot of that name.
wxImage Grab(const wxRect &screenArea, const std::string &name) {
  Pump(200);
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  return wxImage(wxString::FromUTF8(wintest::ScreenshotOf(screenArea, name)), wxBITMAP_TYPE_PNG);
}

// Pixels of the image within `tolerance` of the colour in every channel.
int PixelsNear(const wxImage &image, const wxColour &c, int tolerance = 24) {
  int n = 0;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x)
      n += std::abs(image.GetRed(x, y) - c.Red()) <= tolerance &&
           std::abs(image.GetGreen(x, y) - c.Green()) <= tolerance &&
           std::abs(image.GetBlue(x, y) - c.Blue()) <= tolerance;
  return n;
}

// The error output of this process into a file while it lives (or until Take).
class ErrorOutput {
 public:
  explicit ErrorOutput(std::string path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) dup2(fd, 2), close(fd);
  }
  ~ErrorOutput() { Take(); }
  // Back to the real error output; answers what was written meanwhile,
  // which is passed on there too.
  std::string Take() {
    if (saved_ < 0) return ReadFile(path_);
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    const std::string text = ReadFile(path_);
    std::fputs(text.c_str(), stderr);
    return text;
  }

 private:
  std::string path_;
  int saved_ = -1;
};

// The process's simulated recorder, rebuilt with that many frames of film.
void LoadFilm(int frames) {
  WriteFile(platform::SystemPath("simulator.ini"), "[Recorder]\nfilm = " + std::to_string(frames) + "\n");
  ASSERT_TRUE(sim::ReloadDefaultSimulator());
}

int Frames(const std::string &root) {
  int n = 0;
  if (fs::exists(root + "/film"))
    for (auto &e : fs::directory_iterator(root + "/film")) n += e.path().extension() == ".png";
  return n;
}

using testsupport::StandInWindowManager;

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
  // The right button held down on a row's Status cell: the job's message
  // tip, if one shows.
  CMessageTip *PressRightOnStatus(int row) {
    wxUIActionSimulator sim;
    sim.MouseMove(Cell(row, kColumnStatus));
    Pump(50);
    sim.MouseDown(wxMOUSE_BTN_RIGHT);
    Pump(200);
    return view_->MessageTip();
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
  // A command's state on the toolbar and in the queue window's menus, once
  // the window system has run its updates.
  bool ToolEnabled(unsigned command) {
    Pump(150);
    return theApp->MainFrame()->GetToolBar()->GetToolEnabled(language::WindowIdOfCommand(command));
  }
  wxMenuItem *MenuItem(unsigned command) {
    frame_->DoMenuUpdates();
    return frame_->GetMenuBar() ? frame_->GetMenuBar()->FindItem(language::WindowIdOfCommand(command)) : nullptr;
  }
  // Closes the queue and opens it again from its file, in a new window.
  bool ReopenQueue() {
    const std::string path = doc_->m_strPath;
    frame_->Destroy();
    Pump(100);
    core_->CloseQueue(doc_);
    doc_ = core_->OpenQueue(path);
    if (!doc_) return false;
    theApp->MainFrame()->OpenQueueWindows();
    frame_ = theApp->MainFrame()->FrameOf(doc_);
    if (!frame_) return false;
    view_ = frame_->View();
    Pump(200);
    return true;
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
  ASSERT_TRUE(ReopenQueue());
  EXPECT_EQ(view_->GetColumnWidth(0), 150);
  EXPECT_EQ(view_->GetColumnWidth(5), 0);
  EXPECT_EQ(view_->GetColumnWidth(9), 0);  // shown only while it ran
  EXPECT_GT(view_->GetColumnWidth(3), 0);
  EXPECT_EQ(view_->GetItemCount(), 2);
}

// Every pane of the status bars shows its whole text (wx shortens a text
// that does not fit, "S..." for SCRL), and every column of a new queue is
// wide enough for what its cells show, with a character's margin on each
// side ("No anti aliasing" under "Anti Alias").  Screenshot:
// queue_window_all_columns.
TEST_F(QueueWindow, StatusPanesAndColumnsHoldTheirTexts) {
  AddJobs(2);
  for (int c = 0; c < kColumns; ++c)
    if (view_->GetColumnWidth(c) == 0 && kColumnTable[size_t(c)].toggle) Command(kColumnTable[size_t(c)].toggle);
  Pump(300);
  for (wxStatusBar *bar : {theApp->MainFrame()->GetStatusBar(), view_->StatusBar()}) {
    ASSERT_NE(bar, nullptr);
    bar->Refresh();
    bar->Update();
    Pump(100);
    for (int pane = 1; pane < bar->GetFieldsCount(); ++pane) {
      EXPECT_FALSE(bar->GetStatusText(pane).empty()) << pane;
      EXPECT_FALSE(bar->GetField(pane).IsEllipsized()) << bar->GetStatusText(pane).utf8_string();
    }
  }
  Screenshot(theApp->MainFrame(), "queue_window_all_columns");
  ASSERT_EQ(view_->GetItemCount(), 2);
  const int margins = 2 * view_->GetCharWidth();
  for (int c = 0; c < kColumns; ++c) {
    EXPECT_GT(view_->GetColumnWidth(c), 0) << c;
    for (int row = 0; row < view_->GetItemCount(); ++row) {
      const wxString text = view_->GetItemText(row, c);
      EXPECT_GE(view_->GetColumnWidth(c), view_->GetTextExtent(text).x + margins)
          << "column " << c << " row " << row << " \"" << text.utf8_string() << "\"";
    }
  }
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

// With unattended operation on, a picture that cannot be read fails alone:
// the good file dropped after it goes to film without anyone pressing Start.
TEST_F(QueueWindow, UnattendedABadFileFailsAloneAndTheGoodOneAfterItIsDone) {
  core_->profile.unattended = 1;
  core_->profile.autoDelete = 0;
  const std::string jpeg = root_.File("whole.jpg");
  ASSERT_EQ(testsupport::RunProgram({"/usr/bin/convert", "-size", "320x240", "plasma:fractal", jpeg}), 0);
  const std::string whole = ReadFile(jpeg);
  WriteFile(doc_->m_strDropBox + "/A_BAD.JPG", whole.substr(0, whole.size() / 3));
  WriteFile(doc_->m_strDropBox + "/B_GOOD.TGA", Tga(64, 48, 3));
  auto job = [&](const std::string &name) {
    for (const CJob &j : doc_->Jobs())
      if (j.m_strName == name) return j;
    return CJob();
  };
  // The scans of the tick thread take the files and start the queue.
  ASSERT_TRUE(Pump(60000, [&] { return job("B_GOOD.TGA").m_nStatus == kJobDone && !doc_->m_runner.Running(); }))
      << job("A_BAD.JPG").m_strMessage;
  EXPECT_EQ(job("A_BAD.JPG").m_nStatus, kJobFailed);
  EXPECT_EQ(job("A_BAD.JPG").m_strMessage, "Error 12: Error reading file.");
  EXPECT_NE(doc_->State(), kQueueStopped);
  EXPECT_EQ(Frames(root_.Path()), 1);
  Screenshot(view_, "unattended_bad_and_good");
}

TEST_F(QueueWindow, TheQueueFileKeepsItsWindowsPlacement) {
  frame_->Restore();
  for (const wxSize size : {wxSize(900, 600), wxSize(1000, 650)}) {
    theApp->MainFrame()->SetSize(wxRect(wxPoint(0, 0), size));
    Pump(400);
    const wxRect r = frame_->GetRect();
    ASSERT_GT(r.width, 100);
    const QueuePlacement p = doc_->Placement();
    EXPECT_EQ(p[0], 44);
    EXPECT_EQ(p[2], frame_->IsMaximized() ? 3 : 1);
    EXPECT_EQ(p[7], r.x);
    EXPECT_EQ(p[8], r.y);
    EXPECT_EQ(p[9] - p[7], r.width) << size.x;
    EXPECT_EQ(p[10] - p[8], r.height) << size.y;
  }
  // Kept in the file, and the window made again from it takes it.
  const QueuePlacement kept = doc_->Placement();
  ASSERT_TRUE(doc_->Save());
  ASSERT_TRUE(ReopenQueue());
  EXPECT_EQ(doc_->Placement(), kept);
  EXPECT_EQ(frame_->GetSize(), wxSize(kept[9] - kept[7], kept[10] - kept[8]));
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

// The add command's chooser is GTK's own: its affirmative button reads
// "Add".
TEST_F(QueueWindow, TheAddCommandsChooserAddsWithAnAddButton) {
  doc_->m_nState = kQueueStopped;
  Seams().chooseFiles = nullptr;
  std::string shown;
  ASSERT_TRUE(testsupport::FileChooserAcceptLabel([&] { Command(32773); }, &shown)) << "no chooser shown";
  EXPECT_EQ(shown, "Add");
  EXPECT_TRUE(doc_->Jobs().empty());
}

// The first Add (no folder stored yet) opens the chooser in the user's home
// folder, not at the file system's root.
TEST_F(QueueWindow, TheFirstAddOpensInTheHomeFolder) {
  doc_->m_nState = kQueueStopped;
  Seams().chooseFiles = nullptr;
  const std::string home = root_.File("home");
  fs::create_directories(home);
  const char *saved = std::getenv("HOME");
  const std::string before = saved ? saved : "";
  setenv("HOME", home.c_str(), 1);
  std::string label, folder;
  const bool shown = testsupport::FileChooserAcceptLabel([&] { Command(32773); }, &label, &folder);
  if (saved)
    setenv("HOME", before.c_str(), 1);
  else
    unsetenv("HOME");
  ASSERT_TRUE(shown) << "no chooser shown";
  EXPECT_EQ(folder, home);
  EXPECT_TRUE(doc_->Jobs().empty());
}

TEST_F(QueueWindow, TheRightButtonShowsAJobsMessageOverItsStatusCell) {
  doc_->m_nState = kQueueStopped;
  AddJobs(2);
  doc_->SetJobMessage(doc_->LargestJobId(), "Out of film, insert a new cassette");
  QueueDocAccess::SetStatus(*doc_, doc_->LargestJobId(), kJobFailed);
  CMessageTip *tip = PressRightOnStatus(1);
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->IsShown());
  EXPECT_EQ(tip->Text(), "Out of film, insert a new cassette");
  // Over the cell, as high as the row.
  const wxRect row = view_->RowRect(1);
  const wxRect at = tip->GetScreenRect();
  EXPECT_EQ(at.y, view_->RowArea()->ClientToScreen(row.GetTopLeft()).y);
  EXPECT_EQ(at.height, row.height);
  // A window of its own on top: its background and its text, nothing of
  // the row's text ("Failed") under it.
  const wxImage shot = Grab(at, "queue_window_message");
  const int all = shot.GetWidth() * shot.GetHeight();
  ASSERT_GT(all, 0);
  const int background = PixelsNear(shot, wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK));
  const int text = PixelsNear(shot, wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT), 60);
  EXPECT_GT(background, all * 6 / 10) << background << " of " << all;
  EXPECT_GT(text, 20) << "the message's letters";
  Screenshot(theApp->MainFrame(), "queue_window_message_row");
  wxUIActionSimulator().MouseUp(wxMOUSE_BTN_RIGHT);
  Pump(200);
  EXPECT_EQ(view_->MessageTip(), nullptr);
}

// A message wider than the window, over a Status cell near the screen's
// left edge, is shown whole on the screen, not cut off at its edge.
TEST_F(QueueWindow, AJobsLongMessageStaysOnTheScreen) {
  doc_->m_nState = kQueueStopped;
  theApp->MainFrame()->Move(0, 0);
  AddJobs(1);
  std::string message = "Error 12: Error reading file.";
  while (message.size() < 160) message += " The picture ends before its last line.";
  doc_->SetJobMessage(doc_->LargestJobId(), message);
  Pump(100);
  CMessageTip *tip = PressRightOnStatus(0);
  ASSERT_NE(tip, nullptr);
  const wxRect at = tip->GetScreenRect();
  const wxRect screen = wxDisplay(0u).GetGeometry();
  EXPECT_GT(at.width, tip->GetTextExtent(tip->Text()).x);
  EXPECT_GE(at.x, screen.x) << "cut off at the left edge";
  EXPECT_LE(at.GetRight(), screen.GetRight());
  Screenshot(theApp->MainFrame(), "queue_window_long_message");
  wxUIActionSimulator().MouseUp(wxMOUSE_BTN_RIGHT);
  Pump(200);
}

// The Size column counts whole kilobytes rounded up, as file managers do.
TEST_F(QueueWindow, TheSizeColumnRoundsUpAsFileManagersDo) {
  doc_->m_nState = kQueueStopped;
  fs::create_directories(root_.File("sizes"));
  std::vector<std::string> paths;
  for (const auto &[name, bytes] : {std::pair<const char *, size_t>{"a.tga", 300}, {"b.tga", 1024}, {"c.tga", 1025}}) {
    paths.push_back(root_.File(std::string("sizes/") + name));
    const std::string picture = Tga(1, 1, 7);
    WriteFile(paths.back(), picture + std::string(bytes - picture.size(), '\0'));
  }
  view_->ImportFiles(paths);
  Command(32785);  // View > Size
  Pump(100);
  ASSERT_EQ(view_->GetItemCount(), 3);
  EXPECT_EQ(view_->GetItemText(0, 2), "1K");
  EXPECT_EQ(view_->GetItemText(1, 2), "1K");
  EXPECT_EQ(view_->GetItemText(2, 2), "2K");
  Screenshot(theApp->MainFrame(), "queue_window_sizes");
}

TEST_F(QueueWindow, CommandStatesFollowTheSelectionAndTheQueuesState) {
  doc_->m_nState = kQueueStopped;
  AddJobs(4);
  Select({0, 1, 2});
  Command(57635);  // Delete
  ASSERT_EQ(view_->GetItemCount(), 1);
  // The row left takes the focus and is selected.
  EXPECT_EQ(view_->GetFocusedItem(), 0);
  EXPECT_EQ(view_->GetSelectedItemCount(), 1);
  EXPECT_TRUE(ToolEnabled(57635));
  // Nothing selected: nothing to delete, move or preview.
  Select({});
  for (unsigned command : {57635u, 32824u, 32831u}) {
    EXPECT_FALSE(ToolEnabled(command)) << command;
    ASSERT_NE(MenuItem(command), nullptr) << command;
    EXPECT_FALSE(MenuItem(command)->IsEnabled()) << command;
  }
  // The user picks the row that is left.
  Click(Cell(0, 0));
  ASSERT_EQ(view_->GetSelectedItemCount(), 1);
  for (unsigned command : {57635u, 32824u, 32831u}) {
    EXPECT_TRUE(ToolEnabled(command)) << command;
    EXPECT_TRUE(MenuItem(command)->IsEnabled()) << command;
  }
  // Adding needs no selection.
  EXPECT_TRUE(ToolEnabled(32773));
  EXPECT_TRUE(MenuItem(32773)->IsEnabled());
  Screenshot(theApp->MainFrame(), "queue_window_one_left");
  // Start and Stop as the queue's state allows.
  struct Case {
    int state;
    bool start, stop;
  };
  for (const Case &c :
       {Case{kQueueStopped, true, false}, Case{kQueueIdle, false, true}, Case{kQueueWaitingForMore, false, true}}) {
    doc_->m_nState = c.state;
    EXPECT_EQ(ToolEnabled(32820), c.start) << c.state;
    EXPECT_EQ(ToolEnabled(32784), c.stop) << c.state;
    EXPECT_EQ(MenuItem(32820)->IsEnabled(), c.start) << c.state;
    EXPECT_EQ(MenuItem(32784)->IsEnabled(), c.stop) << c.state;
  }
  doc_->m_nState = kQueueStopped;
  // A click on a selected row's Status cell: the clicked (waiting) job
  // leads, so the failed one goes on hold with it.
  AddJobs(1);
  ASSERT_EQ(view_->GetItemCount(), 2);
  QueueDocAccess::SetStatus(*doc_, doc_->Jobs().front().m_nId, kJobFailed);
  Select({0, 1});
  Click(Cell(1, kColumnStatus));
  for (const CJob &j : doc_->Jobs()) EXPECT_EQ(j.m_nStatus, kJobHold) << j.m_strName;
}

TEST_F(QueueWindow, ViewToolbarAndStatusBarShowAndHideTheirBarsWithCheckMarks) {
  AddJobs(1);
  struct Case {
    unsigned command;
    wxWindow *bar;
    const char *name;
  };
  const Case cases[] = {{59392, theApp->MainFrame()->GetToolBar(), "toolbar"}, {59393, view_->StatusBar(), "status"}};
  for (const Case &c : cases) {
    ASSERT_NE(c.bar, nullptr) << c.name;
    const int rows = view_->GetScreenRect().GetHeight();
    for (bool shown : {false, true}) {
      Command(c.command);
      Pump(200);
      EXPECT_EQ(c.bar->IsShown(), shown) << c.name;
      wxMenuItem *item = MenuItem(c.command);
      ASSERT_NE(item, nullptr) << c.name;
      EXPECT_TRUE(item->IsCheckable()) << c.name;
      EXPECT_EQ(item->IsChecked(), shown) << c.name;
      // The rows take the room of a hidden bar and give it back.
      if (shown)
        EXPECT_EQ(view_->GetScreenRect().GetHeight(), rows) << c.name;
      else
        EXPECT_GT(view_->GetScreenRect().GetHeight(), rows) << c.name;
      if (!shown) Screenshot(theApp->MainFrame(), std::string("queue_window_without_") + c.name);
    }
  }
}

TEST_F(QueueWindow, AShownColumnsHeaderMatchesItsCellsAtOnce) {
  doc_->m_nState = kQueueStopped;  // rows that keep their texts
  AddJobs(2);
  wxWindow *header = nullptr;
  for (wxWindow *w : view_->GetChildren())
    if (w != view_->RowArea() && w->IsShown() && w->GetSize().y > 0) header = w;
  ASSERT_NE(header, nullptr);
  // Size and Anti Alias shown, then Res hidden: each as the menu does it.
  for (unsigned command : {32785u, 32806u, 32816u}) {
    Command(command);
    const wxRect area(view_->GetScreenPosition(), view_->GetSize());
    const std::string name = "queue_window_columns_" + std::to_string(command);
    const wxImage now = Grab(area, name);
    // What the window shows once it is laid out anew.
    theApp->MainFrame()->SetSize(theApp->MainFrame()->GetSize() + wxSize(0, 20));
    Pump(200);
    theApp->MainFrame()->SetSize(theApp->MainFrame()->GetSize() - wxSize(0, 20));
    const wxImage settled = Grab(area, name + "_settled");
    ASSERT_TRUE(now.IsOk() && settled.IsOk());
    EXPECT_EQ(now.GetSize(), settled.GetSize());
    if (now.GetSize() == settled.GetSize()) {
      const size_t bytes = size_t(now.GetWidth()) * size_t(now.GetHeight()) * 3;
      EXPECT_EQ(std::memcmp(now.GetData(), settled.GetData(), bytes), 0) << "command " << command;
    }
  }
  EXPECT_GT(view_->GetColumnWidth(14), 0);
  EXPECT_EQ(view_->GetColumnWidth(5), 0);
}

// Nothing of a hidden column shows after the last shown one, and columns
// shown from the View menu can be scrolled to at once.
TEST_F(QueueWindow, HiddenColumnsLeaveNoTextAndShownOnesCanBeScrolledTo) {
  doc_->m_nState = kQueueStopped;  // rows that keep their texts
  AddJobs(2);
  Select({});
  theApp->MainFrame()->SetSize(theApp->MainFrame()->GetSize().x, theApp->MainFrame()->GetSize().y);
  Pump(200);
  int shownWidth = 0, hidden = 0;
  for (int c = 0; c < kColumns; ++c) {
    shownWidth += view_->GetColumnWidth(c);
    if (view_->GetColumnWidth(c) == 0) {
      ++hidden;
      EXPECT_EQ(view_->GetItemText(0, c), "") << "column " << c;
    }
  }
  ASSERT_GT(hidden, 0);
  // The first row's band right of the last shown column is bare.
  const wxRect row = view_->RowRect(0);
  wxWindow *area = view_->RowArea();
  const int right = std::min(area->GetClientSize().x, row.x + row.width + 200);
  if (shownWidth + 4 < right) {
    const wxRect band(area->ClientToScreen(wxPoint(shownWidth + 4, row.y + 1)),
                      wxSize(right - shownWidth - 4, row.height - 2));
    const wxImage shot = Grab(band, "queue_window_after_last_column");
    ASSERT_TRUE(shot.IsOk());
    const wxColour bare(shot.GetRed(0, 0), shot.GetGreen(0, 0), shot.GetBlue(0, 0));
    EXPECT_EQ(PixelsNear(shot, bare, 8), shot.GetWidth() * shot.GetHeight()) << "text after the last column";
  }
  // Every column shown from the menu: the rows scroll as wide as they are.
  for (int c = 0; c < kColumns; ++c)
    if (view_->GetColumnWidth(c) == 0 && kColumnTable[size_t(c)].toggle) Command(kColumnTable[size_t(c)].toggle);
  Pump(300);
  int total = 0;
  for (int c = 0; c < kColumns; ++c) {
    total += view_->GetColumnWidth(c);
    if (view_->GetColumnWidth(c) > 0) {
      EXPECT_EQ(view_->GetItemText(0, c), view_->Rows().TextAt(0, c)) << c;
    }
  }
  // The generic list scrolls its row area itself, in steps of unitX.
  int unitX = 1, unitY = 1, x = 0, y = 0;
  view_->GetScrollPixelsPerUnit(&unitX, &unitY);
  EXPECT_GE(area->GetVirtualSize().x + unitX, total);
  view_->Scroll(total / std::max(unitX, 1), 0);
  Pump(200);
  view_->GetViewStart(&x, &y);
  EXPECT_GE(x * std::max(unitX, 1) + area->GetClientSize().x, total - unitX) << "the last columns are out of reach";
  Screenshot(view_, "queue_window_all_columns_scrolled");
}

// Fly-by help: the prompt of a toolbar button under the pointer, and of the
// highlighted item of a queue window's menu, shows in the main frame's
// message pane.
TEST_F(QueueWindow, FlyByHelpShowsTheCommandsPromptInTheMessagePane) {
  wxToolBar *toolbar = theApp->MainFrame()->GetToolBar();
  wxStatusBar *status = theApp->MainFrame()->GetStatusBar();
  ASSERT_TRUE(toolbar && status);
  // The queue runs and has no job: Start, Preview and Delete are off, and
  // GTK passes the pointer over them by.
  ASSERT_FALSE(ToolEnabled(32820));
  ASSERT_FALSE(ToolEnabled(32831));
  std::map<std::string, int> seen;  // each prompt, and where it first showed
  wxUIActionSimulator sim;
  const wxRect bar = toolbar->GetScreenRect();
  for (int x = bar.x + 2; x < bar.GetRight(); x += 6) {
    sim.MouseMove(x, bar.y + bar.height / 2);
    Pump(25);
    seen.emplace(status->GetStatusText(0).utf8_string(), x);
  }
  sim.MouseMove(bar.x + bar.width / 2, bar.GetBottom() + 200);
  Pump(100);
  for (const char *prompt :
       {"Add job to queue", "Stop processing", "Start processing", "Preview Job", "Delete the selected job(s)"})
    EXPECT_TRUE(seen.count(prompt)) << prompt << "; toolbar prompts seen: " << seen.size();
  // Leaving a disabled button straight off the toolbar takes its prompt away.
  if (seen.count("Start processing")) {
    sim.MouseMove(seen["Start processing"], bar.y + bar.height / 2);
    Pump(100);
    EXPECT_EQ(status->GetStatusText(0), "Start processing");
    sim.MouseMove(seen["Start processing"], bar.GetBottom() + 200);
    Pump(100);
    EXPECT_NE(status->GetStatusText(0).utf8_string(), "Start processing");
  }
  // A queue window's menu item: its prompt is its help, shown while it is
  // highlighted and gone when the menu closes.
  wxMenuItem *item = MenuItem(32826);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetHelp(), "Show/edit queue configuration");
  wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, language::WindowIdOfCommand(32826), item->GetMenu());
  frame_->GetEventHandler()->ProcessEvent(highlight);
  EXPECT_EQ(status->GetStatusText(0), "Show/edit queue configuration");
  wxMenuEvent close(wxEVT_MENU_CLOSE, 0, item->GetMenu());
  frame_->GetEventHandler()->ProcessEvent(close);
  EXPECT_NE(status->GetStatusText(0), "Show/edit queue configuration");
}

// Where GTK has put a menu item on the screen: the middle of it.
wxPoint MenuItemMiddle(GtkWidget *item) {
  GtkAllocation box;
  gtk_widget_get_allocation(item, &box);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(item), &x, &y);
  return wxPoint(x + box.x + box.width / 2, y + box.y + box.height / 2);
}

// A menu opened with the pointer: an item's prompt shows while the pointer
// rests on it, enabled or not; a separator and a submenu's name show none,
// and nothing stays when the menu closes.
TEST_F(QueueWindow, FlyByHelpShowsTheMenusPromptsAlsoOfDisabledItems) {
  wxStatusBar *status = theApp->MainFrame()->GetStatusBar();
  ASSERT_TRUE(status);
  ASSERT_FALSE(MenuItem(32820)->IsEnabled());  // Start: the queue runs
  ASSERT_FALSE(MenuItem(32831)->IsEnabled());  // Preview: no job
  ASSERT_TRUE(MenuItem(32773)->IsEnabled());   // Add
  wxMenu *job = MenuItem(32820)->GetMenu();
  wxMenu *diagnostics = MenuItem(32828)->GetMenu();
  wxMenu *file = diagnostics->GetParent();
  ASSERT_TRUE(job && file);
  auto widget = [&](unsigned command) { return MenuItem(command)->GetMenuItem(); };
  // The entry of a menu next to (after) the given one.
  auto after = [](wxMenu *menu, GtkWidget *entry) -> GtkWidget * {
    const wxMenuItemList &items = menu->GetMenuItems();
    for (auto i = items.begin(); i != items.end(); ++i)
      if ((*i)->GetMenuItem() == entry && std::next(i) != items.end()) return (*std::next(i))->GetMenuItem();
    return nullptr;
  };
  GtkWidget *diagnosticsName = nullptr;
  for (wxMenuItem *item : file->GetMenuItems())
    if (item->GetSubMenu() == diagnostics) diagnosticsName = item->GetMenuItem();
  struct Step {
    GtkWidget *entry;
    std::string prompt;
  };
  struct Case {
    const char *menu;
    wxMenu *opened;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"Job",
       job,
       {{widget(32820), "Start processing"},
        {widget(32773), "Add job to queue"},
        {widget(32831), "Preview Job"},
        {after(job, widget(32784)), ""},  // the separator below Stop
        {widget(32784), "Stop processing"},
        {widget(32820), "Start processing"}}},
      {"File", file, {{widget(32826), "Show/edit queue configuration"}, {diagnosticsName, ""}}},
  };
  wxUIActionSimulator sim;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.menu);
    ASSERT_TRUE(c.opened->m_owner);
    sim.MouseMove(MenuItemMiddle(c.opened->m_owner));
    Pump(50);
    sim.MouseClick();
    ASSERT_TRUE(Pump(3000, [&] { return gtk_widget_get_mapped(c.opened->m_menu); }));
    Pump(200);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      ASSERT_TRUE(c.steps[i].entry) << i;
      sim.MouseMove(MenuItemMiddle(c.steps[i].entry));
      Pump(200);
      EXPECT_EQ(status->GetStatusText(0).utf8_string(), c.steps[i].prompt) << "step " << i;
    }
    Screenshot(theApp->MainFrame(), std::string("fly_by_help_") + c.menu);
    sim.Char(WXK_ESCAPE);
    ASSERT_TRUE(Pump(3000, [&] { return !gtk_widget_get_mapped(c.opened->m_menu); }));
    sim.MouseMove(theApp->MainFrame()->GetScreenRect().GetBottomRight() + wxPoint(50, 50));
    Pump(200);
    for (const Step &step : c.steps) {
      if (!step.prompt.empty()) {
        EXPECT_NE(status->GetStatusText(0).utf8_string(), step.prompt);
      }
    }
  }
}

TEST_F(QueueWindow, ReturnRetriesAJobWaitingForFilmAtOnce) {
  core_->profile.autoDelete = 0;
  doc_->m_runner.m_nRetryChecks = 1000000;  // never by itself within the test
  LoadFilm(0);
  AddJobs(1);
  ASSERT_TRUE(Pump(60000, [&] {
    const std::vector<CJob> jobs = doc_->Jobs();
    return !jobs.empty() && jobs[0].m_nStatus == kJobPrinting &&
           doc_->m_runner.GetStatusText().find("out of film") != std::string::npos;
  })) << doc_->m_runner.GetStatusText();
  Screenshot(theApp->MainFrame(), "queue_window_out_of_film");
  // Film loaded; the user presses Return in the queue window.
  LoadFilm(100);
  view_->SetFocus();
  Pump(100);
  wxUIActionSimulator sim;
  sim.Char(WXK_RETURN);
  const bool done = Pump(30000, [&] { return AllDone(); });
  LoadFilm(1000);
  EXPECT_TRUE(done) << doc_->m_runner.GetStatusText();
  EXPECT_EQ(Frames(root_.Path()), 1);
}

TEST_F(QueueWindow, DeletingAQueueTakesItsNameOutOfTheTitle) {
  const std::string program = LoadAppString(kStrProgramTitle);
  auto other = std::make_unique<CWinCorvdDoc>(*core_);
  ASSERT_TRUE(other->CreateQueue(CPortAddress(0x1004, "SCSI 0, bus 0, ID 4, simulated"), 14, "Film 15"));
  other->m_nState = kQueueStopped;
  CWinCorvdDoc *second = other.get();
  core_->AddQueue(std::move(other));
  theApp->MainFrame()->OpenQueueWindows();
  Pump(200);
  theApp->MainFrame()->FrameOf(second)->Activate();
  Pump(300);
  EXPECT_NE(theApp->MainFrame()->GetTitle().utf8_string().find("Film 15"), std::string::npos)
      << theApp->MainFrame()->GetTitle();
  platform::OsSetAdministrator(true);
  // Film 15 goes, then Film 14: the title names what is left, then only the program.
  struct Case {
    CWinCorvdDoc *doc;
    std::string gone, left;
  };
  for (const Case &c : {Case{second, "Film 15", "Film 14"}, Case{doc_, "Film 14", ""}}) {
    c.doc->m_nState = kQueueStopped;
    theApp->MainFrame()->FrameOf(c.doc)->Activate();
    Pump(200);
    platform::MessageScript yes({platform::kIdYes});
    theApp->MainFrame()->OnDeleteQueue();
    Pump(500);
    const std::string title = theApp->MainFrame()->GetTitle().utf8_string();
    EXPECT_EQ(title.find(c.gone), std::string::npos) << title;
    EXPECT_EQ(title.rfind(program, 0), 0u) << title;
    if (c.left.empty())
      EXPECT_EQ(title, program);
    else
      EXPECT_NE(title.find(c.left), std::string::npos) << title;
  }
  platform::OsResetAdministrator();
  doc_ = nullptr;
  Screenshot(theApp->MainFrame(), "main_frame_no_queue");
}

TEST_F(QueueWindow, AProgramThatCannotBeStartedIsNamed) {
  doc_->m_nState = kQueueStopped;
  // No program starts: as when BKLView is missing.
  std::vector<std::string> tried;
  platform::ProgramStarter before =
      platform::SetProgramStarter([&](const std::string &path, const std::vector<std::string> &, bool) {
        tried.push_back(path);
        platform::ProgramResult r;
        r.error = ENOENT;
        return r;
      });
  ViewerProgram().clear();
  WriteFile(root_.File("in.tga"), Tga(8, 8, 3));
  view_->ImportFiles({root_.File("in.tga")});
  Pump(100);
  script_.Clear();
  view_->PreviewRow(0);
  Pump(100);
  const std::string viewer = core_->programFolder + "/BKLView";
  EXPECT_EQ(tried, std::vector<std::string>{viewer});
  const std::vector<platform::MessageRequest> shown = script_.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, FormatText(LoadAppString(kMsgCannotStart), {viewer}));
  platform::SetProgramStarter(before);
}

// The web site and the log file go to the desktop's opener (the log file
// then to text viewers), waited for off the window thread: an opener that
// is missing or ends with a failure ("no method available") has the file or
// address named; one that ends well says nothing.
TEST_F(QueueWindow, AnAddressOrLogFileThatCannotBeOpenedIsNamed) {
  doc_->m_nState = kQueueStopped;
  doc_->m_bLogging = 1;
  const std::string log = doc_->LogPath();
  WriteFile(log, "2026/01/01 10:00:00 logging enabled\n");  // a log to open
  std::mutex lock;
  std::vector<std::string> tried;
  int exitCode = 0;
  bool started = true;
  platform::ProgramStarter before =
      platform::SetProgramStarter([&](const std::string &path, const std::vector<std::string> &args, bool wait) {
        EXPECT_FALSE(wxThread::IsMain()) << path;
        EXPECT_TRUE(wait) << path;
        std::lock_guard<std::mutex> g(lock);
        tried.push_back(path + " " + (args.empty() ? std::string() : args[0]));
        platform::ProgramResult r;
        r.started = started;
        r.error = started ? 0 : ENOENT;
        r.exitCode = started ? exitCode : -1;
        return r;
      });
  Seams().openAddress = OpenWithDesktop;
  auto showLog = [&] {
    wintest::WhenShown<CQueueConfigDlg>([](CQueueConfigDlg *d) {
      wintest::Click(d->FindWindow(1086));
      d->EndModal(language::kEscapeId);
    });
    Command(32826);
  };
  std::vector<std::string> allViewers;
  for (const std::string &p : LogViewerPrograms()) allViewers.push_back(p + " " + log);
  struct Case {
    std::string what;
    bool started;
    int exitCode;
    std::function<void()> act;
    std::vector<std::string> tried;
    std::string named;  // empty: no message
  };
  const Case cases[] = {
      {"home page, opener missing",
       false,
       0,
       [&] { Command(32833); },
       {std::string(kOpenerProgram) + " " + kHomePageAddress},
       kHomePageAddress},
      {"home page, no method available",
       true,
       3,
       [&] { Command(32833); },
       {std::string(kOpenerProgram) + " " + kHomePageAddress},
       kHomePageAddress},
      {"technical page opened",
       true,
       0,
       [&] { Command(32836); },
       {std::string(kOpenerProgram) + " " + kTechnicalPageAddress},
       ""},
      {"log file, nothing opens it", true, 4, showLog, allViewers, log},
      {"log file opened", true, 0, showLog, {LogViewerPrograms()[0] + " " + log}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> g(lock);
      tried.clear();
      started = c.started, exitCode = c.exitCode;
    }
    script_.Clear();
    c.act();
    auto triedNow = [&] {
      std::lock_guard<std::mutex> g(lock);
      return tried;
    };
    EXPECT_TRUE(Pump(5000, [&] { return triedNow().size() >= c.tried.size(); }));
    if (!c.named.empty()) {
      EXPECT_TRUE(Pump(5000, [&] { return !script_.Shown().empty(); }));
    }
    Pump(200);  // nothing more comes
    EXPECT_EQ(triedNow(), c.tried);
    const std::vector<platform::MessageRequest> shown = script_.Shown();
    if (c.named.empty()) {
      EXPECT_TRUE(shown.empty()) << shown[0].text;
    } else {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].text, FormatText(LoadAppString(kMsgCannotOpen), {c.named}));
    }
  }
  platform::SetProgramStarter(before);
}

TEST_F(QueueWindow, ADoubleClickStartsTheViewerWithTheFileAsOneArgument) {
  doc_->m_nState = kQueueStopped;
  const std::string viewer = root_.File("viewer.sh"), out = root_.File("viewer.out");
  // The viewer writes its arguments, then the file the last one (the
  // descriptor's name it got) leads to.
  WriteFile(viewer, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; last=\"$a\"; done > '" + out +
                        ".part'\nreadlink \"$last\" >> '" + out + ".part'\nmv '" + out + ".part' '" + out + "'\n");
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
  EXPECT_NE(args.find("\n/proc/self/fd/"), std::string::npos) << args;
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
    return DoubleClickRow(size);
  }
  // The first row's preview again, once the last one has ended.
  CViewer *DoubleClickRow(int size) {
    EXPECT_TRUE(Pump(120000, [&] { return !doc_->m_preview.Running(); }));
    doc_->m_preview.Join();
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

TEST_F(WiredWindows, APreviewWindowCarriesItsMenuShowsTheReadoutAndCloses) {
  ErrorOutput errors(root_.File("errors.txt"));
  CViewer *viewer = DoubleClickPreview(0);
  ASSERT_NE(viewer, nullptr);
  ASSERT_TRUE(Pump(120000, [&] { return !doc_->m_preview.Running(); }));
  doc_->m_preview.Join();
  auto *child = dynamic_cast<wxMDIChildFrame *>(viewer->GetParent());
  ASSERT_NE(child, nullptr);
  // Menu 130: the queue's commands and the Window menu, none of a queue window's jobs.
  wxMenuBar *bar = child->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  for (unsigned command : {32826u, 32829u, 32828u, 57650u, 57602u, 57664u})
    EXPECT_NE(bar->FindItem(language::WindowIdOfCommand(command)), nullptr) << command;
  for (unsigned command : {32772u, 32773u, 32831u})
    EXPECT_EQ(bar->FindItem(language::WindowIdOfCommand(command)), nullptr) << command;

  // The pixel under the mouse, in a bar the user sees under the picture.
  wxUIActionSimulator sim;
  sim.MouseMove(viewer->ClientToScreen(wxPoint(20, 30)));
  Pump(300);
  std::string expected;
  viewer->Receiver()->WithBitmap([&](const PreviewBitmap &b) { expected = viewer_zoom::Readout(b, 20, 30); });
  ASSERT_FALSE(expected.empty());
  wxStatusBar *status = nullptr;
  for (wxWindow *w : child->GetChildren())
    if (auto *s = dynamic_cast<wxStatusBar *>(w)) status = s;
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->IsShownOnScreen());
  EXPECT_GT(status->GetSize().y, 10);
  EXPECT_LE(status->GetRect().GetBottom(), child->GetClientSize().y);
  EXPECT_GE(status->GetPosition().y, viewer->GetRect().GetBottom());
  EXPECT_EQ(status->GetStatusText(0).utf8_string(), expected);
  Screenshot(theApp->MainFrame(), "wired_preview_readout");

  // A notch of the wheel moves the zoomed picture by lines a reader can follow.
  viewer->ZoomAt(1, wxPoint(0, 0));
  Pump(100);
  ASSERT_GT(viewer->ZoomedSize().y, viewer->GetClientSize().y + 200);
  const int top = viewer->GetViewStart().y;
  wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
  wheel.m_wheelRotation = -120;
  wheel.m_wheelDelta = 120;
  wheel.m_linesPerAction = 3;
  wheel.SetEventObject(viewer);
  viewer->GetEventHandler()->ProcessEvent(wheel);
  Pump(100);
  const int moved = viewer->GetViewStart().y - top;
  EXPECT_GE(moved, 30);
  EXPECT_LE(moved, viewer->GetClientSize().y / 2);

  // Each way of closing it, on a preview of its own.
  struct Case {
    const char *how;
    std::function<void(wxMDIChildFrame *)> close;
  };
  const Case cases[] = {
      {"Ctrl+W",
       [](wxMDIChildFrame *f) {
         wxUIActionSimulator keys;
         f->GetChildren()[0]->SetFocus();
         Pump(100);
         keys.Char('w', wxMOD_CONTROL);
       }},
      {"Ctrl+F4",
       [](wxMDIChildFrame *f) {
         wxUIActionSimulator keys;
         f->GetChildren()[0]->SetFocus();
         Pump(100);
         keys.Char(WXK_F4, wxMOD_CONTROL);
       }},
      {"Window > Close",
       [](wxMDIChildFrame *f) {
         wxCommandEvent e(wxEVT_MENU, language::WindowIdOfCommand(57602));
         f->GetEventHandler()->ProcessEvent(e);
       }},
  };
  for (const Case &c : cases) {
    if (!viewer) viewer = DoubleClickRow(0);
    ASSERT_NE(viewer, nullptr) << c.how;
    auto *frame = dynamic_cast<wxMDIChildFrame *>(viewer->GetParent());
    ASSERT_NE(frame, nullptr);
    frame->Activate();
    Pump(200);
    c.close(frame);
    EXPECT_TRUE(Pump(5000, [&] { return theApp->Wiring()->Preview().LastViewer() == nullptr; })) << c.how;
    viewer = nullptr;
  }
  // Only the queue's own window is left.
  ASSERT_TRUE(Pump(120000, [&] { return !doc_->m_preview.Running(); }));
  Pump(300);
  int children = 0;
  for (wxWindow *w : theApp->MainFrame()->GetClientWindow()->GetChildren())
    children += dynamic_cast<wxMDIChildFrame *>(w) != nullptr && !w->IsBeingDeleted();
  EXPECT_EQ(children, 1);
  const std::string printed = errors.Take();
  EXPECT_EQ(printed.find("Gtk-CRITICAL"), std::string::npos) << printed;
}

TEST_F(WiredWindows, DeletingAQueueClosesItsPreviews) {
  ASSERT_NE(DoubleClickPreview(0), nullptr);
  ASSERT_TRUE(Pump(120000, [&] { return !doc_->m_preview.Running(); }));
  doc_->m_preview.Join();
  theApp->MainFrame()->FrameOf(doc_)->Activate();
  Pump(200);
  platform::OsSetAdministrator(true);
  {
    platform::MessageScript yes({platform::kIdYes});
    theApp->MainFrame()->OnDeleteQueue();
  }
  platform::OsResetAdministrator();
  doc_ = nullptr;
  // The menus and the toolbar update over what is left.
  Pump(500);
  EXPECT_EQ(theApp->Wiring()->Preview().LastViewer(), nullptr);
  EXPECT_TRUE(core_->Queues().empty());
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

TEST_F(QueueWindow, ASecondStartBringsTheMainWindowForward) {
  CWCMainFrame *main = theApp->MainFrame();
  main->Hide();
  Pump(100);
  ASSERT_FALSE(main->IsShown());
  std::string out, err;
  // Bounded: a second start that shows a box would wait for a click.
  testsupport::RunProgram({"/usr/bin/timeout", "30", WINCORVD_PROGRAM}, &out, &err);
  EXPECT_EQ((out + err).find("Only one instance"), std::string::npos) << out << err;
  EXPECT_TRUE(Pump(5000, [&] { return main->IsShown(); })) << out << err;
}

// A start with a saved main window that is not maximised, without a window
// manager and under one (openbox, started here on the test's display once
// no frame is shown, so that nothing of its border widths is known yet):
// GTK reports no critical, the frame stands where it was saved and keeps
// its size, and the next close stores the same rectangle again.
TEST_F(QueueWindow, ASavedMainWindowComesBackWhereItWasWithAndWithoutAWindowManager) {
  const wxRect saved(150, 120, 800, 560);
  frame_->Restore();
  doc_ = nullptr, frame_ = nullptr, view_ = nullptr;
  for (const bool withManager : {false, true}) {
    SCOPED_TRACE(withManager ? "under openbox" : "without a window manager");
    theApp->Stop();
    WindowPlacement p;
    p.left = saved.x, p.top = saved.y, p.right = saved.GetRight() + 1, p.bottom = saved.GetBottom() + 1;
    ASSERT_TRUE(WriteWindowPlacement(p));
    std::unique_ptr<StandInWindowManager> manager;
    if (withManager) {
      manager = std::make_unique<StandInWindowManager>(root_.File("openbox-ready"));
      ASSERT_TRUE(manager->Ready()) << "openbox is needed (tools/install-deps.sh)";
    }
    ErrorOutput errors(root_.File(withManager ? "errors-wm.txt" : "errors.txt"));
    ASSERT_TRUE(theApp->Start({}));
    CWCMainFrame *main = theApp->MainFrame();
    // Under a manager the border widths come a moment after the show.
    Pump(2500);
    const std::string said = errors.Take();
    EXPECT_EQ(said.find("Gtk-CRITICAL"), std::string::npos) << said;
    EXPECT_EQ(said.find("while allocating"), std::string::npos) << said;
    const wxRect shown = main->GetRect();
    EXPECT_EQ(shown.GetSize(), saved.GetSize());
    EXPECT_NEAR(shown.x, saved.x, 4);
    EXPECT_NEAR(shown.y, saved.y, 4);
    // Where X really shows the frame's inside: at or just inside the saved
    // corner (a manager's border, the title bar, the menus and the toolbar).
    const wxPoint inside = main->ClientToScreen(wxPoint(0, 0));
    EXPECT_GE(inside.x, saved.x);
    EXPECT_LE(inside.x, saved.x + 40);
    EXPECT_GE(inside.y, saved.y);
    EXPECT_LE(inside.y, saved.y + 150);
    theApp->Stop();
    WindowPlacement stored;
    ASSERT_TRUE(ReadWindowPlacement(&stored));
    EXPECT_EQ(wxRect(stored.left, stored.top, stored.right - stored.left, stored.bottom - stored.top), saved);
    manager.reset();
    ASSERT_TRUE(theApp->Start({}));
  }
}

// A close while maximised keeps the rectangle the window had before it was
// maximised (under openbox, which maximises): the next start is maximised,
// and Restore gives that size back, not one as large as the screen.
TEST_F(QueueWindow, ARestartWhileMaximisedKeepsTheNormalSize) {
  frame_->Restore();
  doc_ = nullptr, frame_ = nullptr, view_ = nullptr;
  theApp->Stop();
  StandInWindowManager manager(root_.File("openbox-ready"));
  ASSERT_TRUE(manager.Ready()) << "openbox is needed (tools/install-deps.sh)";
  ASSERT_TRUE(theApp->Start({}));
  CWCMainFrame *main = theApp->MainFrame();
  Pump(2500);  // the stored placement is given again once the borders are known
  main->SetSize(120, 90, 760, 520);
  Pump(1500);
  const wxRect normal = main->GetRect();
  ASSERT_EQ(normal.GetSize(), wxSize(760, 520));
  main->Maximize();
  ASSERT_TRUE(Pump(5000, [&] { return main->IsMaximized() && main->GetSize().x > 1000; }));
  Pump(500);
  Screenshot(main, "main_frame_maximised");
  theApp->Stop();
  WindowPlacement stored;
  ASSERT_TRUE(ReadWindowPlacement(&stored));
  EXPECT_EQ(stored.showState, 3);
  EXPECT_EQ(wxRect(stored.left, stored.top, stored.right - stored.left, stored.bottom - stored.top), normal);
  // Started again: maximised, and Restore gives the earlier size.
  ASSERT_TRUE(theApp->Start({}));
  main = theApp->MainFrame();
  EXPECT_TRUE(Pump(5000, [&] { return main->IsMaximized(); }));
  Pump(500);
  main->Maximize(false);  // the window manager's Restore (wx's Restore only raises it)
  EXPECT_TRUE(Pump(5000, [&] { return !main->IsMaximized() && main->GetSize() == normal.GetSize(); }))
      << main->GetSize().x << "x" << main->GetSize().y << " maximised " << main->IsMaximized();
  Screenshot(main, "main_frame_restored");
  theApp->Stop();
  ASSERT_TRUE(theApp->Start({}));
}

// With two queue windows the tabs of both stand above the lists; the main
// window narrowed step by step below what the tabs need makes GTK say
// nothing (no critical of the tabs' notebook).
TEST_F(QueueWindow, NarrowingTheWindowWithTwoQueueTabsSaysNothing) {
  auto second = std::make_unique<CWinCorvdDoc>(*core_);
  ASSERT_TRUE(second->CreateQueue(CPortAddress(0x1005, "SCSI 0, bus 0, ID 5, simulated"), 14, "Film 14 too"));
  core_->AddQueue(std::move(second));
  CWCMainFrame *main = theApp->MainFrame();
  main->OpenQueueWindows();
  ASSERT_EQ(main->QueueFrames().size(), 2u);
  main->SetSize(0, 0, 1100, 700);
  Pump(500);
  ErrorOutput errors(root_.File("narrowing.txt"));
  for (int width = 1050; width >= 100; width -= 50) {
    main->SetSize(width, 700);
    Pump(40);
  }
  Pump(300);
  Screenshot(main, "main_frame_narrowed");
  const std::string said = errors.Take();
  EXPECT_EQ(said.find("Gtk-CRITICAL"), std::string::npos) << said;
  // Widened again, the tabs and the list fill the window as before.
  main->SetSize(1100, 700);
  Pump(300);
  EXPECT_GT(view_->GetSize().x, 900);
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
