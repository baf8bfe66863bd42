// Plot programs for the HPGL tests and benchmark (see the header).
#include "support/plot_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

// Reads plot files through zlib and runs external programs as child processes; RunHp2xx only puts
// the program's path in front and leaves spawning and waiting to RunQuiet.
extern char **environ;

std::string ReadMaybeGz(const std::string &path) {
  std::string out;
  // zlib passes a file without a gzip header through unchanged, so one loop serves both kinds.
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  gzclose(f);
  return out;
}

bool RunQuiet(const std::vector<std::string> &argv, const std::string &output) {
  // posix_spawn takes non-const strings; the pointers stay valid because args is not changed after
  // they are collected.
  std::vector<std::string> args = argv;
  std::vector<char *> ptrs;
  for (auto &a : args) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int status = 0;
  // No PATH search, so argv[0] must be a path. pid is used only after a successful spawn, and
  // death by a signal counts as failure.
  bool ok = posix_spawn(&pid, ptrs[0], &actions, nullptr, ptrs.data(), environ) == 0 && waitpid(pid, &status, 0) >= 0 &&
            WIFEXITED(status) && WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return ok;
}

bool RunHp2xx(const std::vector<std::string> &args) {
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), "/usr/bin/hp2xx");
  return RunQuiet(argv);
}
