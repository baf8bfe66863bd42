// Fuzz target: the compressed raster block and the Dicomed tile file over
// arbitrary bytes (the first byte picks which): header checks, every row of
// two passes, the run-length converter's output checked to decode to the
// width; the decompressor must be ended whatever happens.  With bit 6 of the
// first byte set, the rest of the input (after two size bytes) is deflated
// behind a good header, so that the rows' packets themselves are fuzzed.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/packbits.h"
#include "fuzz_input.h"
#include "raster/packed_raster_source.h"
#include "raster/pixel_convert.h"
#include "raster/tile_source.h"
#include "support/raster_fixtures.h"

namespace {

void CheckLine(const std::vector<uint8_t> &out, const uint8_t *end, int w, int64_t bound) {
  if (end - out.data() > bound) __builtin_trap();
  std::vector<uint8_t> line(static_cast<size_t>(w));
  int used = 0;
  if (PackBitsDecodeChecked(out.data(), int(end - out.data()), line.data(), w, &used) != w) __builtin_trap();
}

void PackedBlock(FileId f, std::vector<char> &work) {
  PackedRasterHeaderT h;
  KRReadHeader(f, &h);
  if (h.width > 5000 || h.height > 5000) return;
  char *ptr = work.data();
  int len = int(work.size());
  KRStart(f, h.width, h.height, &ptr, &len);
  const int64_t size = KRLineBound(h.width) + 7;
  std::vector<uint8_t> buf(static_cast<size_t>(size));
  KRSetBuffer(buf.data(), size);
  const int w = int(h.width);
  std::vector<uint8_t> out(size_t(KRPackedBound(h.width)) + 16);
  for (int colour = 1; colour <= 2; ++colour) {
    CVSplitClear();
    KRRewind();
    for (uint32_t y = 0; y < h.height && y < 400; ++y) {
      int64_t n = 0;
      uint8_t *row = const_cast<uint8_t *>(KRNextRow(&n));
      if (row < buf.data() || row + n > buf.data() + size) __builtin_trap();
      CVSrcEnd = row + n;
      uint8_t *o = out.data();
      CVTgaRle24(&row, &o, w, colour);
      if (row != CVSrcEnd) __builtin_trap();  // the converter took the row's packets
      CheckLine(out, o, w, KRPackedBound(h.width));
    }
  }
  KRStop();
}

void TileFile(FileId f, std::vector<char> &work) {
  DTHeaderT h;
  DTReadHeader(f, &h);
  if (uint64_t(h.width) * h.tileHeight > (1u << 20)) return;
  char *ptr = work.data();
  int len = int(work.size());
  DTSetup(f, h, &ptr, &len);
  std::vector<uint8_t> band(size_t(h.width) * h.tileHeight);
  DTSetBand(band.data(), int64_t(band.size()));
  std::vector<uint8_t> out(size_t(ConvertedLineMax(int(h.width))) + 16);
  for (int colour = 3; colour >= 2; --colour) {
    DTRewind(colour);
    for (uint32_t y = 0; y < h.height && y < 400; ++y) {
      uint8_t *row = const_cast<uint8_t *>(DTNextRow());
      if (row < band.data() || row + h.width > band.data() + band.size()) __builtin_trap();
      uint8_t *o = out.data();
      CVSrcEnd = nullptr;
      CVBytes8(&row, &o, int(h.width), colour);
      CheckLine(out, o, int(h.width), ConvertedLineMax(int(h.width)));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> body(data + 1, data + size);
  if ((data[0] & 0xC0) == 0x40 && size >= 3) {
    std::vector<uint8_t> rows(data + 3, data + size);
    body = testsupport::PackedRasterBlock(1 + data[1] % 300, 1 + data[2] % 50, rows, 1);
    if (data[0] & 1 && !body.empty()) body.resize(body.size() - 1 - data[1] % (body.size() - 1));
  }
  fuzzinput::MemFile file(body.data(), body.size());
  if (!file.Ok()) return 0;
  std::vector<char> work(size_t(64 * 1024 + (data[0] & 0x7F) * 2048));
  ErrorFrame([&] {
    FileId f = FileOpen(file.Path(), 0, 0);
    if (data[0] & 0x80)
      TileFile(f, work);
    else
      PackedBlock(f, work);
    return 0;
  });
  if (KRActive()) __builtin_trap();  // the unwinding ended the decompressor
  CVSrcEnd = nullptr;
  FileCloseAll();
  CleanupList(kCleanupClear, nullptr);
  return 0;
}
