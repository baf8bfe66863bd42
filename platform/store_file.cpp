#include "platform/store_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace platform {

namespace {

const char *kHex = "0123456789abcdef";

std::mutex g_hookLock;
StoreReplacedHook g_replacedHook;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string StoreEscape(const std::string &s, const char *extra) {
  std::string out;
  for (char ch : s) {
    auto c = uint8_t(ch);
    if (c < 0x20 || c == 0x7F || c == '%' || (c != 0 && std::strchr(extra, ch))) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

bool StoreUnescape(const std::string &s, std::string *out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int h = HexDigit(s[i + 1]), l = HexDigit(s[i + 2]);
    if (h < 0 || l < 0) return false;
    *out += char(h * 16 + l);
    i += 2;
  }
  return true;
}

std::string StoreHex(const std::string &bytes) {
  std::string out;
  for (char c : bytes) {
    out += kHex[uint8_t(c) >> 4];
    out += kHex[uint8_t(c) & 15];
  }
  return out;
}

bool StoreUnhex(const std::string &s, std::string *out) {
  out->clear();
  if (s.size() % 2) return false;
  for (size_t i = 0; i < s.size(); i += 2) {
    int h = HexDigit(s[i]), l = HexDigit(s[i + 1]);
    if (h < 0 || l < 0) return false;
    *out += char(h * 16 + l);
  }
  return true;
}

bool StoreRead(const std::string &path, std::string *contents, bool missingIsEmpty) {
  contents->clear();
  // Opened without waiting and regular files only: a FIFO or a device put in
  // place of a store must not hold its reader up.
  int fd = OpenNoWait(path.c_str(), O_RDONLY, 0, FileKinds::regular);
  if (fd < 0) return missingIsEmpty && errno == ENOENT;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      errno = e;
      return false;
    }
    if (n == 0) break;
    if (contents->size() + size_t(n) > kStoreMaxBytes) {
      close(fd);
      contents->clear();
      errno = EFBIG;
      return false;
    }
    contents->append(buf, size_t(n));
  }
  close(fd);
  return true;
}

bool StoreForEachLine(const std::string &text, const char *magic, const std::function<bool(const std::string &)> &fn) {
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) return false;  // every line ends with a line feed
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (first) {
      if (line != magic) return false;
      first = false;
    } else if (!fn(line)) {
      return false;
    }
  }
  return !first;
}

bool StoreWriteAll(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

namespace {

std::string FolderOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool StoreReplace(const std::string &path, const std::string &contents) {
  if (path.empty()) {  // no system root: nothing is written in its place
    errno = ENOENT;
    return false;
  }
  std::string temp = path + ".new." + std::to_string(getpid());
  // Made new: a name left by a process of the same number that was killed
  // goes first (unlink removes a link, never what it points to).
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(temp.c_str(), flags, 0644);
  if (fd < 0 && errno == EEXIST && unlink(temp.c_str()) == 0) fd = open(temp.c_str(), flags, 0644);
  if (fd < 0) return false;
  if (!StoreWriteAll(fd, contents) || fsync(fd) != 0) {
    int e = errno;
    close(fd);
    unlink(temp.c_str());
    errno = e;
    return false;
  }
  if (close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
    int e = errno;
    unlink(temp.c_str());
    errno = e;
    return false;
  }
  // The rename itself must reach the disk before the store counts as written.
  SyncFolderOf(path);
  StoreReplacedHook hook;
  {
    std::lock_guard<std::mutex> g(g_hookLock);
    hook = g_replacedHook;
  }
  if (hook) hook(path);
  return true;
}

StoreReplacedHook SetStoreReplacedHook(StoreReplacedHook hook) {
  std::lock_guard<std::mutex> g(g_hookLock);
  std::swap(g_replacedHook, hook);
  return hook;
}

void SyncFolderOf(const std::string &path) {
  const int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

namespace {

// The process that writes the temporary file of that name; 0 when the name
// is none.
pid_t WriterOf(const std::string &name, std::string *store) {
  const size_t at = name.rfind(".new.");
  if (at == std::string::npos || at == 0) return 0;
  const std::string digits = name.substr(at + 5);
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  *store = name.substr(0, at);
  return pid_t(std::atol(digits.c_str()));
}

bool Runs(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// Whether the name in the folder is a regular file of this user (never
// followed through a link).
bool LeftoverOfOurs(int folder, const std::string &name) {
  struct stat st;
  return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

}  // namespace

void StoreSweepLeftovers(const std::string &folder) {
  if (folder.empty()) return;
  DIR *dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::pair<std::string, std::string>> gone;  // (temporary file, its store)
  while (const dirent *e = readdir(dir)) {
    std::string store;
    const pid_t writer = WriterOf(e->d_name, &store);
    if (writer <= 0 || writer == getpid() || Runs(writer)) continue;
    gone.emplace_back(e->d_name, store);
  }
  for (const auto &[name, store] : gone) {
    if (!LeftoverOfOurs(dirfd(dir), name)) continue;
    // A store's writers hold its lock file around every replacement, so a
    // real leftover stands beside an existing one.  A name without it is
    // someone's own file ("draft.new.2"): it stays, and no lock file is made
    // for it.  Under the lock no writer is between making its file and
    // renaming it.
    const int lock = OpenNoWait((folder + "/" + store + ".lock").c_str(), O_RDWR | O_NOFOLLOW, 0, FileKinds::regular);
    if (lock < 0) continue;
    int locked;
    while ((locked = flock(lock, LOCK_EX)) != 0 && errno == EINTR) {
    }
    std::string ignored;
    if (locked == 0 && LeftoverOfOurs(dirfd(dir), name) && !Runs(WriterOf(name, &ignored)))
      unlinkat(dirfd(dir), name.c_str(), 0);
    close(lock);
  }
  closedir(dir);
}

int OpenLockFile(const std::string &path) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  const int fd = OpenNoWait(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600, FileKinds::regular);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0600) fchmod(fd, 0600);
  return fd;
}

StoreLock::StoreLock(const std::string &path, bool exclusive) {
  // No path is no system root: nothing to lock, and no ".lock" made here.
  fd_ = path.empty() ? -1 : OpenLockFile(path + ".lock");
  if (fd_ < 0) return;
  while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) {
      close(fd_);
      fd_ = -1;
      return;
    }
  }
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) close(fd_);  // closing the descriptor releases the lock
}

}  // namespace platform
