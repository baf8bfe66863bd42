// The text resources of the language library (accelerators, toolbar, icon
// groups) come from a file a translator may replace: their parsers must
// take any bytes without harm.
#include <cstddef>
#include <cstdint>

#include "language_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  if (auto a = language::ParseAccelerators(bytes))
    for (const auto &e : *a)
      if (e.key.empty()) __builtin_trap();
  if (auto t = language::ParseToolbar(bytes))
    if (t->buttonWidth <= 0 || t->buttonHeight <= 0) __builtin_trap();
  (void)language::ParseIconGroup(bytes);
  return 0;
}
