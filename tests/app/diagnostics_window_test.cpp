// The diagnostics and alignment dialogs and the queue's default-settings
// commands in windows (xvfb), opened from a queue window's commands: the
// communication test on the simulated recorder's parallel link through the
// real engine, error answers of a scripted engine in the dialog's texts, the
// alignment pattern in the recorder's transcript, the range check, the busy
// engine lock, and the engine call that must not hold the window thread.
// Screenshots are kept in the build folder (screenshots/).
#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "app_fixture.h"
#include "diagnostics_dlg.h"
#include "language_wx.h"
#include "main_frame.h"
#include "platform/message_service.h"
#include "queue_defaults.h"
#include "settings_sheet.h"
#include "shell_seams.h"
#include "shell_wiring.h"
#include "support/page_fixture.h"
#include "wincorvd_wx_app.h"
#include "window_test_support.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

// One application object, made in main, serves every test here: the fixture starts it for each
// test with a single stopped queue on the parallel link and stops it afterwards. A command that
// opens a modal dialog does not return until the dialog ends, so a test first registers its checks
// with WhenShown, then sends the command, and the checks must close the dialog themselves. Some
// tests use a simulated recorder, others hand the dialog a fake engine. The fake engines'
// callbacks capture nothing and reach their data through g_script and g_block, which a test must
// reset before use.
CWinCorvdWxApp *theApp = nullptr;

using wintest::Pump;

// The dialogs here draw their texts step by step: give them 200 ms to settle.
template <class T>
void WhenShown(std::function<void(T *)> act) {
  wintest::WhenShown<T>(act, 400, 200);
}

template <class T>
int OpenDialogs() {
  int n = 0;
  // wxWidgets deletes top-level windows late, so a closed dialog can still be in the list; those
  // already being deleted are not counted.
  for (wxWindow *w : wxTopLevelWindows) n += dynamic_cast<T *>(w) != nullptr && !w->IsBeingDeleted();
  return n;
}

std::string Label(wxWindow *dlg, int id) {
  auto *t = dynamic_cast<wxStaticText *>(dlg->FindWindow(id));
  // A missing control gives a text no test expects, so it cannot pass for a label that is rightly
  // empty.
  return t ? t->GetLabel().utf8_string() : "<missing>";
}

void SetEdit(wxWindow *dlg, int id, const std::string &text) {
  auto *e = dynamic_cast<wxTextCtrl *>(dlg->FindWindow(id));
  // The fatal assertion leaves only this helper; the calling test goes on with its next line.
  ASSERT_NE(e, nullptr) << id;
  e->SetValue(wxString::FromUTF8(text));
}

constexpr int kFirmware = 1073, kMemory = 1074, kServer = 1076, kStatus = 1077;
constexpr uint16_t kParallelLink = 0x2378;

class DiagnosticsWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts without a settings sheet set by an earlier test.
    Seams().settingsSheet = nullptr;
    ASSERT_TRUE(theApp->Start(CWinCorvdApp::StartOptions{}));
    core_ = theApp->Core();
    auto doc = std::make_unique<CWinCorvdDoc>(*core_);
    ASSERT_TRUE(doc->CreateQueue(CPortAddress(kParallelLink, "P2"), 14, "Link queue"));
    doc->m_nState = kQueueStopped;
    // The plain pointer is taken before ownership moves to the core on the next line; it must not
    // be used once the application has stopped.
    doc_ = doc.get();
    core_->AddQueue(std::move(doc));
    // The queue has to be added by now, or there would be no window for FrameOf to find.
    theApp->MainFrame()->OpenQueueWindows();
    frame_ = theApp->MainFrame()->FrameOf(doc_);
    ASSERT_NE(frame_, nullptr);
    theApp->MainFrame()->SetSize(0, 0, 1000, 650);
    Pump(200);
  }
  void TearDown() override {
    sim_.reset();
    theApp->Stop();
    // A test's sheet function may refer to its own local variables, which are gone by now, so it
    // must not stay behind for a later test.
    Seams().settingsSheet = nullptr;
  }
  // A simulated recorder of the test's own on the link ports the engine uses.
  sim::FilmRecorder &AttachRecorder(const std::string &server = "") {
    sim_.reset();  // its ports are free before the next one takes them
    sim::SimulatorConfig cfg;
    cfg.recorder.writePng = false;
    cfg.recorder.serverVersion = server;
    sim_ = std::make_unique<testsupport::EngineSimulator>(cfg);
    EXPECT_TRUE(sim_->Attached());
    // The reference belongs to sim_: the next AttachRecorder or TearDown makes it invalid.
    return sim_->Recorder();
  }
  void Command(unsigned command) {
    // The event goes straight to the queue window's handler under the translated window id, so no
    // menu has to be opened.
    wxCommandEvent e(wxEVT_MENU, language::WindowIdOfCommand(command));
    frame_->GetEventHandler()->ProcessEvent(e);
    Pump(50);
  }

  TempRoot root_;
  // Records the messages shown; tests clear it before a step and then count what that step
  // produced.
  platform::MessageScript script_;
  CWinCorvdApp *core_ = nullptr;
  CWinCorvdDoc *doc_ = nullptr;
  CWCChildFrame *frame_ = nullptr;
  // Stays null until AttachRecorder is called.
  std::unique_ptr<testsupport::EngineSimulator> sim_;
};

