/*
 * Finds the folder all other paths hang from by trying environment variables in order, and creates
 * it on each call, so a changed variable takes effect at once.
 */
#include "platform/system_root.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace platform {

namespace {

// $HOME, empty when it is not set.
std::string HomeVariable() {
  const char *h = std::getenv("HOME");
  return h ? h : "";
}

}  // namespace

std::string HomeFolder() {
  if (std::string home = HomeVariable(); !home.empty()) return home;
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it knows no limit; 16384 bytes then serve.
  std::vector<char> buf(size > 0 ? size_t(size) : 16384);
  struct passwd pw, *found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return "";
}

std::string SystemRoot() {
  std::string root;
  // A variable that is set but empty counts as unset, here and below.
  if (const char *r = std::getenv("WINCORVAD_ROOT"); r && *r) {
    root = r;
  } else if (const char *x = std::getenv("XDG_DATA_HOME"); x && *x) {
    root = std::string(x) + "/wincorvad";
  } else if (const std::string home = HomeVariable(); !home.empty()) {
    root = home + "/.local/share/wincorvad";
  } else {
    return {};
  }
  // A failed creation is not reported: the path is returned all the same.
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  return root;
}

std::string SystemPath(const std::string &relative) {
  const std::string root = SystemRoot();
  return root.empty() ? root : root + "/" + relative;
}

}  // namespace platform
