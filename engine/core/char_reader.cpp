/*
 * Serves one input file byte by byte or in whole runs from a shared buffer. Both ways refill only
 * once the index has reached the fill count, so the two kinds of call can be mixed.
 */
#include "core/char_reader.h"

#include "core/arena.h"

uint8_t *CharReaderBuffer = nullptr;
int CharReaderFill = 0;
int CharReaderIndex = 0;
FileId CharReaderFile = 0;

void CharReaderOpen(const char *name, int vRef, int dirID) {
  CharReaderBuffer = static_cast<uint8_t *>(RIPSpaceGet(kCharReaderBufferSize));
  CharReaderFill = 0;
  CharReaderIndex = 0;
  CharReaderFile = 0;
  CharReaderFile = FileOpen(name, vRef, dirID);
}

void CharReaderClose() {
  // The id is cleared before FileClose, so a repeated close finds nothing left to close.
  FileId id = CharReaderFile;
  CharReaderFile = 0;
  CharReaderFill = CharReaderIndex = 0;
  if (id) FileClose(id, kErrWriteInput);
}

void CharReaderCloseNode(CleanupNodeT *, int) { CharReaderClose(); }

namespace {

void Refill() {
  int got =
      (CharReaderBuffer && CharReaderFile) ? FileRead(CharReaderBuffer, kCharReaderBufferSize, CharReaderFile) : 0;
  CharReaderIndex = 0;
  // Stored even when nothing was read: the index still reaches it, and the next call throws again.
  CharReaderFill = got;
  if (got <= 0) throw InputEndSignal{1};
}

}  // namespace

int CharReaderGet() {
  if (CharReaderIndex >= CharReaderFill) Refill();
  return CharReaderBuffer[CharReaderIndex++];
}

int CharReaderTake(const uint8_t **data) {
  if (CharReaderIndex >= CharReaderFill) Refill();
  *data = CharReaderBuffer + CharReaderIndex;
  const int n = CharReaderFill - CharReaderIndex;
  CharReaderIndex = CharReaderFill;
  return n;
}