TEST_F(DiagnosticsWindows, RunTestOnTheLinkFillsTheThreeTextsAndSaysOk) {
  struct Case {
    std::string server, wantServer;
  };
  // The second server text is padded on purpose: the dialog is to squeeze the spaces and drop the
  // leading zero, so "BKL     01.16" reads "BKL 1.16".
  for (const Case &c : {Case{"", "Disabled"}, Case{"BKL     01.16", "BKL 1.16"}}) {
    AttachRecorder(c.server);
    bool shown = false;
    WhenShown<CDiagnosticsDlg>([&](CDiagnosticsDlg *d) {
      shown = true;
      EXPECT_EQ(d->Port().m_nPort, kParallelLink);
      // Nothing is filled in before the test is run, so the texts checked below come from the
      // click.
      for (int id : {kFirmware, kMemory, kServer, kStatus}) EXPECT_EQ(Label(d, id), "") << id;
      wintest::Click(d->FindWindow(language::kAffirmativeId));
      Pump(100);
      EXPECT_EQ(Label(d, kFirmware), "4.11");
      EXPECT_EQ(Label(d, kMemory), "4096 kB");
      EXPECT_EQ(Label(d, kServer), c.wantServer);
      EXPECT_EQ(Label(d, kStatus), "Ok");
      EXPECT_TRUE(d->IsModal());  // "Run test" leaves it open
      wintest::Screenshot(d, "diagnostics_link" + std::string(c.server.empty() ? "" : "_server"));
      // While it is open the engine is the dialog's.
      EXPECT_FALSE(core_->EngineLock.try_lock());
      // Ends the modal loop, which lets Command below return.
      wintest::Click(d->FindWindow(language::kEscapeId));
    });
    Command(32828);
    // If the dialog never opened, none of the checks above ran; this is what notices it.
    EXPECT_TRUE(shown);
    EXPECT_TRUE(core_->EngineLock.try_lock());
    // The successful try_lock took the lock, and the next case's dialog needs it free.
    core_->EngineLock.unlock();
  }
}

// The engine's diagnostics entry from a script: one answer an operation.
struct Script {
  // Maps an operation to its answer; ops keeps the operations in the order they were asked.
  std::map<std::string, int> answers;
  std::vector<std::string> ops;
};
Script g_script;

EngineApi ScriptedEngine() {
  EngineApi api;
  api.setTimeout = [](int) {};
  api.setAbortState = [](int) {};
  api.getCorvadCapa = [](void *, int, char **argv) {
    const std::string op = argv[0];
    // Operation "0" is answered but not recorded, so the expected lists hold just the test's own
    // steps.
    if (op == "0") return 0;
    g_script.ops.push_back(op);
    // An operation without a scripted answer gets 1. The count comes first because operator[]
    // would add a missing entry with 0.
    return g_script.answers.count(op) ? g_script.answers[op] : 1;
  };
  return api;
}

