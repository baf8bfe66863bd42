#include "shell_routines.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/system_folders.h"

namespace {

// Empties the open folder fd (taken over), entry by entry, relative to the
// folder itself so that a link swapped in meanwhile is never followed.
bool DeleteContents(int fd, bool force) {
  DIR *dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return false;
  }
  bool ok = true;
  while (ok) {
    errno = 0;
    const dirent *e = readdir(dir);
    if (!e) {
      ok = errno == 0;
      break;
    }
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      const int sub = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ok = sub >= 0 && DeleteContents(sub, force) && (unlinkat(dirfd(dir), name.c_str(), AT_REMOVEDIR) == 0 || force);
    } else {
      ok = unlinkat(dirfd(dir), name.c_str(), 0) == 0;
    }
  }
  closedir(dir);
  return ok;
}

}  // namespace

bool DeleteTree(const std::string &folder, bool force) {
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) return errno == ENOENT;
  // A link in place of the folder goes as a link; what it points to stays.
  if (!S_ISDIR(st.st_mode)) return unlink(folder.c_str()) == 0;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A folder that cannot be listed has not been deleted: say so.
  if (fd < 0 || !DeleteContents(fd, force)) return false;
  return rmdir(folder.c_str()) == 0 || force;
}

bool GetSpecialFolder(int id, std::string *path) {
  const char *relative = nullptr;
  switch (id) {
    case kFolderPrograms: relative = "Profiles/User/Start Menu/Programs"; break;
    case kFolderStartup: relative = "Profiles/User/Start Menu/Programs/Startup"; break;
    case kFolderCommonPrograms: relative = "Profiles/All Users/Start Menu/Programs"; break;
    case kFolderCommonStartup: relative = "Profiles/All Users/Start Menu/Programs/Startup"; break;
    default: return false;
  }
  *path = platform::WindowsFolder() + "/" + relative;
  std::error_code ec;
  std::filesystem::create_directories(*path, ec);
  return !ec;
}

bool DeleteShortcut(int id, const std::string &subfolder, const std::string &name) {
  std::string path;
  if (!GetSpecialFolder(id, &path)) return false;
  if (!subfolder.empty()) path += "/" + subfolder;
  return unlink((path + "/" + name + ".lnk").c_str()) == 0;
}

bool DeleteMenuFolder(int id, const std::string &name) {
  std::string path;
  return GetSpecialFolder(id, &path) && DeleteTree(path + "/" + name, true);
}
