#include "job_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

FileIdentity IdentityOf(const struct stat &st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) close(fd_);
}

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.Release();
  }
  return *this;
}

namespace {

// The file just opened without waiting is the regular file looked at before
// the open (a name swapped between the two gives another, refused with
// EINVAL); then reads may wait again.  st receives its status.
FileDescriptor StillTheFileLookedAt(FileDescriptor fd, const struct stat &before, struct stat *st) {
  if (!fd.Valid() || fstat(fd.Get(), st) != 0) return {};
  if (!S_ISREG(st->st_mode) || IdentityOf(*st) != IdentityOf(before)) {
    errno = EINVAL;
    return {};
  }
  const int flags = fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

FileDescriptor OpenRegularFile(int dir, const std::string &name, struct stat *st) {
  // Looked at first, so that a pipe or a device is never opened; opened
  // without following a link and without blocking, and looked at again: a
  // name swapped between the two gives another file, which is refused.
  struct stat before;
  if (fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (!S_ISREG(before.st_mode)) {
    errno = S_ISLNK(before.st_mode) ? ELOOP : EINVAL;
    return {};
  }
  return StillTheFileLookedAt(
      FileDescriptor(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)), before, st);
}

FileDescriptor OpenRegularFileFollowingLinks(const std::string &path, struct stat *st) {
  struct stat before;
  if (stat(path.c_str(), &before) != 0) return {};
  if (!S_ISREG(before.st_mode)) {
    errno = EINVAL;
    return {};
  }
  return StillTheFileLookedAt(FileDescriptor(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)), before,
                              st);
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

FileReader ReaderOf(uid_t uid, gid_t gid) {
  FileReader r;
  r.uid = uid;
  r.gid = gid;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? size_t(size) : 16384);
  struct passwd pw, *found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) {
    r.groups = {gid};
    return r;
  }
  r.gid = found->pw_gid;
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &n) < 0) {
    groups.resize(size_t(n));
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &n) < 0) n = 0;
  }
  groups.resize(size_t(n));
  if (groups.empty()) groups.push_back(found->pw_gid);
  r.groups = groups;
  return r;
}

FileDescriptor OpenAsReader(const FileReader &reader, int dir, const std::string &name, struct stat *st) {
  FileDescriptor fd(platform::OpenAsUser(reader, dir, name));
  if (!fd.Valid() || fstat(fd.Get(), st) != 0) return {};
  const int flags = fcntl(fd.Get(), F_GETFL);
  if (flags >= 0) fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

FileDescriptor OpenForReader(const std::string &path, const FileReader &reader, struct stat *st,
                             std::string *resolvedPath, std::string *why) {
  FileDescriptor fd = OpenAsReader(reader, AT_FDCWD, path, st);
  if (!fd.Valid()) {
    // The reader's own open answers alike for a missing name and one they
    // may not read where they may not search: nothing more is told here.
    if (errno == EACCES)
      *why = "the reference's owner may not read it";
    else if (errno == EPERM && !platform::MayOpenAsUser(reader.uid))
      *why = "the queue may not open files as the reference's owner";
    else
      *why = errno == EINVAL ? "not a regular file" : std::strerror(errno);
    return fd;
  }
  // Where the file lies, as the reader's open reached it.
  std::vector<char> buf(PATH_MAX + 1);
  const ssize_t n = readlink(DescriptorPath(fd.Get()).c_str(), buf.data(), buf.size());
  if (n <= 0 || size_t(n) >= buf.size()) {
    *why = "where the file lies cannot be told";
    return {};
  }
  *resolvedPath = std::string(buf.data(), size_t(n));
  return fd;
}

bool RemoveFileIn(const std::string &path, std::span<const std::string> folders, const FileIdentity &taken) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return false;
  const std::string name = path.substr(slash + 1);
  if (name == "." || name == "..") return false;
  FileDescriptor dir(open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat d;
  if (!dir.Valid() || fstat(dir.Get(), &d) != 0) return false;
  bool inside = false;
  for (const std::string &f : folders) {
    struct stat s;
    if (!f.empty() && stat(f.c_str(), &s) == 0 && S_ISDIR(s.st_mode) && IdentityOf(s) == IdentityOf(d)) inside = true;
  }
  if (!inside) return false;
  struct stat st;
  if (fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  if (taken.Known() && IdentityOf(st) != taken) return false;
  // A name put there meanwhile is only a name in this folder: whatever it
  // is, nothing outside the folder goes.
  return unlinkat(dir.Get(), name.c_str(), 0) == 0;
}

namespace {

// What the copy of one file keeps from piece to piece: whether the system
// refused to copy between the two files (it refuses for every piece alike),
// and the buffer the pieces are then read into, made at the first need.
struct Copier {
  bool systemRefused = false;
  std::unique_ptr<char[]> buf;
  static constexpr size_t kBufSize = size_t(1) << 20;
};

// Copies the bytes [at, end) of from to the same place in to.
bool CopyRange(int from, int to, off_t at, off_t end, Copier &copier, std::string *why) {
  // The system copies it where it can (sharing the blocks on file systems
  // that allow it); else it is read and written in pieces.
  while (!copier.systemRefused && at < end) {
    off_t out = at;
    const ssize_t n = copy_file_range(from, &at, to, &out, size_t(std::min<off_t>(end - at, off_t(1) << 30)), 0);
    if (n > 0) continue;
    if (n == 0) return true;  // the file ends sooner
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      *why = std::strerror(errno);
      return false;
    }
    copier.systemRefused = true;
  }
  if (at < end && !copier.buf) copier.buf = std::make_unique_for_overwrite<char[]>(Copier::kBufSize);
  char *const buf = copier.buf.get();
  while (at < end) {
    const ssize_t got = pread(from, buf, size_t(std::min<off_t>(end - at, off_t(Copier::kBufSize))), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *why = std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    for (ssize_t put = 0; put < got;) {
      const ssize_t n = pwrite(to, buf + put, size_t(got - put), at + put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *why = std::strerror(n < 0 ? errno : ENOSPC);
        return false;
      }
      put += n;
    }
    at += got;
  }
  return true;
}

}  // namespace

FileDescriptor CopyToPrivateFile(int from, const std::string &folder, uint64_t length, std::string *why) {
  if (length > uint64_t(INT64_MAX)) {
    *why = std::strerror(EFBIG);
    return {};
  }
  FileDescriptor to(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!to.Valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = folder + "/.copyXXXXXX";
    to = FileDescriptor(mkostemp(name.data(), O_CLOEXEC));
    if (to.Valid()) unlink(name.c_str());
  }
  if (!to.Valid()) {
    *why = std::strerror(errno);
    return {};
  }
  const off_t end = off_t(length);
  // Only the parts that hold data are copied; the length is set at the end,
  // so the holes between stay holes.
  Copier copier;
  for (off_t at = 0; at < end;) {
    off_t data = lseek(from, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) break;  // nothing but a hole up to the end
    if (data < 0) data = at;                // a file system that does not say: all of it
    if (data >= end) break;
    off_t hole = lseek(from, data, SEEK_HOLE);
    if (hole < 0 || hole > end) hole = end;
    if (hole <= data) hole = end;
    if (!CopyRange(from, to.Get(), data, hole, copier, why)) return {};
    at = hole;
  }
  if (ftruncate(to.Get(), end) != 0) {
    *why = std::strerror(errno);
    return {};
  }
  return to;
}
