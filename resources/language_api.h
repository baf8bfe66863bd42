// The C interface of the language library (libLanguage.so).  The library holds
// data only: the string table, and resources found by type and numeric id.
// The same number may name resources of different types (101 is a menu, an
// accelerator table, a toolbar, a bitmap and an icon group at once).
#pragma once
#include <cstddef>
using std::size_t;

// Resource types; the numbers follow the classic resource type numbering so
// that ids and types read as in any resource listing.
enum LanguageResourceType : unsigned {
  kLanguageBitmap = 2,       // PNG image, palette of the depth the picture has
  kLanguageIcon = 3,         // PNG image of one icon size (ids 1-10)
  kLanguageMenu = 4,         // XRC document: a wxMenuBar, or a wxMenu for a pop-up
  kLanguageDialog = 5,       // XRC document: a wxDialog, or a wxPanel for pages
  kLanguageAccelerator = 9,  // text: one "keys<TAB>command" line per entry
  kLanguageIconGroup = 14,   // text: the icon ids of the group, blank separated
  kLanguageToolbar = 241,    // text: "width height bitmap", then one command a line (0 = separator)
};

extern "C" {

// Empty export: exists so that the library has an exported function.
void ForceExport(void);

// The UTF-8 text of string id, or null when the table has no such id.
const char *LanguageString(unsigned id);

// The bytes of resource (type, id), with their count in *size; null (and
// *size 0) when the library has no such resource.
const void *LanguageResource(unsigned type, unsigned id, size_t *size);

// Enumeration in ascending order: the index-th string or resource.  Answer 0
// past the end.
int LanguageStringAt(size_t index, unsigned *id, const char **text);
int LanguageResourceAt(size_t index, unsigned *type, unsigned *id);

}  // extern "C"

// Name of each function, for lookup in a module loaded at run time.
#define LANGUAGE_STRING_SYMBOL "LanguageString"
#define LANGUAGE_RESOURCE_SYMBOL "LanguageResource"
#define LANGUAGE_STRING_AT_SYMBOL "LanguageStringAt"
#define LANGUAGE_RESOURCE_AT_SYMBOL "LanguageResourceAt"
