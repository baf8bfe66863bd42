// Fuzz target: the input stream and its packed-row reader over arbitrary
// file contents, driven by a script taken from the input's first bytes: two
// readers of the same file share the buffer, in both modes, and the script
// lends the stream larger buffers and takes them back between reads.  Every
// byte the stream hands out must be the file's byte at the reader's own
// position (descrambled in mode 2), and the stream must tell that position;
// any difference aborts.  A request the file cannot satisfy ends the script
// with the read error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/input_stream.h"
#include "fuzz_input.h"

namespace {

// The bytes a reader at pos must get for n bytes in the mode.
bool Same(const uint8_t *got, const uint8_t *file, size_t fileSize, long pos, int n, int mode) {
  if (n == 0) return true;
  if (!got || pos < 0 || size_t(pos) + size_t(n) > fileSize) return false;
  for (int i = 0; i < n; ++i) {
    uint8_t want = file[size_t(pos) + size_t(i)];
    if (mode == kStreamScrambled) want ^= StreamDescrambleTable[size_t(pos + i) & 0xFF];
    if (got[i] != want) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 16) return 0;
  const size_t scriptLen = 64 < size ? 64 : size;
  const uint8_t *script = data;
  const uint8_t *content = data + scriptLen;
  const size_t contentSize = size - scriptLen;
  fuzzinput::MemFile file(content, contentSize);
  if (!file.Ok()) return 0;
  static std::vector<uint8_t> lent(3 * kStreamBufferSize);
  ErrorFrame([&] {
    RIPSpaceInit(-64);
    StreamInit();
    FileId a = FileOpen(file.Path(), 0, 0);
    FileId b = FileOpen(file.Path(), 0, 0);
    long posA = 0, posB = 0;
    std::vector<uint8_t> out(70000);
    for (size_t i = 0; i + 3 < scriptLen; i += 4) {
      const bool second = script[i] & 0x80;
      const FileId f = second ? b : a;
      long &pos = second ? posB : posA;
      const int mode = (script[i] & 0x40) ? kStreamScrambled : 0;
      const int n = (script[i + 1] << 8 | script[i + 2]) % 20000;
      switch (script[i] & 7) {
        case 0: {
          const int k = n % 17000;
          StreamRead(k, f, mode);
          if (!Same(StreamLastRecord, content, contentSize, pos, k, mode)) abort();
          pos += k;
          break;
        }
        case 1:
          StreamSkip(n, f, mode);
          pos += n;
          break;
        case 2:
          StreamSeek(n, f, mode);
          pos = n;
          break;
        case 3:
          StreamCopy(out.data(), n * 3, f, mode);
          if (!Same(out.data(), content, contentSize, pos, n * 3, mode)) abort();
          pos += n * 3;
          break;
        case 4: {
          uint8_t *dst = out.data();
          pos += StreamReadPackedRow(&dst, n, script[i + 3] * 2, f, mode, (script[i + 3] & 1) ? 3 : 0);
          if (dst < out.data() || dst > out.data() + n) __builtin_trap();
          break;
        }
        case 5:
          if (StreamTell(f) != pos) abort();
          break;
        case 6:
          // A buffer of 16 KB and up is taken; a smaller one is refused.
          if (script[i + 3] & 1)
            StreamReturnBuffer();
          else
            StreamLendBuffer(lent.data(), kStreamBufferSize - 64 + n % int(lent.size() - kStreamBufferSize + 64));
          break;
        default: {
          const int k = script[i + 3];
          StreamRead(k, f, mode);
          if (!Same(StreamLastRecord, content, contentSize, pos, k, mode)) abort();
          pos += k;
          break;
        }
      }
    }
    return 0;
  });
  FileCloseAll();
  RIPSpaceFree();
  CleanupList(kCleanupClear, nullptr);
  return 0;
}
