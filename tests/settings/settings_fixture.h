// What the settings tests share: a system root of their own in a temporary
// folder, and the language library made current so that texts are the real ones.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "language_client.h"
#include "platform/os_personality.h"
#include "platform/os_version.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace settingstest {

// A system root of the test's own (from the test-support library).
using testsupport::TempRoot;

// Whole files (a written file's folder is made when missing).
using testsupport::ReadFile;
using testsupport::WriteFile;

// Runs a Python script under the system's python3 with the given arguments
// (no shell) and answers its output.
inline std::string RunPython(const std::string &script, const std::vector<std::string> &args) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  testsupport::RunProgram(argv, &out);
  return out;
}
inline std::string RunPython(const std::string &script, const std::string &arg) {
  return RunPython(script, std::vector<std::string>{arg});
}

// The system personality (NT family or 9x) for a scope; NT again after it.
struct Personality {
  explicit Personality(bool nt) { platform::OsSetNt(nt); }
  ~Personality() { platform::OsSetNt(true); }
};

// Administrator rights for a scope; the default again after it.
struct Administrator {
  explicit Administrator(bool admin) { platform::OsSetAdministrator(admin); }
  ~Administrator() { platform::OsResetAdministrator(); }
};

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
