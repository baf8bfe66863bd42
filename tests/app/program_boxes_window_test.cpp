// The program's questions and what it leaves on the error output, under a
// real window system (xvfb) on the real engine and the simulated recorder:
// File > Exit during an exposure asks once and its answer counts; Escape or
// the close box on the Stop question lets the exposure finish; Show log
// file without a log says why and opens nothing; the openers' complaints
// stay off the error output; the file chooser prints nothing without a
// session bus.  And the program itself, started as a process under openbox:
// Escape on the first start's restart question ends it without a restart,
// and Escape or the window manager's close on the question whether to
// delete a queue file cut short keeps the file.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/filedlg.h>
#include <wx/uiaction.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "app_fixture.h"
#include "app_strings.h"
#include "app_utils.h"
#include "language_wx.h"
#include "library_folders.h"
#include "library_startup.h"
#include "main_frame.h"
#include "platform/message_service.h"
#include "platform/program_start.h"
#include "platform/reboot_request.h"
#include "queue_dialogs.h"
#include "queue_doc.h"
#include "queue_view.h"
#include "shell_seams.h"
#include "system_utils.h"
#include "ui_hooks.h"
#include "wincorvd_wx_app.h"
#include "window_test_support.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

CWinCorvdWxApp *theApp = nullptr;

using wintest::Pump;

constexpr unsigned kExitCommand = 57665;
constexpr unsigned kStopQueueCommand = 32784;
constexpr unsigned kQueueConfigurationCommand = 32826;
constexpr int kShowLogButton = 1086;

// What this process writes to its standard output and error, into a file
// while the object lives.
class OutputCapture {
 public:
  explicit OutputCapture(std::string path) : path_(std::move(path)) {
    std::fflush(stdout);
    std::fflush(stderr);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (int n : {1, 2}) saved_[n - 1] = dup(n), dup2(fd, n);
    close(fd);
  }
  ~OutputCapture() { Take(); }
  // The real outputs back; answers what was written meanwhile.
  std::string Take() {
    if (saved_[0] < 0) return ReadFile(path_);
    std::fflush(stdout);
    std::fflush(stderr);
    for (int n : {1, 2}) dup2(saved_[n - 1], n), close(saved_[n - 1]);
    saved_[0] = saved_[1] = -1;
    return ReadFile(path_);
  }

 private:
  std::string path_;
  int saved_[2] = {-1, -1};
};

class ProgramBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    Seams().settingsSheet = nullptr;
    ASSERT_TRUE(theApp->Start({}));
    core_ = theApp->Core();
    fs::create_directories(core_->baseFolder + "/kcf");
    ASSERT_EQ(Python({WINCORVAD_SOURCE_DIR "/tools/make_calibration.py", core_->baseFolder + "/kcf/O35EOF.KCF"}), "");
    auto doc = std::make_unique<CWinCorvdDoc>(*core_);
    ASSERT_TRUE(doc->CreateQueue(CPortAddress(0x1004, "SCSI 0, bus 0, ID 4, simulated"), 14, "Film 14"));
    EditAllDefaults(*doc, [](CSettings &s) { s.m_nResolution = 0; });
    doc_ = doc.get();
    core_->AddQueue(std::move(doc));
    theApp->MainFrame()->OpenQueueWindows();
    frame_ = theApp->MainFrame()->FrameOf(doc_);
    ASSERT_NE(frame_, nullptr);
    Pump(300);
  }
  void TearDown() override {
    if (theApp->Core() && doc_) {
      doc_->m_runner.Abort();
      Pump(15000, [&] { return !doc_->m_runner.Running(); });
    }
    theApp->Stop();
  }
  void Command(wxWindow *target, unsigned command) {
    wxCommandEvent e(wxEVT_MENU, language::WindowIdOfCommand(command));
    target->GetEventHandler()->ProcessEvent(e);
    Pump(50);
  }
  // "Show log file" pressed in the queue's configuration dialog.
  void ShowLogFile() {
    wintest::WhenShown<CQueueConfigDlg>([](CQueueConfigDlg *d) {
      wintest::Click(d->FindWindow(kShowLogButton));
      d->EndModal(language::kEscapeId);
    });
    Command(frame_, kQueueConfigurationCommand);
  }

  TempRoot root_;
  platform::MessageScript script_;
  CWinCorvdApp *core_ = nullptr;
  CWinCorvdDoc *doc_ = nullptr;
  CWCChildFrame *frame_ = nullptr;
};

