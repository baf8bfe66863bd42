#include "compress.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/archive.h"

// The private heap: every buffer of every CCompress comes from it, so that
// the class can answer how much it holds.  It raises std::bad_alloc when it
// cannot give what is asked.
struct CompressHeap {
  static void *Alloc(size_t bytes) {
    void *p = std::malloc(bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    return p;
  }
  static void *ReAlloc(void *old, size_t bytes) {
    void *p = std::realloc(old, bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    return p;
  }
  static void Release(void *p) { std::free(p); }
};

CompressHeap *CCompress::s_hHeap = nullptr;
int CCompress::s_useCount = 0;
uint32_t CCompress::s_totalSize = 0;

namespace {
constexpr uint32_t kStep = 4096;
// RLEZip16 writes a run only while this much output space is left: the
// longest run, a literal of 127 units, takes 255 bytes.
constexpr int kRleRoom = 257;

// The coders' view of a zlib stream: the caller's input and output space go
// into the stream before it runs and come back out of it after.
void Attach(z_stream *z, uint8_t *in, int inLeft, uint8_t *out, int outLeft) {
  z->next_in = in;
  z->avail_in = static_cast<uInt>(inLeft);
  z->next_out = out;
  z->avail_out = static_cast<uInt>(outLeft);
}

void Detach(const z_stream *z, uint8_t **in, int *inLeft, uint8_t **out, int *outLeft) {
  *in = z->next_in;
  *inLeft = static_cast<int>(z->avail_in);
  *out = z->next_out;
  *outLeft = static_cast<int>(z->avail_out);
}
}  // namespace

CCompress::CCompress() {
  if (s_useCount++ == 0) {
    s_hHeap = new CompressHeap;
    s_totalSize = 0;
  }
}

CCompress::~CCompress() {
  Free();
  if (m_deflate || m_inflate) {
    m_direction = m_deflate ? 1 : 0;
    ZIPDeinit();
  }
  if (--s_useCount == 0) {
    delete s_hHeap;
    s_hHeap = nullptr;
  }
}

uint32_t CCompress::GetHeapSize() { return s_totalSize; }

void CCompress::Free() {
  if (m_buffer) {
    s_hHeap->Release(m_buffer);
    s_totalSize -= m_size;
  }
  m_buffer = nullptr;
  m_size = 0;
  m_capacity = 0;
}

// Adds `bytes` bytes (set to 0) to the buffer.  The allocation grows by
// doubling, so that a buffer growing a step at a time is not copied at each
// step.
bool CCompress::Grow(uint32_t bytes) {
  const uint64_t newSize = uint64_t(m_size) + bytes;
  if (newSize > 0xFFFFFFFFu) return false;
  if (newSize > m_capacity) {
    const uint64_t capacity = std::max<uint64_t>(newSize, std::min<uint64_t>(2 * m_capacity, 0xFFFFFFFFu));
    m_buffer = static_cast<uint8_t *>(m_buffer ? s_hHeap->ReAlloc(m_buffer, capacity) : s_hHeap->Alloc(capacity));
    m_capacity = capacity;
  }
  std::memset(m_buffer + m_size, 0, bytes);
  m_size = static_cast<uint32_t>(newSize);
  s_totalSize += bytes;
  return true;
}

void CCompress::SetVectors(int method) {
  m_init = nullptr;
  m_zip = m_unzip = nullptr;
  m_deinit = nullptr;
  switch (method) {
    case 0:
      m_init = &CCompress::ZIPInit;
      m_zip = &CCompress::ZIPZip;
      m_unzip = &CCompress::ZIPUnzip;
      m_deinit = &CCompress::ZIPDeinit;
      break;
    case 1:
    case 3:
    case 4:
      m_init = &CCompress::RLEInit;
      m_zip = m_unzip = &CCompress::RLEEmpty;
      m_deinit = &CCompress::RLEDeinit;
      break;
    case 2:
      m_init = &CCompress::RLEInit;
      m_zip = &CCompress::RLEZip16;
      m_unzip = &CCompress::RLEUnzip16;
      m_deinit = &CCompress::RLEDeinit;
      break;
    case 5:
      m_init = &CCompress::RLEInit;
      m_zip = m_unzip = &CCompress::STRAIGHTZip;
      m_deinit = &CCompress::RLEDeinit;
      break;
    default: break;  // no coder
  }
}

bool CCompress::Store(void *data, int size, int method) {
  Free();
  m_method = method;
  if (size < 0 || (size > 0 && !data)) return false;
  SetVectors(method);
  if (!m_init) return false;
  m_direction = 1;
  if (!(this->*m_init)()) return false;

  Grow(kStep);
  uint8_t *in = static_cast<uint8_t *>(data);
  int inLeft = size;
  uint32_t used = 0;
  for (;;) {
    uint8_t *out = m_buffer + used;
    int outLeft = static_cast<int>(std::min<uint32_t>(m_size - used, 0x7FFFFFFF));
    const int inBefore = inLeft;
    const int outBefore = outLeft;
    bool ok = (this->*m_zip)(&in, &inLeft, &out, &outLeft);
    used += static_cast<uint32_t>(outBefore - outLeft);
    if (!ok) break;
    if (inLeft == 0 && outLeft > 0) {
      (this->*m_deinit)();
      return true;
    }
    // A coder that neither takes nor gives anything although a whole
    // step of space was free will never finish.
    if (inLeft == inBefore && outLeft == outBefore && outBefore >= static_cast<int>(kStep)) break;
    if (!Grow(kStep)) break;
  }
  (this->*m_deinit)();
  Free();
  return false;
}

bool CCompress::Restore(void *data, int size) {
  if (size < 0 || (size > 0 && !data)) return false;
  SetVectors(m_method);
  if (!m_init) return false;
  m_direction = 0;
  if (!(this->*m_init)()) return false;
  uint8_t *in = m_buffer;
  int inLeft = static_cast<int>(std::min<uint32_t>(m_size, 0x7FFFFFFF));
  uint8_t *out = static_cast<uint8_t *>(data);
  int outLeft = size;
  bool ok = (this->*m_unzip)(&in, &inLeft, &out, &outLeft);
  (this->*m_deinit)();
  return ok && outLeft == 0;
}

void CCompress::Serialize(platform::Archive &ar) {
  if (ar.IsStoring()) {
    ar << static_cast<uint32_t>(m_method) << m_size;
    if (m_size) ar.Write(m_buffer, m_size);
    return;
  }
  uint32_t method, size;
  ar >> method >> size;
  Free();
  m_method = static_cast<int>(method);
  // The size comes from the archive: bytes are gathered as they really
  // arrive, so a damaged size cannot claim memory the archive does not hold.
  std::vector<uint8_t> bytes;
  while (bytes.size() < size) {
    const size_t at = bytes.size();
    const size_t step = std::min<size_t>(size - at, size_t(1) << 20);
    bytes.resize(at + step);
    ar.ReadExact(bytes.data() + at, step);
  }
  if (size) {
    Grow(size);
    std::memcpy(m_buffer, bytes.data(), size);
  }
}

// ---------------------------------------------------------------------------
// zlib coder

bool CCompress::ZIPInit() {
  z_stream *z = static_cast<z_stream *>(std::calloc(1, sizeof(z_stream)));
  if (!z) return false;
  int r = m_direction ? deflateInit(z, 9) : inflateInit(z);
  if (r != Z_OK) {
    std::free(z);
    return false;
  }
  if (m_direction) {
    m_deflate = z;
    m_zipEnded = false;
  } else {
    m_inflate = z;
  }
  return true;
}

bool CCompress::ZIPZip(uint8_t **in, int *inLeft, uint8_t **out, int *outLeft) {
  z_stream *z = m_deflate;
  if (!z) return false;
  if (m_zipEnded) return *inLeft == 0;
  Attach(z, *in, *inLeft, *out, *outLeft);
  bool ok = true;
  while (z->avail_in > 0 && z->avail_out > 0) {
    if (deflate(z, Z_NO_FLUSH) != Z_OK) {
      ok = false;
      break;
    }
  }
  while (ok && z->avail_in == 0 && z->avail_out > 0) {
    int r = deflate(z, Z_FINISH);
    if (r == Z_STREAM_END) {
      m_zipEnded = true;
      break;
    }
    if (r != Z_OK) ok = false;
  }
  Detach(z, in, inLeft, out, outLeft);
  return ok;
}

bool CCompress::ZIPUnzip(uint8_t **in, int *inLeft, uint8_t **out, int *outLeft) {
  z_stream *z = m_inflate;
  if (!z) return false;
  Attach(z, *in, *inLeft, *out, *outLeft);
  bool ok = true;
  // Damaged data ends the decoding: a data error, or a stream that can
  // make no more progress before the output is full.
  while (z->avail_out > 0) {
    int r = inflate(z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) break;
    if (r != Z_OK) {
      ok = false;
      break;
    }
  }
  Detach(z, in, inLeft, out, outLeft);
  return ok;
}

bool CCompress::ZIPDeinit() {
  z_stream *&z = m_direction ? m_deflate : m_inflate;
  if (z) {
    if (m_direction)
      deflateEnd(z);
    else
      inflateEnd(z);
    std::free(z);
    z = nullptr;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Run-length and plain coders

bool CCompress::RLEInit() { return true; }

bool CCompress::RLEDeinit() { return true; }

bool CCompress::RLEEmpty(uint8_t **, int *, uint8_t **, int *) { return false; }

bool CCompress::RLEZip16(uint8_t **in, int *inLeft, uint8_t **out, int *outLeft) {
  const uint8_t *p = *in;
  uint8_t *o = *out;
  int bytes = *inLeft;
  int room = *outLeft;
  // Unit i of what is left; the odd last byte makes a unit of its own with
  // a second byte of 0.
  auto unit = [&](int i) -> unsigned {
    unsigned lo = p[2 * i];
    unsigned hi = 2 * i + 1 < bytes ? p[2 * i + 1] : 0;
    return lo | hi << 8;
  };
  while (bytes > 0 && room >= kRleRoom) {
    const int units = (bytes + 1) / 2;
    const int m = std::min(units, 127);
    int n = 1;
    if (m >= 2 && unit(0) == unit(1)) {
      while (n < m && unit(n) == unit(0)) ++n;
      *o++ = static_cast<uint8_t>((n - 1) | 128);
      *o++ = p[0];
      *o++ = bytes > 1 ? p[1] : 0;
      room -= 3;
    } else {
      // A literal stops before the first pair of equal neighbours,
      // which a repeat run takes next.
      const int limit = std::min(units, 126);
      while (n < limit && !(n + 1 < units && unit(n) == unit(n + 1))) ++n;
      if (units - n == 1 && n < 127) ++n;
      *o++ = static_cast<uint8_t>(n - 1);
      for (int i = 0; i < n; ++i) {
        unsigned u = unit(i);
        *o++ = static_cast<uint8_t>(u);
        *o++ = static_cast<uint8_t>(u >> 8);
      }
      room -= 1 + 2 * n;
    }
    const int used = std::min(2 * n, bytes);
    p += used;
    bytes -= used;
  }
  *in = const_cast<uint8_t *>(p);
  *inLeft = bytes;
  *out = o;
  *outLeft = room;
  return true;
}

bool CCompress::RLEUnzip16(uint8_t **in, int *inLeft, uint8_t **out, int *outLeft) {
  const uint8_t *p = *in;
  uint8_t *o = *out;
  int bytes = *inLeft;
  int room = *outLeft;
  bool ok = true;
  while (room > 0) {
    if (bytes < 1) {
      ok = false;
      break;
    }
    const int h = *p;
    const int n = (h & 127) + 1;
    const int need = h & 128 ? 2 : 2 * n;
    if (bytes < 1 + need) {
      ok = false;
      break;
    }
    ++p;
    --bytes;
    if (h & 128) {
      for (int i = 0; i < n && room > 0; ++i) {
        *o++ = p[0];
        if (--room > 0) {
          *o++ = p[1];
          --room;
        }
      }
    } else {
      const int take = std::min(need, room);
      std::memcpy(o, p, take);
      o += take;
      room -= take;
    }
    p += need;
    bytes -= need;
  }
  *in = const_cast<uint8_t *>(p);
  *inLeft = bytes;
  *out = o;
  *outLeft = room;
  return ok;
}

bool CCompress::STRAIGHTZip(uint8_t **in, int *inLeft, uint8_t **out, int *outLeft) {
  const int n = std::min(*inLeft, *outLeft);
  if (n > 0) std::memcpy(*out, *in, n);
  *in += n;
  *out += n;
  *inLeft -= n;
  *outLeft -= n;
  return true;
}
