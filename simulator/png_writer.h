// A small PNG writer for the simulated recorder's frames: 8-bit RGB or grey,
// no interlace, every row with filter type "up" (the frames are mostly smooth
// from row to row), deflated with zlib.  Chunks: signature, IHDR, IDAT (split
// into pieces of at most 1 MB), IEND, each with its CRC-32.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

// Rows are handed out one at a time by the callback: row(y) returns a pointer
// to width * channels bytes.  channels is 1 (grey) or 3 (RGB).  False when
// the file cannot be written; the partial file is removed then.
template <typename RowFn>
bool PngWrite(const std::string &path, int width, int height, int channels, RowFn row);

// Non-template core: rows are taken from the callback through a context.
bool PngWriteRows(const std::string &path, int width, int height, int channels, const uint8_t *(*row)(void *ctx, int y),
                  void *ctx);

// The same into a stream the caller opened and closes; false when a write
// failed (errno tells why).
bool PngWriteStream(std::FILE *f, int width, int height, int channels, const uint8_t *(*row)(void *ctx, int y),
                    void *ctx);

template <typename RowFn>
bool PngWrite(const std::string &path, int width, int height, int channels, RowFn row) {
  return PngWriteRows(
      path, width, height, channels,
      [](void *ctx, int y) -> const uint8_t * { return (*static_cast<RowFn *>(ctx))(y); }, &row);
}

}  // namespace sim
