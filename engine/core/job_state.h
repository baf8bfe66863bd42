// The state of the running job as its options set it: the input kind, the
// output choices and the raster placement fields.  Reset at the start of
// every job by the job driver; lower layers read the few fields they need.
#pragma once
#include <cstdint>

#include "core/file_table.h"

struct InputLangT;

// Placement of a raster job's image: which source reads it ("-rav"), the fit
// ("-crop" 2, "-match" 1, else 0), the scale in per cent, the pixel aspect
// ("-parh"/"-parw", 0 = the source's own) and the background colour.  The job
// driver hands the record to the raster road (IMPlace) before it runs.
struct RasterPlaceT {
  int rasterSource, fitMode, scale, parh, parw, bred, bgrn, bblu;
};

struct JobStateT {
  int kl, hpgl, bkl, raster, pi;  // input-kind flags
  const InputLangT *lang;
  int preview;      // "-d"
  char *rawFile;    // "-rawf", null = none
  int trace;        // "-p"
  int serverOut;    // "-bklout"
  int primsInFile;  // "-bklfile"
  uint8_t printerMode;
  int filmRecorderFlag;  // "-fr"
  int contentKind;       // DoLang of a BKL header
  int pageCount;
  int dumpPrint, dumpSumm;  // "-print", "-psumm"
  char *serverProgram;      // "-prog"
  int c24;                  // "-c24"
  int portSubKind;
  int portValue;
  uint32_t rasterLength;  // header's raster length
  RasterPlaceT place;
};
extern JobStateT JobState;

// Job raster files, indexed by the refNum of a raster record.
struct JobRasterFileT {
  FileId file;    // 0xFFFF = none
  uint8_t mode;   // input-stream mode
  uint32_t base;  // position of the raster data
};
inline constexpr FileId kRasterFileNone = 0xFFFF;
extern JobRasterFileT JobRasterFiles[3];
extern uint32_t JobRasterDataLength;
