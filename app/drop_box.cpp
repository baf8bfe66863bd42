#include "drop_box.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "detect.h"
#include "job_file.h"
#include "platform/file_claim.h"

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

int DetectDropBoxType(const std::string &path) {
  try {
    CDetect detect(path.c_str(), 0);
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

bool RegularFile(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The text of a reference file, at most 519 bytes; false when it cannot be read.
bool ReadReference(int fd, std::string *text) {
  char buf[520] = {};
  const ssize_t got = pread(fd, buf, 519, 0);
  if (got < 0) return false;
  text->assign(buf, size_t(got));
  return true;
}

bool ReadReference(const std::string &path, std::string *text) {
  struct stat st;
  const FileDescriptor fd = OpenRegularFile(path, &st);
  return fd.Valid() && ReadReference(fd.Get(), text);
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

// The job of a reference: its file where it lies.
CJob ReferenceJob(DropBoxQueue &queue, int type, const Reference &ref, int &showOnce) {
  CJob job = queue.MakeJob(type, ref.name, ref.target, showOnce);
  job.m_bOwnsFiles = 1;
  if (ref.copies > 0) job.m_settings.m_nCopies = ref.copies;
  return job;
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

}  // namespace

bool DropBoxWatch::Settled(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    seen_.erase(path);
    return false;
  }
  const Seen now{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                 int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, look_};
  auto [it, fresh] = seen_.try_emplace(path, now);
  if (fresh) return false;
  const Seen before = it->second;
  it->second = now;
  return before.device == now.device && before.inode == now.inode && before.size == now.size &&
         before.mtimeNs == now.mtimeNs;
}

void DropBoxWatch::EndLook() {
  std::erase_if(seen_, [this](const auto &e) { return e.second.look != look_; });
  ++look_;
}

DropBoxSurvey SurveyDropBox(const std::string &folder, DropBoxWatch &watch) {
  DropBoxSurvey survey;
  std::vector<std::string> names;
  if (DIR *dir = opendir(folder.c_str())) {
    while (dirent *e = readdir(dir)) names.push_back(e->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  const platform::OpenFileSet inUse;
  // A file is taken by renaming it in the folder: where this process may not
  // write, nothing can be.
  const std::string unwritable =
      faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0
          ? std::string()
          : "the drop box cannot be written, so it cannot be taken: " + std::string(std::strerror(errno));
  for (const std::string &name : names) {
    if (name == "." || name == ".." || name.back() == '~') continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    auto untaken = [&](const std::string &why) { survey.untaken.emplace_back(name, why); };
    auto takeable = [&] {
      if (unwritable.empty())
        survey.pending = true;
      else
        untaken(unwritable);
    };
    if (S_ISLNK(st.st_mode)) {
      untaken("a symbolic link");
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      untaken("not a regular file");
      continue;
    }
    // Anything still being written may yet become takeable.
    const bool settled = watch.Settled(path);
    if (!settled || inUse.InUse(path)) {
      survey.pending = true;
      continue;
    }
    if (EndsWith(name, ".XXX", false)) {
      untaken("an incomplete copy nobody writes");
    } else if (EndsWith(name, ".ADD", true)) {
      std::string text, target, jobName;
      int copies = 0;
      if (!ReadReference(path, &text))
        untaken("a reference that cannot be read");
      else if (text.empty() || !ParseAddReference(text, &target, &jobName, &copies))
        untaken("a reference without a comma");
      else if (struct stat t; lstat(TakenName(path).c_str(), &t) == 0)
        untaken("its taken name is another file's");
      else
        takeable();  // the scan takes or drops it
    } else if (DetectDropBoxType(path) < 0) {
      untaken("a file of no known type");
    } else if (struct stat t; lstat(TakenName(path).c_str(), &t) == 0) {
      untaken("its taken name is another file's");
    } else {
      takeable();
    }
  }
  watch.EndLook();
  return survey;
}

int ScanDropBoxFolder(const std::string &box, DropBoxWatch &watch, DropBoxQueue &queue) {
  std::vector<std::string> names;
  FileDescriptor dir;
  FileIdentity boxId;
  if (!box.empty()) {
    if (DIR *d = opendir(box.c_str())) {
      while (dirent *e = readdir(d)) names.push_back(e->d_name);
      closedir(d);
    }
    dir = FileDescriptor(open(box.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (dir.Valid() && fstat(dir.Get(), &st) == 0) boxId = IdentityOf(st);
  }
  // References first, so that a file of the drop box that one of them names
  // is taken for it rather than on its own.
  std::stable_partition(names.begin(), names.end(), [](const std::string &n) { return EndsWith(n, ".ADD", true); });
  // The jobs are written (marked as being taken) before any file is renamed,
  // the files are renamed, their references deleted, and the jobs written
  // as taken: a kill at any step leaves what the next opening finishes or
  // undoes.  No lock is held while a job is made, as that may show a message.
  struct Take {
    std::string name;  // in the drop box, renamed to its taken name; empty: nothing to rename
    std::string reference;
  };
  std::vector<CJob> jobs;
  std::vector<Take> takes;
  std::set<std::string> claimed;  // names this scan takes
  if (dir.Valid()) {
    const platform::OpenFileSet inUse;
    int showOnce = 0;
    for (const std::string &name : names) {
      if (name == "." || name == ".." || name.back() == '~' || claimed.count(name)) continue;
      const std::string path = box + "/" + name;
      if (!RegularFile(path)) continue;
      // Looked at on every scan, so that a file written in steps, closed in
      // between, waits until it has rested for a whole scan period.
      const bool settled = watch.Settled(path);
      if (EndsWith(name, ".XXX", false) || inUse.InUse(path) || !settled) continue;
      struct stat st;
      const FileDescriptor fd = OpenRegularFile(dir.Get(), name, &st);
      if (!fd.Valid()) continue;
      if (EndsWith(name, ".ADD", true)) {
        Reference ref;
        if (!ReadReference(fd.Get(), &ref)) continue;
        // Followed only as far as the reference's owner could read.
        struct stat target;
        FileIdentity folder;
        std::string why, resolved;
        const FileDescriptor file =
            OpenForReader(ref.target, ReaderOf(st.st_uid, st.st_gid), &target, &folder, &resolved, &why);
        if (file.Valid() && inUse.InUse(ref.target)) continue;  // still being written: the reference waits
        const int type = file.Valid() ? DetectDropBoxType(ref.target) : -1;
        if (type < 0) {
          if (!file.Valid()) queue.Log("Reference " + name + " refused: " + ref.target + ": " + why);
          if (IdentityAt(dir.Get(), name) == IdentityOf(st)) unlinkat(dir.Get(), name.c_str(), 0);
          continue;
        }
        // The file where it lies, its links resolved as they were walked.
        ref.target = resolved;
        // A file of the drop box itself is taken for the reference.
        const std::string own = BaseName(ref.target);
        const bool inBox = folder == boxId && IdentityAt(dir.Get(), own) == IdentityOf(target) && own.back() != '~' &&
                           !EndsWith(own, ".ADD", true) && !EndsWith(own, ".XXX", false);
        if (inBox && (claimed.count(own) || Exists(dir.Get(), TakenName(own)))) continue;
        try {
          CJob job = ReferenceJob(queue, type, ref, showOnce);
          job.m_fileId = IdentityOf(target);
          job.m_strReference = path;
          job.m_referenceId = IdentityOf(st);
          job.m_bTaking = 1;
          if (inBox) {
            job.m_strFile = box + "/" + TakenName(own);
            job.m_bTaken = 1;
            claimed.insert(own);
          }
          RefuseCopies(job);
          jobs.push_back(std::move(job));
          takes.push_back({inBox ? own : std::string(), name});
        } catch (const std::exception &) {
          // A file that cannot be read as its type says (or anything else
          // thrown while its job is made) is no job; nothing leaves the scan.
        }
        continue;
      }
      if (Exists(dir.Get(), TakenName(name))) continue;  // the name collides: the file waits
      const int type = DetectDropBoxType(path);
      if (type < 0) continue;
      try {
        CJob job = queue.MakeJob(type, name, path, showOnce);
        job.m_strFile = box + "/" + TakenName(name);
        job.m_bOwnsFiles = 1;
        job.m_bTaken = 1;
        job.m_bTaking = 1;
        job.m_fileId = IdentityOf(st);
        RefuseCopies(job);
        jobs.push_back(std::move(job));
        takes.push_back({name, std::string()});
        claimed.insert(name);
      } catch (const std::exception &) {
      }
    }
  }
  watch.EndLook();
  if (jobs.empty()) return 0;
  const std::vector<FileIdentity> ids = [&] {
    std::vector<FileIdentity> v;
    for (const CJob &j : jobs) v.push_back(j.m_fileId);
    return v;
  }();
  std::vector<FileIdentity> referenceIds;
  for (const CJob &j : jobs) referenceIds.push_back(j.m_referenceId);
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
    if (!t.name.empty()) {
      const std::string from = box + "/" + t.name, to = box + "/" + TakenName(t.name);
      if (!platform::RenameNoReplace(from, to)) {
        undone.push_back(added[k]);
        continue;
      }
      // Another file swapped in under the name before the rename goes back.
      if (IdentityAt(dir.Get(), TakenName(t.name)) != ids[k]) {
        platform::RenameNoReplace(to, from);
        undone.push_back(added[k]);
        continue;
      }
    }
    if (!t.reference.empty() && IdentityAt(dir.Get(), t.reference) == referenceIds[k])
      unlinkat(dir.Get(), t.reference.c_str(), 0);
    taken.push_back(added[k]);
  }
  if (!undone.empty()) queue.RemoveJobs(undone, false);
  if (!taken.empty()) queue.FinishTaking(taken);
  return int(taken.size());
}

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
