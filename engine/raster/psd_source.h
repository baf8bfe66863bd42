// The Photoshop raster source ("-rav" 3): bitmap, grey, indexed, RGB and
// duotone images (modes 0, 1, 2, 3, 8) of the merged image data, raw or with
// PackBits rows.  PSDRead is declared with the other sources
// (raster_sources.h); this header names the file layout.
//
// Layout, big-endian throughout: the 26-byte header ("8BPS", version 1, six
// reserved bytes, channels u16, rows u32, columns u32, depth u16, mode u16);
// the colour-mode data (u32 length: 768 palette bytes for indexed images);
// the image resources (u32 length, then resources of signature, id, padded
// name, u32 size and padded data); the layer and mask section (u32 length,
// passed over); the compression word; the image data, plane by plane.
#pragma once
#include <cstdint>

#include "core/file_table.h"
#include "core/host_interface.h"

inline constexpr int kPSDHeaderSize = 26;
inline constexpr int kPSDResolutionInfo = 1005;  // resource: resolution information
inline constexpr int kPSDMaxSide = 300000;       // rows or columns beyond this are refused

enum PSDMode : int {
  kPSDBitmap = 0,
  kPSDGrey = 1,
  kPSDIndexed = 2,
  kPSDRGB = 3,
  kPSDDuotone = 8,
};

// Resolutions found in a resource section of `length` bytes (16.16 fixed
// point, 0 when absent).  The walk never leaves the section.
void PSDResolution(const uint8_t *section, int64_t length, uint32_t *hRes, uint32_t *vRes);

// The source's entry point ("-rav" 3).
int PSDRead(int resolution, int copies, ProgressProc progress, StatusProc status, void *work, int workSize,
            FileId file);
