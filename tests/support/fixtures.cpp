/*
 * Runs the reference tools, collects what an image source delivers, and builds job files and
 * compressed blocks. The decoders and the source readers all end in the same tightly packed,
 * top-down RGB image, so that results can be compared byte for byte. Tool failures become
 * exceptions carrying the tool's error text. The builders grow a byte vector front to back, with
 * multi-byte numbers stored big-endian.
 */
#include "support/fixtures.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "support/run_program.h"

namespace testsupport {

Bytes ReadFileOrThrow(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The runner captures text, so the output is copied into bytes afterwards. Without an out pointer
// nothing is captured.
int Run(const std::vector<std::string> &argv, Bytes *out, std::string *err) {
  std::string text;
  const int status = testsupport::RunProgram(argv, out ? &text : nullptr, err);
  if (out) out->assign(text.begin(), text.end());
  return status;
}

void Convert(const std::vector<std::string> &args) {
  std::vector<std::string> argv{"/usr/bin/convert"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string err;
  if (Run(argv, nullptr, &err) != 0) throw std::runtime_error("convert failed: " + err);
}

Bytes Python(const std::string &script, const std::vector<std::string> &args) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  Bytes out;
  std::string err;
  if (Run(argv, &out, &err) != 0) throw std::runtime_error("python failed: " + err);
  return out;
}

namespace {
// "W H\n" then the RGB bytes.
Image ParseSized(const Bytes &out) {
  Image im;
  // Only the first newline ends the size line; later bytes of value 10 are pixel data.
  auto nl = std::find(out.begin(), out.end(), uint8_t('\n'));
  if (nl == out.end()) throw std::runtime_error("no size line");
  std::string head(out.begin(), nl);
  if (std::sscanf(head.c_str(), "%d %d", &im.width, &im.height) != 2) throw std::runtime_error("bad size line");
  im.rgb.assign(nl + 1, out.end());
  // The comparison is exact, so surplus bytes are refused as well as missing ones.
  if (im.rgb.size() != size_t(im.width) * size_t(im.height) * 3) throw std::runtime_error("short pixel data");
  return im;
}
}  // namespace

Image PillowDecode(const std::string &path) {
  static const char *kScript =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]).convert('RGB')\n"
      "sys.stdout.buffer.write(b'%d %d\\n' % im.size + im.tobytes())\n";
  return ParseSized(Python(kScript, {path}));
}

Image MagickDecode(const std::string &path) {
  Bytes size;
  std::string err;
  // The [0] suffix picks the first image of a file with several; without it the sizes and pixels
  // of all of them would run together.
  if (Run({"/usr/bin/identify", "-format", "%w %h", path + "[0]"}, &size, &err) != 0)
    throw std::runtime_error("identify failed: " + err);
  Bytes rgb;
  if (Run({"/usr/bin/convert", path + "[0]", "-depth", "8", "rgb:-"}, &rgb, &err) != 0)
    throw std::runtime_error("convert failed: " + err);
  // The identify format prints no line end, so one is added to give the "W H" line that ParseSized
  // looks for.
  size.push_back('\n');
  size.insert(size.end(), rgb.begin(), rgb.end());
  return ParseSized(size);
}

Image DeliverRect(CGSource &src, CRect rect) {
  Image im;
  im.width = int(rect.Width());
  im.height = int(rect.Height());
  const size_t stride = size_t(im.width) * 3;
  // Prefilled with 0xCD rather than zero, so that pixels the source leaves unwritten do not pass
  // for black.
  im.rgb.assign(stride * size_t(im.height), 0xCD);
  src.GetRectRGB(im.rgb.data(), rect, int(stride));
  for (size_t i = 0; i + 2 < im.rgb.size(); i += 3) std::swap(im.rgb[i], im.rgb[i + 2]);
  return im;
}

Image Deliver(CGSource &src, int band) {
  CSize size = src.GetSize();
  if (band <= 0) return DeliverRect(src, CRect(0, 0, size.cx, size.cy));
  Image im;
  im.width = size.cx;
  im.height = size.cy;
  for (int top = 0; top < size.cy; top += band) {
    // The last band is cut at the image's bottom: 100 rows in bands of 32 start at 0, 32, 64 and
    // 96, and the last has 4 rows. Bands are full width, so appending them gives whole rows in
    // order.
    Image part = DeliverRect(src, CRect(0, top, size.cx, std::min(top + band, int(size.cy))));
    im.rgb.insert(im.rgb.end(), part.rgb.begin(), part.rgb.end());
  }
  return im;
}

