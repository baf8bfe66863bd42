// What the program's window tests share: the names of the shared window-test
// support (tests/support/window_support.h) that these tests use.
#pragma once
#include "support/window_support.h"

namespace wintest {

using testsupport::Click;
using testsupport::FailOnAssert;
using testsupport::Pump;
using testsupport::RunWindowTests;
using testsupport::Screenshot;
using testsupport::ScreenshotOf;
using testsupport::WhenShown;

}  // namespace wintest
