/*
 * Moves bytes between callers and a File through one buffer, m_buf, which collects output when
 * storing and holds read-ahead when loading. The mode is fixed at construction, and CheckMode
 * turns away calls of the other direction. The string operators build on the number operators,
 * Write and ReadExact, so text and numbers stay in call order. When loading, the File's own
 * position can run ahead of what the archive has handed out.
 */
#include "platform/archive.h"

namespace platform {

namespace {
constexpr size_t kBufferSize = 4096;
}

ArchiveException::ArchiveException(int cause, std::string fileName)
    : m_cause(cause), m_strFileName(std::move(fileName)) {
  m_text = "archive error " + std::to_string(cause) + " on " + m_strFileName;
}

Archive::Archive(File &file, Mode mode) : m_file(file), m_mode(mode) {}

Archive::~Archive() {
  try {
    Flush();
  } catch (...) {
  }
}

void Archive::CheckMode(Mode wanted) const {
  if (m_mode != wanted)
    throw ArchiveException(wanted == store ? ArchiveException::readOnly : ArchiveException::writeOnly,
                           m_file.GetFilePath());
}

void Archive::Write(const void *buf, size_t count) {
  CheckMode(store);
  auto *p = static_cast<const uint8_t *>(buf);
  m_buf.insert(m_buf.end(), p, p + count);
  if (m_buf.size() >= kBufferSize) Flush();
}

size_t Archive::Read(void *buf, size_t count) {
  CheckMode(load);
  auto *out = static_cast<uint8_t *>(buf);
  size_t done = 0;
  while (done < count) {
    if (m_pos == m_buf.size()) {
      m_buf.resize(kBufferSize);
      m_buf.resize(size_t(m_file.Read(m_buf.data(), kBufferSize)));
      m_pos = 0;
      // An empty refill is the end of the file: Read then answers short, which ReadExact turns
      // into endOfFile.
      if (m_buf.empty()) break;
    }
    size_t n = std::min(count - done, m_buf.size() - m_pos);
    std::memcpy(out + done, m_buf.data() + m_pos, n);
    m_pos += n;
    done += n;
  }
  return done;
}

void Archive::ReadExact(void *buf, size_t count) {
  if (Read(buf, count) != count) throw ArchiveException(ArchiveException::endOfFile, m_file.GetFilePath());
}

void Archive::Flush() {
  if (m_mode != store || m_buf.empty()) return;
  std::vector<uint8_t> pending;
  // Emptied before the write, so that the destructor does not send the same bytes again after a
  // write that threw.
  pending.swap(m_buf);
  m_file.Write(pending.data(), pending.size());
}

void Archive::Close() { Flush(); }

Archive &Archive::operator<<(const std::string &s) {
  uint64_t n = s.size();
  // A 300-byte string goes out as FF 2C 01 and its text. Length 65534 (0xFFFE) takes the 32-bit
  // form, since loading refuses that 16-bit value.
  if (n < 0xFF) {
    *this << uint8_t(n);
  } else if (n < 0xFFFE) {
    *this << uint8_t(0xFF) << uint16_t(n);
  } else {
    if (n > 0xFFFFFFFFu) throw ArchiveException(ArchiveException::genericException, m_file.GetFilePath());
    *this << uint8_t(0xFF) << uint16_t(0xFFFF) << uint32_t(n);
  }
  Write(s.data(), s.size());
  return *this;
}

Archive &Archive::operator>>(std::string &s) {
  uint8_t b;
  *this >> b;
  uint64_t n = b;
  if (b == 0xFF) {
    uint16_t w;
    *this >> w;
    n = w;
    if (w == 0xFFFE) throw ArchiveException(ArchiveException::badSchema, m_file.GetFilePath());  // wide text
    if (w == 0xFFFF) {
      uint32_t d;
      *this >> d;
      n = d;
    }
  }
  // Read in pieces so that a damaged length cannot demand a huge buffer up front.
  s.clear();
  char piece[4096];
  while (n > 0) {
    size_t k = size_t(std::min<uint64_t>(n, sizeof piece));
    ReadExact(piece, k);
    s.append(piece, k);
    n -= k;
  }
  return *this;
}

}  // namespace platform
