// The raster source of lines pulled from the host ("-rav" 6): the host hands
// each line through the image-line callback that GS_SetCallback registered
// (ops 0 and 1 give the size, 2 begins each pass, 3 hands each line as blue,
// green, red bytes, 4 ends the image).
#pragma once
#include "core/file_table.h"
#include "core/host_interface.h"

// The image-line callback and its context, as GS_SetCallback left them.
extern GSCallback GSCallbackFn;
extern void *GSCallbackContext;

// The source's entry point.
int GSReadImage(int resolution, int copies, ProgressProc progress, StatusProc status, void *work, int workSize,
                FileId file);
