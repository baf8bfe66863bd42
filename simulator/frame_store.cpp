/*
 * Writes a frame's picture and its transcript to a folder as a numbered pair of files. Both are
 * first written in full under temporary names, and only then hard-linked to the first number whose
 * two names are free, so a half-written file does not show up under a final name and an existing
 * file is not replaced. Temporaries carry the process id in their name, which lets the sweep tell
 * leftovers of ended processes from files still being written.
 */
#include "simulator/frame_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "simulator/png_writer.h"

namespace sim {

namespace {

constexpr int kLastNumber = 999999;
constexpr char kTempPrefix[] = ".frame-";

// The process id in a temporary's name ".frame-PID-N.png" or ".txt"; 0 when
// the name is not one of those.
pid_t TemporaryOwner(const char *name) {
  // sizeof counts the closing zero byte, so the prefix is 7 characters.
  const size_t prefix = sizeof kTempPrefix - 1;
  if (std::strncmp(name, kTempPrefix, prefix) != 0) return 0;
  const char *p = name + prefix;
  long long pid = 0;
  const char *digits = p;
  while (*p >= '0' && *p <= '9' && p - digits < 10) pid = pid * 10 + (*p++ - '0');
  // At most ten digits were taken, so a longer number fails here at the '-'. ".frame-4711-3.png"
  // passes and yields 4711.
  if (p == digits || *p++ != '-' || !(*p >= '0' && *p <= '9')) return 0;
  while (*p >= '0' && *p <= '9') ++p;
  if (std::strcmp(p, ".png") != 0 && std::strcmp(p, ".txt") != 0) return 0;
  return pid > 0 && pid <= 0x3FFFFFFF ? pid_t(pid) : 0;
}

// Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs to
// another user.
bool ProcessRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::string Why(int err) { return std::strerror(err); }

// A file of ours under a fresh temporary name in dir, removed again unless
// it was published.
class TempFile {
 public:
  // The temporary name goes in every case; a published file lives on through its second hard link.
  ~TempFile() {
    if (f_) std::fclose(f_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Creates the file; never opens one that exists, whatever it is.
  bool Create(const std::string &dir, const char *suffix, std::string *error) {
    // Shared by the whole process, so concurrent stores get different names.
    static std::atomic<unsigned> seq{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string path =
          dir + "/" + kTempPrefix + std::to_string(::getpid()) + "-" + std::to_string(seq++) + suffix;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) {
        *error = "cannot create a file in " + dir + ": " + Why(errno);
        return false;
      }
      // Set before fdopen, so that the destructor removes the file if that fails.
      path_ = path;
      f_ = ::fdopen(fd, "wb");
      if (!f_) {
        *error = "cannot write " + path + ": " + Why(errno);
        ::close(fd);
        return false;
      }
      return true;
    }
    *error = "no free temporary name in " + dir;
    return false;
  }

  // Closes the file once all is written; false when any write failed.
  bool Finish(bool wrote, std::string *error) {
    // Relies on the caller zeroing errno before it writes; a failure that set none is reported as
    // EIO.
    int err = wrote ? 0 : (errno ? errno : EIO);
    // Closing flushes what is still buffered, so a full disk may show only here; an earlier error
    // takes precedence.
    if (std::fclose(f_) != 0 && !err) err = errno;
    f_ = nullptr;
    if (err) *error = "cannot write " + path_ + ": " + Why(err);
    return err == 0;
  }

  FILE *file() const { return f_; }
  const std::string &path() const { return path_; }

 private:
  FILE *f_ = nullptr;
  std::string path_;
};

}  // namespace

int SweepStaleTemporaries(const std::string &dir) {
  DIR *d = ::opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  while (dirent *e = ::readdir(d)) {
    const pid_t owner = TemporaryOwner(e->d_name);
    // This process's own temporaries may belong to a store in progress.
    if (owner == 0 || owner == ::getpid() || ProcessRuns(owner)) continue;
    // Only files: a folder or a link of that name is not a temporary of ours.
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(::dirfd(d), e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

// On failure *next stays as it was and neither final name is left behind by this call.
bool StoreFrame(const std::string &dir, int *next, int width, int height, const uint8_t *(*row)(void *ctx, int y),
                void *ctx, const std::vector<std::string> &lines, size_t from, StoredFrame *out, std::string *error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot make the folder " + dir + ": " + ec.message();
    return false;
  }
  TempFile png, text;
  if (!png.Create(dir, ".png", error)) return false;
  errno = 0;
  if (!png.Finish(PngWriteStream(png.file(), width, height, 3, row, ctx), error)) return false;
  if (!text.Create(dir, ".txt", error)) return false;
  bool wrote = true;
  errno = 0;
  for (size_t i = from; wrote && i < lines.size(); ++i)
    wrote = std::fprintf(text.file(), "%s\n", lines[i].c_str()) >= 0;
  if (!text.Finish(wrote && std::fflush(text.file()) == 0, error)) return false;

  // Both complete: the first number whose two names are free.
  for (int n = *next > 0 ? *next : 1; n <= kLastNumber; ++n) {
    char name[32];
    // Four digits are a minimum: 7 gives "/frame0007", 12345 gives "/frame12345".
    std::snprintf(name, sizeof name, "/frame%04d", n);
    const std::string pngName = dir + name + ".png", textName = dir + name + ".txt";
    // link fails on an existing name, so testing and claiming it are one step, even between
    // processes.
    if (::link(png.path().c_str(), pngName.c_str()) != 0) {
      if (errno == EEXIST) continue;
      *error = "cannot store " + pngName + ": " + Why(errno);
      return false;
    }
    if (::link(text.path().c_str(), textName.c_str()) != 0) {
      // Saved because unlink may change errno. The picture's name is given back so that both files
      // share a number: if only frame0007.txt exists, the pair moves on to 0008.
      const int err = errno;
      ::unlink(pngName.c_str());
      if (err == EEXIST) continue;
      *error = "cannot store " + textName + ": " + Why(err);
      return false;
    }
    out->png = pngName;
    out->transcript = textName;
    out->number = n;
    *next = n + 1;
    return true;
  }
  *error = "no free frame number in " + dir;
  return false;
}

}  // namespace sim
