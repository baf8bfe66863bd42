#include "kept_rows.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

std::string TempFolder() {
  const char *t = std::getenv("TMPDIR");
  return t && *t ? std::string(t) : std::string("/tmp");
}

// An unnamed file: O_TMPFILE where the file system has it, else a unique
// name that is unlinked at once.
int MakeUnnamed() {
  const std::string dir = TempFolder();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = dir + "/pixa-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

// Room for the rows and an eighth more to spare: kept rows should not be
// what fills a disk.
bool HasRoom(int fd, long double bytes) {
  struct statvfs v;
  if (::fstatvfs(fd, &v) != 0) return true;  // nothing known: the writes will tell
  return static_cast<long double>(v.f_bavail) * static_cast<long double>(v.f_frsize) >= bytes * 1.125L;
}

}  // namespace

bool KeptRows::Open(uint64_t rowBytes, int64_t rows) {
  Close();
  if (rowBytes == 0 || rows <= 0) return false;
  m_fd = MakeUnnamed();
  if (m_fd < 0) return false;
  if (!HasRoom(m_fd, static_cast<long double>(rowBytes) * static_cast<long double>(rows))) {
    Close();
    return false;
  }
  m_rowBytes = rowBytes;
  return true;
}

void KeptRows::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_count = 0;
}

bool KeptRows::Append(const uint8_t *row) {
  if (m_fd < 0) return false;
  const off_t at = off_t(uint64_t(m_count) * m_rowBytes);
  for (uint64_t done = 0; done < m_rowBytes;) {
    const ssize_t k = ::pwrite(m_fd, row + done, size_t(m_rowBytes - done), at + off_t(done));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      Close();
      return false;
    }
    done += uint64_t(k);
  }
  ++m_count;
  return true;
}

bool KeptRows::Read(int64_t line, uint8_t *row) {
  if (m_fd < 0 || line < 0 || line >= m_count) return false;
  const off_t at = off_t(uint64_t(line) * m_rowBytes);
  for (uint64_t done = 0; done < m_rowBytes;) {
    const ssize_t k = ::pread(m_fd, row + done, size_t(m_rowBytes - done), at + off_t(done));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      Close();
      return false;
    }
    done += uint64_t(k);
  }
  return true;
}