std::vector<std::string> Texts(const platform::MessageScript &script) {
  std::vector<std::string> texts;
  for (const platform::MessageRequest &r : script.Shown()) texts.push_back(r.text);
  return texts;
}

TEST_F(ProgramBoxes, ExitDuringAnExposureAsksOnceAndTheAnswerCounts) {
  CSettings many = doc_->Defaults(kFileTypeTarga);
  many.m_nCopies = 200;  // the exposure lasts while the program is asked to end
  doc_->SetDefaults(kFileTypeTarga, many);
  WriteFile(root_.File("in/J1.TGA"), Targa(64, 48, 90, 90, 90));
  frame_->View()->ImportFiles({root_.File("in/J1.TGA")});
  ASSERT_TRUE(Pump(30000, [&] { return doc_->State() == kQueueExposing; }));
  const std::string question = LoadAppString(kStrQueueActiveStop);

  // No: one question, and the program and its exposure go on.
  {
    platform::MessageScript no({platform::kIdNo});
    Command(theApp->MainFrame(), kExitCommand);
    Pump(300);
    EXPECT_EQ(Texts(no), std::vector<std::string>{question});
    ASSERT_NE(theApp->MainFrame(), nullptr);
    EXPECT_FALSE(theApp->MainFrame()->IsBeingDeleted());
    EXPECT_EQ(doc_->State(), kQueueExposing);
    EXPECT_EQ(core_->closing.load(), 0);
  }
  // Yes: one question, the windows go and the program ends without asking
  // again.
  platform::MessageScript yes({platform::kIdYes});
  wxCommandEvent exit(wxEVT_MENU, language::WindowIdOfCommand(kExitCommand));
  theApp->MainFrame()->GetEventHandler()->ProcessEvent(exit);
  EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(theApp->MainFrame()));
  EXPECT_EQ(Texts(yes), std::vector<std::string>{question});
  theApp->Stop();
  doc_ = nullptr;  // gone with the core
  EXPECT_EQ(Texts(yes), std::vector<std::string>{question});
}

// Stop during an exposure asks whether to wait for it; Escape and the box's
// close answer that question as waiting does: the frame under way ends
// whole, the job goes back to waiting with its copies counted, and the
// queue stops.  Nothing is cut off and no job fails.
TEST_F(ProgramBoxes, EscapeOrTheCloseBoxOnTheStopQuestionLetsTheExposureFinish) {
  CSettings many = doc_->Defaults(kFileTypeTarga);
  many.m_nCopies = 200;  // the exposure lasts while the question is up
  doc_->SetDefaults(kFileTypeTarga, many);
  WriteFile(root_.File("in/J1.TGA"), Targa(64, 48, 90, 90, 90));
  frame_->View()->ImportFiles({root_.File("in/J1.TGA")});
  ASSERT_EQ(doc_->Jobs().size(), 1u);
  const int id = doc_->Jobs()[0].m_nId;
  const std::string question = LoadAppString(kStrQueueActiveWait);
  struct Way {
    const char *name;
    std::function<void(wxDialog *)> act;
  } ways[] = {
      {"Escape",
       [](wxDialog *d) {
         d->Raise();
         if (wxWindow *focus = d->FindFocus(); !focus || wxGetTopLevelParent(focus) != d) d->SetFocus();
         Pump(100);
         wxUIActionSimulator().Char(WXK_ESCAPE);
       }},
      {"the close box", [](wxDialog *d) { d->Close(); }},
  };
  std::vector<std::string> asked;
  std::vector<int> answers;
  platform::MessageHandler before = platform::SetMessageHandler([&](const platform::MessageRequest &r) {
    asked.push_back(r.text);
    answers.push_back(settingsui::ShowMessageBox(r));
    return answers.back();
  });
  int copiesBefore = 0;
  for (const Way &way : ways) {
    SCOPED_TRACE(way.name);
    asked.clear();
    answers.clear();
    if (doc_->State() == kQueueStopped) doc_->StartCommand();
    ASSERT_TRUE(Pump(30000, [&] { return doc_->State() == kQueueExposing && doc_->m_runner.InEngine(); }));
    bool shown = false;
    wintest::WhenShown<wxDialog>([&](wxDialog *d) {
      shown = true;
      way.act(d);
      if (!Pump(3000, [d] { return !d->IsModal(); })) {
        ADD_FAILURE() << "the question stayed open";
        d->EndModal(wxID_YES);
      }
    });
    Command(frame_, kStopQueueCommand);
    EXPECT_TRUE(shown);
    EXPECT_EQ(asked, std::vector<std::string>{question});
    EXPECT_EQ(answers, std::vector<int>{platform::kIdYes}) << "the exposure was not waited for";
    ASSERT_TRUE(Pump(60000, [&] { return !doc_->m_runner.Running(); }));
    Pump(100);
    const std::optional<CJob> job = doc_->JobCopy(id);
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->m_nStatus, kJobWaiting) << job->m_strMessage;
    EXPECT_EQ(job->m_strMessage, LoadAppString(kStrInterrupted));
    EXPECT_GT(job->m_nCopiesDone, copiesBefore) << "the frame under way was not finished";
    EXPECT_EQ(doc_->State(), kQueueStopped);
    copiesBefore = job->m_nCopiesDone;
  }
  platform::SetMessageHandler(std::move(before));
}

