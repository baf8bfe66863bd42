/*
 * Wraps Linux file descriptors in two layers. The free functions answer -1 or false on failure,
 * while File turns errno into a FileException through ThrowErrno and CauseFromErrno. File::Open
 * goes through OpenNoWait, and the descriptor it stores in m_fd is what the other operations check
 * first, a closed file giving invalidFile. File keeps no buffer of its own, so its reads and
 * writes act on the descriptor's position at once.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

int OpenScratchFile(const char *prefix, long double expected) {
  const char *t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  const std::string dir = t && *t ? t : "/tmp";
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string name = dir + "/" + prefix + "-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    ::unlink(name.c_str());
  }
  // The product is taken in long double, so large block counts cannot overflow. With 800 MB
  // expected, 900 MB must be available to unprivileged users.
  struct statvfs v;
  // Nothing known about the room: the writes will tell.
  if (::fstatvfs(fd, &v) == 0 &&
      static_cast<long double>(v.f_bavail) * static_cast<long double>(v.f_frsize) < expected * 1.125L) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// pread leaves the descriptor's own position alone. An error after some bytes have arrived still
// answers -1, and the partial count is lost.
int64_t ReadAt(int fd, void *bytes, int64_t n, int64_t offset) {
  char *p = static_cast<char *>(bytes);
  int64_t got = 0;
  while (got < n) {
    const ssize_t k = ::pread(fd, p + got, size_t(n - got), off_t(offset + got));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return -1;
    if (k == 0) break;
    got += k;
  }
  return got;
}

bool WriteAt(int fd, const void *bytes, int64_t n, int64_t offset) {
  const char *p = static_cast<const char *>(bytes);
  int64_t put = 0;
  while (put < n) {
    const ssize_t k = ::pwrite(fd, p + put, size_t(n - put), off_t(offset + put));
    if (k < 0 && errno == EINTR) continue;
    // Zero bytes written counts as failure too; otherwise the loop could turn forever without
    // progress.
    if (k <= 0) return false;
    put += k;
  }
  return true;
}

FileException::FileException(int cause, long osError, std::string fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)) {
  m_text = "file error " + std::to_string(cause) + " (" + std::strerror(int(osError)) + ") on " + m_strFileName;
}

int FileException::CauseFromErrno(int err) {
  switch (err) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return accessDenied;
    case EBADF: return invalidFile;
    // EINVAL is what lseek gives for a position before the start of the file, hence its place
    // beside ESPIPE.
    case ESPIPE:
    case EINVAL: return badSeek;
    case EIO: return hardIO;
    case EAGAIN: return lockViolation;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return diskFull;
    default: return genericException;
  }
}

int OpenNoWait(const char *path, int flags, unsigned mode, FileKinds kinds) {
  // A terminal among the kinds asked for never becomes this process's
  // controlling terminal: a caller without one (a service) would die with it.
  int fd = path ? ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode) : -1;
  if (fd < 0) {
    if (!path) errno = ENOENT;
    return -1;
  }
  // The checks ask the open descriptor, not the path, so they hold for the very file that was
  // opened even if the name has changed since.
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0)
    err = errno;
  else if (S_ISDIR(st.st_mode))
    err = EISDIR;
  else if (!S_ISREG(st.st_mode) &&
           !(kinds == FileKinds::regularOrDevice && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))))
    err = EACCES;
  if (err == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) err = errno;
  if (err != 0) {
    ::close(fd);
    // Restored after the close, which may set errno itself.
    errno = err;
    return -1;
  }
  return fd;
}

File::~File() { Abort(); }

void File::ThrowErrno(int err) const { throw FileException(FileException::CauseFromErrno(err), err, m_strPath); }

void File::Open(const std::string &path, unsigned flags) {
  Abort();
  // Set before the open, so that an exception names the file that failed.
  m_strPath = path;
  int oflags = O_CLOEXEC;
  // The low two bits pick the access mode; the unlisted value 3 falls back to reading.
  switch (flags & 3) {
    case modeWrite: oflags |= O_WRONLY; break;
    case modeReadWrite: oflags |= O_RDWR; break;
    default: oflags |= O_RDONLY; break;
  }
  // modeCreate alone empties an existing file; with modeNoTruncate its contents stay.
  if (flags & modeCreate) oflags |= O_CREAT | ((flags & modeNoTruncate) ? 0 : O_TRUNC);
  int fd = OpenNoWait(path.c_str(), oflags, 0666, FileKinds::regularOrDevice);
  if (fd < 0) ThrowErrno(errno);
  m_fd = fd;
}

void File::Close() {
  if (m_fd < 0) return;
  int fd = m_fd;
  // Cleared before the close: Linux gives the descriptor up even when close fails, and its number
  // may soon belong to another file, which the destructor must not close.
  m_fd = -1;
  if (::close(fd) != 0) ThrowErrno(errno);
}

void File::Abort() noexcept {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

uint64_t File::Read(void *buf, uint64_t count) {
  if (m_fd < 0) ThrowErrno(EBADF);
  uint64_t done = 0;
  auto *p = static_cast<char *>(buf);
  while (done < count) {
    // At most 1 GiB is asked for at a time, below the limit Linux sets on one transfer. Short
    // reads go round the loop again until count is met or the file ends.
    size_t chunk = size_t(std::min<uint64_t>(count - done, 1u << 30));
    ssize_t n = ::read(m_fd, p + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno);
    }
    if (n == 0) break;
    done += uint64_t(n);
  }
  return done;
}

void File::Write(const void *buf, uint64_t count) {
  if (m_fd < 0) ThrowErrno(EBADF);
  uint64_t done = 0;
  auto *p = static_cast<const char *>(buf);
  while (done < count) {
    size_t chunk = size_t(std::min<uint64_t>(count - done, 1u << 30));
    ssize_t n = ::write(m_fd, p + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno);
    }
    // A write that takes nothing without an error is reported as a full disk, which also keeps the
    // loop from spinning.
    if (n == 0) ThrowErrno(ENOSPC);
    done += uint64_t(n);
  }
}

uint64_t File::Seek(int64_t offset, SeekPosition from) {
  if (m_fd < 0) ThrowErrno(EBADF);
  int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(m_fd, off_t(offset), whence);
  if (r < 0) ThrowErrno(errno);
  return uint64_t(r);
}

uint64_t File::GetPosition() const {
  if (m_fd < 0) ThrowErrno(EBADF);
  // Moving by zero from the current place answers the position without changing it.
  off_t r = ::lseek(m_fd, 0, SEEK_CUR);
  if (r < 0) ThrowErrno(errno);
  return uint64_t(r);
}

uint64_t File::GetLength() const {
  if (m_fd < 0) ThrowErrno(EBADF);
  struct stat st;
  if (::fstat(m_fd, &st) != 0) ThrowErrno(errno);
  return uint64_t(st.st_size);
}

void File::SetLength(uint64_t length) {
  if (m_fd < 0) ThrowErrno(EBADF);
  // off_t is signed: a larger length would turn negative in the cast below.
  if (length > uint64_t(INT64_MAX)) ThrowErrno(EFBIG);
  if (::ftruncate(m_fd, off_t(length)) != 0) ThrowErrno(errno);
}

void File::Flush() {
  if (m_fd < 0) ThrowErrno(EBADF);
  // Asks the kernel to bring the data to the disk. EINVAL is let pass because special files such
  // as /dev/null cannot be synced.
  if (::fsync(m_fd) != 0 && errno != EINVAL) ThrowErrno(errno);
}

std::string File::GetFileName() const {
  size_t slash = m_strPath.find_last_of('/');
  // "/a/b.dat" gives "b.dat"; a path without a slash is its own name, and one ending in a slash
  // gives an empty name.
  return slash == std::string::npos ? m_strPath : m_strPath.substr(slash + 1);
}

}  // namespace platform