TEST_F(DiagnosticsWindows, EngineErrorsShowErrorInTheirTextAndStopTheTest) {
  struct Case {
    const char *what;
    std::map<std::string, int> answers;
    std::vector<std::string> ops;
    std::string firmware, memory, server;
  };
  // Operation "3" feeds the firmware text, "4" the memory text and "8" the server text, and the
  // first error ends the run. With {"4", 99} the operations are 3 and 4, memory reads "Error" and
  // 8 is never asked. The memory answer is itself the figure in kB, so 0 gives "0 kB" there, while
  // 0 from "3" or "8" is an error.
  const std::vector<Case> cases = {
      {"firmware stopped", {{"3", 99}}, {"3"}, "Error", "", ""},
      {"firmware not read", {{"3", 0}}, {"3"}, "Error", "", ""},
      {"firmware: device not open", {{"3", 0x80A0}}, {"3"}, "Error", "", ""},
      {"firmware: server error", {{"3", 0x4000 | 5}}, {"3"}, "Error", "", ""},
      {"firmware: internal error", {{"3", 7003}}, {"3"}, "Error", "", ""},
      {"memory failed", {{"4", -1}}, {"3", "4"}, "", "Error", ""},
      {"memory stopped", {{"4", 99}}, {"3", "4"}, "", "Error", ""},
      {"memory: communication", {{"4", 0x8006}}, {"3", "4"}, "", "Error", ""},
      {"memory: out of film", {{"4", 0x2003}}, {"3", "4"}, "", "Error", ""},
      {"server not read", {{"4", 2048}, {"8", 0}}, {"3", "4", "8"}, "", "2048 kB", "Error"},
      {"server stopped", {{"4", 2048}, {"8", 99}}, {"3", "4", "8"}, "", "2048 kB", "Error"},
      {"server: device not open", {{"4", 2048}, {"8", 0x80A0}}, {"3", "4", "8"}, "", "2048 kB", "Error"},
      {"memory 0 is memory", {{"4", 0}}, {"3", "4", "8"}, "", "0 kB", "Disabled"},
  };
  CDiagnosticsDlg dlg(theApp->MainFrame(), ScriptedEngine(), CPortAddress(kParallelLink, "P2"));
  // Shown without a modal loop, and one dialog serves all cases, so a run must also clear what the
  // last one left: "memory failed" expects an empty firmware text right after a case that put
  // "Error" there.
  dlg.Show();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Also empties the recorded operations, which would otherwise add up over the cases.
    g_script = {};
    g_script.answers = c.answers;
    wintest::Click(dlg.FindWindow(language::kAffirmativeId));
    EXPECT_EQ(g_script.ops, c.ops);
    EXPECT_EQ(Label(&dlg, kFirmware), c.firmware);
    EXPECT_EQ(Label(&dlg, kMemory), c.memory);
    EXPECT_EQ(Label(&dlg, kServer), c.server);
    const bool failed = c.firmware == "Error" || c.memory == "Error" || c.server == "Error";
    EXPECT_EQ(Label(&dlg, kStatus), failed ? "Error" : "Ok");
  }
  g_script = {};
  g_script.answers = {{"4", 0x80A0}};
  wintest::Click(dlg.FindWindow(language::kAffirmativeId));
  Pump(100);
  wintest::Screenshot(&dlg, "diagnostics_memory_error");
  dlg.Destroy();
}

TEST_F(DiagnosticsWindows, AlignmentReachesTheRecorderAndOutOfRangeSendsNothing) {
  sim::FilmRecorder &recorder = AttachRecorder();
  // Reads the transcript afresh at each call and keeps the lines that begin with the pattern
  // command; rfind from position 0 matches only at the start.
  auto patterns = [&] {
    std::vector<std::string> lines;
    for (const std::string &l : recorder.transcript())
      if (l.rfind("diagnostics pattern brightness", 0) == 0) lines.push_back(l);
    return lines;
  };
  bool shown = false;
  WhenShown<CAlignmentDlg>([&](CAlignmentDlg *d) {
    shown = true;
    EXPECT_EQ(d->Port().m_nPort, kParallelLink);
    EXPECT_EQ(dynamic_cast<wxTextCtrl *>(d->FindWindow(1010))->GetValue(), "50");
    EXPECT_EQ(dynamic_cast<wxTextCtrl *>(d->FindWindow(1106))->GetValue(), "5");
    EXPECT_EQ(wxWindow::FindFocus(), d->FindWindow(1010));
    wintest::Screenshot(d, "alignment_dialog");
    // Out of range: the standard message and nothing sent.
    for (auto [brightness, minutes] :
         {std::pair{"250", "0"}, std::pair{"9", "0"}, std::pair{"10", "31"}, std::pair{"ten", "0"}}) {
      script_.Clear();
      SetEdit(d, 1010, brightness);
      SetEdit(d, 1106, minutes);
      wintest::Click(d->FindWindow(language::kAffirmativeId));
      EXPECT_FALSE(d->Busy()) << brightness;
      ASSERT_EQ(script_.Shown().size(), 1u) << brightness << " " << minutes;
      // Brightness "10" is the one valid brightness in the list, so its message must be about the
      // minutes, 31 being over 30; the other three fail on brightness.
      const std::string range = std::string(brightness) == "10" ? "0 and 30" : "10 and 200";
      EXPECT_EQ(script_.Shown()[0].text, "Please enter an integer between " + range + ".");
    }
    // Gives a wrongly sent pattern time to arrive before its absence is checked.
    Pump(200);
    EXPECT_TRUE(patterns().empty());
    // In range: the engine sends tenths of the brightness and seconds.
    script_.Clear();
    SetEdit(d, 1010, "10");
    SetEdit(d, 1106, "0");
    wintest::Click(d->FindWindow(language::kAffirmativeId));
    // The engine call runs on another thread, so the answer can be read only once the dialog is no
    // longer busy.
    EXPECT_TRUE(Pump(30000, [&] { return !d->Busy(); }));
    EXPECT_EQ(d->LastAnswer(), 1);
    EXPECT_TRUE(script_.Shown().empty());
    // Brightness 10 becomes 100 tenths and 0 minutes 0 seconds. A single line also proves that the
    // refused values were not sent later.
    EXPECT_EQ(patterns(), std::vector<std::string>{"diagnostics pattern brightness 100 seconds 0"});
    EXPECT_TRUE(d->IsModal());
    wintest::Click(d->FindWindow(language::kEscapeId));
  });
  Command(32837);
  EXPECT_TRUE(shown);
  EXPECT_EQ(doc_->m_port.m_nPort, kParallelLink);
}

