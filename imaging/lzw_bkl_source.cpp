// CLzwBKLSource: the compressed raster block inside a BKL job file.
//
// The block sits at the file's raster offset: "KNZP", version 1, compression
// 3, width, height (big-endian 32-bit words), then one zlib stream that
// inflates to the rows, top row first, each a sequence of Targa run-length
// packets of 3-byte blue, green, red pixels.  Packets may run on into the next
// row, so rows are decoded strictly one after the other; asking for a row
// before the current one inflates the stream again from its start.
#include <zlib.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "detect.h"
#include "gsource.h"

namespace {

constexpr size_t kInflateBuffer = 100000;

class CLzwBKLSource : public CGSource {
 public:
  explicit CLzwBKLSource(const char *path);
  ~CLzwBKLSource() override;
  const char *GetRuntimeClassName() const override { return "CLzwBKLSource"; }
  void GetLineRGB(int line, uint8_t *buf, int first, int end) override;

 private:
  void Restart();
  void Refill();
  void DecodeRow(uint8_t *buf);
  [[noreturn]] void StreamFault(int code);

  uint32_t m_compression = 0;
  int m_row = -1;  // the next row the stream delivers; -1: the stream must restart
  z_stream m_z{};
  bool m_bStream = false;
  std::unique_ptr<uint8_t[]> m_out;  // inflated bytes, taken on first use
  uint64_t m_dataAt = 0, m_dataLength = 0, m_fed = 0;
  const uint8_t *m_read = nullptr, *m_end = nullptr;  // unread inflated bytes
  int m_state = 0;     // 0 a packet header is due, 1 inside a literal packet, 2 inside a run
  int m_left = 0;      // pixels left in the packet
  uint8_t m_run[3]{};  // the run's pixel
  // The row delivered last, kept so that asking for it again (as neighbouring
  // rectangles do) costs no restart.
  std::vector<uint8_t> m_last;
  int m_lastRow = -1;
};

uint32_t BE32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

CLzwBKLSource::CLzwBKLSource(const char *path) : CGSource(path) {
  uint64_t at;
  {
    CDetect detect(path, 0);
    at = uint64_t(detect.GetRasterOffset());
  }
  const uint8_t *h = GetFileBuffer(at, 20);
  if (!h || std::memcmp(h, "KNZP", 4) != 0) ThrowFormat(kGSNotFormat);
  if (BE32(h + 4) != 1) ThrowFormat(kGSReadError);
  m_compression = BE32(h + 8);
  if (m_compression != 3) ThrowFormat(kGSVariant);
  const uint32_t width = BE32(h + 12), height = BE32(h + 16);
  if (width == 0 || height == 0 || width > uint32_t(kMaxSide) || height > uint32_t(kMaxSide)) ThrowFormat(kGSNotFormat);
  m_dataAt = at + 20;
  m_dataLength = m_file.Size() - m_dataAt;
  SetRLEType(1);
  SetSrcOrder(2, 1, 0);
  Describe(int(width), int(height), RowAccess::kInOrder);  // one stream from the first row to the last
}

CLzwBKLSource::~CLzwBKLSource() {
  if (m_bStream) inflateEnd(&m_z);
}

void CLzwBKLSource::StreamFault(int code) {
  m_row = -1;  // the next call starts the stream afresh
  ThrowFormat(code);
}

void CLzwBKLSource::Restart() {
  if (m_bStream) inflateEnd(&m_z);
  m_bStream = false;
  m_z = z_stream{};
  if (inflateInit(&m_z) != Z_OK) StreamFault(kGSLayout);
  m_bStream = true;
  if (!m_out) m_out.reset(new uint8_t[kInflateBuffer]);
  m_fed = 0;
  m_z.next_in = nullptr;
  m_z.avail_in = 0;
  m_read = m_end = m_out.get();
  m_row = 0;
  m_state = 0;
  m_left = 0;
}

// Inflates the next piece into the buffer; the compressed data is handed over
// in pieces that zlib's 32-bit counts can hold.
void CLzwBKLSource::Refill() {
  if (m_z.avail_in == 0 && m_fed < m_dataLength) {
    uint64_t n = std::min<uint64_t>(m_dataLength - m_fed, UINT_MAX);
    m_z.next_in = const_cast<Bytef *>(m_pView + m_dataAt + m_fed);
    m_z.avail_in = uInt(n);
    m_fed += n;
  }
  m_z.next_out = m_out.get();
  m_z.avail_out = uInt(kInflateBuffer);
  int rc = inflate(&m_z, Z_SYNC_FLUSH);
  size_t produced = kInflateBuffer - m_z.avail_out;
  // The data ending before the last row is a read error, like any other
  // truncated picture.
  const bool ended = (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) && m_fed == m_dataLength &&
                     m_z.avail_in == 0 && produced == 0;
  if ((rc != Z_OK && rc != Z_STREAM_END) || produced == 0) StreamFault(ended ? kGSReadError : kGSLayout);
  m_read = m_out.get();
  m_end = m_read + produced;
}

void CLzwBKLSource::DecodeRow(uint8_t *buf) {
  auto next = [this]() -> uint8_t {
    if (m_read == m_end) Refill();
    return *m_read++;
  };
  const int *pos = m_dstPos;
  for (int x = 0; x < m_nSrcWidth; ++x) {
    if (m_state == 0) {
      uint8_t h = next();
      m_left = (h & 127) + 1;
      if (h & 128) {
        m_run[0] = next(), m_run[1] = next(), m_run[2] = next();
        m_state = 2;
      } else {
        m_state = 1;
      }
    }
    uint8_t *out = buf + 3 * x;
    if (m_state == 1) {
      uint8_t b0 = next(), b1 = next(), b2 = next();
      out[pos[0]] = b0, out[pos[1]] = b1, out[pos[2]] = b2;
    } else {
      out[pos[0]] = m_run[0], out[pos[1]] = m_run[1], out[pos[2]] = m_run[2];
    }
    if (--m_left == 0) m_state = 0;
  }
}

void CLzwBKLSource::GetLineRGB(int line, uint8_t *buf, int, int) {
  if (line < 0 || line >= m_nSrcHeight || !buf) return;
  const size_t rowBytes = size_t(m_nSrcWidth) * 3;
  if (line == m_lastRow) {
    std::memcpy(buf, m_last.data(), rowBytes);
    return;
  }
  if (m_row < 0 || line < m_row) Restart();
  m_lastRow = -1;
  try {
    while (m_row <= line) {
      DecodeRow(buf);
      ++m_row;
    }
  } catch (...) {
    m_row = -1;
    throw;
  }
  m_last.assign(buf, buf + rowBytes);
  m_lastRow = line;
}

CGSource *MakeCompressedBKL(const char *path) { return new CLzwBKLSource(path); }
const CGSource::Registration kRegisterCompressedBKL({kFileTypeBKLCompressed}, &MakeCompressedBKL);

}  // namespace
