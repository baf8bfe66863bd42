#include "platform/reboot_request.h"

#include <cerrno>

#include "platform/os_personality.h"
#include "platform/registry_store.h"

namespace platform {

// The pending moves are one binary value: for each move the source and the
// target, each ended by a NUL, as the NT session manager reads them.
bool MoveFileAtReboot(const std::string &from, const std::string &to) {
  if (!OsIsNt()) {
    errno = ENOSYS;
    return false;
  }
  if (from.empty() || from.find('\0') != std::string::npos || to.find('\0') != std::string::npos) {
    errno = EINVAL;
    return false;
  }
  RegistryStore store;
  RegValue v;
  std::string list;
  if (store.GetValue(kSessionManagerKey, kPendingRenamesValue, &v) == kRegOk) list = v.data;
  list += from + '\0' + to + '\0';
  if (store.SetValue(kSessionManagerKey, kPendingRenamesValue, RegValue::Binary(list)) != kRegOk) {
    errno = EIO;
    return false;
  }
  return true;
}

std::vector<std::pair<std::string, std::string>> PendingRebootMoves() {
  std::vector<std::pair<std::string, std::string>> out;
  RegValue v;
  if (RegistryStore().GetValue(kSessionManagerKey, kPendingRenamesValue, &v) != kRegOk) return out;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < v.data.size()) {
    size_t end = v.data.find('\0', start);
    if (end == std::string::npos) break;  // an unended last part is no entry
    parts.push_back(v.data.substr(start, end - start));
    start = end + 1;
  }
  for (size_t i = 0; i + 1 < parts.size(); i += 2) out.emplace_back(parts[i], parts[i + 1]);
  return out;
}

bool RequestReboot() {
  RegistryStore store;
  uint32_t n = 0;
  store.GetDword(kSessionManagerKey, kRestartRequestsValue, &n);
  return store.SetDword(kSessionManagerKey, kRestartRequestsValue, n + 1) == kRegOk;
}

unsigned RebootRequests() {
  uint32_t n = 0;
  RegistryStore().GetDword(kSessionManagerKey, kRestartRequestsValue, &n);
  return n;
}

}  // namespace platform
