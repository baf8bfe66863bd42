// The queue dialogs under a real window system (xvfb), on the real engine
// and the simulated film recorder: detection over NT pass-through, ASPI and
// the direct ports, the engine lock, the model list and the name proposal,
// the new-queue command from the menu and at start-up (a printer carrying
// the port text and a queue file), the port and configuration commands of
// a queue window, and the log viewer's argument vector.  Keeps a screenshot
// of each dialog in the build folder (screenshots/).
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app_fixture.h"
#include "app_strings.h"
#include "app_utils.h"
#include "driver_install.h"
#include "language_wx.h"
#include "main_frame.h"
#include "model_table.h"
#include "platform/io_device.h"
#include "platform/message_service.h"
#include "platform/os_personality.h"
#include "platform/os_version.h"
#include "platform/printer_store.h"
#include "platform/profile_store.h"
#include "platform/program_start.h"
#include "platform/scsi_host.h"
#include "queue_dialogs.h"
#include "shell_wiring.h"
#include "support/texts_fit.h"
#include "ui_hooks.h"
#include "wincorvd_wx_app.h"
#include "window_test_support.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

// Created once in main and handed to wintest::RunWindowTests. The fixture starts it in SetUp and
// stops it in TearDown, so the tests share one application object but not one run of it.
CWinCorvdWxApp *theApp = nullptr;

// A prefix, not the whole name. The tests compare with rfind(text, 0) == 0, which means "starts
// with", so whatever the recorder's name adds behind it is left open.
constexpr char kSimulatedScsi[] = "SCSI 0, bus 0, ID 4, KESTREL";

using wintest::Pump;
using wintest::WhenShown;

// Runs the event loop first so that pending layout and paint events are handled before the picture
// is taken.
void Shot(wxWindow *w, const std::string &name) {
  Pump(200);
  wintest::Screenshot(w, name);
}

// Once the dialog had a moment to show what it was given, no text or list
// entry of it is cut off.
void ExpectTextsFit(wxWindow *d) {
  Pump(200);
  // A non-fatal failure for each cut text, so one run lists them together instead of stopping at
  // the first.
  for (const std::string &cut : testsupport::TextsCutOff(d)) ADD_FAILURE() << cut;
}

// Gives null both for a missing id and for a control of another type. The failure is recorded
// here, but the callers use the pointer without a test, so the id must belong to a control of type
// T.
template <class T>
T *Find(wxWindow *d, int id) {
  auto *c = dynamic_cast<T *>(d->FindWindow(id));
  EXPECT_NE(c, nullptr) << id;
  return c;
}

// Takes the read-only base that wxChoice and wxListBox share, so one helper serves both. The texts
// come back as UTF-8, to be compared with plain string literals.
std::vector<std::string> Items(wxItemContainerImmutable *list) {
  std::vector<std::string> items;
  for (unsigned i = 0; i < list->GetCount(); ++i) items.push_back(list->GetString(i).utf8_string());
  return items;
}

// The dialogs keep a number in the untyped client data pointer of an entry. This turns it back
// into an int, in list order, so index i of the result belongs to entry i.
std::vector<int> ItemData(wxItemContainer *list) {
  std::vector<int> data;
  for (unsigned i = 0; i < list->GetCount(); ++i) data.push_back(int(wxPtrToUInt(list->GetClientData(i))));
  return data;
}

// Asks for the selection first, because client data may only be read at a valid index. With
// nothing selected the answer is -1.
int SelectedData(wxChoice *list) {
  return list->GetSelection() == wxNOT_FOUND ? -1
                                             : int(wxPtrToUInt(list->GetClientData(unsigned(list->GetSelection()))));
}

// Selects the entry with that item data, as a person's choice does.
void Choose(wxDialog *d, int id, int data) {
  auto *list = Find<wxChoice>(d, id);
  const std::vector<int> all = ItemData(list);
  // Item data and position differ as soon as a type is left out. With the data {0, 1, 3, 4},
  // choosing 3 selects position 2.
  const auto at = std::find(all.begin(), all.end(), data);
  // ASSERT leaves this helper only. The calling test goes on, with the old selection still in
  // place.
  ASSERT_NE(at, all.end()) << id << " has no " << data;
  list->SetSelection(int(at - all.begin()));
  // SetSelection sends no event in wxWidgets, so the dialog would not learn of the change. The
  // event is built by hand, with the index in its int as a real choice carries it.
  wxCommandEvent e(wxEVT_CHOICE, id);
  e.SetEventObject(list);
  e.SetInt(list->GetSelection());
  list->GetEventHandler()->ProcessEvent(e);
}

std::vector<std::string> Found(wxDialog *d) { return Items(Find<wxListBox>(d, 1006)); }

// The short pump lets events that the click has queued be handled before the caller reads the list
// and the state of OK.
void Detect(wxDialog *d) {
  wintest::Click(d->FindWindow(1003));
  Pump(50);
}

// Ends any modal dialog left open after a while: a failing test must not hang.
class Guard {
 public:
  // The time runs from construction, so a guard is made before DoModal or Command. The modal loop
  // itself delivers the timer event. The lambda keeps a pointer to this object, and the timer
  // stops when the guard is destroyed.
  explicit Guard(int ms = 60000) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent &) {
      // Goes through the top-level windows because modal dialogs can be nested, as the queue
      // dialog is above the port dialog. The code -99 is not one a button gives, so a check for OK
      // fails.
      for (wxWindow *w : wxTopLevelWindows)
        if (auto *d = dynamic_cast<wxDialog *>(w); d && d->IsModal()) {
          fired_ = true;
          d->EndModal(-99);
        }
    });
    timer_.StartOnce(ms);
  }
  // True only if a modal dialog was really ended, not merely because the time has passed.
  bool Fired() const { return fired_; }

 private:
  wxTimer timer_;
  bool fired_ = false;
};

