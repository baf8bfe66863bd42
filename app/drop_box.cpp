#include "drop_box.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "detect.h"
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
    *copies = std::atoi(rest.c_str() + second + 1);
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
  } catch (const platform::FileException &) {
    return -1;
  }
}

std::string RestoredName(const std::string &taken) {
  static const char *const kExtensions[] = {".PKL", ".TIF", ".TIFF", ".TGA", ".TAR",
                                            ".HP",  ".HPG", ".HPL",  ".HGL", ".PLT"};
  const size_t dot = taken.find_last_of('.');
  if (dot == std::string::npos || taken.back() != '~') return "";
  const std::string ext = taken.substr(dot);
  for (const char *e : kExtensions) {
    if (std::strlen(e) != ext.size() || strncasecmp(e, ext.c_str(), ext.size() - 1) != 0) continue;
    // The restored letter takes the case of the one before it.
    const char last = e[ext.size() - 1];
    const bool lower = ext.size() > 2 && std::islower(static_cast<unsigned char>(ext[ext.size() - 2]));
    return taken.substr(0, taken.size() - 1) + char(lower ? std::tolower(last) : last);
  }
  return "";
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
bool ReadReference(const std::string &path, std::string *text) {
  char buf[520] = {};
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  const ssize_t got = read(fd, buf, 519);
  close(fd);
  if (got < 0) return false;
  text->assign(buf, size_t(got));
  return true;
}

struct Reference {
  std::string target, name;
  int copies = 0;
};

// A reference file read and split; false when it cannot be read or has no comma.
bool ReadReference(const std::string &path, Reference *ref) {
  std::string text;
  return ReadReference(path, &text) && !text.empty() && ParseAddReference(text, &ref->target, &ref->name, &ref->copies);
}

// A reference's taken name ("r.AD~") back to the one it was dropped under.
std::string ReferenceName(const std::string &taken) {
  const bool lower = taken.size() > 1 && std::islower(static_cast<unsigned char>(taken[taken.size() - 2]));
  return taken.substr(0, taken.size() - 1) + (lower ? 'd' : 'D');
}

// The job of a reference: its file where it lies, owned so that it goes after
// its success (the file itself is deleted only inside the queue's folders).
CJob ReferenceJob(DropBoxQueue &queue, int type, const Reference &ref, int &showOnce) {
  CJob job = queue.MakeJob(type, ref.name, ref.target, showOnce);
  job.m_bOwnsFiles = 1;
  if (ref.copies > 0) job.m_settings.m_nCopies = ref.copies;
  return job;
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
  if (!box.empty()) {
    if (DIR *dir = opendir(box.c_str())) {
      while (dirent *e = readdir(dir)) names.push_back(e->d_name);
      closedir(dir);
    }
  }
  // Every file taken is first renamed "~", then the scan's jobs join the
  // list together and the queue file is written once; a kill before that
  // leaves taken files without a job, which the next opening makes jobs
  // again.  Taken references go only once their jobs are written.  No lock
  // is held while a job is made, as that may show a message.
  std::vector<CJob> jobs;
  std::vector<std::string> references;
  if (!names.empty()) {
    const platform::OpenFileSet inUse;
    int showOnce = 0;
    for (const std::string &name : names) {
      if (name == "." || name == ".." || name.back() == '~') continue;
      const std::string path = box + "/" + name;
      if (!RegularFile(path)) continue;
      // Looked at on every scan, so that a file written in steps, closed in
      // between, waits until it has rested for a whole scan period.
      const bool settled = watch.Settled(path);
      if (EndsWith(name, ".XXX", false) || inUse.InUse(path) || !settled) continue;
      if (EndsWith(name, ".ADD", true)) {
        Reference ref;
        if (!ReadReference(path, &ref)) continue;
        const int type = RegularFile(ref.target) && !inUse.InUse(ref.target) ? DetectDropBoxType(ref.target) : -1;
        if (type < 0) {
          // A reference to nothing usable is dropped; one whose file is still
          // being written waits.
          if (!RegularFile(ref.target) || !inUse.InUse(ref.target)) unlink(path.c_str());
          continue;
        }
        const std::string taken = TakenName(path);
        if (!platform::RenameNoReplace(path, taken)) continue;
        try {
          jobs.push_back(ReferenceJob(queue, type, ref, showOnce));
          references.push_back(taken);
        } catch (const platform::FileException &) {
          platform::RenameNoReplace(taken, path);
        }
        continue;
      }
      const int type = DetectDropBoxType(path);
      if (type < 0) continue;
      const std::string taken = TakenName(path);
      if (!platform::RenameNoReplace(path, taken)) continue;
      try {
        CJob job = queue.MakeJob(type, name, taken, showOnce);
        job.m_bOwnsFiles = 1;
        jobs.push_back(std::move(job));
      } catch (const platform::FileException &) {
        // Back under its own name for the next scan.
        platform::RenameNoReplace(taken, path);
      }
    }
  }
  watch.EndLook();
  const int added = int(jobs.size());
  if (!jobs.empty()) queue.AddJobs(std::move(jobs), false);
  if (!references.empty() && queue.JobsWritten())
    for (const std::string &taken : references) unlink(taken.c_str());
  return added;
}

void RecoverTakenFiles(const std::string &box, DropBoxQueue &queue) {
  namespace fs = std::filesystem;
  if (box.empty()) return;
  std::set<std::string> named;
  std::vector<int> finished;
  for (const CJob &j : queue.Jobs()) {
    named.insert(j.m_strFile);
    if (!j.m_strSecondFile.empty()) named.insert(j.m_strSecondFile);
    const bool taken = j.m_bOwnsFiles && j.m_strFile.rfind(box + "/", 0) == 0 && j.m_strFile.back() == '~';
    struct stat st;
    if (taken && lstat(j.m_strFile.c_str(), &st) != 0 && errno == ENOENT) finished.push_back(j.m_nId);
  }
  if (!finished.empty()) queue.RemoveJobs(finished, false);
  std::vector<std::string> taken, references;
  std::error_code ec;
  for (const fs::directory_entry &e : fs::directory_iterator(box, ec)) {
    const std::string name = e.path().filename().string();
    const std::string path = box + "/" + name;
    if (name.empty() || name.back() != '~' || e.is_symlink(ec) || !e.is_regular_file(ec)) continue;
    if (EndsWith(name, ".AD~", true))
      references.push_back(path);
    else if (!named.count(path))
      taken.push_back(path);
  }
  std::sort(taken.begin(), taken.end());
  std::sort(references.begin(), references.end());
  std::vector<CJob> jobs;
  int showOnce = 0;
  // A taken reference whose job was written before the kill has done its
  // part: it goes.  One whose job was not becomes one again, from its file
  // where it lies; when that file cannot be used now, the reference goes
  // back under its name, and the next scan drops it or waits for the file.
  // A job covers one reference of its file and name: the job list does not
  // say which reference made it.
  std::vector<std::string> done;
  const std::vector<CJob> listed = queue.Jobs();
  std::vector<bool> covering(listed.size(), false);
  for (const std::string &path : references) {
    Reference ref;
    if (!ReadReference(path, &ref)) continue;
    size_t k = 0;
    while (k < listed.size() && (covering[k] || !listed[k].m_bOwnsFiles || listed[k].m_strFile != ref.target ||
                                 listed[k].m_strName != ref.name))
      ++k;
    if (k < listed.size()) {
      covering[k] = true;
      done.push_back(path);
      continue;
    }
    const int type = RegularFile(ref.target) ? DetectDropBoxType(ref.target) : -1;
    try {
      if (type >= 0) {
        jobs.push_back(ReferenceJob(queue, type, ref, showOnce));
        done.push_back(path);
        continue;
      }
    } catch (const platform::FileException &) {
    }
    platform::RenameNoReplace(path, ReferenceName(path));
  }
  for (const std::string &path : taken) {
    const int type = DetectDropBoxType(path);
    if (type < 0) {
      // A kind whose extension decides its type goes back under its name,
      // and the next scan takes it as it took it before.
      const std::string name = RestoredName(path);
      if (!name.empty()) platform::RenameNoReplace(path, name);
      continue;
    }
    try {
      CJob job = queue.MakeJob(type, path.substr(path.find_last_of('/') + 1), path, showOnce);
      job.m_bOwnsFiles = 1;
      jobs.push_back(std::move(job));
    } catch (const platform::FileException &) {
    }
  }
  if (!jobs.empty()) queue.AddJobs(std::move(jobs), false);
  // Only once their jobs are written; a queue file that could not be written
  // leaves them for the next opening.
  if (queue.JobsWritten())
    for (const std::string &path : done) unlink(path.c_str());
}
