/*
 * Keeps POSIX descriptors behind table slots: OpenEntry opens a file and Enter gives it a slot,
 * and the later calls turn the id back into a descriptor with FdOf. FileClose and FileCloseAll
 * both free the slot through Release before they close the descriptor. Outside FileCloseAll,
 * failures go to EngineRaiseOrReturn, which can come back, so the code after such a call must
 * still leave a defined result. The table has no lock.
 */
#include "core/file_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/engine_error.h"
#include "platform/file.h"

// Ids 1..15 all have an entry; entry 0 stays unused so that 0 means "none".
FileEntryT FileTable[kFileIdMax + 1] = {{0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1},
                                        {0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}, {0, -1}};

namespace {

int FdOf(FileId id) {
  if (id < 1 || id > kFileIdMax || !FileTable[id].inUse) return -1;
  return FileTable[id].fd;
}

// Takes the lowest free slot, so a closed id is soon reused: with 1 and 3 in use the next file
// gets 2. On a full table it answers 0 and the descriptor stays the caller's.
FileId Enter(int fd) {
  for (FileId id = 1; id <= kFileIdMax; ++id) {
    if (!FileTable[id].inUse) {
      FileTable[id].inUse = 1;
      FileTable[id].fd = fd;
      return id;
    }
  }
  return 0;
}

FileCloseWatchFn closeWatch = nullptr;

// The watcher runs first, while the id still means the old file and cannot have been given to
// another.
void Release(FileId id) {
  if (closeWatch) closeWatch(id);
  FileTable[id].inUse = 0;
  FileTable[id].fd = -1;
}

}  // namespace

// Opens and enters a file; a failure, or a full table, raises code.  Nothing
// is waited on: a pipe or socket in place of a file is refused at once, as is
// any device for input; a created file is the owner's alone.
static FileId OpenEntry(const char *name, int flags, int code, platform::FileKinds kinds) {
  int fd = platform::OpenNoWait(name, flags, 0600, kinds);
  FileId id = fd >= 0 ? Enter(fd) : 0;
  if (!id) {
    // With a full table the open succeeded but no slot holds the descriptor, so it would leak
    // unless closed here.
    if (fd >= 0) ::close(fd);
    EngineRaiseOrReturn(code);
  }
  return id;
}

FileId FileOpen(const char *name, int, int) {
  return OpenEntry(name, O_RDONLY, kErrOpenRead, platform::FileKinds::regular);
}

FileId FileCreate(const char *name, int, int, int code) {
  return OpenEntry(name, O_RDWR | O_CREAT | O_TRUNC, code, platform::FileKinds::regularOrDevice);
}

void FileClose(FileId id, int code) {
  int fd = FdOf(id);
  if (fd < 0) {
    EngineRaiseOrReturn(code);
    return;
  }
  // Freed before closing, so when a failed close raises, no later cleanup can close the same
  // descriptor number again.
  Release(id);
  if (::close(fd) != 0) EngineRaiseOrReturn(code);
}

int FileRead(void *buf, int n, FileId id) {
  int fd = FdOf(id);
  if (fd < 0 || n < 0 || (n > 0 && !buf)) {
    EngineRaiseOrReturn(kErrRead);
    return 0;
  }
  char *p = static_cast<char *>(buf);
  int got = 0;
  // Short reads are joined, so an answer below n means the file ended: asking for 100 bytes with
  // 60 left gives 60.
  while (got < n) {
    ssize_t r = ::read(fd, p + got, size_t(n - got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      EngineRaiseOrReturn(kErrRead);
      return 0;
    }
    if (r == 0) break;
    got += int(r);
  }
  return got;
}

void FileWrite(const void *buf, int n, FileId id, int code) {
  int fd = FdOf(id);
  if (fd < 0 || n < 0 || (n > 0 && !buf)) {
    EngineRaiseOrReturn(code);
    return;
  }
  const char *p = static_cast<const char *>(buf);
  int put = 0;
  int err = 0;
  while (put < n) {
    ssize_t r = ::write(fd, p + put, size_t(n - put));
    if (r < 0 && errno == EINTR) continue;
    // A write that takes nothing also ends the loop, with errno reported as 0, instead of retrying
    // forever.
    if (r <= 0) {
      err = r < 0 ? errno : 0;
      break;
    }
    put += int(r);
  }
  if (put < n) {
    char text[96];
    std::snprintf(text, sizeof text, "Error writing file. errno:%d  actSize:%d  Size:%d\n", err, put, n);
    EngineRaiseOrReturn(code, text);
  }
}

static long SeekOrRaise(FileId id, long pos, int whence) {
  int fd = FdOf(id);
  off_t r = fd < 0 ? off_t(-1) : ::lseek(fd, off_t(pos), whence);
  if (r < 0) {
    EngineRaiseOrReturn(kErrRead);
    return -1;
  }
  return long(r);
}

void FileSeek(long pos, FileId id) {
  if (pos < 0) {
    EngineRaiseOrReturn(kErrRead);
    return;
  }
  SeekOrRaise(id, pos, SEEK_SET);
}

// The offset counts from the end: -18 in a 100-byte file lands at 82.
void FileSeekEnd(long offset, FileId id) { SeekOrRaise(id, offset, SEEK_END); }

long FileTell(FileId id) { return SeekOrRaise(id, 0, SEEK_CUR); }

long FileLength(FileId id) {
  int fd = FdOf(id);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    EngineRaiseOrReturn(kErrRead);
    return -1;
  }
  return long(st.st_size);
}

int FileCloseAll() {
  int closed = 0;
  for (FileId id = 1; id <= kFileIdMax; ++id) {
    if (FileTable[id].inUse) {
      // Read before Release, which overwrites the field with -1.
      int fd = FileTable[id].fd;
      Release(id);
      ::close(fd);
      ++closed;
    }
  }
  return closed;
}

int FileOpenCount() {
  int n = 0;
  for (FileId id = 1; id <= kFileIdMax; ++id) n += FileTable[id].inUse ? 1 : 0;
  return n;
}

void FileCloseWatch(FileCloseWatchFn fn) { closeWatch = fn; }
