// Runs a call that must not hang in a child process with a time limit, so
// that a regression (a blocking open, an endless read) fails the test instead
// of holding up the whole run.
#pragma once
#include <functional>
#include <optional>

namespace testsupport {

// The call's result, or nothing when it did not return within `seconds` (the
// child is then killed) or the child died.  The call runs in a forked copy of
// the test: what it changes stays there; only its result comes back.
std::optional<int> ResultWithin(int seconds, const std::function<int()> &call);

}  // namespace testsupport
