// commtest: the communications test program as a console program.  With no
// real recorder configured it talks to the simulated one, like the engine
// library does.  Ctrl-C stops an endless test after its current step.
#include <csignal>
#include <cstdio>

#include "core/host_interface.h"
#include "device/comm_test.h"
#include "platform/system_root.h"

namespace {
void Stop(int) { AbortState.store(kAbortStop); }
}  // namespace

int main(int argc, char **argv) {
  if (platform::SystemRoot().empty()) {
    std::fprintf(stderr, "commtest: %s\n", platform::kSystemRootMissingText);
    return 2;
  }
  AbortState.store(kAbortRunning);
  struct sigaction sa = {};
  sa.sa_handler = Stop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  return CommTestMain(argc, argv);
}
