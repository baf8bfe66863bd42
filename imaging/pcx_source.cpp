// CPCXSource: the reader of PCX files (file-type code 11).
//
// A 128-byte little-endian header, then the rows, each row run-length coded
// on its own: a byte of 192 or more repeats the next byte (byte & 63) times,
// a smaller byte stands for itself.  A decoded row holds its planes one after
// the other, each `bytes per line` long.  Layouts: 1 bit in 1 plane, 8 bits in
// 1 plane (palette) and 8 bits in 3 planes (red, green, blue).  Files of
// version 5 may end with the byte 12 and a palette of 256 red, green, blue
// triples.
#include <cstdint>
#include <cstring>
#include <vector>

#include "detect.h"
#include "gsource.h"

namespace {

class CPCXSource : public CGSource {
 public:
  explicit CPCXSource(const char *path);
  ~CPCXSource() override;
  const char *GetRuntimeClassName() const override { return "CPCXSource"; }
  void GetLineRGB(int line, uint8_t *buf, int first, int end) override;

 private:
  const uint8_t *DecodeRow(uint64_t &pos);

  std::vector<uint64_t> m_rowStart;  // file offsets of rows 0 .. known, learnt as rows are decoded
  uint64_t m_rowBytes = 0;           // bytes per line x planes
  int m_planes = 1;
  int m_bytesPerLine = 0;
  DecodeLineFn m_decoder = nullptr;
  std::vector<uint8_t> m_row;
};

constexpr uint64_t kHeaderBytes = 128;
constexpr uint64_t kPaletteBytes = 769;  // the mark 12 and 256 triples

uint16_t LE16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

CPCXSource::CPCXSource(const char *path) : CGSource(path) {
  const uint8_t *h = GetFileBuffer(0, kHeaderBytes);
  if (!h || h[0] != 10) ThrowFormat(kGSNotFormat);
  const int bits = h[3];
  const int xmin = LE16(h + 4), ymin = LE16(h + 6), xmax = LE16(h + 8), ymax = LE16(h + 10);
  m_planes = h[65];
  m_bytesPerLine = LE16(h + 66);
  if (xmax < xmin || ymax < ymin) ThrowFormat(kGSReadError);
  const int width = xmax - xmin + 1, height = ymax - ymin + 1;

  if (bits == 1 && m_planes == 1) {
    m_decoder = &CPCXSource::RGBDecodeLine1;
    std::memset(m_pal[0], 0, 3);
    std::memset(m_pal[1], 255, 3);
  } else if (bits == 8 && m_planes == 1) {
    m_decoder = &CPCXSource::RGBDecodeLine8;
  } else if (bits == 8 && m_planes == 3) {
    m_decoder = &CPCXSource::RGBDecodeLine24c;
  } else {
    ThrowFormat(kGSReadError);
  }
  // Each plane of a row must hold the row's pixels.
  if (m_bytesPerLine < (int64_t(width) * bits + 7) / 8) ThrowFormat(kGSReadError);
  m_rowBytes = uint64_t(m_bytesPerLine) * m_planes;

  // The palette behind the pixels, only where the file is long enough to
  // hold it after its header.
  const uint64_t size = FileSize();
  if (h[1] > 4 && size >= kHeaderBytes + kPaletteBytes) {
    const uint8_t *pal = GetFileBuffer(size - kPaletteBytes, kPaletteBytes);
    if (pal[0] == 12) std::memcpy(m_pal, pal + 1, 768);
  }
  m_rowStart.assign(1, kHeaderBytes);
  m_row.resize(m_rowBytes);
  Describe(width, height);
}

CPCXSource::~CPCXSource() = default;

// Decodes the row at file offset pos into m_row and moves pos behind it.  A
// run that reaches past the row's end is cut there; data that ends before
// the row does is a read error.
const uint8_t *CPCXSource::DecodeRow(uint64_t &pos) {
  const uint64_t size = FileSize();
  uint64_t o = 0;
  while (o < m_rowBytes) {
    if (pos >= size) ThrowFormat(kGSReadError);
    const uint8_t b = m_pView[pos++];
    if (b < 192) {
      m_row[o++] = b;
      continue;
    }
    if (pos >= size) ThrowFormat(kGSReadError);
    const uint8_t v = m_pView[pos++];
    uint64_t n = b & 63;
    if (n > m_rowBytes - o) n = m_rowBytes - o;
    std::memset(m_row.data() + o, v, n);
    o += n;
  }
  return m_row.data();
}

void CPCXSource::GetLineRGB(int line, uint8_t *buf, int first, int end) {
  if (line < 0 || line >= m_nSrcHeight) return;
  // Rows are found by decoding from the last row whose start is known.
  while (m_rowStart.size() <= size_t(line)) {
    uint64_t pos = m_rowStart.back();
    DecodeRow(pos);
    m_rowStart.push_back(pos);
  }
  uint64_t pos = m_rowStart[line];
  const uint8_t *row = DecodeRow(pos);

  const uint8_t *saved = m_pLimit;
  m_pLimit = row + m_rowBytes;
  SetDecodeSpan(first, end);
  for (int c = 0; c < m_planes; ++c) {
    const uint8_t *cursor = row + uint64_t(c) * m_bytesPerLine;
    (this->*m_decoder)(buf, &cursor, c);
  }
  ResetDecodeSpan();
  m_pLimit = saved;
}

CGSource *MakePCX(const char *path) { return new CPCXSource(path); }
const CGSource::Registration kRegisterPCX({kFileTypePCX}, &MakePCX);

}  // namespace
