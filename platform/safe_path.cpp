/*
 * Opens a folder by walking its path one part at a time, each looked up relative to the descriptor
 * of the folder reached so far. Parts still to walk wait in a queue, and a symbolic link puts its
 * target's parts at the front. A link is followed only if its owner and its folder pass the
 * checks, and never as the last part. The caller owns the returned descriptor; on failure the
 * answer is -1 and *why holds the reason.
 */
#include "platform/safe_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

namespace platform {

namespace {

constexpr int kMaxLinks = 40;  // as the system's own path walk

// Empty parts and "." are dropped, so "/a//./b/" gives a and b; ".." is kept and looked up like
// any other name.
void Split(const std::string &path, std::deque<std::string> &into, bool front) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= path.size();) {
    const size_t slash = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = slash + 1;
  }
  if (front)
    into.insert(into.begin(), parts.begin(), parts.end());
  else
    into.insert(into.end(), parts.begin(), parts.end());
}

// Only the superuser and this process's user may have made or may change it.
bool Trusted(uid_t uid) { return uid == 0 || uid == geteuid(); }

// Owns one descriptor, closing it on each early return; a copy would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

int OpenFolderSafely(const std::string &path, std::string *why) {
  auto fail = [&](const std::string &text) {
    *why = text;
    return -1;
  };
  if (path.empty()) return fail("no folder is named");
  std::deque<std::string> todo;
  Split(path, todo, false);
  const bool absolute = path[0] == '/';
  Fd dir(open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string walked = absolute ? "" : ".";
  if (dir.Get() < 0) return fail(std::strerror(errno));
  int links = 0;
  while (!todo.empty()) {
    const std::string part = todo.front();
    todo.pop_front();
    const std::string here = walked + "/" + part;
    struct stat st;
    if (fstatat(dir.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(here + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) {
      if (todo.empty()) return fail(here + " is a symbolic link");
      // A link another user made, or could replace, could lead anywhere.
      struct stat holder;
      if (fstat(dir.Get(), &holder) != 0) return fail(here + ": " + std::strerror(errno));
      if (!Trusted(st.st_uid)) return fail("the symbolic link " + here + " belongs to another user");
      // The mode bits count even when the owner passes, so a link in a world-writable folder of
      // the superuser is refused too.
      if (!Trusted(holder.st_uid) || (holder.st_mode & (S_IWGRP | S_IWOTH)))
        return fail("the symbolic link " + here + " lies in a folder another user may write");
      if (++links > kMaxLinks) return fail(here + ": " + std::strerror(ELOOP));
      // The spare bytes reveal a link that grew since fstatat: for size 5 the buffer holds 7, and
      // a read that fills all 7 may be cut short and is refused.
      std::vector<char> target(size_t(st.st_size) + 2);
      const ssize_t n = readlinkat(dir.Get(), part.c_str(), target.data(), target.size());
      if (n <= 0 || size_t(n) >= target.size()) return fail(here + ": the link cannot be read");
      const std::string to(target.data(), size_t(n));
      // With b still to walk, target "x/y" leaves x, y, b. A relative target goes on from dir,
      // which still is the folder holding the link.
      Split(to, todo, true);
      if (to[0] == '/') {
        dir.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir.Get() < 0) return fail(std::strerror(errno));
        walked = "";
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return fail(here + " is not a folder");
    // Swapped for a link since the look: the open fails rather than follows.
    const int next = openat(dir.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return fail(here + ": " + std::strerror(errno));
    dir.Reset(next);
    walked = here;
  }
  // An O_PATH descriptor cannot list entries, so the folder reached is reopened for reading
  // through itself, without walking the path again.
  const int fd = openat(dir.Get(), ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail((walked.empty() ? "/" : walked) + ": " + std::strerror(errno));
  return fd;
}

}  // namespace platform
