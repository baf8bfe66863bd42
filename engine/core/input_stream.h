// The input stream: one 16 KB buffer from the arena that serves every
// sequential read of raster and primitives data.  Mode 2 descrambles each
// byte by XOR with entry (file position mod 256) of a fixed table.
#pragma once
#include <cstdint>

#include "core/file_table.h"

inline constexpr int kStreamBufferSize = 16384;
inline constexpr FileId kStreamNoOwner = 0xAAAA;
inline constexpr int kStreamScrambled = 2;

extern uint8_t *StreamBuffer;
extern FileId StreamOwner;
extern int StreamAvail;
extern uint8_t *StreamCur;
extern uint32_t StreamPos;
extern uint8_t *StreamLastRecord;
extern const uint8_t *const StreamDescrambleTable;  // 256 entries

void StreamInit();
// Lends the stream a larger buffer (kStreamBufferSize bytes or more; a smaller
// one is not taken) for a run of long sequential reads, so that the file
// comes in blocks of that size; StreamReturnBuffer gives the stream its own
// buffer back.  Either way what was buffered is given up, its file sought
// back to where its reader stopped.  StreamInit forgets a lent buffer.
void StreamLendBuffer(uint8_t *buffer, int size);
void StreamReturnBuffer();
// Leaves in StreamLastRecord the address of n contiguous bytes.
void StreamRead(int n, FileId id, int mode);
void StreamCopy(void *dst, int n, FileId id, int mode);
void StreamSkip(int n, FileId id, int mode);
void StreamSeek(long pos, FileId id, int mode);
long StreamTell(FileId id);
// Forgets the buffer when the file that owns it is closed (its id may be
// reused by the next open).
void StreamForgetFile(FileId id);
// Reads one packed row (count field, then PackBits or 16-bit-unit runs) into
// *dst, advancing it; answers the bytes consumed from the file.
int StreamReadPackedRow(uint8_t **dst, int dstLen, int rowBytes, FileId id, int mode, int packType);
