#include "kept_rows.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"

bool KeptRows::Open(uint64_t rowBytes, int64_t rows) {
  Close();
  if (rowBytes == 0 || rows <= 0) return false;
  m_fd = platform::OpenScratchFile("pixa", static_cast<long double>(rowBytes) * static_cast<long double>(rows));
  if (m_fd < 0) return false;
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
