#include "platform/os_personality.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {
// WINCORVAD_OS=9x starts a process in the Windows 9x personality.
std::atomic<int> g_nt{-1};
}  // namespace

bool OsIsNt() {
  int v = g_nt.load();
  if (v < 0) {
    const char *e = std::getenv("WINCORVAD_OS");
    v = (e && std::strcmp(e, "9x") == 0) ? 0 : 1;
    g_nt.store(v);
  }
  return v != 0;
}

void OsSetNt(bool nt) { g_nt.store(nt ? 1 : 0); }

}  // namespace platform
