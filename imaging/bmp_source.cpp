// CBMPSource: the reader of Windows bitmap files (file-type code 12).
//
// A 14-byte file header ("BM", size, pixel offset at 10), then an info
// header of 40 bytes or one of its longer versions (108, 124).  The reader
// takes 24-bit uncompressed images of one plane.  Rows are stored blue,
// green, red and padded to a multiple of 4 bytes; bottom-up, or top-down
// when the height is negative.
#include <cstdint>
#include <cstring>

#include "detect.h"
#include "gsource.h"

namespace {

class CBMPSource : public CGSource {
 public:
  explicit CBMPSource(const char *path);
  ~CBMPSource() override;
  const char *GetRuntimeClassName() const override { return "CBMPSource"; }
  void GetLineRGB(int line, uint8_t *buf, int first, int end) override;

 private:
  uint64_t m_offset = 0;  // the first stored row
  uint64_t m_stride = 0;  // bytes a stored row, padding included
  bool m_topDown = false;
};

constexpr uint64_t kFileHeader = 14;
constexpr uint64_t kInfoHeader = 40;

template <class T>
T Read(const uint8_t *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;  // the file is little-endian, as is the host
}

CBMPSource::CBMPSource(const char *path) : CGSource(path) {
  const uint8_t *h = GetFileBuffer(0, 2);
  if (!h || h[0] != 'B' || h[1] != 'M') ThrowFormat(kGSNotFormat);
  h = GetFileBuffer(0, kFileHeader + kInfoHeader);
  if (!h) ThrowFormat(kGSVariant);
  const uint32_t infoSize = Read<uint32_t>(h + 14);
  const int64_t width = Read<int32_t>(h + 18);
  int64_t height = Read<int32_t>(h + 22);
  // Only the 40-byte info header and its longer versions carry these
  // fields where they are read; the older 12-byte header does not.
  if (infoSize < kInfoHeader || Read<uint16_t>(h + 26) != 1 || Read<uint16_t>(h + 28) != 24 ||
      Read<uint32_t>(h + 30) != 0)
    ThrowFormat(kGSVariant);
  m_topDown = height < 0;
  if (m_topDown) height = -height;
  if (width <= 0 || height == 0 || width > kMaxSide || height > kMaxSide) ThrowFormat(kGSVariant);
  m_stride = (uint64_t(width) * 3 + 3) & ~uint64_t(3);
  m_offset = Read<uint32_t>(h + 10);
  // Every row must be in the file; the last one may lack its padding.
  if (!GetFileBuffer(m_offset, m_stride * (height - 1) + uint64_t(width) * 3)) ThrowFormat(kGSReadError);
  SetSrcOrder(2, 1, 0);
  Describe(static_cast<int>(width), static_cast<int>(height));
}

CBMPSource::~CBMPSource() = default;

void CBMPSource::GetLineRGB(int line, uint8_t *buf, int first, int end) {
  if (line < 0 || line >= m_nSrcHeight) return;
  const uint64_t stored = m_topDown ? line : m_nSrcHeight - 1 - line;
  const uint8_t *cursor = m_pView + m_offset + stored * m_stride;
  SetDecodeSpan(first, end);
  RGBDecodeLine24(buf, &cursor, 0);
  ResetDecodeSpan();
}

CGSource *MakeBMP(const char *path) { return new CBMPSource(path); }
const CGSource::Registration kRegisterBMP({kFileTypeBMP}, &MakeBMP);

}  // namespace
