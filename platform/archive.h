// A binary archive over a File, storing or loading, in the byte layout of the
// framework the system was first written against: integers little-endian,
// strings with a length prefix (one byte below 255; else 0xFF and a 16-bit
// length below 0xFFFF; else 0xFF, 0xFFFF and a 32-bit length).  Writes are
// buffered; Close() (or the destructor, which swallows errors) flushes them.
#pragma once
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/file.h"

namespace platform {

class ArchiveException : public std::exception {
 public:
  enum Cause {
    none = 0,
    genericException = 1,
    readOnly = 2,
    endOfFile = 3,
    writeOnly = 4,
    badIndex = 5,
    badClass = 6,
    badSchema = 7
  };
  ArchiveException(int cause, std::string fileName);
  const char *what() const noexcept override { return m_text.c_str(); }
  int m_cause;
  std::string m_strFileName;

 private:
  std::string m_text;
};

class Archive {
 public:
  enum Mode { store = 0, load = 1 };

  Archive(File &file, Mode mode);
  ~Archive();
  Archive(const Archive &) = delete;
  Archive &operator=(const Archive &) = delete;

  bool IsStoring() const { return m_mode == store; }
  bool IsLoading() const { return m_mode == load; }
  File &GetFile() { return m_file; }

  void Write(const void *buf, size_t count);
  // Reads up to count bytes; answers how many there were.
  size_t Read(void *buf, size_t count);
  // Reads exactly count bytes or throws ArchiveException endOfFile.
  void ReadExact(void *buf, size_t count);
  void Flush();
  void Close();

  template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
  Archive &operator<<(T v) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + sizeof(T));
    Write(b, sizeof(T));
    return *this;
  }
  template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
  Archive &operator>>(T &v) {
    uint8_t b[sizeof(T)];
    ReadExact(b, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(b, b + sizeof(T));
    std::memcpy(&v, b, sizeof(T));
    return *this;
  }
  Archive &operator<<(const std::string &s);
  Archive &operator>>(std::string &s);

 private:
  void CheckMode(Mode wanted) const;

  File &m_file;
  Mode m_mode;
  std::vector<uint8_t> m_buf;  // pending writes, or bytes read ahead
  size_t m_pos = 0;            // next unread byte of m_buf when loading
};

}  // namespace platform
