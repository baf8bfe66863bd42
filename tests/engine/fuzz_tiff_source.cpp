// Fuzz target: the TIFF source over arbitrary files: the directory and its
// checks, then every stored row of every pass through the strip reader, the
// LZW decoder and the chosen line converter, each row's PackBits output
// checked to decode to exactly the width.  LZW rows are kept in a scratch
// file after the first whole pass, so the later passes read them back; each
// pass must hand out the same rows as the first.  An input that does not start with
// a TIFF byte-order mark and whose first byte is odd is taken instead as the
// fields of a well-formed directory (sizes, layout, compression, strips)
// followed by the strips' bytes, so that the strip reader and decoders see
// deep paths without a seed corpus.
#include <cstdint>
#include <string>
#include <vector>

#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/packbits.h"
#include "fuzz_input.h"
#include "raster/lzw_decode.h"
#include "raster/pixel_convert.h"
#include "raster/scratch_file.h"
#include "raster/tiff_source.h"
#include "support/raster_fixtures.h"

namespace {

constexpr LineConverterProc kConverters[5][3] = {
    {CVBits1, CVBits1, CVPackBits1},      {CVBits4, CVBits4, CVPackBits4},      {CVBytes8, CVBytes8Diff, CVPackBits8},
    {CVRgb24, CVRgb24Diff, CVPackBits24}, {CVRgb32, CVRgb32Diff, CVPackBits32},
};

// A directory built from the input's first bytes, strips from the rest.
std::vector<uint8_t> Structured(const uint8_t *d, size_t size) {
  if (size < 16) return {};
  static const uint16_t kBits[4] = {1, 4, 8, 16};
  static const uint16_t kComp[4] = {1, 5, 32773, 5};
  const bool big = d[1] & 1;
  const uint32_t w = 1 + d[2] % 80, h = 1 + d[3] % 60;
  const uint16_t bits = kBits[d[4] & 3], samples = uint16_t(1 + (d[4] >> 2) % 4);
  const uint16_t photometric = d[5] & 3, compression = kComp[(d[5] >> 2) & 3];
  const uint16_t predictor = (d[5] & 0x10) ? 2 : 1;
  const uint32_t rps = 1 + d[6] % (h + 2);
  const bool counts = !(d[7] & 1), orient = d[7] & 2;
  testsupport::TiffWriter t(big);
  const uint32_t strips = (h + rps - 1) / rps;
  const size_t rest = size - 16, each = strips ? rest / strips : 0;
  std::vector<uint32_t> offs, cnts;
  for (uint32_t s = 0; s < strips; ++s) {
    size_t n = s + 1 == strips ? rest - each * s : each;
    std::vector<uint8_t> strip(d + 16 + each * s, d + 16 + each * s + n);
    // LZW strips are either the bytes as they come or those bytes properly
    // compressed, so that decoding runs long as well as failing early.
    if (compression == 5 && (d[8] & 4)) strip = testsupport::LzwEncode(strip);
    offs.push_back(t.AddData(strip));
    cnts.push_back(uint32_t(strip.size()) + (d[8] & 3));
  }
  t.Long(256, w);
  t.Long(257, h);
  std::vector<uint32_t> bps(samples, bits);
  t.Entry(258, 3, d[9] & 1 ? std::vector<uint32_t>{bits} : bps);
  t.Short(259, compression);
  t.Short(262, photometric);
  t.Short(277, samples);
  t.Long(278, rps);
  t.Entry(273, d[9] & 2 ? 3 : 4, offs);
  if (counts) t.Entry(279, 4, cnts);
  if (predictor != 1) t.Short(317, predictor);
  if (orient) t.Short(274, uint16_t(1 + d[10] % 8));
  if (photometric == 3) {
    std::vector<uint32_t> map(size_t(3) << (bits > 8 ? 8 : bits));
    for (size_t i = 0; i < map.size(); ++i) map[i] = uint32_t(i * 2654435761u) >> 16;
    t.Entry(320, 3, map);
  }
  t.Entry(282, 5, {d[11], d[12]});
  t.Entry(283, 5, {d[13], d[14]});
  return t.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *rawData, size_t rawSize) {
  std::vector<uint8_t> built;
  if (fuzzinput::TiffInputIsStructured(rawData, rawSize)) built = Structured(rawData, rawSize);
  const uint8_t *data = built.empty() ? rawData : built.data();
  const size_t size = built.empty() ? rawSize : built.size();
  if (size == 0) return 0;
  fuzzinput::MemFile file(data, size);
  if (!file.Ok()) return 0;
  std::vector<char> work(1 << 20);
  ScratchFileT kept;
  ErrorFrame([&] {
    FileId f = FileOpen(file.Path(), 0, 0);
    char *ptr = work.data();
    int len = int(work.size());
    TIFImageT img;
    TIFChoiceT ch;
    TIFOpen(f, &ptr, &len, &img, &ch);
    // Keep each run short: large images are read only in part.
    if (ch.lineBound > (1 << 16)) return 0;
    const int64_t bufSize = ch.lineBound * 3 + (int64_t(data[size / 2]) & 31);
    std::vector<uint8_t> buf(static_cast<size_t>(bufSize));
    std::vector<uint8_t> scratch(static_cast<size_t>(ch.minLineBuffer + 1));
    CVScratch = scratch.data();
    CVScratchSize = int(scratch.size());
    const int w = int(img.width);
    std::vector<uint8_t> out(static_cast<size_t>(ch.packedBound) + 16), line(static_cast<size_t>(w));
    const LineConverterProc cv = kConverters[ch.layout][ch.packed ? 2 : ch.differencing];
    TIFStripSetup(&img, &ch, f, buf.data(), bufSize);
    if (ScratchFileOpen(&kept, int64_t(img.height) * ch.lineBound)) TIFStripKeep(&kept);
    const uint32_t rows = img.height < 300 ? img.height : 300;
    std::vector<std::vector<uint8_t>> firstPass;
    for (int colour = 1; colour <= 3; ++colour) {
      TIFStripRewind();
      for (uint32_t y = 0; y < rows; ++y) {
        int64_t n = 0;
        uint8_t *row = const_cast<uint8_t *>(TIFNextRow(&n));
        if (row < buf.data() || row + n > buf.data() + bufSize) __builtin_trap();
        // Rows as handed out (the converters may change them in place).
        if (!ch.packed) {
          if (colour == 1)
            firstPass.emplace_back(row, row + n);
          else if (firstPass[y] != std::vector<uint8_t>(row, row + n))
            __builtin_trap();
        }
        CVSrcEnd = row + n;
        uint8_t *o = out.data();
        cv(&row, &o, w, colour);
        if (o - out.data() > ch.packedBound) __builtin_trap();
        const uint8_t *p = out.data();
        int used = 0;
        if (PackBitsDecodeChecked(p, int(o - out.data()), line.data(), w, &used) != w) __builtin_trap();
      }
    }
    return 0;
  });
  ScratchFileClose(&kept);
  CVScratch = nullptr;
  CVScratchSize = 0;
  CVSrcEnd = nullptr;
  FileCloseAll();
  CleanupList(kCleanupClear, nullptr);
  return 0;
}
