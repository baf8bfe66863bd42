// CTIFFSource: the reader of TIFF files (file-type code 1).
//
// The first image file directory of either byte order is read.  Pixels come
// in strips, uncompressed, LZW (with or without the horizontal predictor) or
// PackBits; samples of 1, 8 or 16 bits; one sample (white-is-zero,
// black-is-zero or a colour map) or three and more (RGB, extra samples
// such as alpha passed over), stored chunky or as separate planes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gsource.h"
#include "lzw.h"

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

  uint64_t StripOffset(int64_t strip) const;
  uint64_t StripBytes(int64_t strip, uint64_t offset) const;
  const uint8_t *PlaneRow(int plane, int line);
  void DecodeRow(StripState &st, uint8_t *dst, uint64_t n);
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
  bool m_mapped16 = false;  // 16-bit indexes into the colour map
  DecodeLineFn m_decoder = nullptr;
  StripState m_state[3];
  std::vector<uint8_t> m_work;  // the row in 8-bit samples, chunky
};
