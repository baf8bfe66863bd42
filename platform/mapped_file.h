// A whole file read once into memory this process alone holds.  Readers of
// image files work straight on its bytes; they must stay inside
// [Data(), Data() + Size()).  The bytes are a copy, not a mapping of the
// file: a file mapped shared with its writer raises SIGBUS on a page past
// its end once another process shortens it, and a dropped file is its
// dropper's to shorten at any time.  What a change of the file after Open
// does is nothing at all; a file shortened while it is read holds the bytes
// read before its new end.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

class MappedFile {
 public:
  // Failure causes are FileException's: the file cannot be opened -> accessDenied
  // (5), it is no regular file or larger than the memory it may take ->
  // sharingViolation (11), the memory cannot be had or the file cannot be read
  // -> genericException (1); each carries the operating system's error.
  // An empty file gives an empty view (Data() is null, Size() is 0).
  explicit MappedFile(const std::string &path);
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;

  // With readBytes false the file is only opened and checked as above (for a
  // reader that reads it by itself): the view stays empty, FileSize() is the
  // size it had.
  void Open(const std::string &path, bool readBytes = true);
  void Close() noexcept;

  const uint8_t *Data() const { return m_data; }
  uint64_t Size() const { return m_size; }
  // The bytes read (Size()), or without them the size the file had when opened.
  uint64_t FileSize() const { return m_fileSize; }
  const uint8_t *End() const { return m_data + m_size; }
  // The bytes [offset, offset + length) when they lie wholly inside the file, else null.
  const uint8_t *At(uint64_t offset, uint64_t length) const {
    return offset <= m_size && length <= m_size - offset ? m_data + offset : nullptr;
  }
  const std::string &Path() const { return m_path; }

  // The largest file read: half the machine's memory, so that one picture
  // cannot push everything else out.
  static uint64_t MaxSize();

 private:
  std::string m_path;
  const uint8_t *m_data = nullptr;
  uint64_t m_size = 0;
  uint64_t m_fileSize = 0;
  size_t m_length = 0;  // of the anonymous mapping holding the bytes
};

}  // namespace platform
