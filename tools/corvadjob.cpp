// corvadjob: runs one engine job the way the queue manager does.  It loads
// libcorvad32.so by its absolute path, publishes a tick counter that a thread
// advances every 55 ms, registers a status callback that prints status and
// progress lines, hands its own arguments to Crvd32_multmain as the engine's
// argument vector and prints the result code.
//
// With --simulator the simulated film recorder (settings from simulator.ini
// under the system root) is attached to the loaded engine's SCSI host and
// link ports for the job, and the frames it exposed are listed afterwards.
//
//   corvadjob [--engine /abs/path/libcorvad32.so] [--simulator] engine-options...
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/module.h"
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
      if (a == -1) std::printf("status: pass %ld%% done\n", long(b));
      else std::printf("status: %ld (value %ld)\n", long(a), long(b));
      break;
    case 2:
      std::printf("progress: %ld copies finished of %ld (%ld in all)\n", long(a), long(b), long(c));
      break;
    default:
      std::printf("callback kind %d: %ld %ld %ld\n", kind, long(a), long(b), long(c));
      break;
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

// The engine library carries its own copy of the platform layer: the
// simulator is attached through the library's exported attach routines.
class EngineSimulator {
 public:
  bool Attach(platform::ModuleHandle engine) {
    using ScsiAttachFn = void (*)(int, int, int, platform::ScsiTarget *);
    using PortAttachFn = void (*)(uint16_t, int, platform::PortDevice *);
    scsi_ = reinterpret_cast<ScsiAttachFn>(
        platform::ModuleSymbol(engine, "_ZN8platform10ScsiAttachEiiiPNS_10ScsiTargetE"));
    port_ = reinterpret_cast<PortAttachFn>(
        platform::ModuleSymbol(engine, "_ZN8platform10PortAttachEtiPNS_10PortDeviceE"));
    if (!scsi_ || !port_) return false;
    std::string error;
    // Reports come one a line, each naming the file.
    sim::LoadConfig(sim::ConfigPath(), &cfg_, &error);
    if (!error.empty()) std::fprintf(stderr, "corvadjob: %s", error.c_str());
    sim_ = std::make_unique<sim::Simulator>(cfg_);
    scsi_(cfg_.adapter, cfg_.bus, cfg_.target, sim_.get());
    port_(cfg_.parallelBase, 4, &sim_->parallel());
    port_(cfg_.serialBase, 8, &sim_->serial());
    std::printf("simulated film recorder: SCSI port id %u (-par %u), frames into %s\n", sim_->ScsiPortId(),
                sim_->ScsiPortId(), sim_->recorder().OutputDir().c_str());
    return true;
  }
  void Detach() {
    if (!sim_) return;
    scsi_(cfg_.adapter, cfg_.bus, cfg_.target, nullptr);
    port_(cfg_.parallelBase, 4, nullptr);
    port_(cfg_.serialBase, 8, nullptr);
    for (const sim::Frame &f : sim_->recorder().frames()) {
      if (!f.fault.empty())
        std::fprintf(stderr, "corvadjob: frame exposed but not kept: %s\n", f.fault.c_str());
      else
        std::printf("frame exposed: %d x %d, %s\n", f.width, f.height,
                    f.pngPath.empty() ? "not written" : f.pngPath.c_str());
    }
    sim_.reset();
  }

 private:
  sim::SimulatorConfig cfg_;
  std::unique_ptr<sim::Simulator> sim_;
  void (*scsi_)(int, int, int, platform::ScsiTarget *) = nullptr;
  void (*port_)(uint16_t, int, platform::PortDevice *) = nullptr;
};

}  // namespace

int main(int argc, char **argv) {
  int argi = 1;
  std::string path = EnginePath(&argi, argc, argv);
  platform::ModuleHandle engine = platform::ModuleOpen(path);
  if (!engine) {
    std::fprintf(stderr, "corvadjob: cannot load %s: %s\n", path.c_str(),
                 platform::ModuleError().c_str());
    return 2;
  }
  auto multmain = reinterpret_cast<MultmainFn>(platform::ModuleSymbol(engine, "Crvd32_multmain"));
  auto setAbort = reinterpret_cast<SetIntFn>(platform::ModuleSymbol(engine, "Crvd32_SetAbortState"));
  auto setCallbacks =
      reinterpret_cast<SetCallbacksFn>(platform::ModuleSymbol(engine, "Crvd32_SetNewCallbacks"));
  auto tickPointer = static_cast<uint32_t ***>(platform::ModuleSymbol(engine, "Crvd32_lplpBIOSTick"));
  if (!multmain || !setAbort || !setCallbacks || !tickPointer) {
    std::fprintf(stderr, "corvadjob: %s lacks the engine exports\n", path.c_str());
    return 2;
  }

  EngineSimulator simulator;
  if (argi < argc && std::strcmp(argv[argi], "--simulator") == 0) {
    ++argi;
    if (!simulator.Attach(engine)) {
      std::fprintf(stderr, "corvadjob: %s does not show the SCSI host's attach routines\n", path.c_str());
      return 2;
    }
  }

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
  simulator.Detach();
  std::printf("result: %d (0x%X)\n", result, unsigned(result));
  platform::ModuleClose(engine);
  return result == 0 ? 0 : 1;
}
