#include "simulator/frame_store.h"

#include <fcntl.h>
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

std::string Why(int err) { return std::strerror(err); }

// A file of ours under a fresh temporary name in dir, removed again unless
// it was published.
class TempFile {
 public:
  ~TempFile() {
    if (f_) std::fclose(f_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Creates the file; never opens one that exists, whatever it is.
  bool Create(const std::string &dir, const char *suffix, std::string *error) {
    static std::atomic<unsigned> seq{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string path = dir + "/.frame-" + std::to_string(::getpid()) + "-" + std::to_string(seq++) + suffix;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) {
        *error = "cannot create a file in " + dir + ": " + Why(errno);
        return false;
      }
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
    int err = wrote ? 0 : (errno ? errno : EIO);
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
    std::snprintf(name, sizeof name, "/frame%04d", n);
    const std::string pngName = dir + name + ".png", textName = dir + name + ".txt";
    if (::link(png.path().c_str(), pngName.c_str()) != 0) {
      if (errno == EEXIST) continue;
      *error = "cannot store " + pngName + ": " + Why(errno);
      return false;
    }
    if (::link(text.path().c_str(), textName.c_str()) != 0) {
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
