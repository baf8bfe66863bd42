// CTIFFSource: the reader of TIFF files (file-type code 1).
//
// The first image file directory of either byte order is read.  Pixels come
// in strips, uncompressed, LZW (with or without the horizontal predictor) or
// PackBits; samples of 1, 8 or 16 bits; one sample (white-is-zero,
// black-is-zero or a colour map) or three and more (RGB, extra samples
// such as alpha passed over), stored chunky or as separate planes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "detect.h"
#include "gsource.h"
#include "lzw.h"

namespace {

class CTIFFSource : public CGSource {
 public:
  explicit CTIFFSource(const char *path);
  ~CTIFFSource() override;
  const char *GetRuntimeClassName() const override { return "CTIFFSource"; }
  void GetLineRGB(int line, uint8_t *buf, int first, int end) override;

  // Samples of one pixel at most; more are refused as an unsupported layout.
  static constexpr int kMaxSamples = 64;

 private:
  // A directory entry: where its values lie in the file.
  struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint64_t at = 0;  // file offset of the first value
  };
  // The decoding of a strip of one plane, for the compressed layouts.
  struct StripState {
    int64_t strip = -1;   // the strip being decoded, -1 none
    int64_t nextRow = 0;  // the image row it delivers next
    const uint8_t *pos = nullptr;
    uint64_t left = 0;  // compressed bytes left in the strip
    std::unique_ptr<CLZW> lzw;
    uint64_t literal = 0;  // PackBits: bytes of a literal packet still to come
    uint64_t repeat = 0;   // PackBits: copies of `value` still to come
    uint8_t value = 0;
    std::vector<uint8_t> row;  // the stored row last decoded
    // LZW strips of up to kMaxStripBuffer bytes are decoded whole at their
    // start, so that strings repeated from earlier rows of the strip are
    // copied from where they stand rather than walked along the table:
    // the first `good` bytes came out right, and a row reaching past them
    // fails with `fault`.
    std::vector<uint8_t> whole;
    uint64_t good = 0;
    int fault = 0;
    bool wholeStrip = false;
  };

  // A number of the file's byte order at offset (code 2 outside the file).
  template <class T>
  T Number(uint64_t offset) const;
  uint16_t U16(uint64_t offset) const { return Number<uint16_t>(offset); }
  uint32_t U32(uint64_t offset) const { return Number<uint32_t>(offset); }
  // Value i of an entry; only BYTE, SHORT and LONG give numbers (code 2).
  uint32_t Value(const Entry &e, uint32_t i) const;
  Entry ReadEntry(uint64_t offset) const;
  void LoadColorMap(const Entry &e);

  // The constructor's steps, in order.
  uint64_t ReadHeader();
  CSize ReadDirectory(uint64_t dir);
  void CheckPixelLayout();
  void LayOutStrips(CSize size);
  void ChooseDecoder();

  uint64_t StripOffset(int64_t strip) const;
  uint64_t StripBytes(int64_t strip, uint64_t offset) const;
  const uint8_t *PlaneRow(int plane, int line);
  void DecodeRow(StripState &st, uint8_t *dst, uint64_t n);
  void DecodeWholeStrip(StripState &st, int64_t rows);
  uint32_t Sample16(const uint8_t *row, uint64_t i) const;

  uint32_t m_compression = 1;
  uint32_t m_photometric = 2;
  uint32_t m_resolutionUnit = 2;
  int64_t m_rowsPerStrip = 0;  // 0: all rows (set to the height)
  uint32_t m_samples = 1;
  uint32_t m_bits = 1;
  uint32_t m_predictor = 1;
  uint32_t m_planar = 1;
  Entry m_offsets, m_byteCounts, m_colorMap;
  bool m_haveOffsets = false, m_haveByteCounts = false, m_haveColorMap = false;

  int64_t m_stripsPerPlane = 0;
  int m_planes = 1;         // stored planes read: 1 chunky, else up to 3
  uint64_t m_rowBytes = 0;  // bytes of one stored row of one plane
  bool m_direct = false;    // rows decode straight from the mapped file
  bool m_plainRow = false;  // a stored row of 1- or 8-bit chunky samples decodes as it is
  bool m_mapped16 = false;  // 16-bit indexes into the colour map
  DecodeLineFn m_decoder = nullptr;
  StripState m_state[3];
  std::vector<uint8_t> m_work;  // the row in 8-bit samples, chunky
};

