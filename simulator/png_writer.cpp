/*
 * Encodes an image as PNG row by row, holding just the previous row, one filtered row and a 1 MB
 * output buffer. PngWriteRows owns the file around PngWriteStream, which filters and deflates the
 * rows and sends the buffer out through WriteChunk. The flag ok carries a failure through to the
 * end, so no further chunks are written after it.
 */
#include "simulator/png_writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace sim {

namespace {

// Most significant byte first, as PNG wants: 300 becomes 00 00 01 2C.
void Put32(uint8_t *p, uint32_t v) {
  p[0] = v >> 24;
  p[1] = v >> 16;
  p[2] = v >> 8;
  p[3] = v;
}

bool WriteChunk(FILE *f, const char type[4], const uint8_t *data, uint32_t len) {
  uint8_t head[8];
  Put32(head, len);
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32(0, reinterpret_cast<const Bytef *>(type), 4);
  // The CRC covers type and data but not the length. An empty chunk skips this call, since crc32
  // with a null buffer would start over and lose the type.
  if (len) crc = crc32(crc, data, len);
  uint8_t tail[4];
  Put32(tail, static_cast<uint32_t>(crc));
  return std::fwrite(head, 1, 8, f) == 8 && (len == 0 || std::fwrite(data, 1, len, f) == len) &&
         std::fwrite(tail, 1, 4, f) == 4;
}

}  // namespace

bool PngWriteRows(const std::string &path, int width, int height, int channels, const uint8_t *(*row)(void *ctx, int y),
                  void *ctx) {
  // Checked before fopen, so bad arguments do not truncate an existing file.
  if (width <= 0 || height <= 0 || (channels != 1 && channels != 3)) return false;
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = PngWriteStream(f, width, height, channels, row, ctx);
  // fclose stands first so that the file is closed even after a failure; buffered data may also
  // fail only here.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

bool PngWriteStream(std::FILE *f, int width, int height, int channels, const uint8_t *(*row)(void *ctx, int y),
                    void *ctx) {
  if (width <= 0 || height <= 0 || (channels != 1 && channels != 3)) return false;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  bool ok = std::fwrite(kSignature, 1, 8, f) == 8;

  uint8_t ihdr[13];
  Put32(ihdr, static_cast<uint32_t>(width));
  Put32(ihdr + 4, static_cast<uint32_t>(height));
  ihdr[8] = 8;                         // bit depth
  ihdr[9] = channels == 3 ? 2 : 0;     // colour type: RGB or grey
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filters, no interlace
  ok = ok && WriteChunk(f, "IHDR", ihdr, sizeof ihdr);

  z_stream z{};
  ok = ok && deflateInit(&z, Z_BEST_SPEED) == Z_OK;
  const size_t rowBytes = static_cast<size_t>(width) * channels;
  // prev starts as zeros, so the first row passes through the filter unchanged.
  std::vector<uint8_t> filtered(rowBytes + 1), prev(rowBytes, 0);
  std::vector<uint8_t> out(1 << 20);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // Sends a full buffer, or with all set a partly filled one too; an empty buffer makes no chunk.
  auto flushOut = [&](bool all) {
    while (ok && (z.avail_out == 0 || (all && z.avail_out < out.size()))) {
      ok = WriteChunk(f, "IDAT", out.data(), static_cast<uint32_t>(out.size() - z.avail_out));
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      if (!all) break;
    }
  };
  for (int y = 0; ok && y < height; ++y) {
    const uint8_t *r = row(ctx, y);
    filtered[0] = 2;  // "up": each byte minus the byte above it
    // The difference wraps modulo 256 (3 - 5 gives 254), and a decoder's addition wraps back.
    for (size_t i = 0; i < rowBytes; ++i) filtered[i + 1] = static_cast<uint8_t>(r[i] - prev[i]);
    std::memcpy(prev.data(), r, rowBytes);
    z.next_in = filtered.data();
    z.avail_in = static_cast<uInt>(filtered.size());
    while (ok && z.avail_in) {
      if (deflate(&z, Z_NO_FLUSH) != Z_OK) ok = false;
      // deflate needs output room on its next call, so a full buffer is emptied at once.
      if (z.avail_out == 0) flushOut(false);
    }
  }
  int rc = Z_OK;
  while (ok && rc != Z_STREAM_END) {
    // Z_OK means more output is pending, so the loop goes on until Z_STREAM_END.
    rc = deflate(&z, Z_FINISH);
    if (rc != Z_OK && rc != Z_STREAM_END) ok = false;
    if (z.avail_out == 0) flushOut(false);
  }
  if (ok) flushOut(true);
  deflateEnd(&z);
  ok = ok && WriteChunk(f, "IEND", nullptr, 0);
  return ok && std::fflush(f) == 0;
}

}  // namespace sim
