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

bool DirectlyIn(const std::string &file, const std::string &folder) {
  return IsRealFolder(folder) && SameFolder(fs::path(file).parent_path().string(), folder);
}

bool RemoveQueueFolders(const QueueFolders &q, const std::function<bool(const std::string &)> &madeByQueue) {
  const bool own = IsQueuesOwnFolder(q.qFolder, q.queueFolder);
  // The jobs' own files, where the queue made them.
  for (const std::string &f : q.owned) {
    struct stat st;
    if (f.empty() || lstat(f.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (madeByQueue(f)) unlink(f.c_str());
  }
  if (!own) return true;
  // Taken files the job list no longer names (a kill between the take and
  // the save) are the queue's too, in its own folder.
  std::error_code ec;
  for (const fs::directory_entry &e : fs::directory_iterator(q.queueFolder, ec)) {
    const std::string name = e.path().filename().string();
    if (!name.empty() && name.back() == '~' && e.is_regular_file(ec) && !e.is_symlink(ec) &&
        madeByQueue(e.path().string()))
      unlink(e.path().c_str());
  }
  // The "BKL" folder made with the queue, when the queue left it empty.
  const std::string bkl = q.queueFolder + "/BKL";
  if (IsRealFolder(bkl)) rmdir(bkl.c_str());
  return rmdir(q.queueFolder.c_str()) == 0;
}
