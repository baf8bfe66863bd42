// Temporary folders of tests, fuzz targets and benchmarks.
#pragma once
#include <filesystem>
#include <string>

namespace testsupport {

// A fresh folder below the system's temporary folder, removed with the object.
// The tag only makes the folder easy to recognise.
class TempDir {
 public:
  explicit TempDir(const std::string &tag = "test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &Path() const { return path_; }
  std::string File(const std::string &name) const { return (path_ / name).string(); }
  std::string operator/(const std::string &name) const { return File(name); }

 private:
  std::filesystem::path path_;
};

// A temporary folder that stands for the system root (WINCORVAD_ROOT) while
// it lives; the root set before comes back with its end.
class TempRoot : public TempDir {
 public:
  explicit TempRoot(const std::string &tag = "root");
  ~TempRoot();

 private:
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace testsupport
