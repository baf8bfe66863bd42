#include "platform/file_claim.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform {

bool RenameNoReplace(const std::string &from, const std::string &to) { return RenameNoReplaceAt(AT_FDCWD, from, to); }

bool RenameNoReplaceAt(int dir, const std::string &from, const std::string &to) {
  if (renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link fails on an existing name.
  if (linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return false;
  if (unlinkat(dir, from.c_str(), 0) != 0) {
    const int e = errno;
    unlinkat(dir, to.c_str(), 0);
    errno = e;
    return false;
  }
  return true;
}

namespace {

using FileKey = std::pair<uint64_t, uint64_t>;

FileKey KeyOf(const struct stat &st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

int64_t Nanoseconds(const timespec &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// The kernel's own answer: a write lease is refused (EAGAIN) while any other
// open of the file exists, in any process of any user.  1 held, 0 not, -1 no
// answer (neither the file's owner nor allowed leases, a file system
// without them).
int LeaseAnswer(int fd) {
  // An open by someone else in the moment the lease stands breaks it and
  // signals this process: SIGURG, ignored unless asked for, rather than
  // SIGIO, which would end it.
  if (fcntl(fd, F_SETSIG, SIGURG) != 0) return -1;
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return 0;
  }
  return errno == EAGAIN ? 1 : -1;
}

// True when this process has the file of st open on a descriptor other than
// fd: a lease refused for that says nothing of other processes.
bool OpenHereElsewhere(int fd, const struct stat &st) {
  DIR *fds = opendir("/proc/self/fd");
  if (!fds) return true;  // cannot tell: the process table decides
  bool found = false;
  while (dirent *f = readdir(fds)) {
    char *end = nullptr;
    const long n = std::strtol(f->d_name, &end, 10);
    if (!*f->d_name || *end || n == fd || n == dirfd(fds)) continue;
    struct stat other;
    if (fstat(int(n), &other) == 0 && S_ISREG(other.st_mode) && KeyOf(other) == KeyOf(st)) {
      found = true;
      break;
    }
  }
  closedir(fds);
  return found;
}

bool ExclusivelyLocked(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

}  // namespace

OpenFileSet::OpenFileSet(HeldFiles *history) : history_(history) {
  if (!history_) return;
  // What the previous snapshot did not ask of is gone or changed.
  id_ = ++history_->sets_;
  std::erase_if(history_->held_, [this](const auto &e) { return e.second.asked + 1 != id_; });
}

bool OpenFileSet::InUse(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  const int lease = S_ISREG(st.st_mode) ? LeaseAnswer(fd) : -1;
  if (lease == 0) return false;
  if (lease == 1 && !OpenHereElsewhere(fd, st)) return true;
  if (ExclusivelyLocked(fd)) return true;
  return InProcessTable(st);
}

bool OpenFileSet::InProcessTable(const struct stat &st) {
  const FileKey key = KeyOf(st);
  HeldFiles::Held *known = nullptr;
  if (history_) {
    const auto it = history_->held_.find(key);
    if (it != history_->held_.end()) {
      HeldFiles::Held &h = it->second;
      if (h.size == int64_t(st.st_size) && h.mtimeNs == Nanoseconds(st.st_mtim) &&
          h.ctimeNs == Nanoseconds(st.st_ctim)) {
        known = &h;
        h.asked = id_;
        // Still held, as far as anyone looked; a look this scan took anyway
        // answers for free.
        if (!walked_ && h.skipped > 0) {
          --h.skipped;
          return true;
        }
      } else {
        history_->held_.erase(it);
      }
    }
  }
  if (!walked_) Walk();
  const bool held = open_.count(key) != 0;
  if (!history_) return held;
  if (!held) {
    history_->held_.erase(key);
    return false;
  }
  if (!known) {
    known = &history_->held_[key];
    known->size = int64_t(st.st_size), known->mtimeNs = Nanoseconds(st.st_mtim);
    known->ctimeNs = Nanoseconds(st.st_ctim);
    known->asked = id_;
  }
  known->skip = std::min(known->skip ? known->skip * 2 : 1, HeldFiles::kMaxSkipped);
  known->skipped = known->skip;
  return true;
}

void OpenFileSet::Walk() {
  walked_ = true;
  if (history_) ++history_->walks_;
  DIR *proc = opendir("/proc");
  if (!proc) return;
  while (dirent *p = readdir(proc)) {
    char *end = nullptr;
    const long pid = std::strtol(p->d_name, &end, 10);
    // This process's own descriptors are those it looks through.
    if (!*p->d_name || *end || pid == long(getpid())) continue;
    const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
    DIR *fds = opendir(fdDir.c_str());
    if (!fds) continue;  // another user's process, or gone
    while (dirent *f = readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st;
      // stat follows the descriptor's link to the open file itself.
      if (stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) open_.insert(KeyOf(st));
    }
    closedir(fds);
  }
  closedir(proc);
}

}  // namespace platform
