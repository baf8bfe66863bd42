// wcqueue: the queue manager's core without windows.  It starts as the
// program does (language library, version check, the lock of the system
// root, profile, tick thread, the queue files of the "Q" folder), runs the
// thread messages on its main thread, and ends once every queue's drop box
// is empty and no job waits or runs (with --until-empty) or on SIGINT/SIGTERM.
//
// With no queue file, one is made for the model and port given (default: the
// last model of the table on the simulated recorder's SCSI address 0.0.4).
//
// Files given with --drop are delivered into the first queue's drop box as a
// printer does it: written under a ".XXX" name, then renamed.
//
//   wcqueue [--engine /abs/libcorvad32.so] [--model n] [--port id] [--name text]
//           [--until-empty] [--timeout seconds] [--log] [--drop file]...
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_messages.h"
#include "platform/message_service.h"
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
  std::vector<std::string> drops;
};

bool Parse(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
    const char *v = nullptr;
    if (a == "--until-empty")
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

// True when nothing is left to do: no file in any drop box that is not taken
// yet, no job waiting or running, every runner at rest.
bool AllDone(CWinCorvdApp &app) {
  namespace fs = std::filesystem;
  for (CWinCorvdDoc *d : app.Queues()) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(d->m_strDropBox, ec))
      if (e.is_regular_file(ec) && e.path().filename().string().back() != '~') return false;
    for (const CJob &j : d->Jobs())
      if (j.m_nStatus == kJobWaiting || j.m_nStatus == kJobPrinting) {
        if (d->State() != kQueueStopped) return false;
      }
    if (d->m_runner.Running()) return false;
  }
  return app.events.IsEmpty();
}

// Delivers a file as a printer does; false when it cannot be copied.
bool DropFile(const std::string &file, const std::string &box) {
  namespace fs = std::filesystem;
  const std::string name = fs::path(file).filename().string();
  if (name.size() < 4) return false;
  const std::string part = box + "/" + name.substr(0, name.size() - 3) + "XXX";
  std::error_code ec;
  fs::copy_file(file, part, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::rename(part, box + "/" + name, ec);
  return !ec;
}

}  // namespace

int main(int argc, char **argv) {
  Options opt;
  if (!Parse(argc, argv, &opt)) {
    std::fprintf(stderr,
                 "usage: wcqueue [--engine path] [--model n] [--port id] [--name text] [--until-empty] "
                 "[--timeout seconds] [--log] [--drop file]...\n");
    return 2;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);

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
  if (!app.InitInstance(start)) return 1;
  for (CWinCorvdDoc *d : app.Queues())
    std::printf("queue %s on %s: drop box %s, queue file %s%s%s\n", d->m_strName.c_str(), d->m_port.m_strName.c_str(),
                d->m_strDropBox.c_str(), d->m_strPath.c_str(), d->m_bLogging ? ", log " : "",
                d->m_bLogging ? d->LogPath().c_str() : "");
  if (!opt.drops.empty() && app.Queues().empty()) {
    std::fprintf(stderr, "wcqueue: no queue to drop files into\n");
    return 1;
  }
  for (const std::string &f : opt.drops) {
    if (DropFile(f, app.Queues().front()->m_strDropBox)) {
      std::printf("dropped %s\n", f.c_str());
    } else {
      std::fprintf(stderr, "wcqueue: cannot drop %s\n", f.c_str());
      return 1;
    }
  }
  std::fflush(stdout);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(opt.timeout);
  int idleRounds = 0;
  int code = 0;
  while (!g_stop) {
    ThreadMessage m;
    if (ui.Take(&m, 100)) {
      app.OnThreadMessage(m.message, m.wParam, m.lParam);
      continue;
    }
    // Done only after a few quiet rounds: the first scan follows the first tick.
    if (opt.untilEmpty) idleRounds = AllDone(app) ? idleRounds + 1 : 0;
    if (idleRounds >= 5) break;
    if (opt.timeout > 0 && std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "wcqueue: still busy after %d s\n", opt.timeout);
      code = 1;
      break;
    }
  }
  for (CWinCorvdDoc *d : app.Queues())
    for (const CJob &j : d->Jobs()) {
      std::printf("job %d %s: %s, %s\n", j.m_nId, j.m_strName.c_str(), j.StatusText().c_str(), j.m_strMessage.c_str());
      if (j.m_nStatus == kJobFailed) code = 1;
    }
  app.ExitInstance();
  return code;
}
