/*
 * Decides which folders and file names belong to a queue, and removes a queue's folder once it is
 * empty. Removal uses rmdir alone, which fails on a folder that holds anything, so the jobs' files
 * must be gone before RemoveQueueFolders is called. IsQueuesOwnFolder guards that removal; the
 * other checks only look.
 */
#include "queue_removal.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// lstat does not follow a link, so a link to a folder is refused.
bool IsRealFolder(const std::string &path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The same folder, however the two paths spell it.
bool SameFolder(const std::string &a, const std::string &b) {
  // A path that cannot be resolved counts as a different folder.
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea), cb = fs::canonical(b, eb);
  return !ea && !eb && ca == cb;
}

}  // namespace

bool IsQueuesOwnFolder(const std::string &qFolder, const std::string &queueFolder) {
  if (!IsRealFolder(queueFolder) || !IsRealFolder(qFolder)) return false;
  fs::path folder = fs::path(queueFolder).lexically_normal();
  // "Q/A/" has no file name after its last slash; the parent path drops the slash, leaving "A"
  // inside "Q".
  if (!folder.has_filename()) folder = folder.parent_path();
  const std::string name = folder.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  return SameFolder(folder.parent_path().string(), qFolder);
}

bool RemoveQueueFolders(const QueueFolders &q) {
  if (!IsQueuesOwnFolder(q.qFolder, q.queueFolder)) return true;
  // The "BKL" folder made with the queue, when the queue left it empty.
  const std::string bkl = q.queueFolder + "/BKL";
  // Must go first, or the outer rmdir would fail. Its result needs no check: a "BKL" that stays
  // makes the next rmdir fail.
  if (IsRealFolder(bkl)) rmdir(bkl.c_str());
  return rmdir(q.queueFolder.c_str()) == 0;
}

namespace {
constexpr char kRemovalMark[] = ".del";
}

std::string RemovalMarkOf(const std::string &queueFile) { return queueFile + kRemovalMark; }

bool IsRemovalMark(const std::string &name) {
  // "X.QUE" and the mark, in any case, as queue files are found.
  const size_t n = name.size(), mark = sizeof kRemovalMark - 1;
  // At least one character must precede the ending: "A.QUE.del" has 9 and passes, ".QUE.del" has 8
  // and does not.
  return n > 4 + mark && strcasecmp(name.c_str() + n - mark - 4, ".QUE.del") == 0;
}

bool IsFolderOfAQueueNeverMade(const std::string &folder) {
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  // Empty, but for an empty "BKL" folder.
  auto entries = [](const std::string &path, std::vector<std::string> *names) {
    DIR *dir = opendir(path.c_str());
    if (!dir) return false;
    while (const dirent *e = readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
    closedir(dir);
    return true;
  };
  std::vector<std::string> names;
  // A folder that cannot be listed is not taken for an empty one.
  if (!entries(folder, &names)) return false;
  if (names.empty()) return true;
  if (names.size() != 1 || names[0] != "BKL" || !IsRealFolder(folder + "/BKL")) return false;
  std::vector<std::string> inBkl;
  return entries(folder + "/BKL", &inBkl) && inBkl.empty();
}
