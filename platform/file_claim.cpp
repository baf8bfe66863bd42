#include "platform/file_claim.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

OpenFileSet::OpenFileSet() {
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
      if (stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        open_.insert({uint64_t(st.st_dev), uint64_t(st.st_ino)});
    }
    closedir(fds);
  }
  closedir(proc);
}

bool OpenFileSet::InUse(int fd) const {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (open_.count({uint64_t(st.st_dev), uint64_t(st.st_ino)})) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

}  // namespace platform
