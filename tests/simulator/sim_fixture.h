// Helpers shared by the simulator's and the device channel's tests: a
// temporary system root and running the independent tools (from the
// test-support library).
#pragma once
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace simtest {

using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::TempRoot;
using testsupport::WriteFileBytes;

}  // namespace simtest
