// A stand-in language library with another version record (or none), built
// several times by the tests to see how the loader treats it.
#include <cstddef>
#include <cstdio>

#include "platform/module.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

#define TEXT_OF(a, b, c, d) "stand-in " #a "." #b "." #c "." #d
#define VERSION_TEXT(v) TEXT_OF(v)

#ifdef STAND_IN_VERSION
static const platform::VersionText kTexts[] = {{"FileDescription", "Language"}, {nullptr, nullptr}};
extern "C" __attribute__((visibility("protected")))
const platform::VersionRecord WinCorvadVersionRecord = {{STAND_IN_VERSION}, {STAND_IN_VERSION}, kTexts};
#define STAND_IN_TEXT VERSION_TEXT(STAND_IN_VERSION)
#else
#define STAND_IN_TEXT "stand-in without version"
#endif

EXPORT const char *LanguageString(unsigned id) { return id == 101 ? STAND_IN_TEXT : nullptr; }

EXPORT const void *LanguageResource(unsigned, unsigned, size_t *size) {
  if (size) *size = 0;
  return nullptr;
}
