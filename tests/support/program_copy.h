// A program copied where another user can run it.  Tests that run one of the
// built programs as another user (as "nobody", to be bound by mode bits)
// cannot run it where it was built: the build may lie in a private folder (a
// clone in root's home, a folder made by mktemp -d), which no other user may
// enter.
#pragma once
#include <string>
#include <vector>

namespace testsupport {

class ProgramCopy {
 public:
  // Copies the program, what it finds beside itself (the libraries and the
  // data files there, and the folders named in `folders`) and the shared
  // libraries of the build that it loads into a fresh folder under /tmp that
  // every user may enter and read.  Throws std::runtime_error when a copy
  // fails.
  explicit ProgramCopy(const std::string &program, const std::vector<std::string> &folders = {});
  ~ProgramCopy();
  ProgramCopy(const ProgramCopy &) = delete;
  ProgramCopy &operator=(const ProgramCopy &) = delete;

  // The copied program.
  const std::string &Path() const { return program_; }
  // The environment entry under which the copy loads the build's libraries
  // from beside itself ("LD_LIBRARY_PATH=...").
  std::string LibraryPath() const { return "LD_LIBRARY_PATH=" + folder_; }

 private:
  std::string folder_, program_;
};

}  // namespace testsupport
