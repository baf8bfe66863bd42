// What the settings library's window tests share: the shared window-test
// support (tests/support/window_support.h) under the names these tests use,
// and the test program's main with the language library made current.
#pragma once
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "language_client.h"
#include "platform/module.h"
#include "support/window_support.h"

namespace settingswx {

using testsupport::Click;
using testsupport::ClickInActiveDialog;
using testsupport::DriveModal;
using testsupport::FailingLog;
using testsupport::FailOnAssert;
using testsupport::Flush;
using testsupport::Later;
using testsupport::TypeInto;

// The window's client area once what is queued has been delivered.
inline void Screenshot(wxWindow *w, const std::string &name) {
  Flush();
  testsupport::Screenshot(w, name);
}

// The test program's main: the wx application and the language library of
// the build for every test.
inline int RunWindowTests(int argc, char **argv) {
  if (!testsupport::StartWindowTests(argc, argv)) return 2;
  std::string error;
  auto library = language::LanguageLibrary::Open(LANGUAGE_PATH, platform::FileVersion{{4, 2, 0, 1}}, &error);
  if (!library) {
    fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  language::SetCurrent(library.get());
  const int result = RUN_ALL_TESTS();
  wxTheApp->ProcessPendingEvents();
  wxEntryCleanup();
  language::SetCurrent(nullptr);
  return result;
}

}  // namespace settingswx