// Bytes of one value of each field type (1 BYTE ... 12 DOUBLE).
constexpr uint8_t kTypeSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

enum : uint16_t {
  kTagWidth = 256,
  kTagHeight = 257,
  kTagBits = 258,
  kTagCompression = 259,
  kTagPhotometric = 262,
  kTagStripOffsets = 273,
  kTagSamples = 277,
  kTagRowsPerStrip = 278,
  kTagStripByteCounts = 279,
  kTagPlanar = 284,
  kTagResolutionUnit = 296,
  kTagPredictor = 317,
  kTagColorMap = 320,
};

enum : uint32_t { kNone = 1, kLZW = 5, kPackBits = 32773 };

// An LZW strip decoded whole at most (see StripState).
constexpr uint64_t kMaxStripBuffer = uint64_t(16) << 20;

// A decoded row beyond this is refused: the file could claim any width for
// a compressed strip, and the row buffers must stay sane.
constexpr uint64_t kMaxRowBytes = uint64_t(1) << 28;

template <class T>
T CTIFFSource::Number(uint64_t offset) const {
  const uint8_t *p = GetFileBuffer(offset, sizeof(T));
  if (!p) ThrowFormat(kGSReadError);
  T v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (sizeof(T) == 2)
    return ByteSwapW(v);
  else
    return ByteSwapD(v);
}

uint32_t CTIFFSource::Value(const Entry &e, uint32_t i) const {
  if (i >= e.count) ThrowFormat(kGSReadError);
  switch (e.type) {
    case 1: {
      const uint8_t *p = GetFileBuffer(e.at + i, 1);
      if (!p) ThrowFormat(kGSReadError);
      return *p;
    }
    case 3: return U16(e.at + 2 * uint64_t(i));
    case 4: return U32(e.at + 4 * uint64_t(i));
    default: ThrowFormat(kGSReadError);
  }
}

// An entry is tag, type, count and the value itself when it takes at most 4
// bytes (left-justified), else the value's offset.
CTIFFSource::Entry CTIFFSource::ReadEntry(uint64_t offset) const {
  Entry e;
  e.tag = U16(offset);
  e.type = U16(offset + 2);
  e.count = U32(offset + 4);
  const uint64_t bytes = uint64_t(e.count) * (e.type < 13 ? kTypeSize[e.type] : 0);
  e.at = bytes <= 4 ? offset + 8 : U32(offset + 8);
  return e;
}

void CTIFFSource::LoadColorMap(const Entry &e) {
  // Red values, then green, then blue, 2^bits of each, as BYTE, SHORT or
  // LONG numbers; the palette takes the high bytes (bits 8-15) of the
  // first 256 entries.
  const uint64_t n = uint64_t(1) << m_bits;
  if (e.type != 1 && e.type != 3 && e.type != 4) ThrowFormat(kGSReadError);
  if (e.count < 3 * n || !GetFileBuffer(e.at, kTypeSize[e.type] * 3 * n)) ThrowFormat(kGSBadPalette);
  for (uint32_t i = 0; i < 256 && i < n; ++i)
    for (uint32_t c = 0; c < 3; ++c)
      m_pal[i][c] = static_cast<uint8_t>(Value(e, static_cast<uint32_t>(c * n + i)) >> 8);
}

// The header: byte order, the number 42, the first directory's offset.
uint64_t CTIFFSource::ReadHeader() {
  const uint8_t *h = GetFileBuffer(0, 8);
  if (!h) ThrowFormat(kGSNotFormat);
  if (h[0] == 'I' && h[1] == 'I')
    m_bSwap = false;
  else if (h[0] == 'M' && h[1] == 'M')
    m_bSwap = true;
  else
    ThrowFormat(kGSNotFormat);
  if (U16(2) != 42) ThrowFormat(kGSNotFormat);
  return U32(4);
}

