// What the engine's fuzz targets share: the input as a file that lives in
// memory only, so that no run (not even one that crashes) leaves anything in
// /tmp, and the choice between taking an input as a file and building a
// well-formed file from its bytes.
#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzinput {

// A file in memory holding the bytes; Path() opens it again like any file.
class MemFile {
 public:
  MemFile(const void *data, size_t size) {
    fd_ = memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd_ < 0) return;
    if (size && write(fd_, data, size) != ssize_t(size)) {
      close(fd_);
      fd_ = -1;
      return;
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemFile(const MemFile &) = delete;
  MemFile &operator=(const MemFile &) = delete;
  bool Ok() const { return fd_ >= 0; }
  const char *Path() const { return path_.c_str(); }

 private:
  int fd_ = -1;
  std::string path_;
};

// A TIFF input is taken as it is; any other with an odd first byte gives the
// fields of a built directory.  Both byte-order marks ("II", "MM") are odd
// bytes, so the mark is what tells a TIFF.
inline bool TiffInputIsStructured(const uint8_t *data, size_t size) {
  if (size == 0 || !(data[0] & 1)) return false;
  return !(size >= 2 && data[0] == data[1] && (data[0] == 'I' || data[0] == 'M'));
}

}  // namespace fuzzinput