// The printer driver's file, which the installation check puts in place
// before the program makes queues.
std::string DriverFile() {
  std::string folder;
  EXPECT_EQ(platform::PrinterStore().DriverDirectory(&folder), platform::kSpoolOk);
  // Leaves a folder that exists as it is, so the function can be called again just to get the
  // path, as the test that deletes the driver does.
  fs::create_directories(folder);
  return folder + "/KNDRV.DLL";
}

// Starts the program afresh for each test and puts the process-wide platform switches back on both
// sides of it. The members are built before SetUp and destroyed after TearDown, so the temporary
// root and the message script outlive the running program.
class QueueDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Personality, administrator rights and SCSI faults are state of the process, not of this
    // object. A test that fails halfway may leave them changed, so they are set here as well as in
    // TearDown.
    platform::OsSetNt(true);
    platform::OsResetAdministrator();
    platform::ScsiFaultState() = {};
    WriteFile(DriverFile(), "driver");
    // FirstStart leaves here with the driver file in place but core_ and frame_ still null,
    // because its tests call Start themselves.
    if (!startInSetUp_) return;
    // Called without the second argument. The FirstStart tests pass true there to get the
    // new-queue dialog during start-up.
    ASSERT_TRUE(theApp->Start({}));
    core_ = theApp->Core();
    frame_ = theApp->MainFrame();
    frame_->SetSize(0, 0, 1000, 700);
    Pump(200);
  }
  void TearDown() override {
    // The hooks are global, and the functions that tests install may refer to local variables of
    // the test body. Those are gone by now, so the hooks are cleared before Stop can run anything
    // that would call them.
    QuietInterfaceDownload() = nullptr;
    platform::SetProgramStarter(nullptr);
    settingsui::SetFolderChooser(nullptr);
    theApp->Stop();
    platform::OsSetNt(true);
    platform::OsResetAdministrator();
    platform::ScsiFaultState() = {};
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> t;
    for (const auto &m : script_.Shown()) t.push_back(m.text);
    return t;
  }
  // Hands the event straight to the window's handler, so a command that opens a modal dialog
  // returns only after that dialog has closed. What is to happen in the dialog must therefore be
  // registered with WhenShown beforehand.
  void Command(wxWindow *target, unsigned command) {
    wxCommandEvent e(wxEVT_MENU, language::WindowIdOfCommand(command));
    target->GetEventHandler()->ProcessEvent(e);
    Pump(50);
  }
  // The new-queue command from the main frame's menu: detection on the
  // simulated recorder over NT pass-through, then OK.  Answers the name the
  // dialog proposed.
  std::string NewQueueFromMenu(bool makeDefault = false) {
    std::string proposed;
    WhenShown<CQueueDlg>([&](CQueueDlg *d) {
      // Read before detection and before OK, so it is the name the dialog opened with.
      proposed = Find<wxTextCtrl>(d, 1055)->GetValue().utf8_string();
      // OK is off in a new queue's dialog until a port is found, so the click on it below needs
      // this step.
      Detect(d);
      Find<wxCheckBox>(d, 1079)->SetValue(makeDefault);
      wintest::Click(d->FindWindow(language::kAffirmativeId));
    });
    Command(frame_, 57600);
    Pump(200);
    return proposed;
  }
  // Null if no open queue has the name. The pointer belongs to the core, so it must not be used
  // after the queue is closed or the program stopped.
  CWinCorvdDoc *QueueNamed(const std::string &name) {
    for (CWinCorvdDoc *d : core_->Queues())
      if (d->m_strName == name) return d;
    return nullptr;
  }

  // Read once in SetUp, so a derived fixture must change it in its constructor.
  bool startInSetUp_ = true;
  TempRoot root_;
  platform::MessageScript script_;
  CWinCorvdApp *core_ = nullptr;
  CWCMainFrame *frame_ = nullptr;
};

