#include "platform/system_root.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform {

std::string SystemRoot() {
  std::string root;
  if (const char *r = std::getenv("WINCORVAD_ROOT"); r && *r) {
    root = r;
  } else if (const char *x = std::getenv("XDG_DATA_HOME"); x && *x) {
    root = std::string(x) + "/wincorvad";
  } else if (const char *h = std::getenv("HOME"); h && *h) {
    root = std::string(h) + "/.local/share/wincorvad";
  } else {
    return {};
  }
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  return root;
}

std::string SystemPath(const std::string &relative) {
  const std::string root = SystemRoot();
  return root.empty() ? root : root + "/" + relative;
}

}  // namespace platform
