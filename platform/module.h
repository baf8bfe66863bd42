// Run-time loading of our own shared libraries, always by absolute path, and
// the version record each of them carries.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

using ModuleHandle = void *;

// Opens a shared library by absolute path (a relative path is refused, so the
// library search path can never substitute another file).  Null on failure;
// ModuleError() then says why.
ModuleHandle ModuleOpen(const std::string &absolutePath);
// A module the process has loaded already, found by its file name (its
// soname, as "libcorvad32.so"); null when none is loaded.  Never loads one.
ModuleHandle ModuleLoaded(const char *fileName);
void *ModuleSymbol(ModuleHandle module, const char *name);
// A procedure of a module by the name a 32-bit Windows host exports it
// under.  Such names may carry the x86 stdcall decoration "_Name@N", which an
// ELF symbol cannot hold: a decorated name that is not found as it stands is
// looked up as its plain "Name".
void *ModuleProcedure(ModuleHandle module, const char *name);
void ModuleClose(ModuleHandle module);
std::string ModuleError();
// The absolute path of the loaded module that holds the given address.
std::string ModulePathOf(const void *address);

// A file version a.b.c.d, compared as four numbers, most significant first.
struct FileVersion {
  uint16_t part[4] = {0, 0, 0, 0};
  friend auto operator<=>(const FileVersion &, const FileVersion &) = default;
  std::string ToString() const;
  static bool Parse(const std::string &text, FileVersion *out);  // "4.2.0.1" or "4, 2, 0, 1"
};

// The version record of a library: its file version and the named texts of the
// record (CompanyName, FileDescription, FileVersion, InternalName,
// LegalCopyright, OriginalFilename, ProductName, ProductVersion).  A library
// exports it as the data symbol kVersionRecordSymbol.
struct VersionText {
  const char *name;
  const char *value;
};
struct VersionRecord {
  uint16_t fileVersion[4];
  uint16_t productVersion[4];
  const VersionText *texts;  // ended by {nullptr, nullptr}
};
inline constexpr const char *kVersionRecordSymbol = "WinCorvadVersionRecord";

// Reads the file version of a module's record from its file, as data: the
// file is never loaded, so no code of it runs (driver files and other
// modules that are only looked at).  False when the file is no module of
// this machine's kind or carries no record.
bool ModuleFileVersion(const std::string &path, FileVersion *file);

// Reads the version record of a loaded module; false when it carries none.
bool ModuleVersion(ModuleHandle module, FileVersion *file, FileVersion *product = nullptr);
// One named text of a module's version record, or "" when absent.
std::string ModuleVersionText(ModuleHandle module, const char *name);

}  // namespace platform
