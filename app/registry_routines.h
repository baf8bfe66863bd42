// The program's values in the registry store, under the local machine key
// "SOFTWARE\Kestrelvision\<subkey>" (the subkey is the program's short
// name), and the main window's placement record kept there.
//
// Placement record ("WindowPlacement", binary, 44 bytes, little-endian
// int32): length (44), flags, show state, minimised x, y, maximised x, y,
// normal rectangle left, top, right, bottom.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/registry_store.h"

// The key path of a subkey.
std::string ProgramKey(const std::string &subkey);

// Each answers false (or the default) and reports nothing when the store
// cannot be read or written.
bool RegWriteValue(const std::string &subkey, const std::string &name, platform::RegType type, const std::string &data);
bool RegWriteString(const std::string &subkey, const std::string &name, const std::string &value);
bool RegWriteDword(const std::string &subkey, const std::string &name, int value);
// True only when the value exists with that type; data receives its bytes.
bool RegReadValue(const std::string &subkey, const std::string &name, platform::RegType type, std::string *data);
// Strings longer than 500 characters are cut there.
std::string RegReadString(const std::string &subkey, const std::string &name, const std::string &fallback);
int RegReadDword(const std::string &subkey, const std::string &name, int fallback);

struct WindowPlacement {
  static constexpr size_t kBytes = 44;
  int32_t length = int32_t(kBytes);
  int32_t flags = 0;
  int32_t showState = 1;  // 1 normal, 2 minimised, 3 maximised
  int32_t minX = -1, minY = -1, maxX = -1, maxY = -1;
  int32_t left = 0, top = 0, right = 0, bottom = 0;

  std::string Bytes() const;
  // False for a record of another size, a length field that is not 44 or a
  // normal rectangle that is empty or absurd: such a record is ignored.
  bool FromBytes(const std::string &bytes);
};

// The stored placement of the main window; false when there is none usable.
bool ReadWindowPlacement(WindowPlacement *out);
bool WriteWindowPlacement(const WindowPlacement &placement);
