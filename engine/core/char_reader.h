// The character reader of the KL and HPGL interpreters: a 1 KB buffer from
// the arena over one input file.  At the end of input CharReaderGet unwinds
// to the input-end frame of the Go phase with the value 1.
#pragma once
#include <cstdint>

#include "core/engine_error.h"
#include "core/file_table.h"

inline constexpr int kCharReaderBufferSize = 1024;

extern uint8_t *CharReaderBuffer;
extern int CharReaderFill;
extern int CharReaderIndex;
extern FileId CharReaderFile;

// Thrown by CharReaderGet at the end of input; caught by the Go phase.
struct InputEndSignal {
  int value;
};

void CharReaderOpen(const char *name, int vRef, int dirID);
void CharReaderClose();
void CharReaderCloseNode(CleanupNodeT *node, int code);
int CharReaderGet();
// The buffer's unread bytes at once (refilled first when none are left):
// points data at them and answers their number; unwinds at the end of input
// as CharReaderGet does.
int CharReaderTake(const uint8_t **data);
