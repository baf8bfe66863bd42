// How the settings library joins its host: it finds the language library,
// makes it the current resource module and checks that the two libraries
// belong together.
//
// A shared object cannot refuse to load the way a Windows library can fail
// its load-time entry, so the check that the load-time entry made runs when
// the host joins (CreateDynLinkLibraryEx, which the program calls first and
// whose failure ends its start-up).
#pragma once
#include <string>

#include "language_client.h"
#include "platform/module.h"
#include "wclib_export.h"

using LanguageModule = const language::LanguageLibrary *;

// Finds and loads the language library: first beside the running program,
// then in the base folder.  On failure says "Unable to open LANGUAGE.DLL"
// (caption "Fatal") and answers null.  A library once loaded stays loaded.
WCLIB_EXPORT LanguageModule LoadLanguageDLL();

// Both modules carry version records with the same major part, and b's file
// version is not lower than a's.  A module of which the name or the version
// cannot be read fails.  On a mismatch says "File version mismatch between
// %s and %s." with both full file names.  A null module stands for the
// running program.
WCLIB_EXPORT bool CheckVersions(platform::ModuleHandle a, platform::ModuleHandle b);
// The full file name of a loaded module ("" when it cannot be read).
WCLIB_EXPORT std::string ModuleFileName(platform::ModuleHandle module);
// The settings library's own module.
WCLIB_EXPORT platform::ModuleHandle WCLibModule();

// Joining a host.  Ex: the library joins, loads the language library, makes
// it current and answers CheckVersions(this library, the language library).
// NoLanguage: joins only.  The plain form is for a host that is no program
// of this system (the printer driver's user interface): once per process it
// makes the application object "Driver", joins and makes the language
// library current.
WCLIB_EXPORT bool CreateDynLinkLibraryEx();
WCLIB_EXPORT bool CreateDynLinkLibraryNoLanguage();
WCLIB_EXPORT bool CreateDynLinkLibrary();
// Whether a host has joined, and the name of the application object the
// plain form made ("" when none).
WCLIB_EXPORT bool WCLibJoined();
WCLIB_EXPORT std::string WCLibApplicationName();

// A scoped switch to the language library for hosts outside this system:
// the first object loads the library (once for the process); each makes it
// the current resource module for its life and puts back the one before.
// When the library cannot be loaded the current module stays as it is.
class WCLIB_EXPORT CSetLanguage {
 public:
  CSetLanguage();
  ~CSetLanguage();
  CSetLanguage(const CSetLanguage &) = delete;
  CSetLanguage &operator=(const CSetLanguage &) = delete;
  static const char *ClassName() { return "CSetLanguage"; }
  static int UseCount();

 private:
  LanguageModule m_previous;
};
