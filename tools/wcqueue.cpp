// wcqueue: the queue manager's core without windows.  It starts as the
// program does (language library, version check, the lock of the system
// root, profile, tick thread, the queue files of the "Q" folder), runs the
// thread messages on its main thread, and ends once nothing in any queue's
// drop box can still be taken and no job waits or runs (with --until-empty),
// or on SIGINT/SIGTERM.  What stays in a drop box untaken (a symbolic link, a
// file of no known type, a copy nobody finishes) is listed at the end.
//
// Nobody answers its questions: each gets its default button, and nothing is
// deleted on such an answer.  A queue file that cannot be read is reported
// and left as it is, with its queue; when no queue can be opened at all it
// ends at once, nonzero.  Beside a running queue manager it says so and ends.
//
// With no queue file, one is made for the model and port given (default: the
// last model of the table on the simulated recorder's SCSI address 0.0.4).
//
// Files given with --drop are delivered into the first queue's drop box as a
// printer does it: written under a ".XXX" name (one that names this process),
// then renamed; a copy that fails leaves nothing behind, one whose process was
// killed is removed by the next drop, and a file of the same name is never
// replaced.
//
//   wcqueue [--engine /abs/libcorvad32.so] [--model n] [--port id] [--name text]
//           [--until-empty] [--timeout seconds] [--log] [--drop file]...
//   wcqueue --help
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app_messages.h"
#include "app_utils.h"
#include "drop_box.h"
#include "platform/file_claim.h"
#include "platform/message_service.h"
#include "platform/system_root.h"
#include "queue_doc.h"
#include "wincorvd_app.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

struct Options {
  std::string engine;
  int model = 14;
  unsigned port = 0x1004;
  std::string name = "Film recorder";
  bool untilEmpty = false;
  bool log = false;
  int timeout = 0;
  bool help = false;
  std::vector<std::string> drops;
};

constexpr const char *kUsage =
    "usage: wcqueue [--engine path] [--model n] [--port id] [--name text] [--until-empty] "
    "[--timeout seconds] [--log] [--drop file]...\n";

bool Parse(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
    const char *v = nullptr;
    if (a == "--help")
      o->help = true;
    else if (a == "--until-empty")
      o->untilEmpty = true;
    else if (a == "--log")
      o->log = true;
    else if (a == "--engine" && (v = value()))
      o->engine = v;
    else if (a == "--model" && (v = value()))
      o->model = std::atoi(v);
    else if (a == "--port" && (v = value()))
      o->port = unsigned(std::strtoul(v, nullptr, 0));
    else if (a == "--name" && (v = value()))
      o->name = v;
    else if (a == "--timeout" && (v = value()))
      o->timeout = std::atoi(v);
    else if (a == "--drop" && (v = value()))
      o->drops.push_back(v);
    else
      return false;
  }
  return true;
}

// The drop boxes as the last look found them: each survey compares with the
// one before, so that a file still being written counts as pending.
struct DropBoxLooks {
  std::map<const CWinCorvdDoc *, DropBoxWatch> watch;
  std::map<const CWinCorvdDoc *, DropBoxSurvey> last;
};

// True when nothing is left to do: nothing in any drop box that a scan may
// still take, no job waiting or running, every runner at rest.
bool AllDone(CWinCorvdApp &app, DropBoxLooks &looks) {
  bool done = true;
  for (CWinCorvdDoc *d : app.Queues()) {
    DropBoxSurvey &survey = looks.last[d];
    survey = SurveyDropBox(d->m_strDropBox, looks.watch[d]);
    if (survey.pending) done = false;
  }
  if (!done) return false;
  for (CWinCorvdDoc *d : app.Queues()) {
    for (const CJob &j : d->Jobs())
      if (j.m_nStatus == kJobWaiting || j.m_nStatus == kJobPrinting) {
        if (d->State() != kQueueStopped) return false;
      }
    if (d->m_runner.Running()) return false;
  }
  return app.events.IsEmpty();
}

// Copies from into a new file `to`, which must not exist yet; a copy that
// fails takes its part away again.  False with the reason.
bool CopyInto(const std::string &from, const std::string &to, std::string *why) {
  const int in = open(from.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (in < 0) {
    *why = std::strerror(errno);
    return false;
  }
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    *why =
        (errno == EEXIST ? "another copy of that name is in the drop box: " : "") + std::string(std::strerror(errno));
    close(in);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      done += w > 0 ? w : 0;
    }
    if (!ok) break;
  }
  if (!ok) *why = std::strerror(errno ? errno : EIO);
  if (close(out) != 0 && ok) {
    ok = false;
    *why = std::strerror(errno);
  }
  close(in);
  if (!ok) unlink(to.c_str());
  return ok;
}

