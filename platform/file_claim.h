// Taking files out of a folder that other programs write into (a queue's drop
// box).  Windows lets a writer open a file without sharing, so a reader's
// exclusive open fails until the writer is done; Linux has no share modes, so
// "still open elsewhere" is asked of the kernel with a lease probe where this
// process may take a lease, and else of the process table; a writer that
// holds an exclusive flock on the file counts as well.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace platform {

// Renames from -> to in one step, failing (errno EEXIST) when `to` exists:
// another file of that name is never replaced.
bool RenameNoReplace(const std::string &from, const std::string &to);
// The same for two names in the folder open on dir: the names are looked up
// there, never through a path a link could lead elsewhere.
bool RenameNoReplaceAt(int dir, const std::string &from, const std::string &to);

// What earlier looks at the process table found held, kept from scan to
// scan: reading every process's descriptors costs as much as the processes
// hold, so a file found held stays held, unlooked at, for a number of
// askings that doubles while it stays the same file of the same size and
// times.
class HeldFiles {
 public:
  static constexpr unsigned kMaxSkipped = 64;
  // How many times the process table has been read.
  unsigned Walks() const { return walks_; }

 private:
  friend class OpenFileSet;
  struct Held {
    int64_t size = 0, mtimeNs = 0, ctimeNs = 0;
    unsigned skip = 0;     // askings answered "held" before the next look
    unsigned skipped = 0;  // left of them
    unsigned asked = 0;    // the snapshot that last asked
  };
  std::map<std::pair<uint64_t, uint64_t>, Held> held_;
  unsigned sets_ = 0;
  unsigned walks_ = 0;
};

// The files that processes hold open at one moment, as (device, inode):
// one per scan of a folder.  Only the processes whose descriptors this user
// may read are seen, and not this process itself (it looks at the files
// through descriptors of its own).  The process table is read once, and
// only when a file's lease cannot tell.
class OpenFileSet {
 public:
  // history: what earlier scans found held (none: every scan looks afresh).
  explicit OpenFileSet(HeldFiles *history = nullptr);
  // True when some other process holds the file open on fd (the caller's
  // own descriptor of it), or holds an exclusive flock on it.  The file is
  // never opened again by a name, which could lead elsewhere by then.
  bool InUse(int fd);

 private:
  bool InProcessTable(const struct stat &st);
  void Walk();
  HeldFiles *history_;
  unsigned id_ = 0;  // this snapshot's number in the history
  bool walked_ = false;
  std::set<std::pair<uint64_t, uint64_t>> open_;
};

}  // namespace platform