// The directory's entries into the fields they set; the source size is
// answered, the rest kept in members.
CSize CTIFFSource::ReadDirectory(uint64_t dir) {
  const uint32_t entries = U16(dir);
  uint32_t width = 0, height = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const Entry e = ReadEntry(dir + 2 + 12 * uint64_t(i));
    switch (e.tag) {
      case kTagWidth: width = Value(e, 0); break;
      case kTagHeight: height = Value(e, 0); break;
      case kTagBits:
        // One value a sample; the reader handles samples of one size.
        m_bits = Value(e, 0);
        for (uint32_t k = 1; k < e.count && k < kMaxSamples; ++k)
          if (Value(e, k) != m_bits) ThrowFormat(kGSLayout);
        break;
      case kTagCompression: m_compression = Value(e, 0); break;
      case kTagPhotometric: m_photometric = Value(e, 0); break;
      case kTagStripOffsets:
        Value(e, 0);  // the type must be a number
        m_offsets = e;
        m_haveOffsets = true;
        break;
      case kTagSamples: m_samples = Value(e, 0); break;
      case kTagRowsPerStrip: m_rowsPerStrip = Value(e, 0); break;
      case kTagStripByteCounts:
        Value(e, 0);
        m_byteCounts = e;
        m_haveByteCounts = true;
        break;
      case kTagPlanar: m_planar = Value(e, 0); break;
      case kTagResolutionUnit: m_resolutionUnit = Value(e, 0); break;
      case kTagPredictor: m_predictor = Value(e, 0); break;
      case kTagColorMap:
        m_colorMap = e;
        m_haveColorMap = true;
        break;
      default: break;
    }
  }
  if (width == 0 || height == 0 || width > uint32_t(kMaxSide) || height > uint32_t(kMaxSide)) ThrowFormat(kGSNotFormat);
  return CSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
}

// Refuses the sample layouts, compressions and predictors the reader does
// not take, and sets the palette of one-sample images.
void CTIFFSource::CheckPixelLayout() {
  if (m_samples < 1 || m_samples > uint32_t(kMaxSamples)) ThrowFormat(kGSLayout);
  if (m_samples >= 3) {
    if (m_bits != 8 && m_bits != 16) ThrowFormat(kGSLayout);
    if (m_photometric != 2) ThrowFormat(kGSVariant);
  } else if (m_samples == 1 && (m_bits == 8 || m_bits == 16)) {
    if (m_photometric == 0) {
      for (int i = 0; i < 256; ++i) m_pal[i][0] = m_pal[i][1] = m_pal[i][2] = static_cast<uint8_t>(255 - i);
    } else if (m_photometric == 3) {
      if (m_haveColorMap) {
        LoadColorMap(m_colorMap);
        m_mapped16 = m_bits == 16;
      }
    } else if (m_photometric != 1) {
      ThrowFormat(kGSVariant);
    }
  } else if (m_samples == 1 && m_bits == 1) {
    if (m_photometric > 1) ThrowFormat(kGSVariant);
    const uint8_t zero = m_photometric == 0 ? 255 : 0;
    std::memset(m_pal[0], zero, 3);
    std::memset(m_pal[1], 255 - zero, 3);
  } else {
    ThrowFormat(kGSLayout);
  }
  if (m_compression != kNone && m_compression != kLZW && m_compression != kPackBits) ThrowFormat(kGSVariant);
  // 16-bit samples come uncompressed or in LZW strips only.
  if (m_bits == 16 && m_compression == kPackBits) ThrowFormat(kGSVariant);
  // The horizontal predictor works on samples of 8 and 16 bits.
  if (m_predictor != 1 && !(m_predictor == 2 && m_bits != 1)) ThrowFormat(kGSVariant);
  if (m_planar != 1 && m_planar != 2) ThrowFormat(kGSVariant);
}

