// The program's version record: the libraries must carry its major version
// and be no older (CheckVersions at start-up).  Exported from the program.
#include "platform/module.h"

namespace {
const platform::VersionText kTexts[] = {
    {"CompanyName", "Kestrelvision"}, {"FileDescription", "WinCorvad32 queue manager"},
    {"FileVersion", "4.2.0.1"},       {"InternalName", "WinCorvd"},
    {"OriginalFilename", "WinCorvd"}, {"ProductName", "WinCorvad32"},
    {"ProductVersion", "4.2.0.1"},    {nullptr, nullptr}};
}  // namespace

extern "C" __attribute__((visibility("protected")))
const platform::VersionRecord WinCorvadVersionRecord = {{4, 2, 0, 1}, {4, 2, 0, 1}, kTexts};
