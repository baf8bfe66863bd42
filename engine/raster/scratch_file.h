// Scratch files: data that a job produces once and reads again later (the
// decoded rows of a compressed picture, read once for every colour pass).
//
// A scratch file has no name: it is made unlinked in the temp folder
// ($TMPDIR, else /tmp), so nothing of it is left on disk however the job
// ends, and the space goes back as soon as it is closed.  While open it is on
// the job's cleanup list, which closes it when the job ends with an error.
//
// Nothing here raises: every failure (no temp folder, a full disk) is an
// answer, and the caller carries on without the file.
#pragma once
#include <cstdint>

#include "core/engine_error.h"

struct ScratchFileT : CleanupNodeT {
  int fd = -1;       // -1: not open
  int64_t size = 0;  // bytes written since it was last emptied
};

// Makes the file and lists it for cleanup; false when no file could be made
// or the temp folder has no room for `expected` bytes (and a margin).
bool ScratchFileOpen(ScratchFileT *s, int64_t expected);
// Appends n bytes; false (and the file closed) when they could not be written.
bool ScratchFileWrite(ScratchFileT *s, const void *bytes, int64_t n);
// Empties the file for writing again.
bool ScratchFileTruncate(ScratchFileT *s);
// Reads from position `at`: answers the bytes read (fewer at the end of the
// data), -1 on a read failure.
int64_t ScratchFileRead(ScratchFileT *s, int64_t at, void *bytes, int64_t n);
// Takes the file off the cleanup list and closes it (nothing when closed).
void ScratchFileClose(ScratchFileT *s);
