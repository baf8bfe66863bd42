// The engine as the queue manager reaches it: libcorvad32.so loaded by its
// absolute path and the eight names the program takes from it.  Tests put a
// table of their own here to see what the program hands the engine.
#pragma once
#include <cstdint>
#include <string>

using WcScsiExecuteFn = unsigned (*)(int adapter, int bus, int target, const unsigned char *cdb, int cdbLen,
                                     const unsigned char *out, unsigned outLen, unsigned char *in, unsigned inLen,
                                     unsigned *inDone);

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
  // The library's I/O ports (optional: a library that brings its hardware).
  unsigned (*portIn8)(unsigned port) = nullptr;
  void (*portOut8)(unsigned port, unsigned value) = nullptr;
  // The library's SCSI bus (optional as well).
  int (*scsiPresent)(int adapter, int bus, int target) = nullptr;
  WcScsiExecuteFn scsiExecute = nullptr;

  bool Complete() const { return multmain && setAbortState && setNewCallbacks && gsSetCallback && tickPointer; }
};

// Loads the library and binds its names; false with *error set when the
// library or one of the names is missing.  The library stays loaded.
bool LoadEngine(const std::string &path, EngineApi *api, std::string *error);