TEST_F(QueueDialogs, NtDetectionListsTheSimulatedRecorderAndOkTakesIt) {
  CQueueDlg dlg(*core_, 0, frame_);
  Guard guard;
  WhenShown<CQueueDlg>([&](CQueueDlg *d) {
    auto *types = Find<wxChoice>(d, 1002);
    EXPECT_EQ(Items(types), (std::vector<std::string>{"Standard Parallel Port", "Corvad Port", "SCSI Adapter"}));
    EXPECT_EQ(ItemData(types), (std::vector<int>{0, 1, 2}));
    // Here index 2 also has item data 2. Without NT the SCSI entry is at index 3 with data 4,
    // which is why the index and the data are checked separately.
    EXPECT_EQ(types->GetSelection(), 2);
    EXPECT_EQ(Items(Find<wxChoice>(d, 1005)), std::vector<std::string>{"Autodetect SCSI port"});
    EXPECT_FALSE(d->FindWindow(language::kAffirmativeId)->IsEnabled());
    EXPECT_TRUE(Found(d).empty());
    // The dialog has room for a found recorder's name from the start, and
    // its two buttons are one size.
    Pump(200);
    // Sizes are taken after the first layout has settled and compared after detection has put the
    // long recorder name into the list. A list that asked for more room would show up as a wider
    // dialog.
    const wxSize before = d->GetSize();
    const wxSize ok = d->FindWindow(language::kAffirmativeId)->GetSize();
    EXPECT_EQ(d->FindWindow(language::kEscapeId)->GetSize(), ok);
    Detect(d);
    Pump(300);
    EXPECT_EQ(d->GetSize(), before) << "Detect widened the dialog";
    EXPECT_EQ(d->FindWindow(language::kEscapeId)->GetSize(), ok);
    EXPECT_EQ(d->FindWindow(language::kAffirmativeId)->GetSize(), ok);
    EXPECT_EQ(d->FindWindow(language::kEscapeId)->GetRect().GetRight(), Find<wxListBox>(d, 1006)->GetRect().GetRight());
    const std::vector<std::string> found = Found(d);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].rfind(kSimulatedScsi, 0), 0u) << found[0];
    EXPECT_EQ(Find<wxListBox>(d, 1006)->GetSelection(), 0);
    EXPECT_TRUE(d->FindWindow(language::kAffirmativeId)->IsEnabled());
    Shot(d, "queue_dialog_nt_detection");
    ExpectTextsFit(d);  // the found recorder's whole name
    wintest::Click(d->FindWindow(language::kAffirmativeId));
  });
  EXPECT_EQ(dlg.DoModal(), language::kAffirmativeId);
  EXPECT_FALSE(guard.Fired());
  // 0x1004 is 4100 in decimal, the same port number that the diagnostics test passes as text and
  // that the decoder prints from the queue file.
  EXPECT_EQ(dlg.m_port.m_nPort, 0x1004);
  EXPECT_EQ(dlg.m_port.m_strName.rfind(kSimulatedScsi, 0), 0u);
  // The test chooses no model and sets none, so 14 and the name that goes with it are the dialog's
  // own proposal.
  EXPECT_EQ(dlg.m_nModelType, 14);
  EXPECT_EQ(dlg.m_strName, RecorderModelOf(14)->displayName);
  EXPECT_TRUE(Texts().empty());
}

TEST_F(QueueDialogs, DetectionStillWorksAfterADiagnosticsChannelWasLeftOpen) {
  // The engine's diagnostics entry on the SCSI port keeps its pass-through
  // handle for the process.
  std::string args[4] = {"4", "3", "1", "4100"};
  // The engine function takes writable C strings. These point into args, which must stay alive and
  // unchanged in size until the call is over.
  char *argv[4] = {args[0].data(), args[1].data(), args[2].data(), args[3].data()};
  core_->engine.setTimeout(54);
  core_->engine.setAbortState(1);
  const int memory = core_->engine.getCorvadCapa(nullptr, 4, argv);
  // Put back before the dialog opens, so that detection does not run with the value set for the
  // direct call.
  core_->engine.setAbortState(0);
  EXPECT_TRUE(ProbeAnswerIsRecorder(memory)) << memory;
  // And a pass-through channel of this process left open.
  const platform::Handle channel = platform::DeviceOpenShared("\\\\.\\SCSI0:");
  ASSERT_NE(channel, platform::kInvalidHandle);
  CQueueDlg dlg(*core_, 0, frame_);
  Guard guard;
  WhenShown<CQueueDlg>([&](CQueueDlg *d) {
    Detect(d);
    // ASSERT leaves only this lambda, so a failure skips EndModal below. The dialog then stays
    // open until the guard ends it.
    ASSERT_EQ(Found(d).size(), 1u);
    EXPECT_EQ(Found(d)[0].rfind(kSimulatedScsi, 0), 0u);
    d->EndModal(language::kEscapeId);
  });
  dlg.DoModal();
  // Closed only after DoModal has returned, so the channel was open during the whole detection.
  platform::DeviceClose(channel);
  EXPECT_TRUE(Texts().empty());
}

TEST_F(QueueDialogs, AspiFindsTheSameRecorderAndAMissingLibraryIsReported) {
  // Set before the dialog is built, since its list of port types depends on the personality: four
  // types here against three under NT.
  platform::OsSetNt(false);
  CQueueDlg dlg(*core_, 0, frame_);
  Guard guard;
  WhenShown<CQueueDlg>([&](CQueueDlg *d) {
    auto *types = Find<wxChoice>(d, 1002);
    EXPECT_EQ(Items(types),
              (std::vector<std::string>{"Standard Parallel Port", "Corvad Port", "Corvad II/IV", "SCSI Adapter"}));
    EXPECT_EQ(ItemData(types), (std::vector<int>{0, 1, 3, 4}));
    EXPECT_EQ(types->GetSelection(), 3);
    Detect(d);
    ASSERT_EQ(Found(d).size(), 1u);
    EXPECT_EQ(Found(d)[0].rfind(kSimulatedScsi, 0), 0u);
    EXPECT_EQ(d->FoundPorts()[0].m_nPort, 0x1004);
    Shot(d, "queue_dialog_aspi_detection");
    // The same dialog detects a second time, now without the library. The entry found before must
    // go and OK must turn off again, so a stale port cannot be accepted.
    platform::ScsiFaultState().aspiMissing = true;
    Detect(d);
    EXPECT_TRUE(Found(d).empty());
    EXPECT_FALSE(d->FindWindow(language::kAffirmativeId)->IsEnabled());
    d->EndModal(language::kEscapeId);
  });
  dlg.DoModal();
  const std::vector<platform::MessageRequest> shown = script_.Shown();
  // Both messages come from the second detection: first the one with the program's title, then the
  // plain "nothing found" one that a probe without an answer also gives.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, LoadAppString(40012));
  EXPECT_EQ(shown[0].caption, LoadAppString(kStrProgramTitle));
  EXPECT_EQ(shown[1].text, LoadAppString(40013));
  EXPECT_EQ(shown[1].caption, "");
}

