// What the program's window tests share: the names of the shared window-test
// support (tests/support/window_support.h) that these tests use.
#pragma once
#include "support/window_support.h"

namespace wintest {

using wxtest::Click;
using wxtest::FailOnAssert;
using wxtest::Pump;
using wxtest::RunWindowTests;
using wxtest::Screenshot;
using wxtest::ScreenshotOf;
using wxtest::WhenShown;

}  // namespace wintest
