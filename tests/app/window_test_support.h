// What the program's window tests share: the names of the shared window-test
// support (tests/support/window_support.h) that these tests use.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/window_support.h"

namespace wintest {

using wxtest::Click;
using wxtest::FailOnAssert;
using wxtest::Screenshot;
using wxtest::ScreenshotOf;

}  // namespace wintest
