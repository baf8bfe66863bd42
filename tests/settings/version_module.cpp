// A module that carries nothing but a version record, built once a version
// for the version checks.
#include <cstdio>
#include <cstdlib>

#include "platform/module.h"

static const platform::VersionText kTexts[] = {{"FileDescription", "version stand-in"}, {nullptr, nullptr}};

extern "C" __attribute__((visibility("protected")))
const platform::VersionRecord WinCorvadVersionRecord = {{MODULE_VERSION}, {MODULE_VERSION}, kTexts};

// Loading the module runs this: a test that must show a file was only read,
// never loaded, names a file here that loading makes.
__attribute__((constructor)) static void MarkLoaded() {
  if (const char *mark = std::getenv("WINCORVAD_TEST_LOADED_MARK"))
    if (std::FILE *f = std::fopen(mark, "a")) std::fclose(f);
}
