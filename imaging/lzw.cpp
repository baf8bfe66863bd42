#include "lzw.h"

#include <cstring>

CLZW::CLZW() {
  for (int c = 0; c < 256; ++c) {
    m_prefix[c] = 0;
    m_final[c] = static_cast<uint8_t>(c);
    m_first[c] = static_cast<uint8_t>(c);
    m_length[c] = 1;
  }
  ResetTable();
}

CLZW::~CLZW() = default;

void CLZW::ResetTable() {
  m_width = 9;
  m_mask = 511;
  m_next = kFirstFree;
  m_prev = -1;
}

void CLZW::LZWStrip(uint32_t bytes) {
  ResetTable();
  m_pendingPos = m_pendingLen = 0;
  m_bits = 0;
  m_bitCount = 0;
  m_left = bytes;
  m_ended = false;
  m_failed = false;
  m_written = 0;
}

// Takes whole bytes into the bit store until a code of the current width is
// there; a code that would need bytes past the strip's end is a fault.
bool CLZW::ReadCode(const uint8_t *&p, int &code) {
  while (m_bitCount < m_width) {
    if (m_left == 0) return false;
    m_bits = (m_bits << 8) | *p++;
    --m_left;
    m_bitCount += 8;
  }
  m_bitCount -= m_width;
  code = static_cast<int>(m_bits >> m_bitCount) & m_mask;
  return true;
}

int CLZW::LZWFill(uint8_t *dst, int n, uint8_t **src) {
  m_written = 0;
  if (m_failed) return kError;
  const uint8_t *p = *src;
  int result = kFilled;
  while (m_written < n) {
    if (m_pendingPos < m_pendingLen) {
      int take = m_pendingLen - m_pendingPos;
      if (take > n - m_written) take = n - m_written;
      std::memcpy(dst + m_written, m_pending + m_pendingPos, take);
      m_pendingPos += take;
      m_written += take;
      continue;
    }
    if (m_ended) {
      result = kEndOfInformation;
      break;
    }
    int code;
    if (!ReadCode(p, code)) {
      m_failed = true;
      result = kError;
      break;
    }
    if (code == kClear) {
      ResetTable();
      continue;
    }
    if (code == kEoi) {
      m_ended = true;
      continue;
    }
    if (m_prev < 0) {
      // The first code after a clear must be a single byte.
      if (code > 255) {
        m_failed = true;
        result = kError;
        break;
      }
      dst[m_written++] = static_cast<uint8_t>(code);
      m_prev = code;
      continue;
    }
    // A code may name the table's entries or, at most, the one about to
    // be made; anything beyond is not LZW data.
    if (code > m_next) {
      m_failed = true;
      result = kError;
      break;
    }
    // The new entry is the previous string followed by the first byte of
    // this code's string; for the code not yet in the table (the
    // "KwKwK" case) that first byte is the previous string's own.
    const uint8_t first = m_first[code == m_next ? m_prev : code];
    if (m_next < kTableSize) {
      m_prefix[m_next] = static_cast<uint16_t>(m_prev);
      m_final[m_next] = first;
      m_first[m_next] = m_first[m_prev];
      m_length[m_next] = static_cast<uint16_t>(m_length[m_prev] + 1);
      ++m_next;
      if (m_next == m_mask && m_width < 12) {
        ++m_width;
        m_mask = (1 << m_width) - 1;
      }
    }
    // The string is written backwards, from its final byte; when it does
    // not fit, it goes to the pending store and is handed out from there.
    int len = m_length[code];
    uint8_t *out = len <= n - m_written ? dst + m_written : m_pending;
    for (int c = code, i = len - 1; i >= 0; --i) {
      out[i] = m_final[c];
      c = m_prefix[c];
    }
    if (out == m_pending) {
      m_pendingPos = 0;
      m_pendingLen = len;
    } else {
      m_written += len;
    }
    m_prev = code;
  }
  *src = const_cast<uint8_t *>(p);
  return result;
}
