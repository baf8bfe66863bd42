// What the settings tests share: a system root of their own in a temporary
// folder, and the language library made current so that texts are the real ones.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "language_client.h"

namespace settingstest {

class TempRoot {
 public:
  TempRoot() {
    char tmpl[] = "/tmp/wclib-test-XXXXXX";
    path_ = mkdtemp(tmpl);
    setenv("WINCORVAD_ROOT", path_.c_str(), 1);
  }
  ~TempRoot() {
    unsetenv("WINCORVAD_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string &Path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string &path, const std::string &data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

#ifdef LANGUAGE_PATH
// The language library of the build, current for the fixture's life.
class WithLanguage {
 public:
  WithLanguage() {
    std::string error;
    lib_ = language::LanguageLibrary::Open(LANGUAGE_PATH, platform::FileVersion{{4, 2, 0, 1}}, &error);
    EXPECT_TRUE(lib_) << error;
    previous_ = language::Current();
    language::SetCurrent(lib_.get());
  }
  ~WithLanguage() { language::SetCurrent(previous_); }

 private:
  std::unique_ptr<language::LanguageLibrary> lib_;
  const language::LanguageLibrary *previous_ = nullptr;
};
#endif

}  // namespace settingstest
