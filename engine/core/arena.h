// The job's memory arena: one block per job, carved in order from the low end
// and released whole at the end of the job; and block windows, (ptr, len)
// pairs that describe free memory inside a larger block.
#pragma once
#include <cstdint>

#include "core/engine_error.h"

extern char *RIPSpaceBase;
extern int RIPSpaceSize;  // bytes, even
extern int RIPSpaceLeftBytes;
extern int RIPSpaceUsedBytes;

// Size = -n KB for n < 0, else 2 MB.  Failure (and a size out of range)
// raises 0x8001.  Answers 0.
int RIPSpaceInit(int n);
// Releases the block; also the cleanup handler the job driver pushes.
void RIPSpaceFree();
void RIPSpaceFreeNode(CleanupNodeT *node, int code);
// n rounded up to even; beyond the bytes left, or negative, raises 0x8001
// (null when the raise returns during a cleanup run).
void *RIPSpaceGet(int n);
int RIPSpaceLeft();
int RIPSpaceUsed();

void *BlockSpaceGet(int n, char **ptr, int *len);
int BlockAlign(char **ptr, int *len);
void BlockRollSet(char **ptr, int *len);
void BlockRollBack(char **ptr, int *len);

// Local memory blocks of the rotation tool (from the C heap).
void *LocalBlockAlloc(int size);
void LocalBlockFree(void *p);
// A 65535-byte block (one retry); *size = 65535 when it was had, 0 when not.
void *LocalBlockGetMax(int *size);
