/*
 * Copies a regular file into private anonymous memory, so the view no longer depends on the file.
 * Open drops the old view first, checks the file through its descriptor, reads until the end and
 * sets the data pointer and sizes last, so that a throw on the way leaves an empty view.
 */
#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/file.h"

namespace platform {

namespace {

// Closes the descriptor and throws the cause with the error it had.
[[noreturn]] void Fail(int fd, int cause, int err, const std::string &path) {
  ::close(fd);
  // The caller passes err by value because close may overwrite errno.
  throw FileException(cause, err, path);
}

}  // namespace

MappedFile::MappedFile(const std::string &path) { Open(path); }

MappedFile::~MappedFile() { Close(); }

uint64_t MappedFile::MaxSize() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return uint64_t(1) << 30;
  // For example, 4194304 pages of 4096 bytes are 16 GiB, which gives a limit of 8 GiB.
  return uint64_t(pages) * uint64_t(pageSize) / 2;
}

void MappedFile::Open(const std::string &path, bool readBytes) {
  Close();
  m_path = path;
  // Without waiting: a pipe in place of a file must not block (it is refused below).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw FileException(FileException::accessDenied, errno, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) Fail(fd, FileException::sharingViolation, errno, path);
  if (!S_ISREG(st.st_mode)) Fail(fd, FileException::sharingViolation, EINVAL, path);
  const uint64_t size = uint64_t(st.st_size);
  // An empty file must end here, since mmap refuses a length of zero.
  if (size == 0 || !readBytes) {
    ::close(fd);
    m_fileSize = size;
    return;
  }
  if (size > SIZE_MAX || size > MaxSize()) Fail(fd, FileException::sharingViolation, EFBIG, path);
  void *p = ::mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) Fail(fd, FileException::genericException, errno, path);
  uint8_t *bytes = static_cast<uint8_t *>(p);
  uint64_t got = 0;
  while (got < size) {
    // One call asks for at most 1 GiB and may return less; the loop goes on from got.
    const ssize_t n = ::pread(fd, bytes + got, size_t(std::min<uint64_t>(size - got, 1u << 30)), off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::munmap(p, size_t(size));
      Fail(fd, FileException::genericException, err, path);
    }
    if (n == 0) break;  // shortened meanwhile: the bytes before its new end are the file
    got += uint64_t(n);
  }
  ::close(fd);
  ::mprotect(p, size_t(size), PROT_READ);
  m_data = bytes;
  m_size = m_fileSize = got;
  // The mapped length is kept apart from the bytes read, because munmap needs the former. A file
  // of 10000 bytes cut to 6000 during the read has m_size 6000 and m_length 10000.
  m_length = size_t(size);
}

void MappedFile::Close() noexcept {
  if (m_data) ::munmap(const_cast<uint8_t *>(m_data), m_length);
  m_data = nullptr;
  m_size = m_fileSize = 0;
  m_length = 0;
}

}  // namespace platform
