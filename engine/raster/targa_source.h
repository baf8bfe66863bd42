// The Targa raster source ("-rav" 0): colour-mapped, true-colour and
// monochrome images (types 1, 2, 3), uncompressed or run-length packed (9,
// 10, 11), 1 to 4 bytes a pixel.  TGARead is declared with the other sources
// (raster_sources.h); this header names the Targa file layout.
#pragma once
#include <cstdint>

#include "core/file_table.h"
#include "core/host_interface.h"

// The 18-byte header, little-endian fields.
enum TGAHeaderField : int {
  kTGAIdLength = 0,
  kTGAMapType = 1,  // not examined
  kTGAImageType = 2,
  kTGAMapFirst = 3,   // u16
  kTGAMapLength = 5,  // u16
  kTGAMapEntryBits = 7,
  kTGAWidth = 12,   // u16
  kTGAHeight = 14,  // u16
  kTGADepth = 16,
  kTGADescriptor = 17,  // bits 0-3 alpha bits, bit 4 right-to-left, bit 5 top-to-bottom
};
inline constexpr int kTGAHeaderSize = 18;

// The source's entry point ("-rav" 0).
int TGARead(int resolution, int copies, ProgressProc progress, StatusProc status, void *work, int workSize,
            FileId file);
