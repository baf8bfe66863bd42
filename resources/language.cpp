// The language library: the string table and the window resources of the
// program and the settings library, looked up by id.  No other logic lives
// here, so that a translation replaces this one file.
#include <algorithm>

#include "language_api.h"
#include "language_data.h"
#include "platform/module.h"

#define LANGUAGE_EXPORT __attribute__((visibility("default")))

namespace {

const platform::VersionText kVersionTexts[] = {
    {"CompanyName", "Kestrelvision"},
    {"FileDescription", "Language"},
    {"FileVersion", "4.2.0.1"},
    {"InternalName", "Language resources"},
    {"LegalCopyright", "Copyright Kestrelvision"},
    {"OriginalFilename", "libLanguage.so"},
    {"ProductName", "Language resources"},
    {"ProductVersion", "4.2.0.1"},
    {nullptr, nullptr},
};

}  // namespace

// The version record under the name every module of the system uses
// (platform::kVersionRecordSymbol).
// Protected: the library's own references to its record must not bind to
// the record of another module of the process that carries the same name.
extern "C" __attribute__((visibility("protected")))
const platform::VersionRecord WinCorvadVersionRecord = {{4, 2, 0, 1}, {4, 2, 0, 1}, kVersionTexts};

extern "C" LANGUAGE_EXPORT void ForceExport(void) {}

extern "C" LANGUAGE_EXPORT const char *LanguageString(unsigned id) {
  const LanguageStringEntry *end = kLanguageStrings + kLanguageStringCount;
  const LanguageStringEntry *e =
      std::lower_bound(kLanguageStrings, end, id, [](const LanguageStringEntry &s, unsigned v) { return s.id < v; });
  return (e != end && e->id == id) ? e->text : nullptr;
}

extern "C" LANGUAGE_EXPORT const void *LanguageResource(unsigned type, unsigned id, size_t *size) {
  const LanguageResourceEntry *end = kLanguageResources + kLanguageResourceCount;
  const LanguageResourceEntry *e =
      std::lower_bound(kLanguageResources, end, std::make_pair(type, id),
                       [](const LanguageResourceEntry &r, std::pair<unsigned, unsigned> v) {
                         return r.type != v.first ? r.type < v.first : r.id < v.second;
                       });
  bool found = e != end && e->type == type && e->id == id;
  if (size) *size = found ? e->size : 0;
  return found ? e->data : nullptr;
}

extern "C" LANGUAGE_EXPORT int LanguageStringAt(size_t index, unsigned *id, const char **text) {
  if (index >= kLanguageStringCount) return 0;
  if (id) *id = kLanguageStrings[index].id;
  if (text) *text = kLanguageStrings[index].text;
  return 1;
}

extern "C" LANGUAGE_EXPORT int LanguageResourceAt(size_t index, unsigned *type, unsigned *id) {
  if (index >= kLanguageResourceCount) return 0;
  if (type) *type = kLanguageResources[index].type;
  if (id) *id = kLanguageResources[index].id;
  return 1;
}