TEST_F(ProgramBoxes, ShowLogFileWithoutALogSaysWhyAndOpensNothing) {
  doc_->m_nState = kQueueStopped;
  const std::string log = doc_->LogPath();
  std::mutex lock;
  std::vector<std::string> started;
  platform::ProgramStarter before =
      platform::SetProgramStarter([&](const std::string &path, const std::vector<std::string> &args, bool) {
        std::lock_guard<std::mutex> g(lock);
        started.push_back(path + " " + (args.empty() ? std::string() : args[0]));
        platform::ProgramResult r;
        r.started = true, r.exitCode = 0;
        return r;
      });
  auto startedNow = [&] {
    std::lock_guard<std::mutex> g(lock);
    return started;
  };
  struct Case {
    const char *what;
    bool logging, file;
    unsigned message;  // 0: the log opens
  } cases[] = {
      {"logging off, no log", false, false, kMsgNoLogLoggingOff},
      {"logging on, its log deleted", true, false, kMsgNoLogYet},
      {"a log there", true, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    script_.Clear();
    {
      std::lock_guard<std::mutex> g(lock);
      started.clear();
    }
    doc_->m_bLogging = c.logging;
    fs::remove(log);
    if (c.file) WriteFile(log, "2026/01/01 10:00:00 logging enabled\n");
    ShowLogFile();
    if (!c.message) {
      EXPECT_TRUE(Pump(5000, [&] { return !startedNow().empty(); }));
    }
    Pump(300);
    if (c.message) {
      EXPECT_EQ(Texts(script_), std::vector<std::string>{FormatText(LoadAppString(c.message), {log})});
      EXPECT_TRUE(startedNow().empty()) << startedNow()[0];
      EXPECT_FALSE(fs::exists(log));
    } else {
      EXPECT_TRUE(Texts(script_).empty()) << Texts(script_)[0];
      EXPECT_EQ(startedNow(), std::vector<std::string>{LogViewerPrograms()[0] + " " + log});
    }
  }
  platform::SetProgramStarter(before);
}

// Openers that complain on both outputs, the first one failing: the program
// tries the second, which opens the log, and nothing of theirs reaches the
// program's own outputs.
TEST_F(ProgramBoxes, TheOpenersComplaintsStayOffTheProgramsOutput) {
  doc_->m_nState = kQueueStopped;
  doc_->m_bLogging = 1;
  WriteFile(doc_->LogPath(), "2026/01/01 10:00:00 logging enabled\n");
  const std::string opened = root_.File("opened");
  const std::string failing = root_.File("bin/failing-opener"), working = root_.File("bin/working-opener");
  WriteFile(failing, "#!/bin/sh\necho 'failing opener on its output'\necho 'failing opener complains' >&2\nexit 3\n");
  WriteFile(working,
            "#!/bin/sh\necho 'working opener on its output'\necho 'working opener complains' >&2\necho \"$1\" > " +
                opened + "\nexit 0\n");
  fs::permissions(failing, fs::perms::owner_all);
  fs::permissions(working, fs::perms::owner_all);
  const std::vector<std::string> viewers = LogViewerPrograms();
  LogViewerPrograms() = {failing, working};
  std::string said;
  {
    OutputCapture output(root_.File("output.txt"));
    ShowLogFile();
    EXPECT_TRUE(Pump(10000, [&] { return fs::exists(opened) && !ReadFile(opened).empty(); }));
    Pump(300);
    said = output.Take();
  }
  LogViewerPrograms() = viewers;
  EXPECT_EQ(ReadFile(opened), doc_->LogPath() + "\n");
  EXPECT_EQ(said.find("opener"), std::string::npos) << said;
  EXPECT_TRUE(script_.Shown().empty()) << script_.Shown()[0].text;
}

// The file chooser in a process of this program without a session bus (none
// named, none in the runtime folder) and without a settings store named:
// nothing on its error output about a settings store or a bus.
TEST(FileChooser, SaysNothingWithoutASessionBus) {
  TempRoot root;
  const std::string runtime = root.File("runtime");
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string out, err;
  const int rc = testsupport::RunProgram({"/usr/bin/env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "GSETTINGS_BACKEND",
                                          "XDG_RUNTIME_DIR=" + runtime, self, "--open-a-file-chooser"},
                                         &out, &err);
  EXPECT_EQ(rc, 0) << out << err;
  EXPECT_EQ(err.find("dconf"), std::string::npos) << err;
  EXPECT_EQ(err.find("dbus"), std::string::npos) << err;
  EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
}

// The program started as a process of its own on this display, its outputs
// into a file; ended (by its id) when the object goes and it has not ended.
class ProgramProcess {
 public:
  explicit ProgramProcess(const std::string &output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char *argv[] = {WINCORVD_PROGRAM, nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char **>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ProgramProcess() { End(); }
  bool Started() const { return pid_ > 0; }
  // Whether it ended within ms milliseconds.
  bool WaitForEnd(int ms) {
    return Pump(ms, [this] { return Ended(); });
  }
  void End() {
    if (pid_ <= 0 || Ended()) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    ended_ = true;
  }

 private:
  bool Ended() {
    if (!ended_ && pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }
  pid_t pid_ = -1;
  bool ended_ = false;
};

// The windows of the X display, other processes' too, through Xlib (loaded
// into this process with GTK): found by title, and whether one has the
// keyboard focus.
class XWindows {
 public:
  using Window = unsigned long;
  XWindows() {
    open_ = reinterpret_cast<void *(*)(const char *)>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
    close_ = reinterpret_cast<int (*)(void *)>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
    root_ = reinterpret_cast<Window (*)(void *)>(dlsym(RTLD_DEFAULT, "XDefaultRootWindow"));
    tree_ = reinterpret_cast<int (*)(void *, Window, Window *, Window *, Window **, unsigned *)>(
        dlsym(RTLD_DEFAULT, "XQueryTree"));
    name_ = reinterpret_cast<int (*)(void *, Window, char **)>(dlsym(RTLD_DEFAULT, "XFetchName"));
    focus_ = reinterpret_cast<int (*)(void *, Window *, int *)>(dlsym(RTLD_DEFAULT, "XGetInputFocus"));
    free_ = reinterpret_cast<int (*)(void *)>(dlsym(RTLD_DEFAULT, "XFree"));
    if (open_ && close_ && root_ && tree_ && name_ && focus_ && free_) display_ = open_(nullptr);
  }
  ~XWindows() {
    if (display_) close_(display_);
  }
  bool Usable() const { return display_ != nullptr; }
  // The window of that title, 0 when none shows.
  Window Find(const std::string &title) { return Usable() ? FindBelow(root_(display_), title) : 0; }
  // Whether the keyboard focus lies in the window (or a window inside it).
  bool HasFocus(Window w) {
    Window focus = 0;
    int revert = 0;
    focus_(display_, &focus, &revert);
    for (int depth = 0; focus > 1 && depth < 32; ++depth) {
      if (focus == w) return true;
      focus = Parent(focus);
    }
    return false;
  }

 private:
  Window Parent(Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!tree_(display_, w, &root, &parent, &children, &n)) return 0;
    if (children) free_(children);
    return parent;
  }
  Window FindBelow(Window w, const std::string &title) {
    char *name = nullptr;
    if (name_(display_, w, &name) && name) {
      const bool match = title == name;
      free_(name);
      if (match) return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!tree_(display_, w, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) found = FindBelow(children[i], title);
    if (children) free_(children);
    return found;
  }

  void *(*open_)(const char *) = nullptr;
  int (*close_)(void *) = nullptr;
  Window (*root_)(void *) = nullptr;
  int (*tree_)(void *, Window, Window *, Window *, Window **, unsigned *) = nullptr;
  int (*name_)(void *, Window, char **) = nullptr;
  int (*focus_)(void *, Window *, int *) = nullptr;
  int (*free_)(void *) = nullptr;
  void *display_ = nullptr;
};

// Waits for the program's box of that title to show with the keyboard
// focus (the window manager gives it), then presses the key there as a
// user does; true once the box has gone.
bool AnswerBox(XWindows &x, const std::string &title, int key, int modifiers = wxMOD_NONE) {
  XWindows::Window box = 0;
  if (!Pump(60000, [&] { return (box = x.Find(title)) != 0; })) {
    ADD_FAILURE() << "no window \"" << title << "\"";
    return false;
  }
  EXPECT_TRUE(Pump(10000, [&] { return x.HasFocus(box); })) << "the box never had the focus";
  Pump(300);
  wxUIActionSimulator().Char(key, modifiers);
  return Pump(10000, [&] { return x.Find(title) == 0; });
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.Usable());
    ASSERT_TRUE(manager_.Ready()) << "openbox is needed (tools/install-deps.sh)";
    ASSERT_TRUE(CreateDynLinkLibraryEx());
  }
  // The first start on the fresh system root: the maker's files put in
  // place, and the restart question answered with Escape.
  void FirstStart() {
    ProgramProcess program(root_.File("first-start.txt"));
    ASSERT_TRUE(program.Started());
    EXPECT_TRUE(AnswerBox(x_, LoadResString(kLibraryCaption), WXK_ESCAPE));
    EXPECT_TRUE(program.WaitForEnd(30000)) << "the program went on: " << ReadFile(root_.File("first-start.txt"));
  }

  static constexpr unsigned kLibraryCaption = 131;
  TempRoot root_;
  testsupport::StandInWindowManager manager_{root_.File("openbox-ready")};
  XWindows x_;
};

TEST_F(Program, EscapeOnTheFirstStartsRestartQuestionEndsItWithoutARestart) {
  FirstStart();
  EXPECT_EQ(platform::RebootRequests(), 0u);
}

// "The queue ... has an invalid format. Do you want to delete it?" about a
// queue file cut short, answered with Escape and with openbox's close
// (Alt+F4): the file stays as it was.
TEST_F(Program, EscapeOrTheWindowManagersCloseKeepsAQueueFileCutShort) {
  FirstStart();
  std::string whole;
  {
    TempRoot elsewhere;
    AppHarness h;
    ASSERT_TRUE(h.Start());
    CWinCorvdDoc *doc = h.NewQueue();
    ASSERT_NE(doc, nullptr);
    whole = ReadFile(doc->m_strPath);
    h.App().ExitInstance();
  }
  ASSERT_GT(whole.size(), 200u);
  const std::string path = WKGetBaseDir() + "/Q/CUT.QUE";
  const std::string cut = whole.substr(0, 120);
  WriteFile(path, cut);
  struct Way {
    const char *name;
    int key, modifiers;
  } ways[] = {{"Escape", WXK_ESCAPE, wxMOD_NONE}, {"openbox's close", WXK_F4, wxMOD_ALT}};
  for (const Way &way : ways) {
    SCOPED_TRACE(way.name);
    ProgramProcess program(root_.File("start.txt"));
    ASSERT_TRUE(program.Started());
    EXPECT_TRUE(AnswerBox(x_, path, way.key, way.modifiers));
    Pump(500);  // a Yes would delete it now
    EXPECT_EQ(ReadFile(path), cut);
    program.End();
  }
}

// The child of the test above: the program's application made (as the
// program makes it, before GTK starts), then a file chooser opened and
// cancelled.  Answers 0 when the chooser showed.
int OpenAFileChooser(int argc, char **argv) {
  wxApp::SetInstance(new CWinCorvdWxApp);
  if (!wxEntryStart(argc, argv)) return 2;
  bool shown = false;
  {
    wxFileDialog chooser(nullptr, "Add", fs::temp_directory_path().string(), "", "*", wxFD_OPEN);
    std::string label;
    shown = testsupport::FileChooserAcceptLabel([&] { chooser.ShowModal(); }, &label);
  }
  wxEntryCleanup();
  return shown ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::string(argv[1]) == "--open-a-file-chooser") return OpenAFileChooser(argc, argv);
  theApp = new CWinCorvdWxApp;
  return wintest::RunWindowTests(argc, argv, theApp);
}
