/*
 * Produces raster files as byte vectors, and reference pixels through external tools. The decoding
 * helpers run a tool, read its output file and answer an empty result when the tool fails or the
 * size is wrong. The writers build TIFF, tiled and packed raster data by hand, so tests control
 * details such as byte order, padding and counts. Run-length pixels cut out of a Targa file can
 * serve as the rows that the packed raster block compresses.
 */
#include "raster_fixtures.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <unordered_map>

extern char **environ;

namespace testsupport {

// The raw file carries no dimensions, so the caller must pass the true ones; a byte count that
// does not fit them gives an empty picture. The scratch file lies beside the image and is
// overwritten by a later call for the same image.
RgbImage ImageToRgb(const std::string &image, int width, int height) {
  RgbImage out;
  std::string raw = image + ".rgb";
  if (RunProgram({"/usr/bin/convert", image, "-alpha", "off", "-depth", "8", "rgb:" + raw}) != 0) return out;
  out.rgb = ReadFileBytes(raw);
  if (out.rgb.size() != size_t(width) * height * 3) {
    out.rgb.clear();
    return out;
  }
  out.width = width;
  out.height = height;
  return out;
}

RgbImage Tiff2Rgba(const std::string &tiff, const std::string &scratchDir, int width, int height) {
  // The atomic counter gives each call in this process its own scratch name, even from several
  // threads.
  static std::atomic<int> serial{0};
  std::string rgba = scratchDir + "/t2r_" + std::to_string(serial++) + ".tif";
  if (RunProgram({"/usr/bin/tiff2rgba", "-c", "none", tiff, rgba}) != 0) return {};
  return ImageToRgb(rgba, width, height);
}

// ---------------------------------------------------------------------------
void TiffWriter::Put16(std::vector<uint8_t> &b, uint16_t v) const {
  if (big_) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
  } else {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
}

// The order of the halves must follow the order of the bytes within them: 0x01020304 becomes 01 02
// 03 04 when big-endian and 04 03 02 01 otherwise.
void TiffWriter::Put32(std::vector<uint8_t> &b, uint32_t v) const {
  if (big_) {
    Put16(b, uint16_t(v >> 16));
    Put16(b, uint16_t(v));
  } else {
    Put16(b, uint16_t(v));
    Put16(b, uint16_t(v >> 16));
  }
}

// Answers the offset in the finished file, where the data follows the 8-byte header. The padding
// keeps later offsets even: 5 bytes stored first lie at 8, and the next block starts at 14.
uint32_t TiffWriter::AddData(const std::vector<uint8_t> &bytes) {
  uint32_t off = 8 + uint32_t(data_.size());
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  if (data_.size() & 1) data_.push_back(0);
  return off;
}

// Takes one 32-bit number per element, except that types 5 and 10 are fractions of two numbers and
// count once per pair: {300, 1} gives count 1 and 8 bytes.
void TiffWriter::Entry(uint16_t tag, uint16_t type, const std::vector<uint32_t> &values) {
  E e{tag, type, 0, {}, 0};
  for (size_t i = 0; i < values.size(); ++i) {
    switch (type) {
      case 1:
      case 6:
        e.value.push_back(uint8_t(values[i]));
        ++e.count;
        break;
      case 3:
      case 8:
        Put16(e.value, uint16_t(values[i]));
        ++e.count;
        break;
      case 5:
      case 10:
        Put32(e.value, values[i]);
        if (i & 1) ++e.count;
        break;
      default: Put32(e.value, values[i]); ++e.count;
    }
  }
  entries_.push_back(std::move(e));
}

// Leaves the value empty, which makes Bytes write `field` as it stands. The count and field are
// not checked against any data.
void TiffWriter::RawEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
  entries_.push_back(E{tag, type, count, {}, field});
}

