// The spooler's file from damaged bytes: a parse either fails or gives a
// store that is written back to text which parses to the same store and is
// written the same way again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/printer_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  platform::SpoolerState state;
  if (!platform::ParseSpoolerStore(text, &state)) return 0;
  std::string stored = platform::FormatSpoolerStore(state);
  platform::SpoolerState back;
  if (!platform::ParseSpoolerStore(stored, &back) || !(back == state)) abort();
  if (platform::FormatSpoolerStore(back) != stored) abort();
  return 0;
}
