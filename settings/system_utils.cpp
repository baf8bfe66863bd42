#include "system_utils.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "language_client.h"
#include "platform/message_service.h"
#include "platform/os_personality.h"
#include "platform/os_version.h"
#include "platform/reboot_request.h"
#include "platform/store_file.h"
#include "platform/system_root.h"

std::string LoadResString(unsigned id) {
  const language::LanguageLibrary *lib = language::Current();
  if (const char *text = lib ? lib->Lookup(id) : nullptr) return text;
  platform::ShowMessage(FormatText("Resource string %d not found", {(long long)id}), "");
  return language::MissingText(id);
}

std::string FormatText(const std::string &format, std::initializer_list<FormatArg> args) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // %[flags][width][.precision]conversion, widths of at most two digits.
    size_t j = i + 1;
    while (j < format.size() && std::strchr("-+ #0", format[j])) ++j;
    size_t digits = 0;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9' && digits < 2) ++j, ++digits;
    if (j < format.size() && format[j] == '.') {
      ++j;
      digits = 0;
      while (j < format.size() && format[j] >= '0' && format[j] <= '9' && digits < 2) ++j, ++digits;
    }
    while (j < format.size() && (format[j] == 'l' || format[j] == 'h')) ++j;  // sizes: taken from the argument
    char conv = j < format.size() ? format[j] : 0;
    std::string flags;
    for (size_t k = i; k < j; ++k)
      if (format[k] != 'l' && format[k] != 'h') flags += format[k];
    char buf[512];
    bool done = false;
    if (next != args.end() && conv) {
      if (std::strchr("diuxXc", conv) && std::holds_alternative<long long>(*next)) {
        long long n = std::get<long long>(*next);
        if (conv == 'c')
          std::snprintf(buf, sizeof buf, (flags + "c").c_str(), int(n));
        else if (conv == 'd' || conv == 'i')
          std::snprintf(buf, sizeof buf, (flags + "ll" + conv).c_str(), n);
        else
          std::snprintf(buf, sizeof buf, (flags + "ll" + conv).c_str(), (unsigned long long)n);
        done = true;
      } else if (std::strchr("feEgG", conv) && std::holds_alternative<double>(*next)) {
        std::snprintf(buf, sizeof buf, (flags + conv).c_str(), std::get<double>(*next));
        done = true;
      } else if (conv == 's' && std::holds_alternative<std::string>(*next)) {
        out += std::get<std::string>(*next);
        ++next;
        i = j;
        continue;
      }
    }
    if (done) {
      out += buf;
      ++next;
      i = j;
    } else {
      out += '%';  // no matching argument: the directive stays as text
    }
  }
  return out;
}

uint16_t SwapShort(uint16_t v) { return uint16_t(v << 8 | v >> 8); }

uint32_t SwapLong(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

void ClampPercent(int &hundredths) {
  if (hundredths < 2500) hundredths = 2500;
  if (hundredths > 40000) hundredths = 40000;
}

void CopyCString(char *dst, int size, const std::string &src) {
  if (!dst || size <= 0) return;
  size_t n = std::min(src.size(), size_t(size - 1));
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

// --- Files -------------------------------------------------------------------------

namespace {

// The short form of an existing file's name.  Linux names have no short
// form: the name itself stands for it while the file exists.
bool ShortPath(const std::string &path, std::string *out) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  *out = path;
  return true;
}

// WinInit.Ini in the Windows folder, found ignoring case as Windows would.
std::string WinInitPath() {
  for (const char *name : {"WinInit.Ini", "WININIT.INI", "wininit.ini"})
    if (std::string path = platform::SystemPath(name); !path.empty() && access(path.c_str(), F_OK) == 0) return path;
  return platform::SystemPath("WinInit.Ini");
}

bool ReadWhole(int fd, std::string *out) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, size_t(n));
  }
}

// Copies source to destination.  With noReplace an existing destination
// fails; otherwise a destination in use (locked by its holder, or a running
// program) fails with EBUSY and is left as it was.  The destination never
// holds part of a copy: a new name is removed again when its copy fails, and
// an existing file is replaced in one step by a whole copy written beside it,
// so a full disk leaves the old file standing.
bool CopyFileTo(const std::string &source, const std::string &destination, bool noReplace) {
  int in = open(source.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (in < 0) return false;
  std::string data;
  bool ok = ReadWhole(in, &data);
  close(in);
  if (!ok) return false;

  if (noReplace) {
    int out = open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) return false;
    ok = platform::StoreWriteAll(out, data);
    int e = errno;
    close(out);
    if (!ok) unlink(destination.c_str());
    errno = e;
    return ok;
  }

  mode_t mode = 0644;
  int held = open(destination.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (held >= 0) {
    struct stat st;
    bool busy = flock(held, LOCK_EX | LOCK_NB) != 0;
    if (fstat(held, &st) == 0) mode = st.st_mode & 07777;
    if (busy) {
      close(held);
      errno = EBUSY;
      return false;
    }
  } else if (errno == ETXTBSY) {
    errno = EBUSY;
    return false;
  } else if (errno != ENOENT) {
    return false;
  }
  std::string temp = destination + ".copyXXXXXX";
  int out = mkstemp(temp.data());
  ok = out >= 0 && fchmod(out, mode) == 0 && platform::StoreWriteAll(out, data) && fsync(out) == 0;
  int e = errno;
  if (out >= 0) close(out);
  if (ok && rename(temp.c_str(), destination.c_str()) != 0) {
    e = errno;
    ok = false;
  }
  if (!ok && out >= 0) unlink(temp.c_str());
  if (held >= 0) close(held);
  errno = e;
  return ok;
}

}  // namespace

