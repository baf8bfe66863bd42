// CTGASource: Targa files, and the Targa raster inside a BKL job file.
//
// Header (18 bytes, little-endian): ID length (0), colour-map type (1), image
// type (2), first map entry (3), map length (5), map entry size (7), width
// (12), height (14), pixel depth (16), descriptor (17: bit 5 top-down, bit 4
// right-to-left).  The ID, then the colour map, then the pixel data follow.
// Run-length types hold packets: bit 7 set, a run of (h & 127) + 1 copies of
// one pixel; clear, h + 1 literal pixels.  A packet is cut at its row's end.
#include <vector>

#include "detect.h"
#include "gsource.h"

namespace {

class CTGASource : public CGSource {
 public:
  explicit CTGASource(const char *path);
  const char *GetRuntimeClassName() const override { return "CTGASource"; }
  void GetLineRGB(int line, uint8_t *buf, int first, int end) override;

 private:
  uint16_t U16(uint64_t at) const { return uint16_t(m_pView[at] | (m_pView[at + 1] << 8)); }

  // Where each stored row starts (0 = not known yet), height + 1 entries.
  std::vector<uint64_t> m_rowOffset;
  DecodeLineFn m_decode = nullptr;
  bool m_bBottomUp = true;
  bool m_bRLE = false;
  uint64_t m_rowBytes = 0;  // stored bytes a row of the uncompressed types
};

CTGASource::CTGASource(const char *path) : CGSource(path) {
  uint64_t base = 0;
  {
    CDetect detect(path, 0);
    int type = -1;
    if (detect.GetFileType(type) && type == kFileTypeBKLTarga) base = uint64_t(detect.GetRasterOffset());
  }
  const uint8_t *h = GetFileBuffer(base, 18);
  if (!h) ThrowFormat(kGSNotFormat);
  if (h[1] > 1) ThrowFormat(kGSNotFormat);
  const int imageType = h[2];
  const int width = U16(base + 12), height = U16(base + 14);
  const int depth = h[16];
  m_bBottomUp = !(h[17] & 0x20);
  if (h[17] & 0x10) ThrowFormat(kGSVariant);

  const uint64_t mapFirst = U16(base + 3), mapLength = U16(base + 5);
  const int entrySize = h[7];
  const uint64_t mapAt = base + 18 + h[0];
  const uint64_t mapBytes = h[1] == 1 ? uint64_t((entrySize + 7) / 8) * mapLength : 0;
  if ((imageType == 1 || imageType == 9) && h[1] == 1) {
    if (entrySize != 15 && entrySize != 16 && entrySize != 24) ThrowFormat(kGSBadPalette);
    const uint8_t *map = GetFileBuffer(mapAt, mapBytes);
    if (!map) ThrowFormat(kGSBadPalette);
    for (uint64_t i = 0; i < mapLength && mapFirst + i < 256; ++i) {
      uint8_t *e = m_pal[mapFirst + i];
      if (entrySize == 24) {
        const uint8_t *p = map + 3 * i;
        e[0] = p[2], e[1] = p[1], e[2] = p[0];
      } else {
        unsigned v = unsigned(map[2 * i]) | (unsigned(map[2 * i + 1]) << 8);
        e[0] = uint8_t(((v >> 10) & 31) << 3), e[1] = uint8_t(((v >> 5) & 31) << 3), e[2] = uint8_t((v & 31) << 3);
      }
    }
  }
  const uint64_t dataAt = mapAt + mapBytes;
  if (dataAt > m_file.Size()) ThrowFormat(kGSNotFormat);

  SetRLEType(1);
  bool bgr = false;
  switch (imageType) {
    case 1:
    case 3:
      if (depth != 8) ThrowFormat(kGSReadError);
      m_decode = &CTGASource::RGBDecodeLine8;
      break;
    case 9:
    case 11:
      if (depth != 8) ThrowFormat(kGSReadError);
      m_decode = &CTGASource::RGBDecodeLine8RLE;
      break;
    case 2:
    case 10: {
      const bool rle = imageType == 10;
      if (depth == 16) {
        m_decode = rle ? &CTGASource::RGBDecodeLine16RLE : &CTGASource::RGBDecodeLine16;
      } else if (depth == 24) {
        m_decode = rle ? &CTGASource::RGBDecodeLine24RLE : &CTGASource::RGBDecodeLine24;
        bgr = true;
      } else if (depth == 32) {
        m_decode = rle ? &CTGASource::RGBDecodeLine32RLE : &CTGASource::RGBDecodeLine32;
        bgr = true;
      } else {
        ThrowFormat(kGSReadError);
      }
      break;
    }
    default: ThrowFormat(kGSVariant);
  }
  if (bgr) SetSrcOrder(2, 1, 0);
  m_bRLE = imageType >= 9;
  m_rowBytes = uint64_t(width) * uint64_t((depth + 7) / 8);
  Describe(width, height);
  m_rowOffset.assign(size_t(m_nSrcHeight) + 1, 0);
  m_rowOffset[0] = dataAt;
}

void CTGASource::GetLineRGB(int line, uint8_t *buf, int first, int end) {
  if (line < 0 || line >= m_nSrcHeight || !buf) return;
  const int row = m_bBottomUp ? m_nSrcHeight - 1 - line : line;
  if (!m_bRLE) {
    // Fixed-size rows: the row's place is known, and only the wanted columns are decoded.
    const uint64_t at = m_rowOffset[0] + uint64_t(row) * m_rowBytes;
    const uint8_t *cursor = at <= m_file.Size() ? m_pView + at : m_pLimit;
    SetDecodeSpan(first, end);
    (this->*m_decode)(buf, &cursor, 0);
    ResetDecodeSpan();
    return;
  }
  // Packed rows: start at the nearest earlier row whose place is known and
  // note where each row decoded on the way ends.
  int k = row;
  while (m_rowOffset[size_t(k)] == 0) --k;
  const uint8_t *cursor = m_pView + m_rowOffset[size_t(k)];
  for (; k < row; ++k) {
    (this->*m_decode)(buf, &cursor, 0);
    m_rowOffset[size_t(k) + 1] = uint64_t(cursor - m_pView);
  }
  (this->*m_decode)(buf, &cursor, 0);
  m_rowOffset[size_t(row) + 1] = uint64_t(cursor - m_pView);
}

CGSource *MakeTarga(const char *path) { return new CTGASource(path); }
const CGSource::Registration kRegisterTarga({kFileTypeTarga, kFileTypeBKLTarga}, &MakeTarga);

}  // namespace
