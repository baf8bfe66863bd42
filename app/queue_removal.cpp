#include "queue_removal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

bool IsRealFolder(const std::string &path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The same folder, however the two paths spell it.
bool SameFolder(const std::string &a, const std::string &b) {
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea), cb = fs::canonical(b, eb);
  return !ea && !eb && ca == cb;
}

}  // namespace

bool IsQueuesOwnFolder(const std::string &qFolder, const std::string &queueFolder) {
  if (!IsRealFolder(queueFolder) || !IsRealFolder(qFolder)) return false;
  fs::path folder = fs::path(queueFolder).lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  const std::string name = folder.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  return SameFolder(folder.parent_path().string(), qFolder);
}

bool RemoveQueueFolders(const QueueFolders &q) {
  if (!IsQueuesOwnFolder(q.qFolder, q.queueFolder)) return true;
  // The "BKL" folder made with the queue, when the queue left it empty.
  const std::string bkl = q.queueFolder + "/BKL";
  if (IsRealFolder(bkl)) rmdir(bkl.c_str());
  return rmdir(q.queueFolder.c_str()) == 0;
}
