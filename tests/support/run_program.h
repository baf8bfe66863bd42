// Running the outside tools that tests compare with (ImageMagick, libtiff's
// tools, python3 with Pillow): by path with an argument vector, never through
// a shell.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace testsupport {

// Runs argv[0] (a full path) with the rest of argv as its arguments, standard
// input from /dev/null, in this process's environment with the NAME=value
// entries of env put before it.  Its standard output goes to *out and its
// error output to *err when given, else nowhere.  Answers the exit status; -1
// when the program could not start or ended by a signal.
int RunProgram(const std::vector<std::string> &argv, std::string *out = nullptr, std::string *err = nullptr,
               const std::vector<std::string> &env = {});

// Adds the ACL entry (such as "u:4321:r") to path with setfacl.  kUnsupported
// when the file system takes no ACL; kFailed (with setfacl's words in *why)
// for anything else, setfacl missing among them.
enum class AclSet { kSet, kUnsupported, kFailed };
AclSet SetFacl(const std::string &entry, const std::string &path, std::string *why = nullptr);

// Whole files as bytes or as text; an unreadable file reads as empty.
std::vector<uint8_t> ReadFileBytes(const std::string &path);
std::string ReadFile(const std::string &path);
// False when the file could not be written whole.
bool WriteFileBytes(const std::string &path, const void *data, size_t size);
inline bool WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  return WriteFileBytes(path, bytes.data(), bytes.size());
}

// Writes the whole file, its folder made when missing, and answers its path;
// throws std::runtime_error when the file could not be written whole.
std::string WriteFile(const std::string &path, const void *data, size_t size);
inline std::string WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  return WriteFile(path, bytes.data(), bytes.size());
}
// Text (a braced list of bytes, {} too, is written as bytes).
template <class Text, std::enable_if_t<std::is_convertible_v<const Text &, std::string_view>, int> = 0>
std::string WriteFile(const std::string &path, const Text &text) {
  const std::string_view v = text;
  return WriteFile(path, v.data(), v.size());
}

}  // namespace testsupport