bool FileInUse(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return busy;
}

bool ReplaceFileAtReboot(const std::string &newFile, const std::string &existing) {
  if (platform::MoveFileAtReboot(existing, "") && platform::MoveFileAtReboot(newFile, existing)) return true;

  // Systems without delayed moves read "existing=new" lines of WinInit.Ini's
  // [Rename] section at start-up.  Without a short name for the new file
  // nothing could be scheduled: that is a failure, not a success.
  std::string shortNew, shortExisting;
  if (!ShortPath(newFile, &shortNew)) return false;
  if (existing.empty())
    shortExisting = "NUL";
  else if (!ShortPath(existing, &shortExisting))
    shortExisting = existing;
  // A name with a line break or '=' would make a line that means another rename.
  for (const std::string *n : {&shortNew, &shortExisting})
    if (n->find_first_of("\r\n=") != std::string::npos) return false;
  std::string line = shortExisting + "=" + shortNew + "\r\n";

  std::string path = WinInitPath();
  platform::StoreLock lock(path, true);
  std::string text;
  if (!platform::StoreRead(path, &text)) return false;
  static const std::string kSection = "[Rename]\r\n";
  size_t at = text.find(kSection);
  if (at != std::string::npos)
    text.insert(at + kSection.size(), line);
  else
    text += kSection + line;
  return platform::StoreReplace(path, text);
}

namespace {

// Up to size bytes from fd into buf, fewer only at the end of the file;
// -1 on a read error.
ssize_t ReadUpTo(int fd, char *buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, buf + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += size_t(n);
  }
  return ssize_t(got);
}

bool SameBytes(int fa, int fb) {
  struct stat sa, sb;
  if (fstat(fa, &sa) != 0 || fstat(fb, &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  std::vector<char> pa(65536), pb(65536);
  for (;;) {
    const ssize_t na = ReadUpTo(fa, pa.data(), pa.size()), nb = ReadUpTo(fb, pb.data(), pb.size());
    if (na < 0 || na != nb) return false;
    if (na == 0) return true;
    if (std::memcmp(pa.data(), pb.data(), size_t(na)) != 0) return false;
  }
}

}  // namespace

// Read piece by piece, never mapped: a file shortened meanwhile only
// compares unequal.
bool FilesEqual(const std::string &a, const std::string &b) {
  const int fa = open(a.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const int fb = open(b.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const bool same = fa >= 0 && fb >= 0 && SameBytes(fa, fb);
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

bool FileNeedsUpdate(const std::string &source, const std::string &destination) {
  struct stat s, d;
  if (access(source.c_str(), R_OK) != 0 || access(destination.c_str(), R_OK) != 0) return true;
  if (stat(source.c_str(), &s) != 0 || stat(destination.c_str(), &d) != 0) return true;
  if (s.st_mtim.tv_sec == d.st_mtim.tv_sec && s.st_mtim.tv_nsec == d.st_mtim.tv_nsec) return false;
  return !FilesEqual(source, destination);
}

bool InstallFile(const std::string &source, const std::string &destination, int *rebootNeeded) {
  // The read-only attribute goes, changed through a descriptor of the file
  // itself: a link in its place passes nothing on to what it points to.
  const int fd = open(destination.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
    fchmod(fd, (st.st_mode & 07777) | S_IWUSR);
  if (fd >= 0) close(fd);
  if (CopyFileTo(source, destination, false)) return true;
  // Only a destination in use goes through a restart; any other failure
  // (no source, a full disk, no such folder) is a failure.
  if (errno != EBUSY || destination.empty()) return false;
  for (char digit = '0'; digit <= '9'; ++digit) {
    std::string temp = destination;
    temp.back() = digit;
    if (!CopyFileTo(source, temp, true)) continue;
    if (ReplaceFileAtReboot(temp, destination)) {
      if (rebootNeeded) *rebootNeeded = 1;
      return true;
    }
    unlink(temp.c_str());  // nothing will ever move it into place
    return false;
  }
  return false;
}

void RebootSystem() {
  // The NT family first grants the process the right to shut down; the
  // stand-in has no rights to grant and records the request for both.
  platform::RequestReboot();
}

bool IsWindowsNT() { return platform::OsIsNt(); }

bool LoadOSVersion() {
  platform::OsVersion v;
  return platform::OsGetVersion(&v);
}

bool IsNT5OrLater() {
  platform::OsVersion v;
  if (!platform::OsGetVersion(&v)) return false;
  if (v.major != 5) return v.major > 5;
  return v.minor > 0 || v.build > 1876;
}

bool IsAdministrator() {
  if (!IsWindowsNT()) return true;
  return platform::OsIsAdministrator().value_or(false);
}

std::string LastErrorText() { return std::strerror(errno); }
