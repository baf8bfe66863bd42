// Running the outside tools that tests compare with (ImageMagick, libtiff's
// tools, python3 with Pillow): by path with an argument vector, never through
// a shell.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Runs argv[0] (a full path) with the rest of argv as its arguments, standard
// input from /dev/null, in this process's environment with the NAME=value
// entries of env put before it.  Its standard output goes to *out and its
// error output to *err when given, else nowhere.  Answers the exit status; -1
// when the program could not start or ended by a signal.
int RunProgram(const std::vector<std::string> &argv, std::string *out = nullptr, std::string *err = nullptr,
               const std::vector<std::string> &env = {});

// Whole files as bytes; an unreadable file reads as no bytes.
std::vector<uint8_t> ReadFileBytes(const std::string &path);
// False when the file could not be written whole.
bool WriteFileBytes(const std::string &path, const void *data, size_t size);
inline bool WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  return WriteFileBytes(path, bytes.data(), bytes.size());
}

}  // namespace testsupport
