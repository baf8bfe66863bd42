// The system root: one folder that stands for the Windows folder, WIN.INI,
// the program's INI file, the registry and the spooler's store.
#pragma once
#include <string>

namespace platform {

// $WINCORVAD_ROOT, else $XDG_DATA_HOME/wincorvad, else ~/.local/share/wincorvad.
// The folder is created when it does not exist yet.  Empty when none of the
// three is set: a fixed shared folder in their place (one under /tmp) could
// be made first by any local user, so there is none, and the programs refuse
// to start (kSystemRootMissingText says why).
std::string SystemRoot();

// The user's home folder: $HOME, else the user database's entry for this
// user, else empty.
std::string HomeFolder();

// A path below the system root ("film", "WIN.INI", ...); empty without a
// root, so that nothing is read or written in its place.
std::string SystemPath(const std::string &relative);

// Why there is no system root, for the programs' refusal to start.
inline constexpr const char *kSystemRootMissingText =
    "No home folder: HOME is not set (nor WINCORVAD_ROOT or XDG_DATA_HOME), so there is no folder of the "
    "system's own to keep its settings in. A folder shared by all users is never used in its place.";

}  // namespace platform
