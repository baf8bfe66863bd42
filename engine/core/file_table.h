// Engine files: small integer ids 1..15 into a table that lives as long as
// the library.  None of these calls returns failure: a failure raises an
// engine error (11 for opening, 12 for reading, seeking, telling and sizing,
// the caller's code for creating, writing and closing).  When the raise
// returns (a cleanup run is in progress) each call gives a safe result: an id
// of 0, a count of 0, a position of -1.
#pragma once
#include <cstdint>

typedef uint16_t FileId;
inline constexpr int kFileIdMax = 15;

struct FileEntryT {
  uint32_t inUse;
  int fd;  // -1 when free
};
extern FileEntryT FileTable[kFileIdMax + 1];  // entry 0 unused

FileId FileOpen(const char *name, int vRef, int dirID);
FileId FileCreate(const char *name, int vRef, int dirID, int code);
void FileClose(FileId id, int code);
int FileRead(void *buf, int n, FileId id);
void FileWrite(const void *buf, int n, FileId id, int code);
void FileSeek(long pos, FileId id);
void FileSeekEnd(long offset, FileId id);
long FileTell(FileId id);
long FileLength(FileId id);

// Closes every entry still in use without raising (used after a cut cleanup
// run); answers how many were closed.
int FileCloseAll();

// The one watcher told the id of every file the table lets go (the input
// stream forgets a buffer it filled from that file).
typedef void (*FileCloseWatchFn)(FileId id);
void FileCloseWatch(FileCloseWatchFn fn);
// Entries in use.
int FileOpenCount();
