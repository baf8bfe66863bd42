// Fixture helpers of the raster source tests: a small TIFF writer for hand-made directories, the Dicomed tile and
// compressed raster block writers, and reference decodes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace testsupport {

struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // top row first, red, green, blue
  const uint8_t *Pixel(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// libtiff's decode of a TIFF file: tiff2rgba, read back as raw RGB through
// ImageMagick.  Empty on failure.
RgbImage Tiff2Rgba(const std::string &tiff, const std::string &scratchDir, int width, int height);
// Any image as raw RGB through ImageMagick.
RgbImage ImageToRgb(const std::string &image, int width, int height);

// A TIFF writer for hand-made files.  Entries are written in the order given
// (the reader does not need them sorted); value bytes longer than 4 go
// behind the directory.  Image data is placed before the directory, and the
// offsets of StripOffsets are taken as given (use DataOffset()).
class TiffWriter {
 public:
  explicit TiffWriter(bool bigEndian) : big_(bigEndian) {}
  // Adds image data; answers its offset in the file.
  uint32_t AddData(const std::vector<uint8_t> &bytes);
  void Short(uint16_t tag, uint16_t v) { Entry(tag, 3, {v}); }
  void Long(uint16_t tag, uint32_t v) { Entry(tag, 4, {v}); }
  // A general entry: values of an integer type (1, 3, 4, 6, 8, 9) or, for
  // types 5 and 10, numerator and denominator pairs.
  void Entry(uint16_t tag, uint16_t type, const std::vector<uint32_t> &values);
  // An entry with an explicit count and raw value field (for broken files).
  void RawEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t field);
  std::vector<uint8_t> Bytes() const;

 private:
  struct E {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;  // empty: raw field
    uint32_t field;
  };
  void Put16(std::vector<uint8_t> &b, uint16_t v) const;
  void Put32(std::vector<uint8_t> &b, uint32_t v) const;
  bool big_;
  std::vector<uint8_t> data_;
  std::vector<E> entries_;
};

// TIFF LZW compression of bytes (MSB-first codes of 9 to 12 bits, widths
// changed one code early, Clear first and whenever the table is full, End of
// Information last), as a writer of TIFF files does it.
std::vector<uint8_t> LzwEncode(const std::vector<uint8_t> &bytes);

// A Dicomed tile file of an RGB image (tiles stored whole, the edges padded
// with `pad`); tileBytes 0 means exactly tile width x height x 4.
std::vector<uint8_t> DicomedFile(const RgbImage &img, int tileWidth, int tileHeight, uint32_t tileBytes = 0,
                                 uint8_t pad = 0x5A);

// The 20-byte compressed raster block header and a whole block from
// run-length rows (zlib at the given level).
std::vector<uint8_t> PackedRasterHeader(uint32_t width, uint32_t height, uint32_t version = 1,
                                        uint32_t compression = 3);
std::vector<uint8_t> PackedRasterBlock(uint32_t width, uint32_t height, const std::vector<uint8_t> &rleRows,
                                       int level = 9);

// The Targa run-length pixel data of an image as Pillow writes it (a type
// 10 file of 24-bit pixels, top row first); empty on failure.
std::vector<uint8_t> TargaRlePixels(const std::string &image, const std::string &scratchDir);

}  // namespace testsupport
