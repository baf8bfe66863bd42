// What the system asks of a restart, recorded and never carried out: files
// to move or delete when the system next starts, and the request to restart.
// Both live in the registry store, under the key and value names Windows NT
// keeps them in, so that set-up tests can read them back.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace platform {

inline constexpr const char *kSessionManagerKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr const char *kPendingRenamesValue = "PendingFileRenameOperations";
inline constexpr const char *kRestartRequestsValue = "RestartRequests";

// The delayed move of the NT family: from is moved to `to`, or deleted when
// `to` is empty, at the next start.  Windows 9x has no such call: there it
// fails (false, errno ENOSYS) and callers write WININIT.INI instead.
bool MoveFileAtReboot(const std::string &from, const std::string &to);
// The moves recorded so far, in order: (from, to), `to` empty for a delete.
std::vector<std::pair<std::string, std::string>> PendingRebootMoves();

// Records one request to restart the system (never restarts).
bool RequestReboot();
// How many restarts have been asked for under this system root.
unsigned RebootRequests();

}  // namespace platform
