// Raster sources: the table that the raster Go phase picks a source from by
// the value of "-rav", and what every source does to place its image.
//
// A source reads its image header, chooses a line converter (pixel_convert.h)
// and a palette, places the image with IMPlaceWholeImage (raster_placement.h),
// and runs IMExpose with the procedures of raster_input.h through which the
// pipeline pulls the image pass by pass.  Each source's entry point is
// declared in the source's own header.
#pragma once
#include <cstdint>

#include "core/file_table.h"
#include "core/host_interface.h"
#include "raster/raster_input.h"

// resolution: the job's resolution code; copies: "-nc"; work/workSize: the
// rest of the job's arena; file: the image's engine file id.
typedef int (*RasterSourceProc)(int resolution, int copies, ProgressProc progress, StatusProc status, void *work,
                                int workSize, FileId file);

// Indexed by "-rav": 0 Targa, 1 TIFF, 2 refused (28), 3 PSD, 4 Dicomed tile,
// 5 compressed raster block, 6 lines pulled from the host.
inline constexpr int kRasterSourceCount = 7;
extern const RasterSourceProc RasterSourceTable[kRasterSourceCount];

// Raises engine error 28 at once.
int IMNoReader(int resolution, int copies, ProgressProc progress, StatusProc status, void *work, int workSize,
               FileId file);
