// CPSDSource: Photoshop files (the merged image only).
//
// Layout, all fields big-endian: "8BPS", version 1 (4), channels (12),
// height (14), width (18), depth (22), colour mode (24); then the colour-mode
// data, the image resources and the layer and mask section, each behind a
// 32-bit length; then the compression (0 raw, 1 PackBits) and the image data,
// channel by channel, row by row.  PackBits data begins with a 16-bit byte
// count for every row of every channel.
#include <cstring>
#include <vector>

#include "detect.h"
#include "gsource.h"

namespace {

enum PSDMode { kBitmap = 0, kGrey = 1, kIndexed = 2, kRGB = 3 };

class CPSDSource : public CGSource {
 public:
  explicit CPSDSource(const char *path);
  const char *GetRuntimeClassName() const override { return "CPSDSource"; }
  void GetLineRGB(int line, uint8_t *buf, int first, int end) override;

 private:
  uint16_t U16(uint64_t at) const { return ByteSwapW(uint16_t(m_pView[at] | (m_pView[at + 1] << 8))); }
  uint32_t U32(uint64_t at) const {
    return ByteSwapD(uint32_t(m_pView[at]) | (uint32_t(m_pView[at + 1]) << 8) | (uint32_t(m_pView[at + 2]) << 16) |
                     (uint32_t(m_pView[at + 3]) << 24));
  }
  // Skips a section behind a 32-bit length at `at`; code 2 when it leads outside the file.
  uint64_t SkipSection(uint64_t at) {
    if (!GetFileBuffer(at, 4)) ThrowFormat(kGSReadError);
    uint64_t next = at + 4 + U32(at);
    if (next > m_file.Size()) ThrowFormat(kGSReadError);
    return next;
  }
  const uint8_t *RowStart(uint64_t k) const {
    uint64_t at = m_rowOffset[size_t(k)];
    return at <= m_file.Size() ? m_pView + at : m_pLimit;
  }

  uint16_t m_mode = 0;
  uint16_t m_planes = 1;
  uint16_t m_compression = 0;
  // Start of stored row k (channel-major: channel c, row r is c * height + r)
  // for the channels decoded, plus one entry for the end.
  std::vector<uint64_t> m_rowOffset;
  DecodeLineFn m_decode = nullptr;
};

CPSDSource::CPSDSource(const char *path) : CGSource(path) {
  m_bSwap = true;  // the file's fields are big-endian
  const uint8_t *h = GetFileBuffer(0, 26);
  if (!h || std::memcmp(h, "8BPS", 4) != 0 || U16(4) != 1) ThrowFormat(kGSNotFormat);
  const uint32_t width = U32(18), height = U32(14);
  const unsigned channels = U16(12), depth = U16(22);
  m_mode = U16(24);

  // Colour-mode data: exactly 768 bytes is a palette of 256 reds, greens, blues.
  if (!GetFileBuffer(26, 4)) ThrowFormat(kGSReadError);
  const uint32_t modeLength = U32(26);
  if (modeLength == 768) {
    const uint8_t *pal = GetFileBuffer(30, 768);
    if (!pal) ThrowFormat(kGSReadError);
    for (int j = 0; j < 256; ++j) m_pal[j][0] = pal[j], m_pal[j][1] = pal[256 + j], m_pal[j][2] = pal[512 + j];
  }
  uint64_t at = SkipSection(26);  // colour-mode data
  at = SkipSection(at);           // image resources
  at = SkipSection(at);           // layers and masks
  if (!GetFileBuffer(at, 2)) ThrowFormat(kGSReadError);
  m_compression = U16(at);
  const uint64_t data = at + 2;

  if (depth > 8) ThrowFormat(kGSBadPalette);
  if (m_mode > kRGB) ThrowFormat(kGSVariant);
  // Each mode stores its pixels one way: bitmap at 1 bit, the others at 8 bits,
  // RGB in at least three channels.
  if (depth != (m_mode == kBitmap ? 1u : 8u)) ThrowFormat(kGSVariant);
  if (channels < (m_mode == kRGB ? 3u : 1u)) ThrowFormat(kGSNotFormat);
  if (m_compression > 1) ThrowFormat(kGSVariant);
  if (width == 0 || height == 0 || width > uint32_t(kMaxSide) || height > uint32_t(kMaxSide)) ThrowFormat(kGSNotFormat);

  const bool packed = m_compression == 1;
  switch (m_mode) {
    case kBitmap:
      if (packed) ThrowFormat(kGSVariant);
      m_decode = &CPSDSource::RGBDecodeLine1;
      m_pal[0][0] = m_pal[0][1] = m_pal[0][2] = 255;  // a clear bit is white
      m_pal[1][0] = m_pal[1][1] = m_pal[1][2] = 0;    // a set bit is black
      m_planes = 1;
      break;
    case kGrey:
    case kIndexed:
      m_decode = packed ? &CPSDSource::RGBDecodeLine8RLE : &CPSDSource::RGBDecodeLine8;
      m_planes = 1;
      break;
    default:
      m_decode = packed ? &CPSDSource::RGBDecodeLine24cRLE : &CPSDSource::RGBDecodeLine24c;
      m_planes = 3;
      break;
  }

  const uint64_t rows = uint64_t(m_planes) * height;
  m_rowOffset.resize(size_t(rows) + 1);
  if (packed) {
    SetRLEType(0);
    // The byte counts of every row of every channel precede the rows.
    const uint64_t counts = uint64_t(channels) * height;
    if (!GetFileBuffer(data, 2 * counts)) ThrowFormat(kGSReadError);
    uint64_t pos = data + 2 * counts;
    for (uint64_t k = 0; k <= rows; ++k) {
      m_rowOffset[size_t(k)] = pos;
      if (k < rows) pos += U16(data + 2 * k);
    }
  } else {
    const uint64_t rowBytes = (uint64_t(width) * depth + 7) / 8;
    for (uint64_t k = 0; k <= rows; ++k) m_rowOffset[size_t(k)] = data + k * rowBytes;
  }
  Describe(int(width), int(height));
}

void CPSDSource::GetLineRGB(int line, uint8_t *buf, int first, int end) {
  if (line < 0 || line >= m_nSrcHeight || !buf) return;
  SetDecodeSpan(first, end);
  for (unsigned c = 0; c < m_planes; ++c) {
    if (m_planes == 3 && !m_colorMask[c]) continue;  // leave that colour's bytes as they are
    const uint64_t k = uint64_t(c) * uint64_t(m_nSrcHeight) + uint64_t(line);
    const uint8_t *cursor = RowStart(k);
    // A packed row never reads into the next one.
    const uint8_t *limit = m_pLimit;
    if (m_compression == 1) {
      uint64_t rowEnd = m_rowOffset[size_t(k) + 1];
      if (rowEnd < m_file.Size()) m_pLimit = m_pView + rowEnd;
    }
    (this->*m_decode)(buf, &cursor, int(c));
    m_pLimit = limit;
  }
  ResetDecodeSpan();
}

CGSource *MakePSD(const char *path) { return new CPSDSource(path); }
const CGSource::Registration kRegisterPSD({kFileTypePSD}, &MakePSD);

}  // namespace
