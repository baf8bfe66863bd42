// Raster source 5: the compressed raster block.
//
// The block is the system's own way to carry an RGB raster compactly (in a
// file of its own, or as the raster data of a BKL file): a 20-byte header of
// big-endian u32 fields
//     0 magic "KNZP"   4 version 1   8 compression 3   12 width   16 height
// followed by one zlib stream that inflates to `height` rows, top row first,
// each row Targa run-length packets of 3-byte blue, green, red pixels (a
// header byte h: bit 7 set, a run of (h & 127) + 1 copies of the next pixel;
// clear, (h & 127) + 1 literal pixels).  Packets may run on into the next row.
//
// The block is never inflated whole: every colour pass inflates it again
// from its start into the pipeline's input buffer, a few rows ahead of the
// converter.
#pragma once
#include <cstdint>

#include "core/file_table.h"
#include "core/host_interface.h"

inline constexpr int kPackedRasterHeaderBytes = 20;
inline constexpr int kKRInputMax = 0x20000;
inline constexpr int kKRInputMin = 16385;

struct PackedRasterHeaderT {
  uint8_t magic[4];      // "KNZP"
  uint32_t version;      // 1
  uint32_t compression;  // 3
  uint32_t width;
  uint32_t height;
};

// Reads and checks the header at the file's position (170, 171).
void KRReadHeader(FileId file, PackedRasterHeaderT *h);

// Input bytes one row can take (every pixel a literal packet of its own) and
// the largest PackBits line the run-length converter writes for it.
int64_t KRLineBound(uint32_t width);
int64_t KRPackedBound(uint32_t width);

// Takes the decompressor's input buffer from the block window, fills it,
// starts zlib and lists the cleanup node that ends it (0x8001, 170).
void KRStart(FileId file, uint32_t width, uint32_t height, char **ptr, int *len);
// Ends the decompressor (through its cleanup node).
void KRStop();
// The engine input buffer the rows are inflated into.
void KRSetBuffer(uint8_t *buf, int64_t size);
// Refills the decompressor's input from the file; a short read marks its end.
void KRFill();
// Rewinds to the first row for a pass (the first pass after KRStart uses
// the fresh stream; later ones seek back and reset zlib).
void KRRewind();
// Makes sure the next row's packets lie in the buffer and answers where they
// start; *length is how many bytes they take.  A block whose data ends
// before the row is complete raises 170.
const uint8_t *KRNextRow(int64_t *length);
// Whether the decompressor is running (its cleanup node is listed).
bool KRActive();

int KRRead(int resolution, int copies, ProgressProc progress, StatusProc status, void *work, int workSize, FileId file);
int KRBegin(int colour);
int KRGetLine(uint8_t **out);
