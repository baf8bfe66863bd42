/*
 * Turns requests for the installation's folders into paths below the system root, creating each on
 * the way; the OS personality picks the system folder's name.
 */
#include "platform/system_folders.h"

#include <filesystem>
#include <system_error>

#include "platform/os_personality.h"
#include "platform/system_root.h"

namespace platform {

namespace {
std::string Made(const std::string &path) {
  std::error_code ec;
  // With the error code overload a failed creation does not throw.
  std::filesystem::create_directories(path, ec);
  return path;
}
}  // namespace

std::string WindowsFolder() { return SystemRoot(); }

std::string SystemFolder() { return Made(SystemPath(OsIsNt() ? "system32" : "system")); }

std::string KernelDriverFolder() { return Made(SystemPath("system32/drivers")); }

}  // namespace platform