std::vector<uint8_t> TiffWriter::Bytes() const {
  std::vector<uint8_t> b;
  b.push_back(big_ ? 'M' : 'I');
  b.push_back(big_ ? 'M' : 'I');
  Put16(b, 42);
  const uint32_t dirOff = 8 + uint32_t(data_.size());
  Put32(b, dirOff);
  b.insert(b.end(), data_.begin(), data_.end());
  // The first byte after the directory, where values longer than 4 bytes go. With no data and 3
  // entries it is 8 + 2 + 36 + 4 = 50.
  uint32_t extra = dirOff + 2 + 12 * uint32_t(entries_.size()) + 4;
  std::vector<uint8_t> tail;
  Put16(b, uint16_t(entries_.size()));
  // Entries are written in the order they were added, so a caller who needs ascending tags must
  // add them that way.
  for (const E &e : entries_) {
    Put16(b, e.tag);
    Put16(b, e.type);
    Put32(b, e.count);
    if (e.value.empty()) {
      Put32(b, e.field);
    } else if (e.value.size() <= 4) {
      // A short value sits in the entry itself, at the start of the field, with zeros behind it in
      // either byte order.
      std::vector<uint8_t> v = e.value;
      v.resize(4, 0);
      b.insert(b.end(), v.begin(), v.end());
    } else {
      Put32(b, extra + uint32_t(tail.size()));
      tail.insert(tail.end(), e.value.begin(), e.value.end());
      if (tail.size() & 1) tail.push_back(0);
    }
  }
  Put32(b, 0);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// ---------------------------------------------------------------------------
std::vector<uint8_t> LzwEncode(const std::vector<uint8_t> &bytes) {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int bits = 0, width = 9, next = 258;
  auto emit = [&](int code) {
    // Codes are packed from the high bit down. Bits already written stay in the upper part of acc
    // and do no harm, because only the lowest `bits` bits are still used, at most 7 + 12 = 19.
    acc = (acc << width) | uint64_t(code);
    bits += width;
    while (bits >= 8) {
      out.push_back(uint8_t(acc >> (bits - 8)));
      bits -= 8;
    }
  };
  // The reader makes each entry one code later than the writer, so the
  // writer widens its codes when its next entry reaches 512, 1024, 2048.
  auto grow = [&] {
    ++next;
    if (next == 512 || next == 1024 || next == 2048) ++width;
  };
  std::unordered_map<uint32_t, int> dict;
  emit(256);
  // w is the code of the string matched so far, or -1 before the first byte.
  int w = -1;
  for (uint8_t b : bytes) {
    if (w < 0) {
      w = b;
      continue;
    }
    const uint32_t key = uint32_t(w) << 8 | b;
    auto it = dict.find(key);
    if (it != dict.end()) {
      w = it->second;
      continue;
    }
    emit(w);
    dict[key] = next;
    grow();
    // The clear code must go out before the width drops to 9, since the reader still expects 12
    // bits. Clearing here also keeps the width from growing past 12.
    if (next == 4094) {
      emit(256);
      dict.clear();
      next = 258;
      width = 9;
    }
    // The byte that broke the match has not been written yet, so it starts the next string.
    w = b;
  }
  if (w >= 0) {
    emit(w);
    // The reader adds an entry after this code too, so the end code may already need the wider
    // size.
    grow();
  }
  emit(257);
  // Fills the last byte with zero bits on the right. Empty input gives just the codes 256 and 257,
  // as bytes 80 40 40.
  if (bits) out.push_back(uint8_t(acc << (8 - bits)));
  return out;
}

std::vector<uint8_t> DicomedFile(const RgbImage &img, int tw, int th, uint32_t tileBytes, uint8_t pad) {
  // Rounds up so that a partial tile counts: width 100 with tiles of 64 gives 163 / 64 = 2 across.
  const int across = (img.width + tw - 1) / tw, down = (img.height + th - 1) / th;
  const uint32_t whole = uint32_t(tw) * th * 4;
  if (tileBytes == 0) tileBytes = whole;
  std::vector<uint8_t> f(128, 0);
  std::memcpy(f.data(), "TILE A", 6);
  auto le16 = [&](size_t o, uint32_t v) {
    f[o] = uint8_t(v);
    f[o + 1] = uint8_t(v >> 8);
  };
  auto le32 = [&](size_t o, uint32_t v) {
    le16(o, v & 0xFFFF);
    le16(o + 2, v >> 16);
  };
  le32(8, 128);
  le16(20, uint32_t(img.width));
  le16(22, uint32_t(img.height));
  le16(24, uint32_t(tw));
  le16(26, uint32_t(th));
  le16(28, uint32_t(across));
  le16(30, uint32_t(down));
  le32(32, uint32_t(across * down));
  le32(36, tileBytes);
  f[40] = 'R';
  f[41] = 4;
  f[42] = 4;
  for (int ty = 0; ty < down; ++ty) {
    for (int tx = 0; tx < across; ++tx) {
      // The buffer holds at least a whole tile, so the pixel writes stay inside it even when
      // tileBytes is smaller. The resize below then cuts the tile, while a larger tileBytes leaves
      // pad bytes at its end.
      std::vector<uint8_t> tile(std::max(tileBytes, whole), pad);
      for (int y = 0; y < th; ++y) {
        for (int x = 0; x < tw; ++x) {
          int ix = tx * tw + x, iy = ty * th + y;
          // Positions of an edge tile beyond the picture keep the pad byte.
          if (ix >= img.width || iy >= img.height) continue;
          const uint8_t *p = img.Pixel(ix, iy);
          uint8_t *q = &tile[(size_t(y) * tw + x) * 4];
          q[0] = 0x77;  // the unused byte
          q[1] = p[2];
          q[2] = p[1];
          q[3] = p[0];
        }
      }
      tile.resize(tileBytes);
      f.insert(f.end(), tile.begin(), tile.end());
    }
  }
  return f;
}

std::vector<uint8_t> PackedRasterHeader(uint32_t width, uint32_t height, uint32_t version, uint32_t compression) {
  std::vector<uint8_t> h = {'K', 'N', 'Z', 'P'};
  // Written big-endian in this order, which is not that of the parameters; with the four letters
  // the header takes 20 bytes.
  for (uint32_t v : {version, compression, width, height}) {
    h.push_back(uint8_t(v >> 24));
    h.push_back(uint8_t(v >> 16));
    h.push_back(uint8_t(v >> 8));
    h.push_back(uint8_t(v));
  }
  return h;
}

std::vector<uint8_t> PackedRasterBlock(uint32_t width, uint32_t height, const std::vector<uint8_t> &rleRows,
                                       int level) {
  std::vector<uint8_t> out = PackedRasterHeader(width, height);
  // compressBound gives the largest size the result can have. compress2 then sets n to the real
  // length, and only that many bytes are appended.
  uLongf n = compressBound(uLong(rleRows.size()));
  std::vector<uint8_t> z(n);
  if (compress2(z.data(), &n, rleRows.data(), uLong(rleRows.size()), level) != Z_OK) return {};
  out.insert(out.end(), z.begin(), z.begin() + long(n));
  return out;
}

std::vector<uint8_t> TargaRlePixels(const std::string &image, const std::string &scratchDir) {
  static std::atomic<int> serial{0};
  // Pillow writes the run-length Targa with the top row first when asked
  // (descriptor bit 5), which is the order the block wants.
  std::string tga = scratchDir + "/rle_" + std::to_string(serial++) + ".tga";
  if (RunProgram({"/usr/bin/python3", "-c",
                  "import sys\nfrom PIL import Image\n"
                  "Image.open(sys.argv[1]).convert('RGB').save(sys.argv[2], "
                  "compression='tga_rle', orientation=1)",
                  image, tga}) != 0)
    return {};
  std::vector<uint8_t> f = ReadFileBytes(tga);
  // Accepts only run-length true colour (type 10) with 24 bits and the top row first, as the walk
  // below assumes 3 bytes per pixel.
  if (f.size() < 18 || f[2] != 10 || f[16] != 24 || !(f[17] & 0x20)) return {};
  // Skips the header, the image ID and any colour map, whose entry size is rounded up to whole
  // bytes: 15 bits take 2.
  size_t pos = 18 + f[0] + size_t(f[5] | f[6] << 8) * ((f[7] + 7) / 8);
  const size_t start = pos;
  const size_t pixels = size_t(f[12] | f[13] << 8) * size_t(f[14] | f[15] << 8);
  size_t done = 0;
  while (done < pixels && pos < f.size()) {
    // The packets are walked only to find where the pixels end, so that a footer is left out.
    // Header 0x82 is a run of 3 pixels with 3 bytes behind it, and 0x02 is 3 literal pixels with 9
    // bytes.
    uint8_t h = f[pos++];
    size_t count = (h & 127) + 1;
    pos += (h & 0x80) ? 3 : 3 * count;
    done += count;
  }
  if (done < pixels || pos > f.size()) return {};
  return std::vector<uint8_t>(f.begin() + long(start), f.begin() + long(pos));
}

}  // namespace testsupport
