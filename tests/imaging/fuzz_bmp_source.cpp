// Fuzz target: the BMP reader (headers, padding, both row orders).
#include "detect.h"
#include "support/fuzz_seeds.h"
#include "support/fuzz_source.h"

namespace {

std::vector<uint8_t> Bmp(int w, int h, uint32_t infoSize) {
  // Rows are padded to a multiple of 4 bytes: a width of 5 gives 15 + 3 = 18, masked down to 16.
  const uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u;
  const uint32_t rows = stride * uint32_t(h < 0 ? -h : h);
  std::vector<uint8_t> f(14 + infoSize + rows, 0);
  auto put = [&](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f[at + i] = uint8_t(v >> (8 * i));
  };
  f[0] = 'B', f[1] = 'M';
  put(2, uint32_t(f.size()), 4);
  put(10, 14 + infoSize, 4);
  put(14, infoSize, 4);
  put(18, uint32_t(w), 4);
  // A negative height is stored in two's complement, -3 as FD FF FF FF, which marks rows stored
  // top-down; the row count above uses its magnitude.
  put(22, uint32_t(h), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  // The pattern also runs through the padding bytes, so a reader that mistakes padding for pixels
  // gives visibly different values.
  for (size_t i = 14 + infoSize; i < f.size(); ++i) f[i] = uint8_t(i * 13);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  testsupport::SeedCorpus(argc, argv, {Bmp(3, 2, 40), Bmp(5, -3, 124), Bmp(1, 1, 108)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  testsupport::FuzzSource(testsupport::FuzzFile(data + 1, size - 1, ".bmp"), kFileTypeBMP, data[0]);
  return 0;
}
