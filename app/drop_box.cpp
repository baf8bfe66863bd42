#include "drop_box.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "detect.h"
#include "platform/file_claim.h"
#include "queue_doc.h"
#include "wincorvd_app.h"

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

namespace {

bool EndsWith(const std::string &s, const char *tail, bool ignoreCase) {
  const size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  return ignoreCase ? strcasecmp(s.c_str() + s.size() - n, tail) == 0 : s.compare(s.size() - n, n, tail) == 0;
}

// The file's type, or -1 when it cannot be opened or is of no known type.
int DetectType(const std::string &path) {
  try {
    CDetect detect(path.c_str(), 0);
    int type = -1;
    return detect.GetFileType(type) ? type : -1;
  } catch (const platform::FileException &) {
    return -1;
  }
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
  for (const std::string &name : names) {
    if (name == "." || name == ".." || name.back() == '~') continue;
    const std::string path = folder + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    auto untaken = [&](const char *why) { survey.untaken.emplace_back(name, why); };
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
      else
        survey.pending = true;  // the scan takes or drops it
    } else if (DetectType(path) < 0) {
      untaken("a file of no known type");
    } else if (struct stat t; lstat(TakenName(path).c_str(), &t) == 0) {
      untaken("its taken name is another file's");
    } else {
      survey.pending = true;
    }
  }
  watch.EndLook();
  return survey;
}

int CWinCorvdDoc::ScanDropBox() {
  if (!m_bInService) return 0;
  // A message shown while a file is taken lets the user-interface thread run
  // other events, a scan among them: that one must not start over the list.
  if (m_bScanning) return 0;
  m_bScanning = true;
  int added = 0;
  std::vector<std::string> names;
  if (!m_strDropBox.empty()) {
    if (DIR *dir = opendir(m_strDropBox.c_str())) {
      while (dirent *e = readdir(dir)) names.push_back(e->d_name);
      closedir(dir);
    }
  }
  if (!names.empty()) {
    const platform::OpenFileSet inUse;
    int showOnce = 0;
    // The list is locked only while a job joins it: making a job may show a
    // message, and no box may be up while the runner waits for the list.
    auto append = [this](const CJob &job) {
      std::lock_guard<std::recursive_timed_mutex> g(m_mutex);
      AppendJob(job);
    };
    for (const std::string &name : names) {
      if (name == "." || name == ".." || name.back() == '~') continue;
      const std::string path = m_strDropBox + "/" + name;
      if (!RegularFile(path)) continue;
      // Looked at on every scan, so that a file written in steps, closed in
      // between, waits until it has rested for a whole scan period.
      const bool settled = m_dropWatch.Settled(path);
      if (EndsWith(name, ".XXX", false) || inUse.InUse(path) || !settled) continue;
      if (EndsWith(name, ".ADD", true)) {
        std::string text, target, jobName;
        int copies = 0;
        if (!ReadReference(path, &text) || text.empty() || !ParseAddReference(text, &target, &jobName, &copies))
          continue;
        const int type = RegularFile(target) && !inUse.InUse(target) ? DetectType(target) : -1;
        if (type < 0) {
          // A reference to nothing usable is dropped; one whose file is still
          // being written waits.
          if (!RegularFile(target) || !inUse.InUse(target)) unlink(path.c_str());
          continue;
        }
        try {
          CJob job(type, jobName, target, *this, showOnce);
          job.m_bOwnsFiles = 0;  // the file is the user's, wherever it lies
          if (copies > 0) job.m_settings.m_nCopies = copies;
          append(job);
          ++added;
        } catch (const platform::FileException &) {
          continue;
        }
        // The reference goes only once its file is a job.
        unlink(path.c_str());
        continue;
      }
      const int type = DetectType(path);
      if (type < 0) continue;
      const std::string taken = TakenName(path);
      if (!platform::RenameNoReplace(path, taken)) continue;
      try {
        CJob job(type, name, taken, *this, showOnce);
        job.m_bOwnsFiles = 1;
        append(job);
        ++added;
      } catch (const platform::FileException &) {
        // Back under its own name for the next scan.
        platform::RenameNoReplace(taken, path);
      }
    }
  }
  m_dropWatch.EndLook();
  if (added) UpdateAllViews(0);
  m_bScanning = false;
  StartIfIdle();
  return added;
}
