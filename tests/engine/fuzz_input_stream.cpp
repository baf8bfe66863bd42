// Fuzz target: the input stream and its packed-row reader over arbitrary
// file contents, driven by a script taken from the input's first bytes.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/input_stream.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 16) return 0;
  const size_t scriptLen = 32 < size ? 32 : size;
  const uint8_t *script = data;
  fuzzinput::MemFile file(data + scriptLen, size - scriptLen);
  if (!file.Ok()) return 0;
  ErrorFrame([&] {
    RIPSpaceInit(-64);
    StreamInit();
    FileId a = FileOpen(file.Path(), 0, 0);
    FileId b = FileOpen(file.Path(), 0, 0);
    std::vector<uint8_t> out(70000);
    for (size_t i = 0; i + 3 < scriptLen; i += 4) {
      FileId f = (script[i] & 0x80) ? b : a;
      int mode = (script[i] & 0x40) ? 2 : 0;
      int n = (script[i + 1] << 8 | script[i + 2]) % 20000;
      switch (script[i] & 7) {
        case 0: StreamRead(n % 17000, f, mode); break;
        case 1: StreamSkip(n, f, mode); break;
        case 2: StreamSeek(n, f, mode); break;
        case 3: StreamCopy(out.data(), n * 3, f, mode); break;
        case 4: {
          uint8_t *dst = out.data();
          StreamReadPackedRow(&dst, n, script[i + 3] * 2, f, mode, (script[i + 3] & 1) ? 3 : 0);
          if (dst < out.data() || dst > out.data() + n) __builtin_trap();
          break;
        }
        case 5: StreamTell(f); break;
        default: StreamRead(script[i + 3], f, mode); break;
      }
    }
    return 0;
  });
  FileCloseAll();
  RIPSpaceFree();
  CleanupList(kCleanupClear, nullptr);
  return 0;
}
