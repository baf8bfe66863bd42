// corvadjob: runs one engine job the way the queue manager does.  It loads
// libcorvad32.so by its absolute path, publishes a tick counter that a thread
// advances every 55 ms, registers a status callback that prints status and
// progress lines, hands its own arguments to Crvd32_multmain as the engine's
// argument vector and prints the result code.
//
// With no real recorder configured the library's simulated film recorder
// answers (settings from simulator.ini under the system root); the frames it
// wrote during the job are listed afterwards.  Every result but success is
// printed with the engine's text for it from the language library, as the
// queue manager shows it.
//
//   corvadjob [--engine /abs/path/libcorvad32.so] engine-options...
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "language_client.h"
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

void PrintUsage(std::FILE *to) {
  std::fprintf(to,
               "usage: corvadjob [--engine /abs/path/libcorvad32.so] engine-options...\n"
               "Runs one engine job, as the queue manager does, and prints its status, the\n"
               "frames it wrote and its result.\n"
               "\n"
               "Input kinds (one):\n"
               "  -kl -f page.kl            a KL page\n"
               "  -hp -f plot.plt           an HPGL plot\n"
               "  -bk -f job.bkl            a BKL job file (header and primitives)\n"
               "  -ra -rav n -f picture     a picture: n 0 Targa, 1 TIFF, 3 PSD, 4 tile file,\n"
               "                            5 compressed raster block\n"
               "\n"
               "Common options:\n"
               "  -r, -rx, -ry              resolution 4096, 8192, 16384 points across (else 2048)\n"
               "  -umem n                   work memory: -n KB when n is negative, else 2 MB\n"
               "  -aa n                     anti-aliasing level\n"
               "  -kcf file                 calibration table\n"
               "  -film n, -bw, -its n      film type, black and white, intensity\n"
               "  -par n                    port id of the recorder\n"
               "  -d, -rawf file            preview instead of film\n"
               "  -bklout                   hand the page to the recorder's server\n"
               "\n"
               "Without a real recorder the simulated one answers, with its settings in\n"
               "simulator.ini and its frames in film/ under the system root:\n"
               "  %s\n"
               "(set WINCORVAD_ROOT to use another).\n",
               platform::SystemRoot().c_str());
}

bool AsksForHelp(int argi, int argc, char **argv) {
  if (argi >= argc) return true;
  for (int i = argi; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
  return false;
}

// The language library that goes with the engine: beside it, else the one
// of the build tree.  Any version will do: only texts are looked up.
std::unique_ptr<language::LanguageLibrary> OpenLanguage(const std::string &enginePath) {
  const std::string beside = (std::filesystem::path(enginePath).parent_path() / language::kLibraryFileName).string();
  for (const std::string &path : {beside, std::string(LANGUAGE_BUILD_PATH)}) {
    platform::ModuleHandle probe = platform::ModuleOpen(path);
    platform::FileVersion version;
    const bool known = probe && platform::ModuleVersion(probe, &version);
    platform::ModuleClose(probe);
    if (!known) continue;
    if (auto lib = language::LanguageLibrary::Open(path, version, nullptr)) return lib;
  }
  return nullptr;
}

// The queue manager's wording: the engine's text for the code, and for an
// internal consistency failure (7000 + n) the code alone.
std::string ResultText(const language::LanguageLibrary &texts, int result) {
  constexpr unsigned kEngineErrorPlain = 57409;  // "Corvad32 error %d"
  if (result >= 7000 && result < 8000) {
    std::string text = texts.Text(kEngineErrorPlain);
    const size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, std::to_string(result));
    return text;
  }
  return texts.EngineErrorText(result);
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
  if (AsksForHelp(argi, argc, argv)) {
    const bool asked = argi < argc;
    PrintUsage(asked ? stdout : stderr);
    return asked ? 0 : 1;
  }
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
  const std::unique_ptr<language::LanguageLibrary> texts = result != 0 ? OpenLanguage(path) : nullptr;
  if (texts)
    std::printf("result: %d (0x%X) %s\n", result, unsigned(result), ResultText(*texts, result).c_str());
  else
    std::printf("result: %d (0x%X)\n", result, unsigned(result));
  // The engine's result is only a number: the recorder's own reason beside it.
  if (const std::string why = platform::TakeDeviceFault(); result != 0 && !why.empty())
    std::fprintf(stderr, "corvadjob: %s\n", why.c_str());
  platform::ModuleClose(engine);
  return result == 0 ? 0 : 1;
}