void PutBE32(Bytes &b, size_t at, uint32_t v) {
  // Grows the vector when the word would pass its end, which is what lets AppendBE32 write at
  // b.size().
  if (b.size() < at + 4) b.resize(at + 4);
  b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8), b[at + 3] = uint8_t(v);
}

void AppendBE32(Bytes &b, uint32_t v) { PutBE32(b, b.size(), v); }

Bytes JobHeader(uint32_t kind, uint32_t calibration, int32_t raster, uint32_t block) {
  Bytes h(128, 0);
  PutBE32(h, 0, 0x101);
  PutBE32(h, 4, 1);                // copies
  PutBE32(h, 8, 1);                // resolution code
  PutBE32(h, 9 * 4, 0xFFFFFFFFu);  // film recorder
  PutBE32(h, 25 * 4, calibration);
  PutBE32(h, 26 * 4, (2u << 24) | kind);
  PutBE32(h, 28 * 4, uint32_t(raster));
  PutBE32(h, 31 * 4, block);
  return h;
}

Bytes RasterJob(uint32_t rav, const Bytes &raster, uint32_t calibration) {
  Bytes f = JobHeader(3, calibration, int32_t(raster.size()), 32);
  // The calibration record is only filler bytes of the requested length. It pushes the raster
  // record back: with none the record is at 128 and the raster at 160, with 100 bytes at 228 and
  // 260.
  f.resize(f.size() + calibration, 0x5A);
  size_t rec = f.size();
  f.resize(rec + 32, 0);
  PutBE32(f, rec, rav);
  PutBE32(f, rec + 8, 100);  // scale
  PutBE32(f, rec + 12, 1);   // pixel aspect
  PutBE32(f, rec + 16, 1);
  f.insert(f.end(), raster.begin(), raster.end());
  return f;
}

// Each packet begins with a byte holding the pixel count less one, with the top bit set for a run,
// so a packet covers 1 to 128 pixels. Encoding row by row ends packets at row ends; encoding the
// whole image at once lets them cross.
Bytes TargaRLE(const Bytes &pixels, int width, int height, bool across) {
  Bytes out;
  auto same = [&](size_t a, size_t b) { return std::memcmp(&pixels[3 * a], &pixels[3 * b], 3) == 0; };
  auto encode = [&](size_t from, size_t to) {
    size_t i = from;
    while (i < to) {
      size_t run = 1;
      while (i + run < to && run < 128 && same(i, i + run)) ++run;
      if (run >= 2) {
        out.push_back(uint8_t(0x80 | (run - 1)));
        out.insert(out.end(), &pixels[3 * i], &pixels[3 * i] + 3);
        i += run;
        continue;
      }
      // The pixel at i is known to differ from its successor, so it opens a literal. The literal
      // ends just before two equal pixels, leaving them to a run: A B C C becomes 0x01 A B, then
      // 0x81 C.
      size_t lit = 1;
      while (i + lit < to && lit < 128 && !(i + lit + 1 < to && same(i + lit, i + lit + 1))) ++lit;
      out.push_back(uint8_t(lit - 1));
      out.insert(out.end(), &pixels[3 * i], &pixels[3 * (i + lit)]);
      i += lit;
    }
  };
  const size_t w = size_t(width), h = size_t(height);
  if (across)
    encode(0, w * h);
  else
    for (size_t r = 0; r < h; ++r) encode(r * w, (r + 1) * w);
  return out;
}

Bytes CompressedBlock(int width, int height, const Bytes &packets, uint32_t version, uint32_t compression) {
  Bytes b{'K', 'N', 'Z', 'P'};
  AppendBE32(b, version);
  AppendBE32(b, compression);
  AppendBE32(b, uint32_t(width));
  AppendBE32(b, uint32_t(height));
  // compressBound gives the worst case for the buffer; compress2 then sets len to the real size,
  // and only that many bytes are appended.
  uLongf len = compressBound(uLong(packets.size()));
  Bytes z(len);
  if (compress2(z.data(), &len, packets.data(), uLong(packets.size()), 9) != Z_OK)
    throw std::runtime_error("compress2 failed");
  b.insert(b.end(), z.begin(), z.begin() + long(len));
  return b;
}

}  // namespace testsupport
