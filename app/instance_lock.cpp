#include "instance_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/store_file.h"
#include "platform/system_root.h"

namespace {

constexpr char kLockName[] = "wincorvd.lock";
constexpr char kSocketName[] = "wincorvd.sock";
constexpr char kRequest[] = "show";
// How long the listener waits for a request once a caller connected: a
// caller that says nothing must not hold it.
constexpr int kRequestWaitMs = 500;

// The socket's address through a descriptor of the system root's folder: a
// socket path holds at most 107 characters, the root's path may be longer.
bool SocketAddress(int dirFd, sockaddr_un *addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  const int n = std::snprintf(addr->sun_path, sizeof addr->sun_path, "/proc/self/fd/%d/%s", dirFd, kSocketName);
  return n > 0 && size_t(n) < sizeof addr->sun_path;
}

int RootFolder() { return open(platform::SystemRoot().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

// Makes the socket just bound the owner's alone.  The name is opened
// without following a link and must be a socket: a link put in its place
// would otherwise pass the change on to any file it points to.
bool OwnerOnly(int dirFd) {
  const int fd = openat(dirFd, kSocketName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  // A descriptor opened for its path alone is changed through its entry
  // under /proc, which leads to the very file opened, whatever the name
  // holds by now.
  const bool ok = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && chmod(self, 0600) == 0;
  close(fd);
  return ok;
}

// Waits until fd is ready for events or the time is up.
bool WaitFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = poll(&p, 1, ms);
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

}  // namespace

bool InstanceLock::Take() {
  if (lockFd_ >= 0) return true;
  lockFd_ = platform::OpenLockFile(platform::SystemPath(kLockName));
  if (lockFd_ >= 0 && flock(lockFd_, LOCK_EX | LOCK_NB) == 0) return true;
  if (lockFd_ >= 0) close(lockFd_);
  lockFd_ = -1;
  return false;
}

bool InstanceLock::Listen(std::function<bool()> show) {
  if (lockFd_ < 0 || listenFd_ >= 0) return false;
  const int dir = RootFolder();
  if (dir < 0) return false;
  sockaddr_un addr;
  bool ok = SocketAddress(dir, &addr);
  // The lock is ours: a socket left by a program that was killed goes.
  if (ok) unlinkat(dir, kSocketName, 0);
  listenFd_ = ok ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1;
  ok = listenFd_ >= 0 && bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  ok = ok && OwnerOnly(dir);
  ok = ok && listen(listenFd_, 8) == 0 && pipe2(wake_, O_CLOEXEC) == 0;
  close(dir);
  if (!ok) {
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  show_ = std::move(show);
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void InstanceLock::Serve() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    const int c = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) continue;
    char buf[16] = {};
    size_t got = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestWaitMs);
    while (got < sizeof kRequest - 1) {
      const int left =
          int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      if (left <= 0 || !WaitFor(c, POLLIN, left)) break;
      const ssize_t n = read(c, buf + got, sizeof kRequest - 1 - got);
      if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN))) break;
      if (n > 0) got += size_t(n);
    }
    if (got == sizeof kRequest - 1 && std::memcmp(buf, kRequest, got) == 0) {
      const char answer = show_ && show_() ? '1' : '0';
      (void)!send(c, &answer, 1, MSG_NOSIGNAL);
    }
    close(c);
  }
}

void InstanceLock::Release() {
  if (thread_.joinable()) {
    (void)!write(wake_[1], "x", 1);
    thread_.join();
  }
  for (int &fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (listenFd_ >= 0) {
    close(listenFd_);
    listenFd_ = -1;
    unlink(platform::SystemPath(kSocketName).c_str());
  }
  if (lockFd_ >= 0) close(lockFd_);
  lockFd_ = -1;
}

bool InstanceLock::AskToShow(int timeoutMs) {
  const int dir = RootFolder();
  if (dir < 0) return false;
  sockaddr_un addr;
  // Never blocking: a program that does not take the call is not waited for
  // beyond the time given.
  const int s = SocketAddress(dir, &addr) ? socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1;
  bool shown = false;
  if (s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
      send(s, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == ssize_t(sizeof kRequest - 1) &&
      WaitFor(s, POLLIN, timeoutMs)) {
    char answer = 0;
    shown = read(s, &answer, 1) == 1 && answer == '1';
  }
  if (s >= 0) close(s);
  close(dir);
  return shown;
}