TEST_F(QueueDialogs, IuoModeListsTheFivePortsOfAKindInTableOrder) {
  // Must be set before detection runs. In this mode the ports of the chosen kind are listed with
  // the mark "[IUO] " although no device answers on them.
  core_->commandLineMode = 2;
  CQueueDlg dlg(*core_, 0, frame_);
  Guard guard(120000);
  WhenShown<CQueueDlg>([&](CQueueDlg *d) {
    Choose(d, 1002, 1);
    auto *methods = Find<wxChoice>(d, 1005);
    EXPECT_EQ(Items(methods),
              (std::vector<std::string>{"Autodetect corvad port", "Detect on KNP1 (3BCH)", "Detect on KNP2 (378H)",
                                        "Detect on KNP3 (278H)", "Detect on KNP4 (358H)", "Detect on KNP5 (258H)"}));
    EXPECT_EQ(methods->GetSelection(), 0);
    Detect(d);
    std::vector<std::string> iuo;
    std::vector<int> ids;
    // Counts only the marked entries, so other ports that detection may list do not disturb the
    // comparison.
    for (const CPortAddress &p : d->FoundPorts())
      if (p.m_strName.rfind("[IUO] ", 0) == 0) {
        iuo.push_back(p.m_strName);
        ids.push_back(p.m_nPort);
      }
    EXPECT_EQ(iuo, (std::vector<std::string>{"[IUO] KNP1", "[IUO] KNP2", "[IUO] KNP3", "[IUO] KNP4", "[IUO] KNP5"}));
    // The order is that of the methods above, not by number: 3BCH, 378H, 278H, 358H, 258H.
    EXPECT_EQ(ids, (std::vector<int>{0x3BC, 0x378, 0x278, 0x358, 0x258}));
    EXPECT_TRUE(d->FindWindow(language::kAffirmativeId)->IsEnabled());
    EXPECT_EQ(d->m_port.m_strName, "[IUO] KNP1");
    // Choosing another entry makes it the port.
    auto *found = Find<wxListBox>(d, 1006);
    // The position is looked up by text and not assumed to be 1, because the list may hold other
    // entries too.
    const int second = found->FindString("[IUO] KNP2");
    ASSERT_NE(second, wxNOT_FOUND);
    found->SetSelection(second);
    wxCommandEvent pick(wxEVT_LISTBOX, 1006);
    pick.SetEventObject(found);
    pick.SetInt(second);
    found->GetEventHandler()->ProcessEvent(pick);
    EXPECT_EQ(d->m_port.m_nPort, 0x378);
    EXPECT_EQ(d->m_port.m_strName, "[IUO] KNP2");
    Shot(d, "queue_dialog_iuo_ports");
    // One port of the standard parallel kind.
    Choose(d, 1002, 0);
    ExpectTextsFit(d);  // "Autodetect standard parallel port"
    Choose(d, 1005, 2);
    Detect(d);
    ExpectTextsFit(d);
    Shot(d, "queue_dialog_parallel_ports");
    ASSERT_FALSE(d->FoundPorts().empty());
    EXPECT_EQ(d->FoundPorts()[0].m_strName, "[IUO] P2");
    // P2 gives 0x8378 where KNP2 gave 0x378. The two kinds share the low part, and the added
    // 0x8000 keeps them apart as port numbers.
    EXPECT_EQ(d->FoundPorts()[0].m_nPort, 0x8378);
    d->EndModal(language::kEscapeId);
  });
  dlg.DoModal();
}

// The probe of each link port as the engine sees it, beside the downloads.
std::vector<std::string> g_events;
// Takes the place of the engine's probe and writes down its arguments, for example "probe 4 3 1
// 9148". The answer -1 counts as no recorder, so automatic detection goes on to the next port.
int RecordingProbe(void *, int argc, char **argv) {
  std::string call = "probe";
  for (int i = 0; i < argc; ++i) call += std::string(" ") + argv[i];
  g_events.push_back(call);
  return -1;
}

TEST_F(QueueDialogs, EachLinkPortGetsTheQuietDownloadBeforeItsProbe) {
  platform::OsSetNt(false);
  g_events.clear();
  core_->engine.getCorvadCapa = RecordingProbe;
  // Captures nothing and writes to the same global list as the probe, so the order of downloads
  // and probes can be read from one sequence.
  QuietInterfaceDownload() = [](QueueHost &, uint16_t port) { g_events.push_back("download " + std::to_string(port)); };
  CQueueDlg dlg(*core_, 0, frame_);
  Guard guard;
  WhenShown<CQueueDlg>([&](CQueueDlg *d) {
    Choose(d, 1002, 3);
    EXPECT_EQ(Items(Find<wxChoice>(d, 1005)).size(), 6u);
    Detect(d);
    // Nothing answered: the message, and OK stays off.
    EXPECT_TRUE(Found(d).empty());
    EXPECT_FALSE(d->FindWindow(language::kAffirmativeId)->IsEnabled());
    // One port: its download, then its probe.
    Choose(d, 1005, 4);
    Detect(d);
    d->EndModal(language::kEscapeId);
  });
  dlg.DoModal();
  // The first ten entries are the automatic run over five ports, a download and a probe for each.
  // The last two come from method 4, which tries just the fourth port, 13304. In hexadecimal the
  // ports are 23BC, 2378, 2278, 33F8 and 32F8.
  EXPECT_EQ(g_events,
            (std::vector<std::string>{"download 9148", "probe 4 3 1 9148", "download 9080", "probe 4 3 1 9080",
                                      "download 8824", "probe 4 3 1 8824", "download 13304", "probe 4 3 1 13304",
                                      "download 13048", "probe 4 3 1 13048", "download 13304", "probe 4 3 1 13304"}));
  EXPECT_EQ(Texts(), (std::vector<std::string>{LoadAppString(40013), LoadAppString(40013)}));
}