TEST_F(DiagnosticsWindows, WithTheEngineBusyBothCommandsSayHardwareInUse) {
  // The first promise tells that the lock is held, the second lets it go. Another thread must hold
  // it, since the commands run on this one and a std::timed_mutex may not be locked again by its
  // owner.
  std::promise<void> taken, done;
  std::thread runner([&] {
    std::lock_guard<std::timed_mutex> g(core_->EngineLock);
    taken.set_value();
    done.get_future().wait();
  });
  taken.get_future().wait();
  for (unsigned command : {32828u, 32837u}) {
    script_.Clear();
    Command(command);
    Pump(100);
    EXPECT_EQ(OpenDialogs<CDiagnosticsDlg>() + OpenDialogs<CAlignmentDlg>(), 0) << command;
    ASSERT_EQ(script_.Shown().size(), 1u) << command;
    EXPECT_EQ(script_.Shown()[0].text, "WC9: Hardware is in use.\nPlease stop the queues before running diagnostics.");
  }
  // Must come before the join, which would otherwise wait for ever.
  done.set_value();
  runner.join();
}

// An engine call that does not return until the test says so.
struct Blocking {
  // Guards release and entered, the flags by which the test and the engine call signal each other.
  std::mutex m;
  std::condition_variable cv;
  bool release = false, entered = false;
  std::thread::id thread;
  // -1 means that no timeout has been set.
  int ticks = -1;
};
Blocking g_block;

void ResetBlocking() {
  std::lock_guard<std::mutex> l(g_block.m);
  // The fields are reset one by one because a mutex and a condition variable cannot be assigned.
  g_block.release = g_block.entered = false;
  g_block.thread = {};
  g_block.ticks = -1;
}

