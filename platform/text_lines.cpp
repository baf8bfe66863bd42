/*
 * Reads a file through a fixed buffer that Next drains and Fill reloads, so a line may span
 * several reads.
 */
#include "platform/text_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file.h"

namespace platform {

TextLines::TextLines(const std::string &path) {
  fd_ = OpenNoWait(path.c_str(), O_RDONLY, 0, FileKinds::regular);
  if (fd_ < 0) openError_ = errno;
}

TextLines::~TextLines() {
  if (fd_ >= 0) ::close(fd_);
}

bool TextLines::Fill() {
  at_ = end_ = 0;
  for (;;) {
    ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    end_ = size_t(n);
    return true;
  }
}

bool TextLines::Next(std::string *line, bool *tooLong) {
  line->clear();
  if (tooLong) *tooLong = false;
  if (fd_ < 0) return false;
  bool any = false;
  for (;;) {
    // A last line without a line feed is still delivered; the call after it answers false.
    if (at_ == end_ && !Fill()) return any;
    any = true;
    const char *from = buf_ + at_;
    const char *nl = static_cast<const char *>(std::memchr(from, '\n', end_ - at_));
    const size_t n = nl ? size_t(nl - from) : end_ - at_;
    // For a 5000-byte line the first 4096 bytes are kept, then room is 0 and the rest only moves
    // at_ forward.
    const size_t room = kMaxLine - line->size();
    if (n > room && tooLong) *tooLong = true;  // the rest of the line is passed over
    line->append(from, n < room ? n : room);
    at_ += n;
    if (nl) {
      ++at_;
      return true;
    }
  }
}

}  // namespace platform