// Whether another thread finds the engine lock free (it lets it go again).
bool LockFreeElsewhere(std::timed_mutex &lock) {
  bool free = false;
  // A thread may not call try_lock on a std::timed_mutex it already holds, and the dialog may hold
  // it on the caller's thread. So another thread asks, and the join makes its answer ready to
  // read.
  std::thread([&] {
    free = lock.try_lock();
    if (free) lock.unlock();
  }).join();
  return free;
}

TEST_F(QueueDialogs, WithTheEngineLockHeldTheDialogDoesNotOpen) {
  // A queue's runner holds the lock on its own thread.
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false;
  std::thread runner([&] {
    // Held until the lambda returns. The wait below gives up only m, not the engine lock.
    std::lock_guard<std::timed_mutex> g(core_->EngineLock);
    std::unique_lock<std::mutex> l(m);
    held = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> l(m);
    // Goes on only when the runner surely has the engine lock. Without this the command could come
    // first and open the dialog.
    cv.wait(l, [&] { return held; });
  }
  Guard guard(5000);
  const auto start = std::chrono::steady_clock::now();
  // No WhenShown is registered, so a dialog that did open would stay until the guard ends it after
  // 5 seconds. The limit of 4 seconds below lies under that.
  Command(frame_, 57600);
  // An open dialog would have waited for the guard.
  EXPECT_FALSE(guard.Fired());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  // The runner must have let the engine lock go before the second half opens a dialog that needs
  // it.
  runner.join();
  const std::vector<platform::MessageRequest> shown = script_.Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, LoadAppString(40016));
  EXPECT_EQ(shown[0].caption, "");
  EXPECT_TRUE(core_->Queues().empty());
  // A dialog that runs holds the lock for its whole life.
  {
    CQueueDlg dlg(*core_, 0, frame_);
    // Starts as true so that the check below also fails if the dialog was never shown.
    bool freeWhileShown = true;
    WhenShown<CQueueDlg>([&](CQueueDlg *d) {
      freeWhileShown = LockFreeElsewhere(core_->EngineLock);
      d->EndModal(language::kEscapeId);
    });
    dlg.DoModal();
    EXPECT_FALSE(freeWhileShown);
    // Still held after DoModal has returned: it is the end of the dialog object that frees the
    // lock, which the check behind this block confirms.
    EXPECT_FALSE(LockFreeElsewhere(core_->EngineLock));
  }
  EXPECT_TRUE(LockFreeElsewhere(core_->EngineLock));
}

TEST_F(QueueDialogs, ModelsThreeToFourteenAreOfferedAndABRowShowsTheOneBelow) {
  struct Case {
    int modify;
    int model;
    int selected;
    int after;  // the model type read back after OK
  };
  // Models 10 and 12 are not in the offered list. An existing queue of model 10 shows 9 but keeps
  // 10 after OK, while a new queue given 12 shows 11 and really becomes 11. Model 5 is offered and
  // stays 5.
  const Case cases[] = {{1, 10, 9, 10}, {1, 12, 11, 12}, {0, 12, 11, 11}, {0, 5, 5, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "modify " << c.modify << " model " << c.model);
    CQueueDlg dlg(*core_, c.modify, frame_);
    dlg.m_port = CPortAddress(0x1004, "SCSI 0, bus 0, ID 4, simulated");
    dlg.m_nModelType = c.model;
    dlg.m_strName = c.modify ? "Existing" : "";
    Guard guard;
    WhenShown<CQueueDlg>([&](CQueueDlg *d) {
      auto *models = Find<wxChoice>(d, 1000);
      EXPECT_EQ(ItemData(models), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 11, 13, 14}));
      EXPECT_EQ(models->GetString(0).utf8_string(), RecorderModelOf(3)->displayName);
      EXPECT_EQ(SelectedData(models), c.selected);
      // For an existing queue the model, the name and the default-printer box are locked, so only
      // its port can change.
      EXPECT_EQ(models->IsEnabled(), !c.modify);
      EXPECT_EQ(d->FindWindow(1055)->IsEnabled(), !c.modify);
      EXPECT_EQ(d->FindWindow(1079)->IsEnabled(), !c.modify);
      // An existing queue's port is listed and may be kept.
      EXPECT_EQ(Found(d).size(), c.modify ? 1u : 0u);
      EXPECT_EQ(d->FindWindow(language::kAffirmativeId)->IsEnabled(), c.modify != 0);
      if (c.modify && c.model == 10) Shot(d, "queue_dialog_modify_model_10");
      // A new queue has no port yet, so OK works only after detection. An existing one brings its
      // port along.
      if (!c.modify) Detect(d);
      wintest::Click(d->FindWindow(language::kAffirmativeId));
    });
    EXPECT_EQ(dlg.DoModal(), language::kAffirmativeId);
    EXPECT_EQ(dlg.m_nModelType, c.after);
  }
}

