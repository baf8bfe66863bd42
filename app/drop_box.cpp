#include "drop_box.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "detect.h"
#include "job_file.h"
#include "platform/file_claim.h"
#include "platform/open_as_user.h"
#include "platform/safe_path.h"

std::string TakenName(const std::string &path) {
  if (path.empty()) return path;
  return path.substr(0, path.size() - 1) + "~";
}

bool ParseAddReference(const std::string &text, std::string *path, std::string *name, int *copies) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  *path = text.substr(0, comma);
  std::string rest = text.substr(comma + 1);
  *copies = 0;
  const size_t second = rest.find(',');
  if (second != std::string::npos) {
    // As atoi reads it, but a number beyond an int stays the largest one
    // (and is refused as too many copies) rather than overflowing.
    const long long n = std::strtoll(rest.c_str() + second + 1, nullptr, 10);
    *copies = int(std::clamp<long long>(n, INT_MIN, INT_MAX));
    rest.resize(second);
  }
  // A reference written by a text editor ends with a line break.
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  *name = rest;
  return true;
}

int DetectDropBoxType(int fd, const std::string &name) {
  try {
    // The descriptor's own name opens the very file it holds, whatever
    // lies under the file's name by now; the type weighs the file's name.
    CDetect detect(DescriptorPath(fd).c_str(), 0);
    detect.NameForType(name);
    int type = -1;
    return detect.GetFileType(type) ? type : -1;
  } catch (const std::exception &) {
    return -1;
  }
}

namespace {

bool EndsWith(const std::string &s, const char *tail, bool ignoreCase) {
  const size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  return ignoreCase ? strcasecmp(s.c_str() + s.size() - n, tail) == 0 : s.compare(s.size() - n, n, tail) == 0;
}

// The text of a reference file, at most 519 bytes; false when it cannot be read.
bool ReadReference(int fd, std::string *text) {
  char buf[520] = {};
  const ssize_t got = pread(fd, buf, 519, 0);
  if (got < 0) return false;
  text->assign(buf, size_t(got));
  return true;
}

struct Reference {
  std::string target, name;
  int copies = 0;
};

// A reference file read and split; false when it cannot be read or has no comma.
bool ReadReference(int fd, Reference *ref) {
  std::string text;
  return ReadReference(fd, &text) && !text.empty() && ParseAddReference(text, &ref->target, &ref->name, &ref->copies);
}

std::string BaseName(const std::string &path) { return path.substr(path.find_last_of('/') + 1); }

bool Exists(int dir, const std::string &name) {
  struct stat st;
  return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The identity of name in the folder open on dir, unknown when it is not a
// regular file there.
FileIdentity IdentityAt(int dir, const std::string &name) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return {};
  return IdentityOf(st);
}

// A job that asks more copies than any job may have is kept failed, with the
// reason: nothing of it is exposed.
void RefuseCopies(CJob &job) {
  const std::string refusal = CopiesRefusal(job.m_settings.m_nCopies);
  if (refusal.empty()) return;
  job.m_nStatus = kJobFailed;
  job.m_strMessage = refusal;
}

// The files processes hold open, asked once a scan and only when a file
// comes to be taken: a drop box where nothing changed costs no look at
// every process.  What earlier scans found held is kept by the watch.
class OpenFiles {
 public:
  explicit OpenFiles(DropBoxWatch &watch) : watch_(watch) {}
  bool InUse(int fd) {
    if (!set_) set_.emplace(&watch_.Held());
    return set_->InUse(fd);
  }

 private:
  DropBoxWatch &watch_;
  std::optional<platform::OpenFileSet> set_;
};

// What this process may do with names in the drop box: the scan renames
// the files it takes and deletes the references it follows.
struct BoxRights {
  struct stat st = {};
  std::string refused;  // why no name there can be renamed or deleted; empty when they can
};

BoxRights RightsIn(int dir) {
  BoxRights r;
  if (fstat(dir, &r.st) != 0) {
    r.refused = std::strerror(errno);
    return r;
  }
  // A read-only mount, a folder the operator lost the right to write.
  if (faccessat(dir, ".", W_OK, AT_EACCESS) != 0) {
    r.refused = "the drop box cannot be written: " + std::string(std::strerror(errno));
    return r;
  }
  const FileDescriptor d(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
  int flags = 0;
  if (d.Valid() && ioctl(d.Get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)))
    r.refused = "the drop box is marked immutable or append-only";
  return r;
}

// Why this process cannot rename or delete the name of the file of status
// st, open on fd, in the drop box; empty when it can.
std::string Unremovable(const BoxRights &box, const struct stat &st, int fd) {
  if (!box.refused.empty()) return box.refused;
  // In a sticky folder only the file's or the folder's owner (or the
  // superuser) may rename or delete a name.
  const uid_t me = geteuid();
  if ((box.st.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && box.st.st_uid != me)
    return "another user's file in a sticky drop box, which only its owner may rename or delete";
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)))
    return "the file is marked immutable or append-only";
  return "";
}

