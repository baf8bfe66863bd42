/*
 * Keeps fixed-size rows back to back in one scratch file, so 300-byte row 2 starts at byte 600 and
 * rows can be read in any order.
 */
#include "kept_rows.h"

#include <unistd.h>

#include "platform/file.h"

bool KeptRows::Open(uint64_t rowBytes, int64_t rows) {
  Close();
  if (rowBytes == 0 || rows <= 0) return false;
  // Multiplied as long double, since a 64-bit product could wrap to a small size.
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
  if (!platform::WriteAt(m_fd, row, int64_t(m_rowBytes), int64_t(uint64_t(m_count) * m_rowBytes))) {
    Close();
    return false;
  }
  // Counted only after the write succeeds, so Read refuses the row until then.
  ++m_count;
  return true;
}

bool KeptRows::Read(int64_t line, uint8_t *row) {
  if (m_fd < 0 || line < 0 || line >= m_count) return false;
  if (platform::ReadAt(m_fd, row, int64_t(m_rowBytes), int64_t(uint64_t(line) * m_rowBytes)) != int64_t(m_rowBytes)) {
    // Drops every kept row, not just this one: Count() returns to 0.
    Close();
    return false;
  }
  return true;
}