TEST_F(QueueDialogs, ANewQueueGetsItsPrinterAndQueueFileAndASecondOneIsProposedWithTwo) {
  const std::string display = RecorderModelOf(14)->displayName;
  EXPECT_EQ(NewQueueFromMenu(true), display);
  CWinCorvdDoc *doc = QueueNamed(display);
  ASSERT_NE(doc, nullptr);
  // The window opened with it.
  EXPECT_NE(frame_->FrameOf(doc), nullptr);
  // The printer: the port text of a long SCSI name is "SCSI".
  ASSERT_TRUE(CDriverInstall::exists(display));
  const std::string printer = CDriverInstall::findPrinterName(display);
  std::string port, folder, device;
  EXPECT_TRUE(CDriverInstall::GetPrinterAttribute(printer, "KNPort", port));
  EXPECT_EQ(port, "SCSI");
  EXPECT_TRUE(CDriverInstall::GetPrinterAttribute(printer, "BKLpath", folder));
  EXPECT_EQ(folder, doc->m_strDropBox);
  EXPECT_TRUE(CDriverInstall::GetPrinterAttribute(printer, "DeviceID", device));
  // The printer stores the model's modelId as decimal text, not the model type 14 used in the
  // dialog.
  EXPECT_EQ(device, std::to_string(RecorderModelOf(14)->modelId));
  // The queue file and folders of the model's short code.
  EXPECT_EQ(doc->m_strPath, core_->queueFolder() + "/VL6.QUE");
  EXPECT_EQ(doc->m_strDropBox, core_->queueFolder() + "/VL6");
  EXPECT_TRUE(fs::is_directory(doc->m_strDropBox + "/BKL"));
  // A separate script reads the saved file, so an error that saving and loading had in common
  // would still be seen.
  const std::string decoded = Python({WINCORVAD_SOURCE_DIR "/tests/app/queue_file_decode.py", doc->m_strPath});
  EXPECT_NE(decoded.find("port 4100 'SCSI 0, bus 0, ID 4, KESTREL"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("name '" + display + "'"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("end"), std::string::npos) << decoded;
  // Made the default printer as asked.
  EXPECT_EQ(platform::ProfileString(platform::WinIniPath(), "windows", "device", "").rfind(display + ",", 0), 0u);

  // The second queue of the model: " 2", in the next folder.
  EXPECT_EQ(NewQueueFromMenu(), display + " 2");
  CWinCorvdDoc *second = QueueNamed(display + " 2");
  ASSERT_NE(second, nullptr);
  // The short code is followed by a five-digit number: VL6 and 00002 give the eight characters
  // VL600002. The first queue has no number.
  EXPECT_EQ(second->m_strPath, core_->queueFolder() + "/VL600002.QUE");
  EXPECT_NE(frame_->FrameOf(second), nullptr);
  Shot(frame_, "queue_dialog_two_new_queues");
  EXPECT_TRUE(Texts().empty());
}

TEST_F(QueueDialogs, APrinterThatCannotBeMadeLeavesNothingBehind) {
  // SetUp put this file in place. Without it the printer cannot be made, although the dialog
  // itself ends with OK.
  fs::remove(DriverFile());
  NewQueueFromMenu();
  EXPECT_EQ(Texts(), std::vector<std::string>{LoadAppString(kMsgDriverFailed)});
  EXPECT_TRUE(core_->Queues().empty());
  EXPECT_FALSE(CDriverInstall::exists(RecorderModelOf(14)->displayName));
  // The queue folder itself must exist, or the iterator would throw. Anything in it is reported by
  // name.
  for (const auto &e : fs::directory_iterator(core_->queueFolder())) ADD_FAILURE() << "left: " << e.path();
  EXPECT_TRUE(frame_->QueueFrames().empty());
}

TEST_F(QueueDialogs, OkRefusesWithoutRightsAnEmptyNameAndATakenName) {
  // Makes the queue whose name is then the taken one in the third case.
  ASSERT_FALSE(NewQueueFromMenu().empty());
  const std::string taken = RecorderModelOf(14)->displayName;
  script_.Clear();
  Guard guard;
  WhenShown<CQueueDlg>([&](CQueueDlg *d) {
    Detect(d);
    auto *name = Find<wxTextCtrl>(d, 1055);
    // The proposal follows the model.
    Choose(d, 1000, 3);
    EXPECT_EQ(name->GetValue().utf8_string(), RecorderModelOf(3)->displayName);
    Choose(d, 1000, 14);
    EXPECT_EQ(name->GetValue().utf8_string(), taken + " 2");
    struct Case {
      std::string name;
      bool admin;
      unsigned message;
    };
    // Just one thing is wrong in each row, so the message shows which check refused: the rights,
    // the empty name or the taken name.
    const Case cases[] = {{"Fine", false, 40002}, {"", true, 40015}, {taken, true, 40033}};
    for (const Case &c : cases) {
      // Cleared on each round, so the single message expected below is the answer to this click.
      script_.Clear();
      platform::OsSetAdministrator(c.admin);
      // ChangeValue sets the text without sending a text event, so the dialog meets the name first
      // when OK is clicked.
      name->ChangeValue(wxString::FromUTF8(c.name));
      wintest::Click(d->FindWindow(language::kAffirmativeId));
      EXPECT_TRUE(d->IsModal()) << c.message;
      const std::vector<platform::MessageRequest> shown = script_.Shown();
      ASSERT_EQ(shown.size(), 1u) << c.message;
      EXPECT_EQ(shown[0].text, LoadAppString(c.message));
      if (c.message == 40033) Shot(d, "queue_dialog_name_taken");
    }
    platform::OsResetAdministrator();
    d->EndModal(language::kEscapeId);
  });
  Command(frame_, 57600);
  EXPECT_EQ(core_->Queues().size(), 1u);
}

TEST_F(QueueDialogs, ThePortCommandMovesTheQueueToAnotherPort) {
  ASSERT_FALSE(NewQueueFromMenu().empty());
  CWinCorvdDoc *doc = core_->Queues().front();
  CWCChildFrame *child = frame_->FrameOf(doc);
  ASSERT_NE(child, nullptr);
  const std::string before = doc->m_port.m_strName;
  // Set only after the queue was made, so that the queue starts out on the simulated SCSI recorder
  // and has a different port to move to.
  core_->commandLineMode = 2;
  Guard guard(120000);
  WhenShown<CQueuePortDlg>([&](CQueuePortDlg *d) {
    EXPECT_EQ(Find<wxStaticText>(d, 1106)->GetLabel().utf8_string(), before);
    Shot(d, "queue_port_dialog");
    // Registered before the click on 1107, because that click does not return until the inner
    // dialog has closed. The label check after it therefore sees the result of the inner OK.
    WhenShown<CQueueDlg>([&](CQueueDlg *q) {
      // The queue's SCSI port is listed; its name cannot change here.
      EXPECT_EQ(Found(q), std::vector<std::string>{before});
      EXPECT_FALSE(q->FindWindow(1055)->IsEnabled());
      Choose(q, 1002, 1);
      Choose(q, 1005, 2);
      Detect(q);
      ASSERT_FALSE(q->FoundPorts().empty());
      EXPECT_EQ(q->FoundPorts()[0].m_strName, "[IUO] KNP2");
      wintest::Click(q->FindWindow(language::kAffirmativeId));
    });
    wintest::Click(d->FindWindow(1107));
    EXPECT_EQ(Find<wxStaticText>(d, 1106)->GetLabel().utf8_string(), "[IUO] KNP2");
    wintest::Click(d->FindWindow(language::kAffirmativeId));
  });
  Command(child, 32829);
  EXPECT_EQ(doc->m_port.m_nPort, 0x378);
  EXPECT_EQ(doc->m_port.m_strName, "[IUO] KNP2");
  EXPECT_EQ(doc->m_nModelType, 14);
  EXPECT_EQ(child->GetTitle().utf8_string(), doc->m_strName + " on [IUO] KNP2");
  // Exit without a change leaves the queue alone.
  WhenShown<CQueuePortDlg>([&](CQueuePortDlg *d) { wintest::Click(d->FindWindow(language::kAffirmativeId)); });
  // Puts the old port back directly on the queue, without the dialog. The command that follows
  // must then leave exactly this port, although OK is clicked.
  doc->m_port = CPortAddress(0x1004, before);
  Command(child, 32829);
  EXPECT_EQ(doc->m_port.m_strName, before);
  // A changed model type reaches the queue's printer.
  doc->TakePort(doc->m_port, 9, doc->m_strName);
  std::string device;
  EXPECT_TRUE(CDriverInstall::GetPrinterAttribute(CDriverInstall::findPrinterName(doc->m_strName), "DeviceID", device));
  EXPECT_EQ(device, std::to_string(RecorderModelOf(9)->modelId));
}

TEST_F(QueueDialogs, TheConfigurationCommandRoundTripsDropBoxAndLogging) {
  ASSERT_FALSE(NewQueueFromMenu().empty());
  CWinCorvdDoc *doc = core_->Queues().front();
  CWCChildFrame *child = frame_->FrameOf(doc);
  ASSERT_NE(child, nullptr);
  const std::string moved = root_.File("other drop box");
  fs::create_directories(moved);
  std::string chooserTitle;
  // Stands in for the system's folder dialog. The string comes in with the current drop box and
  // goes out with the chosen folder; true means that a choice was made.
  settingsui::SetFolderChooser([&](wxWindow *, const std::string &title, std::string &folder) {
    chooserTitle = title;
    EXPECT_EQ(folder, doc->m_strDropBox);
    // The two slashes at the end stay visible in the edit field, but the queue must store the path
    // without them after OK.
    folder = moved + "//";
    return true;
  });
  Guard guard;
  WhenShown<CQueueConfigDlg>([&](CQueueConfigDlg *d) {
    auto *edit = Find<wxTextCtrl>(d, 1064);
    EXPECT_EQ(edit->GetValue().utf8_string(), doc->m_strDropBox);
    EXPECT_FALSE(Find<wxCheckBox>(d, 1084)->GetValue());
    wintest::Click(d->FindWindow(1065));
    EXPECT_EQ(edit->GetValue().utf8_string(), moved + "//");
    Find<wxCheckBox>(d, 1084)->SetValue(true);
    Shot(d, "queue_configuration_dialog");
    wintest::Click(d->FindWindow(language::kAffirmativeId));
  });
  Command(child, 32826);
  EXPECT_EQ(chooserTitle, LoadAppString(57411));
  EXPECT_EQ(doc->m_strDropBox, moved);
  EXPECT_EQ(doc->m_bLogging, 1);
  EXPECT_TRUE(fs::is_directory(moved + "/BKL"));
  std::string folder;
  EXPECT_TRUE(CDriverInstall::GetPrinterAttribute(CDriverInstall::findPrinterName(doc->m_strName), "BKLpath", folder));
  EXPECT_EQ(folder, moved);
  EXPECT_NE(ReadFile(doc->LogPath()).find(" logging enabled\n"), std::string::npos);

  // Logging off: its line is the last one written.  Cancel changes nothing.
  WhenShown<CQueueConfigDlg>([&](CQueueConfigDlg *d) {
    EXPECT_EQ(Find<wxTextCtrl>(d, 1064)->GetValue().utf8_string(), moved);
    EXPECT_TRUE(Find<wxCheckBox>(d, 1084)->GetValue());
    Find<wxCheckBox>(d, 1084)->SetValue(false);
    wintest::Click(d->FindWindow(language::kAffirmativeId));
  });
  Command(child, 32826);
  EXPECT_EQ(doc->m_bLogging, 0);
  const std::string log = ReadFile(doc->LogPath());
  // Compares the last 18 characters of the log, the length of the expected ending, because a time
  // stamp stands in front of the text.
  EXPECT_EQ(log.substr(log.size() - std::string(" logging disabled\n").size()), " logging disabled\n") << log;
  doc->Log("not written");
  EXPECT_EQ(ReadFile(doc->LogPath()), log);
  WhenShown<CQueueConfigDlg>([&](CQueueConfigDlg *d) {
    // Both fields are changed and then the dialog is left with Escape. Neither value may reach the
    // queue, since the fields are taken over on OK alone.
    Find<wxTextCtrl>(d, 1064)->ChangeValue("/elsewhere");
    Find<wxCheckBox>(d, 1084)->SetValue(true);
    d->EndModal(language::kEscapeId);
  });
  Command(child, 32826);
  EXPECT_EQ(doc->m_strDropBox, moved);
  EXPECT_EQ(doc->m_bLogging, 0);
}

TEST_F(QueueDialogs, TheLogViewerGetsTheLogPathAsOneArgumentAndDeleteRemovesIt) {
  // Spaces, quotes and $(x) would be split or expanded by a shell. The path must still arrive
  // unchanged as a single argument.
  const std::string log = root_.File("a 'queue' \"log\" $(x).log");
  WriteFile(log, "2026/01/01 00:00:00 logging enabled\n");
  // Protects the list below, since the starter may be called on another thread than the one that
  // runs the test.
  std::mutex lock;
  std::vector<std::pair<std::string, std::vector<std::string>>> started;
  platform::SetProgramStarter([&](const std::string &path, const std::vector<std::string> &args, bool) {
    std::lock_guard<std::mutex> g(lock);
    started.push_back({path, args});
    platform::ProgramResult r;
    r.started = true;
    r.exitCode = 0;
    return r;
  });
  CQueueConfigDlg dlg(frame_);
  dlg.m_strLogPath = log;
  Guard guard;
  WhenShown<CQueueConfigDlg>([&](CQueueConfigDlg *d) {
    wintest::Click(d->FindWindow(1086));
    wintest::Click(d->FindWindow(1085));
    d->EndModal(language::kEscapeId);
  });
  dlg.DoModal();
  // The viewer may be started after the click has returned, even after the dialog has closed. So
  // the test runs the event loop for up to 5 seconds until the starter has been called.
  EXPECT_TRUE(Pump(5000, [&] {
    std::lock_guard<std::mutex> g(lock);
    return !started.empty();
  }));
  std::lock_guard<std::mutex> g(lock);
  ASSERT_EQ(started.size(), 1u);
  // The starter reports success at once, so the first program of the list is enough and no other
  // may be tried.
  EXPECT_EQ(started[0].first, LogViewerPrograms()[0]);
  EXPECT_EQ(started[0].second, std::vector<std::string>{log});
  EXPECT_FALSE(fs::exists(log));
}

// Start-up without any queue runs the new-queue command.
class FirstStart : public QueueDialogs {
 protected:
  // The base constructor has already set the flag to true, and SetUp runs after this one, so the
  // value set here is the one it reads.
  FirstStart() { startInSetUp_ = false; }
};

TEST_F(FirstStart, StartUpWithoutAQueueMakesOneAndOpensItsWindow) {
  Guard guard;
  // Registered before Start, because the dialog opens inside that call and Start does not return
  // until it is closed.
  WhenShown<CQueueDlg>([&](CQueueDlg *d) {
    Detect(d);
    Shot(d, "queue_dialog_first_start");
    wintest::Click(d->FindWindow(language::kAffirmativeId));
  });
  ASSERT_TRUE(theApp->Start({}, true));
  core_ = theApp->Core();
  ASSERT_EQ(core_->Queues().size(), 1u);
  CWinCorvdDoc *doc = core_->Queues().front();
  EXPECT_NE(theApp->MainFrame()->FrameOf(doc), nullptr);
  EXPECT_TRUE(fs::exists(doc->m_strPath));
  EXPECT_TRUE(CDriverInstall::exists(doc->m_strName));
}

TEST_F(FirstStart, ACancelledFirstQueueEndsTheStart) {
  WhenShown<CQueueDlg>([&](CQueueDlg *d) { d->EndModal(language::kEscapeId); });
  EXPECT_FALSE(theApp->Start({}, true));
  // Start has failed, yet the core must still be there, because the checks below read the queue
  // folder and the list of queues through it.
  ASSERT_NE(theApp->Core(), nullptr);
  const std::string queues = theApp->Core()->queueFolder();
  for (const auto &e : fs::directory_iterator(queues)) ADD_FAILURE() << "left: " << e.path();
  EXPECT_TRUE(theApp->Core()->Queues().empty());
  // The program says why it ends.
  EXPECT_EQ(Texts(), std::vector<std::string>{LoadAppString(kMsgQueueNeeded)});
  EXPECT_FALSE(theApp->RestartAsked());
}

}  // namespace

int main(int argc, char **argv) {
  theApp = new CWinCorvdWxApp;
  return wintest::RunWindowTests(argc, argv, theApp);
}