// Strips: a missing or impossible rows-per-strip means one strip for all
// rows.  Separate planes follow one another in the strip table.  Every
// strip the image needs must lie in the file.
void CTIFFSource::LayOutStrips(CSize size) {
  const int64_t height = size.cy;
  if (m_rowsPerStrip <= 0 || m_rowsPerStrip > height) m_rowsPerStrip = height;
  m_stripsPerPlane = (height + m_rowsPerStrip - 1) / m_rowsPerStrip;
  const bool separate = m_planar == 2 && m_samples > 1;
  m_planes = separate ? static_cast<int>(std::min<uint32_t>(m_samples, 3)) : 1;
  m_rowBytes = (uint64_t(m_bits) * uint64_t(size.cx) * (separate ? 1 : m_samples) + 7) / 8;
  if (m_rowBytes > kMaxRowBytes) ThrowFormat(kGSLayout);
  if (!m_haveOffsets || m_offsets.count < uint64_t(m_planes) * m_stripsPerPlane) ThrowFormat(kGSReadError);
  const uint64_t fileSize = FileSize();
  for (int64_t s = 0; s < m_planes * m_stripsPerPlane; ++s) {
    const uint64_t offset = StripOffset(s);
    const int64_t first = (s % m_stripsPerPlane) * m_rowsPerStrip;
    const uint64_t rows = std::min<int64_t>(m_rowsPerStrip, height - first);
    // Uncompressed strips must hold all their rows; compressed ones must
    // at least begin inside the file.
    if (m_compression == kNone ? !GetFileBuffer(offset, rows * m_rowBytes) : offset > fileSize)
      ThrowFormat(kGSReadError);
  }
}

// The line decoder: chunky rows of 1- or 8-bit samples decode as they are
// stored (straight from the file when uncompressed and without the
// predictor); every other layout is first gathered into 8-bit samples (see
// GetLineRGB).
void CTIFFSource::ChooseDecoder() {
  const bool separate = m_planar == 2 && m_samples > 1;
  m_plainRow = m_bits != 16 && !separate && !m_mapped16;
  m_direct = m_plainRow && m_compression == kNone && m_predictor == 1;
  if (m_bits == 1) {
    m_decoder = &CTIFFSource::RGBDecodeLine1;
  } else if (m_samples >= 3 || m_mapped16) {
    if (m_plainRow) {
      m_decoder = &CTIFFSource::RGBDecodeLine24X;
      m_nPixelStride = static_cast<int>(m_samples);
    } else {
      m_decoder = &CTIFFSource::RGBDecodeLine24;
    }
  } else {
    m_decoder = &CTIFFSource::RGBDecodeLine8;
  }
  if (m_compression == kLZW)
    for (int p = 0; p < m_planes; ++p) m_state[p].lzw = std::make_unique<CLZW>();
}

CTIFFSource::CTIFFSource(const char *path) : CGSource(path) {
  const CSize size = ReadDirectory(ReadHeader());
  CheckPixelLayout();
  LayOutStrips(size);
  ChooseDecoder();
  // A compressed strip is decoded from its start to reach a row in it.
  Describe(size.cx, size.cy, m_compression == kNone ? RowAccess::kAnyOrder : RowAccess::kInOrder);
}

CTIFFSource::~CTIFFSource() = default;

uint64_t CTIFFSource::StripOffset(int64_t strip) const { return Value(m_offsets, static_cast<uint32_t>(strip)); }

// A strip's compressed bytes: its byte count where the file gives one, cut
// at the end of the file; else all the file holds behind the offset.
uint64_t CTIFFSource::StripBytes(int64_t strip, uint64_t offset) const {
  const uint64_t avail = FileSize() - offset;
  if (m_haveByteCounts && uint64_t(strip) < m_byteCounts.count)
    return std::min<uint64_t>(Value(m_byteCounts, static_cast<uint32_t>(strip)), avail);
  return avail;
}

uint32_t CTIFFSource::Sample16(const uint8_t *row, uint64_t i) const {
  uint16_t v;
  std::memcpy(&v, row + 2 * i, 2);
  return ByteSwapW(v);
}

