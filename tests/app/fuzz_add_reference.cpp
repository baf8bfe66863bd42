// A drop box's ".ADD" reference from any bytes: the parse splits at the
// first comma and at the next one, takes the copies as a number that never
// overflows, and loses or invents no byte of the path or the name.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "drop_box.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A reference is read as at most 519 bytes.
  const std::string text(reinterpret_cast<const char *>(data), size < 519 ? size : 519);
  std::string path = "unchanged", name = "unchanged";
  int copies = -7;
  const bool parsed = ParseAddReference(text, &path, &name, &copies);
  const size_t comma = text.find(',');
  if (parsed != (comma != std::string::npos)) abort();
  if (!parsed) return 0;
  if (path != text.substr(0, comma)) abort();
  const size_t second = text.find(',', comma + 1);
  const std::string rest = text.substr(comma + 1, second == std::string::npos ? std::string::npos : second - comma - 1);
  // The name is what lies between, less the line breaks that end it.
  if (rest.compare(0, name.size(), name) != 0) abort();
  if (rest.find_first_not_of("\r\n", name.size()) != std::string::npos) abort();
  if (second == std::string::npos && copies != 0) abort();
  return 0;
}
