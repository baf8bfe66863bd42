// A whole file mapped read-only into memory.  Readers of image files work
// straight on the mapped bytes; they must stay inside [Data(), Data() + Size()).
#pragma once
#include <cstdint>
#include <string>

namespace platform {

class MappedFile {
 public:
  // Failure causes are FileException's: the file cannot be opened -> accessDenied
  // (5), the mapping cannot be made -> sharingViolation (11), the view cannot be
  // taken -> genericException (1); each carries the operating system's error.
  // An empty file maps to an empty view (Data() is null, Size() is 0).
  explicit MappedFile(const std::string &path);
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;

  void Open(const std::string &path);
  void Close() noexcept;

  const uint8_t *Data() const { return m_data; }
  uint64_t Size() const { return m_size; }
  const uint8_t *End() const { return m_data + m_size; }
  // The bytes [offset, offset + length) when they lie wholly inside the file, else null.
  const uint8_t *At(uint64_t offset, uint64_t length) const {
    return offset <= m_size && length <= m_size - offset ? m_data + offset : nullptr;
  }
  const std::string &Path() const { return m_path; }

 private:
  std::string m_path;
  int m_fd = -1;
  const uint8_t *m_data = nullptr;
  uint64_t m_size = 0;
};

}  // namespace platform
