// corvadjob: runs one engine job the way the queue manager does.  It loads
// libcorvad32.so by its absolute path, publishes a tick counter that a thread
// advances every 55 ms, registers a status callback that prints status and
// progress lines, hands its own arguments to Crvd32_multmain as the engine's
// argument vector and prints the result code.
//
// With no real recorder configured the library's simulated film recorder
// answers (settings from simulator.ini under the system root); the frames it
// wrote during the job are listed afterwards.
//
//   corvadjob [--engine /abs/path/libcorvad32.so] engine-options...
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/default_hardware.h"
#include "platform/module.h"
#include "platform/system_root.h"
#include "simulator/simulator.h"

namespace {

using MultmainFn = int (*)(void *, int, char **);
using SetIntFn = void (*)(int);
using CallbackFn = intptr_t (*)(void *, int, intptr_t, intptr_t, intptr_t);
using SetCallbacksFn = void (*)(CallbackFn, void *);

uint32_t tickCounter = 0;

intptr_t StatusCallback(void *, int kind, intptr_t a, intptr_t b, intptr_t c) {
  switch (kind) {
    case 1:
      if (a == -1)
        std::printf("status: pass %ld%% done\n", long(b));
      else
        std::printf("status: %ld (value %ld)\n", long(a), long(b));
      break;
    case 2: std::printf("progress: %ld copies finished of %ld (%ld in all)\n", long(a), long(b), long(c)); break;
    default: std::printf("callback kind %d: %ld %ld %ld\n", kind, long(a), long(b), long(c)); break;
  }
  std::fflush(stdout);
  return 0;
}

std::string EnginePath(int *argi, int argc, char **argv) {
  if (*argi + 1 < argc && std::strcmp(argv[*argi], "--engine") == 0) {
    std::string p = argv[*argi + 1];
    *argi += 2;
    return p;
  }
  return CORVAD32_BUILD_PATH;
}

// The frame files of the simulator's output folder, to tell the new ones.
std::set<std::string> FrameFiles(const std::string &dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".png") names.insert(e.path().string());
  return names;
}

std::string FrameFolder() {
  sim::SimulatorConfig cfg;
  sim::LoadConfig(sim::ConfigPath(), &cfg, nullptr);
  return cfg.recorder.outputDir.empty() ? platform::SystemPath("film") : cfg.recorder.outputDir;
}

}  // namespace

int main(int argc, char **argv) {
  if (platform::SystemRoot().empty()) {
    std::fprintf(stderr, "corvadjob: %s\n", platform::kSystemRootMissingText);
    return 2;
  }
  int argi = 1;
  std::string path = EnginePath(&argi, argc, argv);
  platform::ModuleHandle engine = platform::ModuleOpen(path);
  if (!engine) {
    std::fprintf(stderr, "corvadjob: cannot load %s: %s\n", path.c_str(), platform::ModuleError().c_str());
    return 2;
  }
  auto multmain = reinterpret_cast<MultmainFn>(platform::ModuleSymbol(engine, "Crvd32_multmain"));
  auto setAbort = reinterpret_cast<SetIntFn>(platform::ModuleSymbol(engine, "Crvd32_SetAbortState"));
  auto setCallbacks = reinterpret_cast<SetCallbacksFn>(platform::ModuleSymbol(engine, "Crvd32_SetNewCallbacks"));
  auto tickPointer = static_cast<uint32_t ***>(platform::ModuleSymbol(engine, "Crvd32_lplpBIOSTick"));
  if (!multmain || !setAbort || !setCallbacks || !tickPointer) {
    std::fprintf(stderr, "corvadjob: %s lacks the engine exports\n", path.c_str());
    return 2;
  }

  const std::string frameFolder = FrameFolder();
  const std::set<std::string> before = FrameFiles(frameFolder);

  **tickPointer = &tickCounter;
  std::atomic<bool> run{true};
  std::thread ticker([&] {
    auto next = std::chrono::steady_clock::now();
    while (run.load()) {
      next += std::chrono::milliseconds(55);
      std::this_thread::sleep_until(next);
      __atomic_fetch_add(&tickCounter, 1u, __ATOMIC_RELAXED);
    }
  });

  std::vector<std::string> words(argv + argi, argv + argc);
  std::vector<char *> args;
  for (std::string &w : words) args.push_back(w.data());
  args.push_back(nullptr);

  setCallbacks(StatusCallback, nullptr);
  setAbort(1);
  int result = multmain(nullptr, int(words.size()), args.data());
  setAbort(0);
  setCallbacks(nullptr, nullptr);

  run.store(false);
  ticker.join();
  **tickPointer = nullptr;
  for (const std::string &f : FrameFiles(frameFolder))
    if (!before.count(f)) std::printf("frame written: %s\n", f.c_str());
  std::printf("result: %d (0x%X)\n", result, unsigned(result));
  // The engine's result is only a number: the recorder's own reason beside it.
  if (const std::string why = platform::TakeDeviceFault(); result != 0 && !why.empty())
    std::fprintf(stderr, "corvadjob: %s\n", why.c_str());
  platform::ModuleClose(engine);
  return result == 0 ? 0 : 1;
}