// The ".XXX" names of this program's copies carry the process that writes
// them: "NAME.wcqueue-PID.XXX" (the name without its last three letters).
constexpr char kPartTag[] = "wcqueue-";

// The process whose copy the name is; 0 when it is not such a name.
pid_t PartOwner(const std::string &name) {
  const size_t tag = name.rfind(kPartTag);
  if (tag == std::string::npos || name.size() < 4 || name.compare(name.size() - 4, 4, ".XXX") != 0) return 0;
  const std::string digits = name.substr(tag + sizeof kPartTag - 1, name.size() - 4 - tag - (sizeof kPartTag - 1));
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return pid_t(std::atol(digits.c_str()));
}

// Removes the copies that a process which no longer runs left in the drop
// box (killed while it delivered): regular files of this user only.
void SweepDeadParts(const std::string &box) {
  DIR *dir = opendir(box.c_str());
  if (!dir) return;
  while (dirent *e = readdir(dir)) {
    const pid_t owner = PartOwner(e->d_name);
    if (owner <= 0 || owner == getpid() || kill(owner, 0) == 0 || errno == EPERM) continue;
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
      continue;
    unlinkat(dirfd(dir), e->d_name, 0);
  }
  closedir(dir);
}

// Delivers a file as a printer does; false with the reason when it cannot.
bool DropFile(const std::string &file, const std::string &box, std::string *why) {
  namespace fs = std::filesystem;
  const std::string name = fs::path(file).filename().string();
  if (name.size() < 4) {
    *why = "the name is too short to be written under a \".XXX\" name";
    return false;
  }
  SweepDeadParts(box);
  const std::string part = box + "/" + name.substr(0, name.size() - 3) + kPartTag + std::to_string(getpid()) + ".XXX";
  if (!CopyInto(file, part, why)) return false;
  if (!platform::RenameNoReplace(part, box + "/" + name)) {
    *why = errno == EEXIST ? "a file of that name waits in the drop box" : std::strerror(errno);
    unlink(part.c_str());
    return false;
  }
  return true;
}

// Questions nobody is here to answer get their default button; the text
// and that answer go to the error output.
int Unattended(const platform::MessageRequest &m) {
  const int answer = platform::DefaultAnswer(m.style);
  const unsigned buttons = m.style & 0xF;
  std::string text = m.text;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::fprintf(stderr, "wcqueue: %s%s%s\n", EscapeForLine(m.caption).c_str(), m.caption.empty() ? "" : ": ",
               EscapeForLine(text).c_str());
  if (buttons == platform::kMbYesNo || buttons == platform::kMbYesNoCancel || buttons == platform::kMbOkCancel)
    std::fprintf(stderr, "wcqueue: nobody to ask; answered %s\n",
                 answer == platform::kIdYes  ? "Yes"
                 : answer == platform::kIdNo ? "No"
                 : answer == platform::kIdOk ? "OK"
                                             : "Cancel");
  return answer;
}

// The queue files of the "Q" folder that no open queue was read from.
std::vector<std::string> UnreadQueueFiles(CWinCorvdApp &app) {
  std::set<std::string> open;
  for (CWinCorvdDoc *d : app.Queues()) open.insert(d->m_strPath);
  std::vector<std::string> unread;
  if (DIR *dir = opendir(app.queueFolder().c_str())) {
    while (dirent *e = readdir(dir)) {
      const size_t n = std::strlen(e->d_name);
      const std::string path = app.queueFolder() + "/" + e->d_name;
      if (n > 4 && strcasecmp(e->d_name + n - 4, ".QUE") == 0 && !open.count(path)) unread.push_back(path);
    }
    closedir(dir);
  }
  std::sort(unread.begin(), unread.end());
  return unread;
}

}  // namespace

