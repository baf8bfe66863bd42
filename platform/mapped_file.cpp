#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"

namespace platform {

MappedFile::MappedFile(const std::string &path) { Open(path); }

MappedFile::~MappedFile() { Close(); }

void MappedFile::Open(const std::string &path) {
  Close();
  m_path = path;
  // Without waiting: a pipe in place of a file must not block (it is refused below).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw FileException(FileException::accessDenied, errno, path);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISREG(st.st_mode) ? errno : EINVAL;
    ::close(fd);
    throw FileException(FileException::sharingViolation, err, path);
  }
  uint64_t size = uint64_t(st.st_size);
  if (size > 0) {
    if (size > SIZE_MAX) {
      ::close(fd);
      throw FileException(FileException::sharingViolation, EFBIG, path);
    }
    void *p = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      int err = errno;
      ::close(fd);
      throw FileException(FileException::genericException, err, path);
    }
    m_data = static_cast<const uint8_t *>(p);
  }
  m_fd = fd;
  m_size = size;
}

void MappedFile::Close() noexcept {
  if (m_data) ::munmap(const_cast<uint8_t *>(m_data), size_t(m_size));
  if (m_fd >= 0) ::close(m_fd);
  m_data = nullptr;
  m_size = 0;
  m_fd = -1;
}

}  // namespace platform