// Decodes the next stored row of a compressed strip into dst; data that ends
// before the row does is a read error (code 2), data that is not valid ends
// in code 5.
void CTIFFSource::DecodeRow(StripState &st, uint8_t *dst, uint64_t n) {
  if (m_compression == kLZW) {
    uint8_t *src = const_cast<uint8_t *>(st.pos);
    const int r = st.lzw->LZWFill(dst, static_cast<int>(n), &src);
    st.pos = src;
    st.left = st.lzw->BytesLeft();
    // A strip whose data ends before the row does is a read error; codes
    // that make no sense are a decompression failure.
    if (r != CLZW::kFilled) ThrowFormat(st.left == 0 || r == CLZW::kEndOfInformation ? kGSReadError : kGSLayout);
    return;
  }
  // PackBits: a header byte h; 0..127 take h + 1 bytes as they are,
  // -1..-127 repeat the next byte 1 - h times, -128 is nothing.  Writers
  // pack each row on its own; a packet that runs on into the next row is
  // continued there, as libtiff does, which decodes a strip as one stream.
  uint64_t o = 0;
  while (o < n) {
    if (st.literal) {
      const uint64_t take = std::min(st.literal, n - o);
      if (st.left < take) ThrowFormat(kGSReadError);
      std::memcpy(dst + o, st.pos, take);
      st.pos += take;
      st.left -= take;
      st.literal -= take;
      o += take;
    } else if (st.repeat) {
      const uint64_t take = std::min(st.repeat, n - o);
      std::memset(dst + o, st.value, take);
      st.repeat -= take;
      o += take;
    } else {
      if (st.left < 1) ThrowFormat(kGSReadError);
      const int h = static_cast<int8_t>(*st.pos++);
      --st.left;
      if (h >= 0) {
        st.literal = uint64_t(h) + 1;
      } else if (h != -128) {
        if (st.left < 1) ThrowFormat(kGSReadError);
        st.value = *st.pos++;
        --st.left;
        st.repeat = uint64_t(1 - h);
      }
    }
  }
}

// Decodes the LZW strip st stands at the start of, `rows` rows of it, into
// st.whole; how far it came out right and the fault after that are kept
// for the rows that ask.
void CTIFFSource::DecodeWholeStrip(StripState &st, int64_t rows) {
  const uint64_t n = uint64_t(rows) * m_rowBytes;
  st.whole.resize(n);
  uint8_t *src = const_cast<uint8_t *>(st.pos);
  const int r = st.lzw->LZWFill(st.whole.data(), static_cast<int>(n), &src);
  st.pos = src;
  st.left = st.lzw->BytesLeft();
  st.good = r == CLZW::kFilled ? n : uint64_t(st.lzw->BytesWritten());
  st.fault = st.left == 0 || r == CLZW::kEndOfInformation ? kGSReadError : kGSLayout;
}

// The stored row `line` of one plane, decompressed and with the predictor's
// differences summed up; a pointer into the mapped file on the direct path.
const uint8_t *CTIFFSource::PlaneRow(int plane, int line) {
  StripState &st = m_state[plane];
  const int64_t strip = plane * m_stripsPerPlane + line / m_rowsPerStrip;
  if (m_compression == kNone) {
    const uint64_t offset = StripOffset(strip) + uint64_t(line % m_rowsPerStrip) * m_rowBytes;
    const uint8_t *p = GetFileBuffer(offset, m_rowBytes);
    if (!p) ThrowFormat(kGSLayout);
    if (m_direct) return p;
    st.row.assign(p, p + m_rowBytes);
  } else {
    if (st.strip == strip && st.nextRow == line + 1) return st.row.data();  // already decoded and summed
    const int64_t stripFirst = (line / m_rowsPerStrip) * m_rowsPerStrip;
    if (st.strip != strip || (line < st.nextRow && !st.wholeStrip)) {
      const uint64_t offset = StripOffset(strip);
      if (offset > FileSize()) ThrowFormat(kGSLayout);
      st.strip = strip;
      st.nextRow = stripFirst;
      st.pos = m_pView + offset;
      st.left = StripBytes(strip, offset);
      st.literal = st.repeat = 0;
      if (st.lzw) st.lzw->LZWStrip(static_cast<uint32_t>(std::min<uint64_t>(st.left, 0xFFFFFFFFu)));
      const int64_t rows = std::min<int64_t>(m_rowsPerStrip, m_nSrcHeight - stripFirst);
      st.wholeStrip = st.lzw && uint64_t(rows) * m_rowBytes <= kMaxStripBuffer;
      if (st.wholeStrip) DecodeWholeStrip(st, rows);
    }
    st.row.resize(m_rowBytes);
    if (st.wholeStrip) {
      const uint64_t at = uint64_t(line - stripFirst) * m_rowBytes;
      if (at + m_rowBytes > st.good) {
        st.strip = -1;  // start over at the next call
        ThrowFormat(st.fault);
      }
      std::memcpy(st.row.data(), st.whole.data() + at, m_rowBytes);
      st.nextRow = line + 1;
    } else {
      try {
        while (st.nextRow <= line) {
          DecodeRow(st, st.row.data(), m_rowBytes);
          ++st.nextRow;
        }
      } catch (...) {
        st.strip = -1;  // start over at the next call
        throw;
      }
    }
  }
  if (m_predictor == 2) {
    // Each sample was stored as the difference from the same sample of
    // the pixel before it.
    const uint64_t stride = plane == 0 && m_planes == 1 ? m_samples : 1;
    const uint64_t count = uint64_t(m_nSrcWidth) * stride;
    uint8_t *r = st.row.data();
    if (m_bits == 8 && stride == 3) {
      // RGB: the three running sums kept in registers rather than read
      // back from the row just written.
      uint8_t a = r[0], b = r[1], c = r[2];
      for (uint64_t i = 3; i + 2 < count; i += 3) {
        a = static_cast<uint8_t>(a + r[i]), b = static_cast<uint8_t>(b + r[i + 1]),
        c = static_cast<uint8_t>(c + r[i + 2]);
        r[i] = a, r[i + 1] = b, r[i + 2] = c;
      }
    } else if (m_bits == 8) {
      for (uint64_t i = stride; i < count; ++i) r[i] = static_cast<uint8_t>(r[i] + r[i - stride]);
    } else {
      for (uint64_t i = stride; i < count; ++i) {
        const uint16_t v = ByteSwapW(static_cast<uint16_t>(Sample16(r, i) + Sample16(r, i - stride)));
        std::memcpy(r + 2 * i, &v, 2);
      }
    }
  }
  return st.row.data();
}

