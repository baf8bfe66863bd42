#include "lzw.h"

#include <algorithm>
#include <cstring>

CLZW::CLZW() {
  for (int c = 0; c < 256; ++c) {
    m_prefix[c] = 0;
    m_final[c] = static_cast<uint8_t>(c);
    m_first[c] = static_cast<uint8_t>(c);
    m_length[c] = 1;
  }
  std::fill(std::begin(m_at), std::end(m_at), 0);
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
  m_produced = 0;
}

namespace {

inline void CopyWord(uint8_t *to, const uint8_t *from) {
  uint64_t w;
  std::memcpy(&w, from, 8);
  std::memcpy(to, &w, 8);
}

}  // namespace

int CLZW::LZWFill(uint8_t *dst, int n, uint8_t **src) {
  m_written = 0;
  if (m_failed) return kError;
  int written = 0;
  // The rest of a string that did not fit last time.
  if (m_pendingPos < m_pendingLen) {
    const int take = std::min(m_pendingLen - m_pendingPos, n);
    std::memcpy(dst, m_pending + m_pendingPos, size_t(std::max(take, 0)));
    m_pendingPos += take;
    written = take;
  }
  // The loop works on copies, so that the compiler can keep them in registers.
  const uint8_t *p = *src;
  uint64_t bits = m_bits;
  uint32_t left = m_left;
  int count = m_bitCount, width = m_width, mask = m_mask, next = m_next, prev = m_prev;
  const int64_t base = m_produced;  // the strip place of dst[0]
  int result = kFilled;
  while (written < n) {
    if (m_ended) {
      result = kEndOfInformation;
      break;
    }
    if (count < width) {
      if (left >= 8) {
        // As many whole bytes as the store takes, in one big-endian load.
        uint64_t w;
        std::memcpy(&w, p, 8);
        bits |= __builtin_bswap64(w) >> count;
        const int take = (63 - count) >> 3;
        p += take;
        left -= uint32_t(take);
        count += 8 * take;
      } else {
        // Near the strip's end a byte at a time; a code that would need
        // bytes past the end is a fault.
        while (count < width && left > 0) {
          bits |= uint64_t(*p++) << (56 - count);
          --left;
          count += 8;
        }
        if (count < width) {
          m_failed = true;
          result = kError;
          count = 0;  // every byte of the strip is used up
          break;
        }
      }
    }
    const int code = static_cast<int>(bits >> (64 - width));
    bits <<= width;
    count -= width;
    if (code == kClear) {
      width = 9, mask = 511, next = kFirstFree, prev = -1;
      continue;
    }
    if (code == kEoi) {
      m_ended = true;
      continue;
    }
    uint8_t *out = dst + written;
    if (prev < 0) {
      // The first code after a clear must be a single byte.
      if (code > 255) {
        m_failed = true;
        result = kError;
        break;
      }
      *out = static_cast<uint8_t>(code);
      ++written;
      prev = code;
      continue;
    }
    // A code may name the table's entries or, at most, the one about to
    // be made; anything beyond is not LZW data.
    if (code > next) {
      m_failed = true;
      result = kError;
      break;
    }
    // The new entry is the previous string followed by the first byte of
    // this code's string; for the code not yet in the table (the
    // "KwKwK" case) that first byte is the previous string's own.  The
    // previous string ends right here in the output.
    const uint8_t first = m_first[code == next ? prev : code];
    if (next < kTableSize) {
      m_prefix[next] = static_cast<uint16_t>(prev);
      m_final[next] = first;
      m_first[next] = m_first[prev];
      m_length[next] = static_cast<uint16_t>(m_length[prev] + 1);
      m_at[next] = base + written - m_length[prev];
      ++next;
      if (next == mask && width < 12) {
        ++width;
        mask = (1 << width) - 1;
      }
    }
    prev = code;
    const int len = m_length[code];
    const int room = n - written;
    if (len == 1) {
      *out = static_cast<uint8_t>(code);
      ++written;
    } else if (len + 7 <= room && m_at[code] >= base) {
      // All but the final byte from where the string stands in this call's
      // space, a word at a time.  Those bytes end at or before the output
      // position (the entry just made ends right at it), so nothing is read
      // before it is written; what a word writes past them is written over
      // next, and every word lies inside the space.
      const uint8_t *from = dst + (m_at[code] - base);
      for (int i = 0; i < len - 1; i += 8) CopyWord(out + i, from + i);
      out[len - 1] = m_final[code];
      written += len;
    } else {
      // Written backwards along the chain, from the final byte; a string
      // that does not fit goes to the pending store and is handed out from
      // there.
      uint8_t *to = len <= room ? out : m_pending;
      for (int c = code, i = len - 1; i >= 0; --i) {
        to[i] = m_final[c];
        c = m_prefix[c];
      }
      if (to == m_pending) {
        std::memcpy(out, m_pending, size_t(room));
        m_pendingPos = room;
        m_pendingLen = len;
        written = n;
      } else {
        written += len;
      }
    }
  }
  // Whole bytes still in the store go back to the input, so that the
  // pointer handed back and BytesLeft() count the bytes codes have used.
  const int unused = count >> 3;
  p -= unused;
  left += uint32_t(unused);
  count &= 7;
  m_bits = bits, m_left = left;
  m_bitCount = count, m_width = width, m_mask = mask, m_next = next, m_prev = prev;
  m_written = written;
  m_produced += written;
  *src = const_cast<uint8_t *>(p);
  return result;
}
