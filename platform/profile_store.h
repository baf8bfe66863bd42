// Profile (INI) files with the rules of the Windows profile calls: WIN.INI
// and the program's INI file under the system root, and any private file.
//
//   [Section]        a section header; names match ignoring case and the
//   Key=Value        blanks around them; the first of two equal keys counts
//   ; comment        comment lines are kept but never read as keys
//
// A value is read with the blanks around it removed and, when it begins and
// ends with the same quote character (" or '), without those quotes.  A value
// that is missing answers the default, with the default's trailing blanks
// removed.  Writing changes the first matching line in place, adds a new key
// at the end of its section and a new section at the end of the file;
// writing no value deletes the key, deleting a section removes its header
// and every line up to the next one.  Every change rewrites the whole file
// through store_file.h, so a crash keeps either the old or the new file.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace platform {

using ProfileEntries = std::vector<std::pair<std::string, std::string>>;

// The WIN.INI file of the system root.
std::string WinIniPath();

std::string ProfileString(const std::string &file, const std::string &section, const std::string &key,
                          const std::string &fallback = "");
// The value read as the profile calls read numbers: an optional sign, then
// decimal digits or "0x" and hex digits, up to the first other character
// ("12ab" is 12, "ab" is 0); the default when the key is missing.
int ProfileInt(const std::string &file, const std::string &section, const std::string &key, int fallback);
// True when the key is present in the section (its value may be empty).
bool ProfileHasKey(const std::string &file, const std::string &section, const std::string &key);

// Writes one value.  Refused (false) when a name or the value holds a line
// break, a section name holds ']' or a key '=' or begins with '[' or ';':
// such text would change what the file means.  False also when the file
// cannot be written.
bool ProfileWrite(const std::string &file, const std::string &section, const std::string &key,
                  const std::string &value);
bool ProfileDeleteKey(const std::string &file, const std::string &section, const std::string &key);
bool ProfileDeleteSection(const std::string &file, const std::string &section);

// Whole-section reads and writes: every key of the section with its value
// (as ProfileString reads it), in file order; writing replaces the section's
// keys by the given ones.
ProfileEntries ProfileSection(const std::string &file, const std::string &section);
bool ProfileWriteSection(const std::string &file, const std::string &section, const ProfileEntries &entries);
std::vector<std::string> ProfileSectionNames(const std::string &file);

}  // namespace platform
