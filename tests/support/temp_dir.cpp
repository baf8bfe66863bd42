#include "temp_dir.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <random>

namespace testsupport {

TempDir::TempDir(const std::string &tag) {
  // Process, serial and a random number: parallel tests of one program and
  // of several programs never meet in one folder.
  static std::atomic<int> serial{0};
  std::random_device rd;
  for (;;) {
    path_ = std::filesystem::temp_directory_path() / ("wincorvad-" + tag + "-" + std::to_string(::getpid()) + "-" +
                                                      std::to_string(serial++) + "-" + std::to_string(rd() & 0xFFFFFF));
    if (std::filesystem::create_directories(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TempRoot::TempRoot(const std::string &tag) : TempDir(tag) {
  if (const char *p = std::getenv("WINCORVAD_ROOT")) previous_ = p, hadPrevious_ = true;
  setenv("WINCORVAD_ROOT", Path().c_str(), 1);
}

TempRoot::~TempRoot() {
  if (hadPrevious_)
    setenv("WINCORVAD_ROOT", previous_.c_str(), 1);
  else
    unsetenv("WINCORVAD_ROOT");
}

}  // namespace testsupport
