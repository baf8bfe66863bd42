/*
 * Keeps one append-only data file per node: writes land at the offset held in size, while reads
 * name their own. A failed write or truncate closes the file, so later reads and writes fail until
 * it is opened again.
 */
#include "raster/scratch_file.h"

#include <unistd.h>

#include "platform/file.h"

namespace {

// Also run by ScratchFileClose; fd becomes -1, so a second call closes nothing.
void CloseNode(CleanupNodeT *node, int) {
  auto *s = static_cast<ScratchFileT *>(node);
  if (s->fd >= 0) ::close(s->fd);
  s->fd = -1;
  s->size = 0;
}

}  // namespace

bool ScratchFileOpen(ScratchFileT *s, int64_t expected) {
  // A descriptor left from an earlier use would otherwise be overwritten and leak.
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
  if (!platform::WriteAt(s->fd, bytes, n, s->size)) {
    ScratchFileClose(s);
    return false;
  }
  // Advances only after success: writes of 100 and 50 bytes start at 0 and 100.
  s->size += n;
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
  return platform::ReadAt(s->fd, bytes, n, at);
}

void ScratchFileClose(ScratchFileT *s) {
  CleanupList(kCleanupRemove, s);
  CloseNode(s, 0);
}