// What a file or reference that waits is said to be; a reason that lies in
// the drop box itself is said as it is.
std::string CannotDelete(const std::string &why) {
  return why.rfind("the drop box", 0) == 0 ? why : "a reference the queue cannot delete: " + why;
}
std::string CannotRename(const std::string &why) {
  return why.rfind("the drop box", 0) == 0 ? why : "a file the queue cannot rename: " + why;
}

// True when the file a reference names, opened as target (its path resolved
// to resolved), is a print file of the drop box open on dir, which the
// reference takes there: its one name is its name in the drop box.
bool TargetInBox(int dir, const std::string &resolved, const struct stat &target) {
  const std::string own = BaseName(resolved);
  return target.st_nlink == 1 && IdentityAt(dir, own) == IdentityOf(target) && own.back() != '~' &&
         !EndsWith(own, ".ADD", true) && !EndsWith(own, ".XXX", false);
}

// Why the queue cannot rename the page named target by the reference of
// status ref, when that page lies in the drop box open on dir; empty when it
// can, or the page lies elsewhere or cannot be followed.
std::string InBoxTargetUnremovable(int dir, const BoxRights &rights, const std::string &target,
                                   const struct stat &ref) {
  struct stat st;
  std::string why, resolved;
  const FileDescriptor file = OpenForReader(target, ReaderOf(ref.st_uid, ref.st_gid), &st, &resolved, &why);
  if (!file.Valid() || !TargetInBox(dir, resolved, st)) return "";
  return Unremovable(rights, st, file.Get());
}

// Opens name in the drop box open on dir, of status seen, as the reader
// would (OpenAsReader).  A process that may not take other users'
// credentials opens a file of the reader's own itself: its owner may read
// it whenever they like, changing its mode.  Invalid when it is no longer
// the file seen; st receives its status.
FileDescriptor OpenDropped(const FileReader &reader, int dir, const std::string &name, const struct stat &seen,
                           struct stat *st) {
  FileDescriptor fd = seen.st_uid == reader.uid && !platform::MayOpenAsUser(reader.uid)
                          ? OpenRegularFile(dir, name, st)
                          : OpenAsReader(reader, dir, name, st);
  if (fd.Valid() && IdentityOf(*st) != IdentityOf(seen)) {
    errno = EINVAL;
    return {};
  }
  return fd;
}

// A dropped file that has other names than its name in the drop box may be
// another user's file linked in: it waits, whoever it belongs to.
constexpr const char *kLinkedFile = "a file with more than one link";
// A dropped file opened as its owner that the system refuses them.
constexpr const char *kOwnerMayNotRead = "its owner may not read it";

