#include "platform/program_start.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Reports exec failures through a close-on-exec pipe: end of file means the
// program runs, four bytes are the errno of the failed exec.
[[noreturn]] void ExecOrReport(const char *path, char *const argv[], int report) {
  execv(path, argv);
  int e = errno;
  ssize_t ignored = write(report, &e, sizeof e);
  (void)ignored;
  _exit(127);
}

ProgramStarter &Starter() {
  static ProgramStarter starter;
  return starter;
}

}  // namespace

ProgramStarter SetProgramStarter(ProgramStarter starter) {
  ProgramStarter before = std::move(Starter());
  Starter() = std::move(starter);
  return before;
}

ProgramResult StartProgram(const std::string &path, const std::vector<std::string> &args, bool wait,
                           ProgramOutput output, int handOn) {
  if (Starter()) return Starter()(path, args, wait);
  ProgramResult result;
  // Everything the child needs is made before fork: after it only
  // async-signal-safe calls are allowed.
  std::vector<std::string> all;
  all.push_back(path);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  const int nowhere = output == ProgramOutput::kDiscarded ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    result.error = errno;
    if (nowhere >= 0) close(nowhere);
    return result;
  }
  pid_t pid = fork();
  if (pid < 0) {
    result.error = errno;
    close(report[0]);
    close(report[1]);
    if (nowhere >= 0) close(nowhere);
    return result;
  }
  if (pid == 0) {
    close(report[0]);
    if (handOn >= 0) fcntl(handOn, F_SETFD, 0);  // this copy only: the parent's stays close-on-exec
    if (nowhere >= 0) {
      dup2(nowhere, 1), dup2(nowhere, 2);  // dup2 leaves the copies open across exec
      // Started with 1 or 2 closed, the null device may already be one of
      // them, which dup2 onto itself leaves closing at exec.
      if (nowhere == 1 || nowhere == 2) fcntl(nowhere, F_SETFD, 0);
    }
    if (wait) ExecOrReport(path.c_str(), argv.data(), report[1]);
    // Detached: a grandchild runs the program and is adopted by init.
    setsid();
    pid_t grandchild = fork();
    if (grandchild == 0) ExecOrReport(path.c_str(), argv.data(), report[1]);
    if (grandchild < 0) {
      int e = errno;
      ssize_t ignored = write(report[1], &e, sizeof e);
      (void)ignored;
    }
    _exit(0);
  }
  close(report[1]);
  if (nowhere >= 0) close(nowhere);
  int e = 0;
  ssize_t n;
  do {
    n = read(report[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  result.started = n != ssize_t(sizeof e);
  if (!result.started) result.error = e;

  int status = 0;
  pid_t w;
  do {
    w = waitpid(pid, &status, 0);  // the program itself, or the short-lived middle child
  } while (w < 0 && errno == EINTR);
  if (wait && result.started && w == pid)
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace platform
