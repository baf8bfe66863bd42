// Fuzz target: CLZW on its own.  The first input byte chooses the size of
// the pieces asked for; the rest is the strip.  The decoder must stay inside
// the strip and the pieces, and end (at the end code or in an error).
#include <cstdlib>
#include <vector>

#include "lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int piece = 1 + data[0] * 13;
  std::vector<uint8_t> strip(data + 1, data + size);  // exactly the strip: ASan sees any read past it
  CLZW lzw;
  lzw.LZWStrip(uint32_t(strip.size()));
  uint8_t *src = strip.data();
  std::vector<uint8_t> out(piece + 1);
  // A code takes at least 9 bits and gives at most 4096 bytes, and each call
  // gives at least one byte until the end: the limit only catches a decoder
  // that stalls.
  const size_t limit = (strip.size() * 8 / 9 + 2) * 4096 + 16;
  for (size_t calls = 0; calls < limit; ++calls) {
    out[piece] = 0x5A;
    const int answer = lzw.LZWFill(out.data(), piece, &src);
    if (out[piece] != 0x5A || lzw.BytesWritten() > piece || src > strip.data() + strip.size()) std::abort();
    if (answer != CLZW::kFilled) return 0;
  }
  std::abort();  // filled piece after piece without using the strip up
}
