// The engine as the queue manager reaches it: libcorvad32.so loaded by its
// absolute path and the eight names the program takes from it.  Tests put a
// table of their own here to see what the program hands the engine.
#pragma once
#include <cstdint>
#include <string>

struct EngineApi {
  using HostCallback = intptr_t (*)(void *ctx, int kind, intptr_t a, intptr_t b, intptr_t c);
  using GSCallback = intptr_t (*)(void *ctx, int op);

  int (*multmain)(void *hostModule, int argc, char **argv) = nullptr;
  void (*setAbortState)(int state) = nullptr;
  void (*setNewCallbacks)(HostCallback cb, void *ctx) = nullptr;
  void (*gsSetCallback)(GSCallback cb, void *ctx) = nullptr;
  void (*setTimeout)(int ticks) = nullptr;
  int (*getKCFInfo)(const char *path, char title[48], uint16_t *mask) = nullptr;
  // The diagnostics entry: detection's memory probe, the diagnostics and
  // alignment dialogs.
  int (*getCorvadCapa)(void *hostModule, int argc, char **argv) = nullptr;
  uint32_t ***tickPointer = nullptr;  // Crvd32_lplpBIOSTick

  bool Complete() const { return multmain && setAbortState && setNewCallbacks && gsSetCallback && tickPointer; }
};

// Loads the library and binds its names; false with *error set when the
// library or one of the names is missing.  The library stays loaded.
bool LoadEngine(const std::string &path, EngineApi *api, std::string *error);
