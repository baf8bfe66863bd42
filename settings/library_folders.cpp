#include "library_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/message_service.h"
#include "platform/module.h"
#include "platform/os_personality.h"
#include "platform/profile_store.h"
#include "platform/program_start.h"
#include "platform/registry_store.h"
#include "platform/system_root.h"
#include "system_utils.h"

namespace {

constexpr unsigned kProgramShortNameId = 104;
constexpr unsigned kLibraryCaptionId = 131;
constexpr unsigned kGeneralSectionId = 45010;
constexpr unsigned kCheckWriteKeyId = 45021;
constexpr unsigned kWinIniNotWritableId = 40054;
constexpr unsigned kOldScsiDriverId = 40058;

std::mutex g_mutex;
std::string g_baseDir;  // the last answer, for the record; callers get their own copy

void DefaultPlayer(const std::string &file) {
  static const char *const kPlayers[] = {"/usr/bin/paplay", "/usr/bin/aplay"};
  for (const char *player : kPlayers)
    if (access(player, X_OK) == 0) {
      platform::StartProgram(player, {file}, false);
      return;
    }
}

SoundPlayer g_player = DefaultPlayer;

}  // namespace

std::string WKGetBaseDir() {
  std::string ini = platform::WinIniPath();
  std::string dir = platform::ProfileString(ini, kKNInfoSection, kKNDataKey, "");
  if (dir.empty()) {
    dir = platform::SystemPath("KNDATA");
    platform::ProfileWrite(ini, kKNInfoSection, kKNDataKey, dir);
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_baseDir = dir;
  return dir;
}

std::string WKGetWinCorvdINI() { return platform::SystemPath(LoadResString(kProgramShortNameId) + ".ini"); }

bool IsWinINIWritable() {
  std::string ini = platform::WinIniPath();
  std::string section = LoadResString(kGeneralSectionId), key = LoadResString(kCheckWriteKeyId);
  int n = platform::ProfileInt(ini, section, key, 0);
  if (platform::ProfileWrite(ini, section, key, FormatText("%d", {(long long)n + 1}))) return true;
  platform::ShowMessage(LoadResString(kWinIniNotWritableId), LoadResString(kLibraryCaptionId));
  return false;
}

void WKLoadKNDaemon() {
  std::string path = WKGetBaseDir() + "/" + kDaemonFileName;
  if (access(path.c_str(), R_OK) == 0) platform::StartProgram(path, {}, false);
}

SoundPlayer WKSetSoundPlayer(SoundPlayer player) {
  std::lock_guard<std::mutex> lock(g_mutex);
  SoundPlayer old = std::move(g_player);
  g_player = std::move(player);
  return old;
}

void WKPlaySound(const std::string &alias) {
  // An alias is one key name: a separator would reach into other keys.
  if (alias.empty() || alias.find('\\') != std::string::npos) return;
  std::string file;
  platform::RegistryStore registry;
  if (registry.GetString("HKEY_CURRENT_USER\\AppEvents\\Schemes\\Apps\\.Default\\" + alias + "\\.Current", "", &file) !=
      platform::kRegOk)
    return;
  // Only an absolute path of a file that is there: the name goes to another
  // program as an argument and must not read as one of its options.
  struct stat st;
  if (file.empty() || file[0] != '/' || stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  SoundPlayer player;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    player = g_player;
  }
  if (player) player(file);
}

long WKResolveIt(void *, const char *link, char *target) {
  if (target) target[0] = 0;
  if (!link || !target) return kResultFail;
  char buf[PATH_MAX];
  ssize_t n = readlink(link, buf, sizeof buf - 1);
  if (n < 0) return errno == EINVAL ? kResultFail : kResultNotFound;  // EINVAL: no link at all
  std::string path(buf, size_t(n));
  if (path.empty()) return kResultFail;
  if (path[0] != '/') {
    std::string l = link;
    size_t slash = l.rfind('/');
    path = (slash == std::string::npos ? std::string(".") : l.substr(0, slash)) + "/" + path;
  }
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return kResultNotFound;
  if (std::strlen(resolved) >= size_t(kMaxPath)) return kResultFail;
  std::strcpy(target, resolved);
  return kResultOk;
}

void CheckForOldAdaptecDriver() {
  if (!platform::OsIsNt()) return;
  struct Driver {
    const char *file;
    uint16_t build;  // the first build without the hangs
  };
  static const Driver kDrivers[] = {{"aic78xx.sys", 1382}, {"aic78u2.sys", 1429}};
  for (const Driver &d : kDrivers) {
    std::string path = platform::SystemPath(std::string("system32/drivers/") + d.file);
    // The driver's version record is read from its file as data: a driver
    // file is never loaded, so nothing in it runs.
    platform::FileVersion v;
    if (path.empty() || !platform::ModuleFileVersion(path, &v)) continue;
    if (v.part[0] < 4 || (v.part[0] == 4 && v.part[1] == 0 && v.part[2] < d.build))
      platform::ShowMessage(LoadResString(kOldScsiDriverId), LoadResString(kLibraryCaptionId));
  }
}