int main(int argc, char **argv) {
  Options opt;
  if (!Parse(argc, argv, &opt)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (opt.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  platform::SetMessageHandler(Unattended);

  MessageQueue ui;
  CWinCorvdApp app(ui);
  app.newQueue = [&] {
    auto doc = std::make_unique<CWinCorvdDoc>(app);
    char name[64];
    std::snprintf(name, sizeof name, "SCSI %u, bus %u, ID %u, simulated", opt.port >> 8 & 0xF, opt.port >> 5 & 7,
                  opt.port & 0x1F);
    if (!doc->CreateQueue(CPortAddress(uint16_t(opt.port), name), opt.model, opt.name)) return false;
    if (opt.log) doc->SetLogging(true), doc->Save();
    app.AddQueue(std::move(doc));
    return true;
  };
  CWinCorvdApp::StartOptions start;
  start.enginePath = opt.engine;
  start.provideCalibration = true;  // the tables and the engine of a fresh root, as the program's start
  start.askToShow = false;          // no window to bring forward: say why it ends
  app.reportTrouble = [](const std::string &text) {
    std::fprintf(stderr, "wcqueue: %s\n", EscapeForLine(text).c_str());
  };
  if (!app.InitInstance(start)) {
    if (!platform::SystemRoot().empty())
      std::fprintf(stderr, "wcqueue: not started on the system root %s\n",
                   EscapeForLine(platform::SystemRoot()).c_str());
    return 1;
  }
  const std::vector<std::string> unread = UnreadQueueFiles(app);
  for (const std::string &f : unread)
    std::fprintf(stderr, "wcqueue: queue file %s cannot be read; it and its queue are left as they are\n",
                 EscapeForLine(f).c_str());
  if (app.Queues().empty() && !unread.empty()) {
    std::fprintf(stderr,
                 "wcqueue: no queue could be opened: files in its drop box wait until its queue file is "
                 "mended or removed\n");
    app.ExitInstance();
    return 1;
  }
  for (CWinCorvdDoc *d : app.Queues())
    std::printf("queue %s on %s: drop box %s, queue file %s%s%s\n", EscapeForLine(d->m_strName).c_str(),
                EscapeForLine(d->m_port.m_strName).c_str(), EscapeForLine(d->m_strDropBox).c_str(),
                EscapeForLine(d->m_strPath).c_str(), d->m_bLogging ? ", log " : "",
                d->m_bLogging ? EscapeForLine(d->LogPath()).c_str() : "");
  if (!opt.drops.empty() && app.Queues().empty()) {
    std::fprintf(stderr, "wcqueue: no queue to drop files into\n");
    return 1;
  }
  for (const std::string &f : opt.drops) {
    std::string why;
    if (DropFile(f, app.Queues().front()->m_strDropBox, &why)) {
      std::printf("dropped %s\n", EscapeForLine(f).c_str());
    } else {
      std::fprintf(stderr, "wcqueue: cannot drop %s: %s\n", EscapeForLine(f).c_str(), EscapeForLine(why).c_str());
      return 1;
    }
  }
  std::fflush(stdout);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.timeout);
  int idleRounds = 0;
  int code = 0;
  DropBoxLooks looks;
  while (!g_stop) {
    ThreadMessage m;
    if (ui.Take(&m, 100)) {
      app.OnThreadMessage(m.message, m.wParam, m.lParam);
      continue;
    }
    // Done only after a few quiet rounds: the first scan follows the first tick.
    if (opt.untilEmpty) idleRounds = AllDone(app, looks) ? idleRounds + 1 : 0;
    if (idleRounds >= 5) break;
    if (opt.timeout > 0 && std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "wcqueue: still busy after %d s\n", opt.timeout);
      code = 1;
      break;
    }
  }
  // Stopped by a signal: the runs end first (the job under way stops, a job
  // waiting for film keeps waiting), so that the list shows the jobs as they
  // stay.
  if (g_stop) {
    for (CWinCorvdDoc *d : app.Queues()) d->m_runner.Stop(true);
    for (CWinCorvdDoc *d : app.Queues()) d->m_runner.Join();
    app.DrainEvents();
  }
  for (CWinCorvdDoc *d : app.Queues())
    for (const CJob &j : d->Jobs()) {
      std::printf("job %d %s: %s, %s\n", j.m_nId, EscapeForLine(j.m_strName).c_str(),
                  EscapeForLine(j.StatusText()).c_str(), EscapeForLine(j.m_strMessage).c_str());
      if (j.m_nStatus == kJobFailed) code = 1;
    }
  for (CWinCorvdDoc *d : app.Queues())
    for (const auto &[name, why] : looks.last[d].untaken)
      std::printf("left in %s: %s (%s)\n", EscapeForLine(d->m_strDropBox).c_str(), EscapeForLine(name).c_str(),
                  EscapeForLine(why).c_str());
  app.ExitInstance();
  return code;
}
