// A module that carries nothing but a version record, built once a version
// for the version checks.
#include "platform/module.h"

static const platform::VersionText kTexts[] = {{"FileDescription", "version stand-in"}, {nullptr, nullptr}};

extern "C" __attribute__((visibility("protected")))
const platform::VersionRecord WinCorvadVersionRecord = {{MODULE_VERSION}, {MODULE_VERSION}, kTexts};