// The names of the folder open on dir.
std::vector<std::string> NamesIn(int dir) {
  std::vector<std::string> names;
  const int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR *d = fdopendir(fd);
  if (!d) {
    close(fd);
    return names;
  }
  while (dirent *e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// A PKL page's raster companion: the page's name up to its last "." and
// ".RKL".  Taken with the page (renamed beside it, its identity kept) when
// it lies in the drop box, used only when the page's dropper may read it.
struct Companion {
  std::string name;  // in the drop box, renamed with the page; empty: not taken there
  std::string path;  // the file the job names; empty: none
  FileIdentity id;
  uint64_t size = 0;
  bool wait = false;  // the page waits, for why
  bool busy = false;  // ... because the companion is still being written
  std::string why;
};

std::string CompanionName(const std::string &page) {
  const size_t dot = page.find_last_of('.');
  const size_t slash = page.find_last_of('/');
  return (dot == std::string::npos || (slash != std::string::npos && dot < slash) ? page : page.substr(0, dot)) +
         ".RKL";
}

Companion CompanionInBox(int dir, const std::string &box, const BoxRights &rights, const std::string &page,
                         const FileReader &dropper, DropBoxWatch &watch, OpenFiles &inUse) {
  Companion c;
  const std::string name = CompanionName(page);
  struct stat seen, st;
  if (fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) return c;
  // None, no regular file, another name of a file elsewhere, or a file the
  // dropper may not read: the page goes alone.
  if (seen.st_nlink != 1) return c;
  const FileDescriptor fd = OpenDropped(dropper, dir, name, seen, &st);
  if (!fd.Valid()) return c;
  c.wait = true;
  // The process table is asked last: a companion that cannot be taken for
  // a reason of its own costs no look at every process.
  if (const std::string why = Unremovable(rights, st, fd.Get()); !why.empty()) {
    c.why = "its companion " + name + " is " + CannotRename(why);
  } else if (Exists(dir, TakenName(name))) {
    c.why = "the taken name of its companion " + name + " is another file's";
  } else if (!watch.Settled(box + "/" + name, st) || inUse.InUse(fd.Get())) {
    // Written in steps and closed in between, or open right now.
    c.why = "its companion " + name + " is being written";
    c.busy = true;
  } else {
    c.wait = false;
    c.name = name;
    c.id = IdentityOf(st);
    c.size = uint64_t(st.st_size);
  }
  return c;
}

// The companion beside a page a reference names where it lies: followed as
// far as the reference's owner could, never renamed nor deleted.
Companion CompanionBeside(const std::string &page, const FileReader &owner) {
  Companion c;
  struct stat st;
  std::string why, resolved;
  const FileDescriptor fd = OpenForReader(CompanionName(page), owner, &st, &resolved, &why);
  if (!fd.Valid()) return c;
  c.path = resolved;
  c.id = IdentityOf(st);
  c.size = uint64_t(st.st_size);
  return c;
}

// The job's second file is the companion found for it, and nothing else.
void Attach(CJob &job, const Companion &c, const std::string &box) {
  job.m_strSecondFile = !c.name.empty() ? box + "/" + TakenName(c.name) : c.path;
  job.m_secondId = c.id;
  if (!job.m_strSecondFile.empty()) {
    const uint64_t page = job.m_nTakenSize > 0 ? uint64_t(job.m_nTakenSize) : 0;
    job.m_strSize = KilobytesText(page + c.size);
  }
}

}  // namespace

namespace {

int64_t Nanoseconds(const timespec &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

bool DropBoxWatch::BoxChanged(const std::string &why) {
  if (boxSaid_ == why) return false;
  boxSaid_ = why;
  return true;
}

bool DropBoxWatch::Seen::SameAs(const struct stat &st) const {
  // The modification time is the dropper's to set back; the change time,
  // which every write, rename and setting of the time moves on, is not.
  return device == uint64_t(st.st_dev) && inode == uint64_t(st.st_ino) && size == int64_t(st.st_size) &&
         mtimeNs == Nanoseconds(st.st_mtim) && ctimeNs == Nanoseconds(st.st_ctim);
}

bool DropBoxWatch::Settled(const std::string &path, const struct stat &st) {
  Seen now;
  now.device = uint64_t(st.st_dev), now.inode = uint64_t(st.st_ino), now.size = int64_t(st.st_size);
  now.mtimeNs = Nanoseconds(st.st_mtim);
  now.ctimeNs = Nanoseconds(st.st_ctim);
  now.look = look_;
  auto [it, fresh] = seen_.try_emplace(path, now);
  if (fresh) return false;
  Seen &before = it->second;
  const bool same = before.SameAs(st);
  if (!same) {
    before = now;  // its type and what was said of it go with the old file
    return false;
  }
  // Asked again in the same look (a page's companion is also a name of the
  // folder): the answer of the first asking, not "unchanged since just now".
  if (before.look == look_) return before.rested;
  before.look = look_;
  before.rested = true;
  return true;
}

int DropBoxWatch::Type(const std::string &path, const struct stat &st, int fd) {
  const auto it = seen_.find(path);
  const bool known = it != seen_.end() && it->second.SameAs(st);
  if (known && it->second.typed) return it->second.type;
  if (fd < 0) return kNotRead;
  ++headersRead_;
  const int type = DetectDropBoxType(fd, path.substr(path.find_last_of('/') + 1));
  if (known) it->second.typed = true, it->second.type = type;
  return type;
}

bool DropBoxWatch::Followed(const std::string &path) const {
  const auto it = seen_.find(path);
  return it != seen_.end() && it->second.followed;
}

void DropBoxWatch::SetFollowed(const std::string &path, const struct stat &st) {
  Settled(path, st);
  seen_[path].followed = true;
}

bool DropBoxWatch::FirstSaid(const std::string &path, const std::string &reason) {
  const auto it = seen_.find(path);
  if (it == seen_.end()) return true;
  if (it->second.said == reason) return false;
  it->second.said = reason;
  return true;
}

bool DropBoxWatch::Said(const std::string &path, const std::string &reason) const {
  const auto it = seen_.find(path);
  return it != seen_.end() && it->second.said == reason;
}

void DropBoxWatch::EndLook() {
  std::erase_if(seen_, [this](const auto &e) { return e.second.look != look_; });
  ++look_;
}

DropBoxSurvey SurveyDropBox(const std::string &folder, DropBoxWatch &watch) {
  DropBoxSurvey survey;
  std::string unreached;
  const FileDescriptor dir(platform::OpenFolderSafely(folder, &unreached));
  std::vector<std::string> names = dir.Valid() ? NamesIn(dir.Get()) : std::vector<std::string>();
  std::sort(names.begin(), names.end());
  OpenFiles inUse(watch);
  const BoxRights rights = dir.Valid() ? RightsIn(dir.Get()) : BoxRights();
  for (const std::string &name : names) {
    if (name == "." || name == ".." || name.back() == '~') continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    auto untaken = [&](const std::string &why) { survey.untaken.emplace_back(name, why); };
    if (S_ISLNK(st.st_mode)) {
      untaken("a symbolic link");
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      untaken("not a regular file");
      continue;
    }
    // Anything still being written may yet become takeable.
    if (!watch.Settled(path, st)) {
      survey.pending = true;
      continue;
    }
    if (EndsWith(name, ".XXX", false)) {
      untaken("an incomplete copy nobody writes");
      continue;
    }
    if (st.st_nlink != 1) {
      untaken(kLinkedFile);
      continue;
    }
    const bool reference = EndsWith(name, ".ADD", true);
    // A file of no known type that has not changed is not read again.
    if (!reference && watch.Type(path, st, -1) == -1) {
      untaken("a file of no known type");
      continue;
    }
    // Refused its owner before and unchanged since (its mode and ACL change
    // its change time): not opened as them again.
    if (watch.Said(path, kOwnerMayNotRead)) {
      untaken(kOwnerMayNotRead);
      continue;
    }
    struct stat now;
    const FileDescriptor fd = OpenDropped(ReaderOf(st.st_uid, st.st_gid), dir.Get(), name, st, &now);
    if (!fd.Valid() && errno == EACCES) {
      untaken(kOwnerMayNotRead);
      continue;
    }
    if (!fd.Valid()) {
      survey.pending = true;
      continue;
    }
    // A file still being written is as pending as one the scan takes next,
    // so the survey never asks the process table about the file itself.
    if (reference) {
      std::string text, target, jobName;
      int copies = 0;
      if (!ReadReference(fd.Get(), &text))
        untaken("a reference that cannot be read");
      else if (text.empty() || !ParseAddReference(text, &target, &jobName, &copies))
        untaken("a reference without a comma");
      else if (const std::string why = Unremovable(rights, st, fd.Get()); !why.empty())
        untaken(CannotDelete(why));
      else if (Exists(dir.Get(), TakenName(name)))
        untaken("its taken name is another file's");
      else if (const std::string cannot = InBoxTargetUnremovable(dir.Get(), rights, target, st); !cannot.empty())
        untaken(CannotRename(cannot));
      else
        survey.pending = true;  // the scan takes or drops it
      continue;
    }
    const int type = watch.Type(path, st, fd.Get());
    if (type < 0) {
      untaken("a file of no known type");
    } else if (const std::string why = Unremovable(rights, st, fd.Get()); !why.empty()) {
      untaken(CannotRename(why));
    } else if (Exists(dir.Get(), TakenName(name))) {
      untaken("its taken name is another file's");
    } else if (const Companion c = type == kFileTypePKL ? CompanionInBox(dir.Get(), folder, rights, name,
                                                                         ReaderOf(st.st_uid, st.st_gid), watch, inUse)
                                                        : Companion();
               c.wait && !c.busy) {
      untaken(c.why);  // the scan leaves the page while its companion waits
    } else {
      survey.pending = true;
    }
  }
  watch.EndLook();
  return survey;
}

int ScanDropBoxFolder(const std::string &box, DropBoxWatch &watch, DropBoxQueue &queue) {
  std::vector<std::string> names;
  FileDescriptor dir;
  if (!box.empty()) {
    // Reached once, so that no link another user put on the way leads the
    // scan elsewhere; every later step goes relative to this descriptor.
    std::string why;
    dir = FileDescriptor(platform::OpenFolderSafely(box, &why));
    if (!dir.Valid() && watch.BoxChanged(why))
      queue.DropBoxTrouble("The drop box " + box + " cannot be reached; nothing is taken from it: " + why);
    else if (dir.Valid() && watch.BoxChanged(""))
      queue.DropBoxTrouble("The drop box " + box + " is reached again");
    if (dir.Valid()) names = NamesIn(dir.Get());
  }
  // References first, so that a file of the drop box that one of them names
  // is taken for it rather than on its own.
  std::stable_partition(names.begin(), names.end(), [](const std::string &n) { return EndsWith(n, ".ADD", true); });
  // The jobs are written (marked as being taken) before any file is renamed,
  // the files are renamed, their references deleted, and the jobs written
  // as taken: a kill at any step leaves what the next opening finishes or
  // undoes.  No lock is held while a job is made, as that may show a message.
  struct Take {
    std::string name;       // in the drop box, renamed to its taken name; empty: nothing to rename
    std::string companion;  // a PKL page's raster companion, renamed with it; empty: none
    std::string reference;
  };
  std::vector<CJob> jobs;
  std::vector<Take> takes;
  std::set<std::string> claimed;  // names this scan takes
  // Said once for the file as it is, not at every scan.
  auto waits = [&](const std::string &path, const std::string &what, const std::string &why) {
    if (watch.FirstSaid(path, why)) queue.Log(what + " waits: " + why);
  };
  if (dir.Valid()) {
    OpenFiles inUse(watch);
    const BoxRights rights = RightsIn(dir.Get());
    int showOnce = 0;
    for (const std::string &name : names) {
      if (name == "." || name == ".." || name.back() == '~' || claimed.count(name)) continue;
      const std::string path = box + "/" + name;
      struct stat seen;
      if (fstatat(dir.Get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) continue;
      // Looked at on every scan, so that a file written in steps, closed in
      // between, waits until it has rested for a whole scan period.
      const bool settled = watch.Settled(path, seen);
      if (EndsWith(name, ".XXX", false) || !settled) continue;
      const bool isReference = EndsWith(name, ".ADD", true);
      if (seen.st_nlink != 1) {
        waits(path, (isReference ? "Reference " : "File ") + name, kLinkedFile);
        continue;
      }
      // A file found of no known type is read again only once it changed.
      if (!isReference && watch.Type(path, seen, -1) == -1) continue;
      // Refused its owner before and unchanged since (its mode and ACL
      // change its change time): not opened as them again at every scan.
      if (watch.Said(path, kOwnerMayNotRead)) {
        waits(path, (isReference ? "Reference " : "File ") + name, kOwnerMayNotRead);
        continue;
      }
      // From here on the file is looked at through this descriptor alone,
      // opened as its owner.
      struct stat st;
      const FileDescriptor fd = OpenDropped(ReaderOf(seen.st_uid, seen.st_gid), dir.Get(), name, seen, &st);
      if (!fd.Valid() && errno == EACCES) waits(path, (isReference ? "Reference " : "File ") + name, kOwnerMayNotRead);
      if (!fd.Valid()) continue;
      if (isReference) {
        // A reference the queue cannot delete would be followed again at
        // every scan: it is not followed at all.
        if (const std::string why = Unremovable(rights, st, fd.Get()); !why.empty()) {
          waits(path, "Reference " + name, CannotDelete(why));
          continue;
        }
        if (watch.Followed(path)) continue;   // its job was made; it could not be deleted
        if (inUse.InUse(fd.Get())) continue;  // still being written
        Reference ref;
        if (!ReadReference(fd.Get(), &ref)) continue;
        // Followed only as far as the reference's owner could read.
        const FileReader owner = ReaderOf(st.st_uid, st.st_gid);
        struct stat target;
        std::string why, resolved;
        const FileDescriptor file = OpenForReader(ref.target, owner, &target, &resolved, &why);
        if (file.Valid() && inUse.InUse(file.Get())) continue;  // still being written: the reference waits
        const int type = file.Valid() ? DetectDropBoxType(file.Get(), BaseName(resolved)) : -1;
        if (type < 0) {
          if (!file.Valid()) queue.Log("Reference " + name + " refused: " + ref.target + ": " + why);
          if (IdentityAt(dir.Get(), name) == IdentityOf(st) && unlinkat(dir.Get(), name.c_str(), 0) != 0) {
            // It stays: not followed (nor its refusal said) again while it
            // stays as it is.
            const std::string cannot = CannotDelete(std::strerror(errno));
            watch.SetFollowed(path, st);
            waits(path, "Reference " + name, cannot);
          }
          continue;
        }
        // The file where it lies, its links resolved as they were walked.
        ref.target = resolved;
        // A file of the drop box itself is taken for the reference.
        const std::string own = BaseName(ref.target);
        const bool inBox = TargetInBox(dir.Get(), ref.target, target);
        if (inBox && (claimed.count(own) || Exists(dir.Get(), TakenName(own)))) continue;
        // A page the queue cannot rename would be added and removed again at
        // every scan: the reference waits, as the page itself does.
        if (const std::string cannot = inBox ? Unremovable(rights, target, file.Get()) : ""; !cannot.empty()) {
          waits(path, "Reference " + name, CannotRename(cannot));
          continue;
        }
        Companion companion;
        if (type == kFileTypePKL) {
          companion = inBox ? CompanionInBox(dir.Get(), box, rights, own, owner, watch, inUse)
                            : CompanionBeside(ref.target, owner);
          if (companion.wait) {
            waits(path, "Reference " + name, companion.why);
            continue;
          }
        }
        try {
          CJob job = queue.MakeJob(type, ref.name, DescriptorPath(file.Get()), showOnce);
          job.m_strFile = ref.target;
          job.m_bOwnsFiles = 1;
          if (ref.copies > 0) job.m_settings.m_nCopies = ref.copies;
          job.m_fileId = IdentityOf(target);
          job.m_nTakenSize = int64_t(target.st_size);
          job.m_strReference = path;
          job.m_referenceId = IdentityOf(st);
          job.m_bTaking = 1;
          if (inBox) {
            job.m_strFile = box + "/" + TakenName(own);
            job.m_bTaken = 1;
            claimed.insert(own);
          }
          Attach(job, companion, box);
          if (!companion.name.empty()) claimed.insert(companion.name);
          RefuseCopies(job);
          jobs.push_back(std::move(job));
          takes.push_back({inBox ? own : std::string(), companion.name, name});
        } catch (const std::exception &) {
          // A file that cannot be read as its type says (or anything else
          // thrown while its job is made) is no job; nothing leaves the scan.
        }
        continue;
      }
      const int type = watch.Type(path, st, fd.Get());
      if (type < 0) continue;
      if (const std::string why = Unremovable(rights, st, fd.Get()); !why.empty()) {
        waits(path, "File " + name, CannotRename(why));
        continue;
      }
      if (Exists(dir.Get(), TakenName(name))) continue;  // the name collides: the file waits
      if (inUse.InUse(fd.Get())) continue;               // still being written
      Companion companion;
      if (type == kFileTypePKL) {
        companion = CompanionInBox(dir.Get(), box, rights, name, ReaderOf(st.st_uid, st.st_gid), watch, inUse);
        if (companion.wait) {
          waits(path, "File " + name, companion.why);
          continue;
        }
      }
      try {
        CJob job = queue.MakeJob(type, name, DescriptorPath(fd.Get()), showOnce);
        job.m_strFile = box + "/" + TakenName(name);
        job.m_bOwnsFiles = 1;
        job.m_bTaken = 1;
        job.m_bTaking = 1;
        job.m_fileId = IdentityOf(st);
        job.m_nTakenSize = int64_t(st.st_size);
        Attach(job, companion, box);
        RefuseCopies(job);
        jobs.push_back(std::move(job));
        takes.push_back({name, companion.name, std::string()});
        claimed.insert(name);
        if (!companion.name.empty()) claimed.insert(companion.name);
      } catch (const std::exception &) {
      }
    }
  }
  watch.EndLook();
  if (jobs.empty()) return 0;
  std::vector<FileIdentity> ids, secondIds, referenceIds;
  for (const CJob &j : jobs) {
    ids.push_back(j.m_fileId);
    secondIds.push_back(j.m_secondId);
    referenceIds.push_back(j.m_referenceId);
  }
  const std::vector<int> added = queue.AddJobs(std::move(jobs), false);
  if (!queue.JobsWritten()) {
    // Nothing is renamed for jobs the queue file does not hold: the files
    // wait under their names.
    queue.RemoveJobs(added, false);
    return 0;
  }
  std::vector<int> taken, undone;
  for (size_t k = 0; k < added.size(); ++k) {
    const Take &t = takes[k];
    std::vector<std::string> renamed;  // undone again when one of them fails
    bool ok = true;
    for (const auto &[name, id] : {std::pair{t.name, ids[k]}, std::pair{t.companion, secondIds[k]}}) {
      if (name.empty() || !ok) continue;
      if (!platform::RenameNoReplaceAt(dir.Get(), name, TakenName(name))) {
        ok = false;
        continue;
      }
      renamed.push_back(name);
      // Another file swapped in under the name before the rename goes back.
      if (IdentityAt(dir.Get(), TakenName(name)) != id) ok = false;
    }
    if (!ok) {
      for (const std::string &name : renamed) platform::RenameNoReplaceAt(dir.Get(), TakenName(name), name);
      undone.push_back(added[k]);
      continue;
    }
    if (!t.reference.empty() && IdentityAt(dir.Get(), t.reference) == referenceIds[k] &&
        unlinkat(dir.Get(), t.reference.c_str(), 0) != 0) {
      // Its job is made; the reference stays and is not followed again.
      const std::string why = CannotDelete(std::strerror(errno)), path = box + "/" + t.reference;
      struct stat r;
      if (fstatat(dir.Get(), t.reference.c_str(), &r, AT_SYMLINK_NOFOLLOW) == 0) watch.SetFollowed(path, r);
      waits(path, "Reference " + t.reference, why);
    }
    taken.push_back(added[k]);
  }
  if (!undone.empty()) queue.RemoveJobs(undone, false);
  if (!taken.empty()) queue.FinishTaking(taken);
  return int(taken.size());
}

namespace {

// A page renamed before a kill whose companion was not yet: the companion
// is renamed now, when it is still the file taken.
void FinishCompanion(const CJob &job) {
  if (!job.m_bTaken || !job.m_secondId.Known() || job.m_strSecondFile.empty() || job.m_strSecondFile.back() != '~')
    return;
  struct stat st;
  if (lstat(job.m_strSecondFile.c_str(), &st) == 0) return;
  const std::string before = CompanionName(job.m_strSecondFile);
  if (lstat(before.c_str(), &st) == 0 && S_ISREG(st.st_mode) && IdentityOf(st) == job.m_secondId)
    platform::RenameNoReplace(before, job.m_strSecondFile);
}

}  // namespace

void RecoverTakenFiles(const std::string &box, DropBoxQueue &queue) {
  if (box.empty()) return;
  std::vector<int> gone, finished;
  std::vector<std::pair<std::string, FileIdentity>> references;
  for (const CJob &j : queue.Jobs()) {
    struct stat st;
    const bool present = lstat(j.m_strFile.c_str(), &st) == 0;
    if (j.m_bTaking) {
      // Written before its file was renamed (or its reference deleted):
      // finished when the file is there as taken, else undone, and the file
      // and its reference wait for the next scan.
      if (present && S_ISREG(st.st_mode) && (!j.m_fileId.Known() || IdentityOf(st) == j.m_fileId)) {
        FinishCompanion(j);
        finished.push_back(j.m_nId);
        if (!j.m_strReference.empty()) references.emplace_back(j.m_strReference, j.m_referenceId);
      } else {
        gone.push_back(j.m_nId);
      }
      continue;
    }
    // A taken file deleted after its job's success, before the queue file
    // said so: the job is done.
    if (j.TookFile() && j.m_strFile.rfind(box + "/", 0) == 0 && !present && errno == ENOENT) gone.push_back(j.m_nId);
  }
  if (!gone.empty()) queue.RemoveJobs(gone, false);
  if (finished.empty()) return;
  for (const auto &[path, id] : references) {
    const std::string folder = box;
    if (id.Known()) RemoveFileIn(path, std::span<const std::string>(&folder, 1), id);
  }
  queue.FinishTaking(finished);
}
