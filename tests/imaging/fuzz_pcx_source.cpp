// Fuzz target: the PCX reader (header, run-length rows, planes, palette).
#include "detect.h"
#include "support/fuzz_seeds.h"
#include "support/fuzz_source.h"

namespace {

std::vector<uint8_t> Pcx(int bits, int planes, int w, int h, int bytesPerLine, const std::vector<uint8_t> &rows) {
  std::vector<uint8_t> f(128, 0);
  f[0] = 10, f[1] = 5, f[2] = 1, f[3] = uint8_t(bits);
  // The header holds the last column and row, not the size, hence the - 1. Only the low byte of
  // each is written, so sides must stay within 1 to 256.
  f[8] = uint8_t(w - 1), f[10] = uint8_t(h - 1);
  f[65] = uint8_t(planes), f[66] = uint8_t(bytesPerLine);
  f.insert(f.end(), rows.begin(), rows.end());
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // 0xC4 is a run marker with its count in the low six bits: 0xC4, 7 gives four 7s, one full
  // 4-byte line for a width of 3.
  std::vector<uint8_t> withPalette = Pcx(8, 1, 3, 2, 4, {0xC4, 7, 1, 2, 3, 0xC2});
  withPalette.resize(withPalette.size() + 769, 0);
  // The palette block is the marker 12 and 256 * 3 colour bytes, 769 in all, at the very end of
  // the file.
  withPalette[withPalette.size() - 769] = 12;
  testsupport::SeedCorpus(argc, argv,
                          {
                              Pcx(8, 3, 3, 2, 4, {0xC4, 9, 0xC4, 8, 1, 2, 3, 4, 5, 0xC3, 6, 0, 0xC8, 1}),
                              Pcx(1, 1, 9, 2, 2, {0xFF, 0x80, 0x55, 0xAA}),
                              withPalette,
                          });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  testsupport::FuzzSource(testsupport::FuzzFile(data + 1, size - 1, ".pcx"), kFileTypePCX, data[0]);
  return 0;
}