void CTIFFSource::GetLineRGB(int line, uint8_t *buf, int first, int end) {
  if (line < 0 || line >= m_nSrcHeight) return;
  const uint8_t *src;
  const uint8_t *limit;
  if (m_plainRow) {
    src = PlaneRow(0, line);
    limit = src + m_rowBytes;
  } else {
    const uint8_t *rows[3] = {};
    for (int p = 0; p < m_planes; ++p) rows[p] = PlaneRow(p, line);
    const uint64_t w = m_nSrcWidth;
    const bool rgb = m_samples >= 3;
    const bool three = rgb || m_mapped16;
    m_work.resize(w * (three ? 3 : 1));
    uint8_t *o = m_work.data();
    // Sample i of a plane's row reduced to 8 bits: 16-bit samples keep
    // their high byte.
    auto sample = [&](const uint8_t *row, uint64_t i) -> uint8_t {
      return m_bits == 8 ? row[i] : static_cast<uint8_t>(Sample16(row, i) >> 8);
    };
    if (rgb && m_planes == 3) {
      for (uint64_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) o[3 * x + c] = sample(rows[c], x);
    } else if (rgb) {
      for (uint64_t x = 0; x < w; ++x)
        for (uint64_t c = 0; c < 3; ++c) o[3 * x + c] = sample(rows[0], x * m_samples + c);
    } else if (m_mapped16) {
      // 16-bit indexes reach the whole colour map, not only the
      // palette's 256 entries.
      const uint64_t n = uint64_t(1) << 16;
      for (uint64_t x = 0; x < w; ++x) {
        const uint32_t index = Sample16(rows[0], x);
        for (uint32_t c = 0; c < 3; ++c)
          o[3 * x + c] = static_cast<uint8_t>(Value(m_colorMap, static_cast<uint32_t>(c * n + index)) >> 8);
      }
    } else {
      for (uint64_t x = 0; x < w; ++x) o[x] = sample(rows[0], x);
    }
    src = m_work.data();
    limit = src + m_work.size();
  }
  const uint8_t *saved = m_pLimit;
  m_pLimit = limit;
  SetDecodeSpan(first, end);
  (this->*m_decoder)(buf, &src, 0);
  ResetDecodeSpan();
  m_pLimit = saved;
}

CGSource *MakeTIFF(const char *path) { return new CTIFFSource(path); }
const CGSource::Registration kRegisterTIFF({kFileTypeTIFF}, &MakeTIFF);

}  // namespace
