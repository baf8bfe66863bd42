#include "platform/open_as_user.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// Nothing but system calls: this runs in a child forked from a program with
// many threads (whose locks the child may hold copies of) and under the
// address sanitizer, whose interceptors must not be entered there.
long Sys(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  const long r = syscall(number, a, b, c, d);
  return r < 0 ? -errno : r;
}

// The file name opened without following a link and without opening a
// device or pipe: first the name alone (which needs only the search rights
// of the folders on the way), then, when that is a regular file, the file
// itself through the descriptor, which asks the read right of the caller's
// credentials.  The descriptor, or minus the errno.
long OpenSteps(int dir, const char *name) {
  const long path = Sys(SYS_openat, dir, long(name), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (path < 0) return path;
  struct stat st;
  long r = Sys(SYS_newfstatat, path, long(""), long(&st), AT_EMPTY_PATH);
  if (r == 0 && !S_ISREG(st.st_mode)) r = S_ISLNK(st.st_mode) ? -ELOOP : -EINVAL;
  if (r == 0) {
    char self[40] = "/proc/self/fd/";
    char digits[20];
    int n = 0;
    for (long v = path; n == 0 || v > 0; v /= 10) digits[n++] = char('0' + v % 10);
    size_t at = std::char_traits<char>::length(self);
    while (n > 0) self[at++] = digits[--n];
    self[at] = 0;
    r = Sys(SYS_openat, AT_FDCWD, long(self), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  }
  Sys(SYS_close, path);
  return r;
}

std::atomic<unsigned> childOpens{0};

// One answer of the child: the errno (0 when the descriptor comes with it).
struct Answer {
  int error = EIO;
};

}  // namespace

unsigned ChildOpens() { return childOpens.load(std::memory_order_relaxed); }

bool MayOpenAsUser(uid_t uid) {
  if (uid == geteuid()) return true;
  __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  if (syscall(SYS_capget, &head, caps) != 0) return false;
  const uint32_t need = (1u << CAP_SETUID) | (1u << CAP_SETGID);
  return (caps[0].effective & need) == need;
}

int OpenAsUser(const UserCredentials &user, int dir, const std::string &name) {
  if (user.uid == geteuid()) {
    const long fd = OpenSteps(dir, name.c_str());
    if (fd < 0) errno = int(-fd);
    return fd < 0 ? -1 : int(fd);
  }
  if (!MayOpenAsUser(user.uid)) {
    errno = EPERM;
    return -1;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  // Everything the child needs is made before the fork.
  const char *const file = name.c_str();
  const gid_t *const groups = user.groups.data();
  const size_t count = user.groups.size();
  childOpens.fetch_add(1, std::memory_order_relaxed);
  const pid_t pid = fork();
  if (pid == 0) {
    // Switched for good: the child ends right after this one open.
    Answer answer;
    long fd = -EPERM;
    if (Sys(SYS_setgroups, long(count), long(groups)) == 0 && Sys(SYS_setresgid, user.gid, user.gid, user.gid) == 0 &&
        Sys(SYS_setresuid, user.uid, user.uid, user.uid) == 0)
      fd = OpenSteps(dir, file);
    answer.error = fd < 0 ? int(-fd) : 0;
    iovec iov = {&answer, sizeof answer};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fd >= 0) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr *c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      const int given = int(fd);
      std::memcpy(CMSG_DATA(c), &given, sizeof given);
    }
    Sys(SYS_sendmsg, pair[1], long(&msg), 0);
    _exit(0);
  }
  const int forkError = errno;
  close(pair[1]);
  if (pid < 0) {
    close(pair[0]);
    errno = forkError;
    return -1;
  }
  Answer answer;
  iovec iov = {&answer, sizeof answer};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t got;
  do got = recvmsg(pair[0], &msg, MSG_CMSG_CLOEXEC);
  while (got < 0 && errno == EINTR);
  close(pair[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int fd = -1;
  if (got == ssize_t(sizeof answer))
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  if (got != ssize_t(sizeof answer) || (answer.error == 0 && fd < 0)) {
    if (fd >= 0) close(fd);
    errno = EIO;  // the child died before it answered
    return -1;
  }
  if (answer.error != 0) {
    if (fd >= 0) close(fd);
    errno = answer.error;
    return -1;
  }
  return fd;
}

}  // namespace platform
