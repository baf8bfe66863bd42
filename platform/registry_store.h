// The registry: a tree of keys with typed values (string, 32-bit number,
// binary), kept in one file under the system root.
//
// Key paths are written as on Windows, parts separated by '\', the first
// part the root ("HKEY_LOCAL_MACHINE\Software\Kestrelvision").  Key and value
// names match ignoring case and keep the spelling they were made with; the
// unnamed (default) value of a key has the empty name.
//
// File layout (text, one item a line, read whole and checked):
//   WinCorvad registry 1
//   [key path]
//   s name=text          a string value
//   d name=4294967295    a 32-bit value, decimal
//   b name=0aff10        a binary value, two hex digits a byte
// Names, paths and texts escape '%', '=', '[', ']' and every byte below 0x20
// or 0x7F as %XX.  Every change rewrites the file through store_file.h: a
// crash mid-write leaves the old or the new tree, never a broken file.  A
// damaged file is reported (kRegBadStore) and never overwritten.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Answers as the registry calls give them.
enum RegResult : long {
  kRegOk = 0,
  kRegNotFound = 2,
  kRegAccessDenied = 5,
  kRegBadStore = 13,
  kRegBadName = 87,
};

enum RegType : uint32_t { kRegString = 1, kRegBinary = 3, kRegDword = 4 };

struct RegValue {
  RegType type = kRegString;
  std::string data;  // the text, the binary bytes, or the number's 4 bytes little-endian
  uint32_t Dword() const;
  static RegValue String(std::string text);
  static RegValue Number(uint32_t value);
  static RegValue Binary(std::string bytes);
  friend bool operator==(const RegValue &, const RegValue &) = default;
};

class RegistryStore {
 public:
  // The store of the system root (SystemPath("registry.dat")), or another file.
  RegistryStore();
  explicit RegistryStore(std::string path);

  const std::string &Path() const { return path_; }

  RegResult CreateKey(const std::string &key);  // with every missing parent
  RegResult DeleteKey(const std::string &key);  // with everything below it
  bool KeyExists(const std::string &key) const;
  RegResult SubKeys(const std::string &key, std::vector<std::string> *names) const;  // immediate children
  RegResult ValueNames(const std::string &key, std::vector<std::string> *names) const;

  RegResult SetValue(const std::string &key, const std::string &name, const RegValue &value);  // makes the key
  RegResult GetValue(const std::string &key, const std::string &name, RegValue *value) const;
  RegResult DeleteValue(const std::string &key, const std::string &name);

  // Typed shortcuts; a value of another type answers kRegNotFound.
  RegResult SetString(const std::string &key, const std::string &name, const std::string &text);
  RegResult SetDword(const std::string &key, const std::string &name, uint32_t value);
  RegResult GetString(const std::string &key, const std::string &name, std::string *text) const;
  RegResult GetDword(const std::string &key, const std::string &name, uint32_t *value) const;

 private:
  std::string path_;
};

}  // namespace platform