TEST_F(DiagnosticsWindows, AlignmentWaitsOffTheWindowThreadWithTheDialogDisabled) {
  ResetBlocking();
  EngineApi api;
  api.setTimeout = [](int t) { g_block.ticks = t; };
  api.setAbortState = [](int) {};
  api.getCorvadCapa = [](void *, int, char **) {
    std::unique_lock<std::mutex> l(g_block.m);
    g_block.thread = std::this_thread::get_id();
    g_block.entered = true;
    // Waiting frees the mutex, so the test can read entered meanwhile. The 60 s limit lets the
    // thread end even if the test never releases it.
    g_block.cv.wait_for(l, std::chrono::seconds(60), [] { return g_block.release; });
    return 1;
  };
  auto entered = [] {
    std::lock_guard<std::mutex> l(g_block.m);
    return g_block.entered;
  };
  std::timed_mutex lock;
  bool shown = false;
  WhenShown<CAlignmentDlg>([&](CAlignmentDlg *d) {
    shown = true;
    SetEdit(d, 1106, "3");
    d->FindWindow(language::kAffirmativeId)->SetFocus();  // as a click on Start leaves it
    Pump(50);
    wintest::Click(d->FindWindow(language::kAffirmativeId));
    // The thread id is stored before entered under the same mutex, so it can be read once this
    // wait succeeds.
    ASSERT_TRUE(Pump(10000, entered));
    EXPECT_TRUE(d->Busy());
    EXPECT_NE(g_block.thread, std::this_thread::get_id());
    EXPECT_EQ(g_block.ticks, AlignmentTimeoutTicks(3));
    // The windows go on (events are handled) while the call waits; the
    // controls are disabled and Cancel does not end the dialog.
    bool ran = false;
    // The queued call runs only if the window thread still handles events.
    wxTheApp->CallAfter([&] { ran = true; });
    EXPECT_TRUE(Pump(2000, [&] { return ran; }));
    for (int id : {1, 2, 1010, 1106}) EXPECT_FALSE(d->FindWindow(id)->IsEnabled()) << id;
    Pump(200);
    wintest::Screenshot(d, "alignment_busy");
    wintest::Click(d->FindWindow(language::kEscapeId));
    d->Close();
    Pump(100);
    EXPECT_TRUE(d->IsModal());
    EXPECT_FALSE(d->OnStart());  // no second call while one runs
    {
      std::lock_guard<std::mutex> l(g_block.m);
      // Set under the mutex, so the change cannot fall between the waiting thread's check and its
      // sleep and be missed.
      g_block.release = true;
    }
    g_block.cv.notify_all();
    EXPECT_TRUE(Pump(10000, [&] { return !d->Busy(); }));
    for (int id : {1, 2, 1010, 1106}) EXPECT_TRUE(d->FindWindow(id)->IsEnabled()) << id;
    // The keys reach the dialog again: Escape, pressed as a user presses
    // it, closes it.
    wxUIActionSimulator sim;
    // The simulated key goes through the window system and not directly to the dialog, so the
    // pointer is put over it first.
    sim.MouseMove(d->GetScreenRect().GetLeftTop() + wxPoint(10, 10));
    Pump(100);
    sim.Char(WXK_ESCAPE);
    EXPECT_TRUE(Pump(3000, [&] { return !d->IsModal(); })) << "Escape did not close the dialog";
    // The failure is already recorded; closing the dialog here only lets Run return.
    if (d->IsModal()) wintest::Click(d->FindWindow(language::kEscapeId));
  });
  EXPECT_TRUE(CAlignmentDlg::Run(theApp->MainFrame(), api, lock, CPortAddress(kParallelLink, "P2")));
  EXPECT_TRUE(shown);
  // The lock went with the dialog.
  EXPECT_TRUE(lock.try_lock());
  // A mutex must not be destroyed while it is held.
  lock.unlock();
}

TEST_F(DiagnosticsWindows, DefaultSettingsCommandsOpenTheSheetWithTheirTitleAndType) {
  struct Seen {
    std::string title;
    int kind = -1;
  };
  std::vector<Seen> seen;
  Seams().settingsSheet = [&](wxWindow *parent, CSettings &edited, const CSettings &, int, int kind,
                              const std::string &title) {
    EXPECT_EQ(parent, frame_);
    seen.push_back({title, kind});
    // Changed for every kind, though only kind 7 is confirmed: the checks after the loop expect 5
    // copies kept for kind 7 and dropped for kind 3.
    edited.m_nCopies = 5;
    return kind == 7;  // OK for Dicomed only
  };
  const std::vector<std::pair<unsigned, Seen>> want = {
      {32793, {"Change Dicomed options", 7}}, {32789, {"Change HPGL options", 3}},
      {32788, {"Change KL options", 6}},      {32792, {"Change PSD options", 0}},
      {32790, {"Change TARGA options", 2}},   {32791, {"Change TIFF options", 1}},
      {57684, {"Change PCX options", 11}},    {57683, {"Change JPEG options", 9}},
      {57685, {"Change BMP options", 12}},    {32787, {"Change default BKL options", 4}},
  };
  for (const auto &[command, expected] : want) {
    seen.clear();
    Command(command);
    ASSERT_EQ(seen.size(), 1u) << command;
    EXPECT_EQ(seen[0].title, expected.title) << command;
    EXPECT_EQ(seen[0].kind, expected.kind) << command;
  }
  EXPECT_EQ(doc_->Defaults(7).m_nCopies, 5);
  EXPECT_NE(doc_->Defaults(3).m_nCopies, 5);

  // The program's own sheet, as it starts for real.
  theApp->WireWindows();
  int shown = 0;
  CPageMain::SetShowHook([&](CPageMain &sheet) {
    ++shown;
    Pump(200);
    EXPECT_EQ(sheet.GetTitle().utf8_string(), "Change default BKL options");
    EXPECT_EQ(sheet.m_pPage1->m_nFileKind, 4);
    wintest::Screenshot(&sheet, "defaults_sheet_bkl");
    // Without this the sheet would stay open and Command below would not return.
    sheet.EndModal(wxID_CANCEL);
  });
  Command(32787);
  // The hook refers to the local counter, so it is removed before the test ends.
  CPageMain::SetShowHook(nullptr);
  EXPECT_EQ(shown, 1);
}

}  // namespace

int main(int argc, char **argv) {
  theApp = new CWinCorvdWxApp;
  return wintest::RunWindowTests(argc, argv, theApp);
}
