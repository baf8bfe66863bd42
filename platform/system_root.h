// The system root: one folder that stands for the Windows folder, WIN.INI,
// the program's INI file, the registry and the spooler's store.
#pragma once
#include <string>

namespace platform {

// $WINCORVAD_ROOT, else $XDG_DATA_HOME/wincorvad, else ~/.local/share/wincorvad.
// The folder is created when it does not exist yet.
std::string SystemRoot();

// A path below the system root ("film", "WIN.INI", ...).
std::string SystemPath(const std::string &relative);

}  // namespace platform
