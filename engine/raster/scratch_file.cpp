#include "raster/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file.h"

namespace {

void CloseNode(CleanupNodeT *node, int) {
  auto *s = static_cast<ScratchFileT *>(node);
  if (s->fd >= 0) ::close(s->fd);
  s->fd = -1;
  s->size = 0;
}

}  // namespace

bool ScratchFileOpen(ScratchFileT *s, int64_t expected) {
  ScratchFileClose(s);
  s->fd = platform::OpenScratchFile("corvad", static_cast<long double>(expected));
  if (s->fd < 0) return false;
  s->size = 0;
  s->handler = CloseNode;
  CleanupList(kCleanupPush, s);
  return true;
}

bool ScratchFileWrite(ScratchFileT *s, const void *bytes, int64_t n) {
  if (s->fd < 0) return false;
  const char *p = static_cast<const char *>(bytes);
  while (n > 0) {
    const ssize_t k = ::pwrite(s->fd, p, size_t(n), off_t(s->size));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      ScratchFileClose(s);
      return false;
    }
    p += k;
    n -= k;
    s->size += k;
  }
  return true;
}

bool ScratchFileTruncate(ScratchFileT *s) {
  if (s->fd < 0) return false;
  if (::ftruncate(s->fd, 0) != 0) {
    ScratchFileClose(s);
    return false;
  }
  s->size = 0;
  return true;
}

int64_t ScratchFileRead(ScratchFileT *s, int64_t at, void *bytes, int64_t n) {
  if (s->fd < 0 || at < 0) return -1;
  char *p = static_cast<char *>(bytes);
  int64_t got = 0;
  while (got < n) {
    const ssize_t k = ::pread(s->fd, p + got, size_t(n - got), off_t(at + got));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return -1;
    if (k == 0) break;
    got += k;
  }
  return got;
}

void ScratchFileClose(ScratchFileT *s) {
  CleanupList(kCleanupRemove, s);
  CloseNode(s, 0);
}
