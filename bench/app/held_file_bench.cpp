// The check whether a dropped file is still held open, while another process
// holds the file and n descriptors besides:
//   BM_HeldFileLease/n: the queue may take a lease on the file (its owner or
//                       the superuser): one probe, whatever n.
//   BM_HeldFileTable/n: it may not (another user's file, the lease right
//                       dropped), and every scan reads the process table.
//   BM_HeldFileKept/n:  as BM_HeldFileTable, but the scans keep what earlier
//                       ones found: the table is read at growing intervals.
// The superuser runs the last two (it becomes unable to take the lease).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/file_claim.h"
#include "support/temp_dir.h"

namespace {

// A process holding path open and n more descriptors; killed with the object.
struct Holder {
  pid_t pid = -1;
  Holder(const std::string &path, int n) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
      rlimit lim;
      getrlimit(RLIMIT_NOFILE, &lim);
      lim.rlim_cur = lim.rlim_max;
      setrlimit(RLIMIT_NOFILE, &lim);
      const int fd = open(path.c_str(), O_RDONLY);
      for (int i = 0; fd >= 0 && i < n; ++i)
        if (dup(fd) < 0) break;
      (void)!write(ready[1], "r", 1);
      for (;;) pause();
    }
    char c;
    (void)!read(ready[0], &c, 1);
    close(ready[0]), close(ready[1]);
  }
  ~Holder() {
    if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  }
};

// Sets or clears the lease right among this process's effective rights.
bool LeaseRight(bool on) {
  __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  if (syscall(SYS_capget, &head, caps) != 0) return false;
  caps[0].effective = on ? caps[0].effective | (1u << CAP_LEASE) : caps[0].effective & ~(1u << CAP_LEASE);
  return syscall(SYS_capset, &head, caps) == 0;
}

void Run(benchmark::State &state, bool lease, bool kept) {
  testsupport::TempDir dir("held-bench");
  const std::string path = dir / "held.tga";
  std::ofstream(path) << "a dropped picture";
  if (!lease && (geteuid() != 0 || chown(path.c_str(), 4321, 4321) != 0 || !LeaseRight(false))) {
    state.SkipWithError("needs the superuser");
    return;
  }
  Holder holder(path, int(state.range(0)));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  platform::HeldFiles history;
  for (auto _ : state) {
    platform::OpenFileSet set(kept ? &history : nullptr);
    if (!set.InUse(fd)) state.SkipWithError("the held file was not seen held");
  }
  state.counters["walks/scan"] = kept ? double(history.Walks()) / double(state.iterations()) : lease ? 0 : 1;
  close(fd);
  if (!lease) LeaseRight(true);
}

void BM_HeldFileLease(benchmark::State &state) { Run(state, true, false); }
void BM_HeldFileTable(benchmark::State &state) { Run(state, false, false); }
void BM_HeldFileKept(benchmark::State &state) { Run(state, false, true); }

}  // namespace

BENCHMARK(BM_HeldFileLease)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeldFileTable)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeldFileKept)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
