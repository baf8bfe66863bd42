/*
 * Gathers the raster sources' entry points into one table for dispatch by index.
 */
#include "raster/raster_sources.h"

#include "raster/host_line_source.h"
#include "raster/packed_raster_source.h"
#include "raster/psd_source.h"
#include "raster/raster_placement.h"
#include "raster/targa_source.h"
#include "raster/tiff_source.h"
#include "raster/tile_source.h"

// Position is the selector: IMNoReader fills slot 2 so that PSDRead stays at 3.
const RasterSourceProc RasterSourceTable[kRasterSourceCount] = {
    TGARead, TIFRead, IMNoReader, PSDRead, DTRead, KRRead, GSReadImage,
};

// No value is returned, so EngineRaise must not come back here.
int IMNoReader(int, int, ProgressProc, StatusProc, void *, int, FileId) { EngineRaise(kErrIncompatible); }
