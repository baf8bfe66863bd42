/*
 * Forks a child to make the call and waits for its int on a pipe, with poll keeping the time
 * limit.
 */
#include "support/watchdog.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

std::optional<int> ResultWithin(int seconds, const std::function<int()> &call) {
  int fd[2];
  if (::pipe(fd) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fd[0]);
    const int r = call();
    (void)!::write(fd[1], &r, sizeof r);
    ::_exit(0);
  }
  ::close(fd[1]);
  std::optional<int> result;
  pollfd p{fd[0], POLLIN, 0};
  int r = 0;
  int ready = -1;
  while (pid > 0 && (ready = ::poll(&p, 1, seconds * 1000)) < 0 && errno == EINTR) {
  }
  // If the child died without writing, poll still answers 1, but read gets 0 bytes and result
  // stays empty.
  if (ready == 1 && ::read(fd[0], &r, sizeof r) == ssize_t(sizeof r)) result = r;
  ::close(fd[0]);
  if (pid > 0) {
    // A hung child must be killed first, or waitpid would block.
    if (!result) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  return result;
}

}  // namespace testsupport
