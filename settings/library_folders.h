// The base data folder, the program's INI file and the small services the
// program asks of the settings library: the WIN.INI write probe, the maker's
// background program, sounds, shortcuts and the old SCSI driver check.
#pragma once
#include <functional>
#include <string>

#include "wclib_export.h"

// The section and key of the base folder in WIN.INI; the library keeps these
// two names itself, they are not looked up in the language library.
inline constexpr const char *kKNInfoSection = "KNInfo";
inline constexpr const char *kKNDataKey = "KNDATA";

// The WIN.INI value KNDATA of [KNInfo]; when it is empty the Windows folder
// followed by "/KNDATA", which is then written back to WIN.INI.
WCLIB_EXPORT std::string WKGetBaseDir();
// The Windows folder, "/", the program's short name (string 104) and ".ini".
WCLIB_EXPORT std::string WKGetWinCorvdINI();
// Counts the probe value "CheckWrite" of [GENERAL] in WIN.INI up by one;
// false (after saying so) when WIN.INI cannot be written.
WCLIB_EXPORT bool IsWinINIWritable();
// Starts "kndaemon" of the base folder, when there is one, without waiting.
WCLIB_EXPORT void WKLoadKNDaemon();
inline constexpr const char *kDaemonFileName = "kndaemon";

// Plays the sound file the registry names for a system sound alias
// (HKEY_CURRENT_USER\AppEvents\Schemes\Apps\.Default\<alias>\.Current),
// without waiting; nothing when the alias names no file (no default sound).
WCLIB_EXPORT void WKPlaySound(const std::string &alias);
// Who plays a sound file: by default a sound player program found on the
// system; tests and the GUI replace it.  An empty player plays nothing.
using SoundPlayer = std::function<void(const std::string &file)>;
WCLIB_EXPORT SoundPlayer WKSetSoundPlayer(SoundPlayer player);

// Shortcut results, numbered as the shell's results are.
inline constexpr long kResultOk = 0;
inline constexpr long kResultFail = long(int32_t(0x80004005));
inline constexpr long kResultNotFound = long(int32_t(0x80070002));
inline constexpr int kMaxPath = 260;
// Resolves a shortcut (a symbolic link here) to its target: target (kMaxPath
// characters) is emptied first and receives the target's path on success.
// A link whose target is gone, or whose path does not fit, fails.
WCLIB_EXPORT long WKResolveIt(void *window, const char *link, char *target);

// On the NT family: says so (message 40058) when a SCSI miniport driver of
// the Windows folder's system32/drivers carries a version older than the one
// that fixed its hangs.
WCLIB_EXPORT void CheckForOldAdaptecDriver();
