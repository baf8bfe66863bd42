#include "device/trace_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/file.h"
#include "platform/system_root.h"
#include "platform/text_lines.h"

int TraceLevel = 0;

namespace {

std::string g_tracePath;

std::string Trim(const std::string &s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool SameText(const std::string &a, const char *b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// One value of WIN.INI under the system root, with the profile rules:
// section and key names ignore case, the first match counts.  A line longer
// than any setting is passed over whole.
bool WinIniValue(const char *section, const char *key, std::string *value) {
  platform::TextLines in(platform::SystemPath("WIN.INI"));
  std::string line, current;
  bool tooLong = false;
  while (in.Next(&line, &tooLong)) {
    if (tooLong) continue;
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';') continue;
    if (t.front() == '[') {
      size_t close = t.find(']');
      current = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos || !SameText(current, section)) continue;
    if (SameText(Trim(t.substr(0, eq)), key)) {
      *value = Trim(t.substr(eq + 1));
      return true;
    }
  }
  return false;
}

// The log is the owner's alone; a pipe or anything else that could hold the
// job up is never written (a device such as a terminal is), nor a file a
// link put in the log's place points to.
void Append(const char *text) {
  int fd = platform::OpenNoWait(g_tracePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600,
                                platform::FileKinds::regularOrDevice);
  if (fd < 0) return;
  for (size_t at = 0, n = std::strlen(text); at < n;) {
    ssize_t w = ::write(fd, text + at, n - at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    at += size_t(w);
  }
  ::close(fd);
}

void Stamped(const char *message) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%y%m%d %H%M%S", &tm);
  char line[1100];
  std::snprintf(line, sizeof line, "%s: %s\n", stamp, message);
  Append(line);
}

}  // namespace

void TraceLogSetup() {
  std::string v;
  TraceLevel = 0;
  if (WinIniValue("KNInfo", "TraceLevel", &v)) TraceLevel = std::atoi(v.c_str());
  g_tracePath = WinIniValue("KNInfo", "TraceFile", &v) && !v.empty() ? v : platform::SystemPath("corvad32.txt");
}

std::string TraceLogPath() { return g_tracePath; }

void TraceLog(int level, const char *format, ...) {
  if (level > TraceLevel || g_tracePath.empty()) return;
  char message[1024];  // messages are short; longer ones are cut
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  Stamped(message);
}

void TraceDump(const char *label, const void *data, int length) {
  if (TraceLevel < 2 || g_tracePath.empty()) return;
  const auto *p = static_cast<const uint8_t *>(data);
  if (length < 0 || !p) length = 0;
  uint32_t sum = 0;
  for (int i = 0; i < length; ++i) sum += p[i];
  TraceLog(2, "%s, len: %5d, cs: %8.8x", label, length, sum);
  if (TraceLevel < 3) return;
  std::string out;
  for (int at = 0; at < length; at += 16) {
    const int n = length - at < 16 ? length - at : 16;
    char part[8];
    out.append(15, ' ');
    for (int i = 0; i < n; ++i) {
      std::snprintf(part, sizeof part, "%2.2x ", p[at + i]);
      out += part;
    }
    out.append(static_cast<size_t>(16 - n) * 3, ' ');
    for (int i = 0; i < n; ++i) {
      uint8_t c = p[at + i];
      out += (c >= 32 && c <= 127) ? static_cast<char>(c) : '.';
    }
    out += '\n';
  }
  Append(out.c_str());
}
