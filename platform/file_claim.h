// Taking files out of a folder that other programs write into (a queue's drop
// box).  Windows lets a writer open a file without sharing, so a reader's
// exclusive open fails until the writer is done; Linux has no share modes, so
// "still open elsewhere" is asked of the process table, and a writer that
// holds an exclusive flock on the file counts as well.
#pragma once
#include <cstdint>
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

// The files that processes hold open at one moment, as (device, inode):
// taken once per scan of a folder so that each file costs one lookup.  Only
// the processes whose descriptors this user may read are seen, and not this
// process itself (it looks at the files through descriptors of its own).
class OpenFileSet {
 public:
  OpenFileSet();  // takes the snapshot
  // True when some process held the file open on fd (the caller's own
  // descriptor of it), or it is held with an exclusive flock now.  The file
  // is never opened again by a name, which could lead elsewhere by then.
  bool InUse(int fd) const;

 private:
  std::set<std::pair<uint64_t, uint64_t>> open_;
};

}  // namespace platform
