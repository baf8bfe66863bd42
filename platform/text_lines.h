// A settings text file read a line at a time with a bound on each line, so
// that a file of one endless line (or a link to an endless device) costs no
// more than the bound.  Only regular files are read, opened without waiting.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

class TextLines {
 public:
  // Longest line kept; settings lines are far shorter.
  static constexpr size_t kMaxLine = 4096;

  explicit TextLines(const std::string &path);
  ~TextLines();
  TextLines(const TextLines &) = delete;
  TextLines &operator=(const TextLines &) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Why the file could not be opened: 0 when open, ENOENT when there is no
  // file, EACCES or EISDIR when it is no regular file, else the open's errno.
  int OpenError() const { return openError_; }
  // The next line without its "\n".  A line longer than the bound answers
  // its first kMaxLine bytes with *tooLong set; the rest of it is skipped.
  // False at the end of the file or on a read error.
  bool Next(std::string *line, bool *tooLong = nullptr);

 private:
  bool Fill();

  int fd_ = -1;
  int openError_ = 0;
  char buf_[8192];
  size_t at_ = 0, end_ = 0;
};

}  // namespace platform
