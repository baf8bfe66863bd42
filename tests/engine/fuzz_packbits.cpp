// PackBits and 16-bit-unit run data of any content: the checked decoders stay
// inside their buffers, and both our packings of the input decode back to it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/packbits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int dstLen = (data[0] << 8 | data[1]) & 0x3FFF;
  data += 2;
  size -= 2;
  std::vector<uint8_t> src(data, data + size);  // exact size: any over-read is caught
  std::vector<uint8_t> dst(size_t(dstLen) + 1);
  int used = 0;
  int n = PackBitsDecodeChecked(src.data(), int(src.size()), dst.data(), dstLen, &used);
  if (n < 0 || n > dstLen || used < 0 || used > int(src.size())) __builtin_trap();
  n = WordRunDecodeChecked(src.data(), int(src.size()), dst.data(), dstLen, &used);
  if (n < 0 || n > dstLen || used < 0 || used > int(src.size())) __builtin_trap();
  // The bounded decoders with the source's true length.
  const uint8_t *s = src.data();
  uint8_t *d = dst.data();
  PackBitsDecodeBounded(&s, int(src.size()), &d, dstLen);
  if (d > dst.data() + dstLen || s > src.data() + src.size()) __builtin_trap();
  s = src.data();
  d = dst.data();
  WordRunDecodeBounded(&s, int(src.size()), &d, dstLen);
  if (d > dst.data() + dstLen || s > src.data() + src.size()) __builtin_trap();

  // Round trip of the input as raw bytes.
  std::vector<uint8_t> packed(static_cast<size_t>(PackBitsMaxPacked(int(size))));
  s = src.data();
  d = packed.data();
  PackBitsEncode(&s, &d, int(size));
  std::vector<uint8_t> back(size);
  int got = PackBitsDecodeChecked(packed.data(), int(d - packed.data()), back.data(), int(size), &used);
  if (got != int(size) || back != src) __builtin_trap();
  // The joined packing, in exactly its room.
  s = src.data();
  d = packed.data();
  PackBitsEncodeJoined(&s, &d, int(size));
  got = PackBitsDecodeChecked(packed.data(), int(d - packed.data()), back.data(), int(size), &used);
  if (got != int(size) || back != src) __builtin_trap();
  return 0;
}
