// The job driver: the body of Crvd32_multmain.  It resets the job state,
// takes the arena, reads the options phase by phase, picks the input kind and
// runs its phases; at every finished page it hands the primitives list to the
// current output device or to the recorder's server.  It also owns the output
// device table, the device registry and the job's files.
#pragma once
#include <cstdint>

#include "core/file_table.h"
#include "core/host_interface.h"

// ---------------------------------------------------------------------------
// Input kinds: five phase routines each.
typedef int (*PhaseFn)(int *argc, char ***argv);
struct InputLangT {
  PhaseFn DevOptions;
  PhaseFn OutOptions;
  PhaseFn Init;
  PhaseFn Go;
  PhaseFn Finish;
  intptr_t reserved;  // 0
};
extern const InputLangT KLLang, HPGLLang, BKLLang, RasterLang, RasterBKLLang;

// ---------------------------------------------------------------------------
// Output devices: ten slots, called by the exposure driver and the job phases.
struct OutputDeviceT {
  int (*ICFRInit)(uint32_t *capabilityFlags);
  int (*CFRInit)();
  int (*CFRHRst)();
  // mode 1 open, 0 close, -1 continue the same image.
  int (*CFRSh)(int mode, int resolution, int *copiesLeft, void *work, int workSize, int *repeat);
  int (*CFRPrepare)(int zero);
  int (*CFR2StPass)(int resolution, int colour);
  // stride < 0: the next line lies lower in memory.  rast2/rast3 are the
  // green and blue planes for a one-pass description.
  int (*CFRSlice)(uint8_t *rast, int stride, int bytesPerLine, int lines, int *transfer,
                  uint8_t *rast2, uint8_t *rast3);
  int (*CFRStartUp)();
  int (*CFRShutDown)();
  int (*CFREndPass)(int colour);
};

// The description of the current output device.
struct DeviceDescT {
  uint8_t NCols;
  int8_t Cols[3];     // 1 red, 2 green, 3 blue, 0 grey, -1/-2 all in one pass, -3 as 0
  uint16_t BPL;
  uint16_t NLines;
  int16_t YMin, XMin, YMax, XMax;
  uint16_t LWd, LHt;
  uint8_t Background;  // non-zero: white page background
  uint8_t PixelUnits;  // non-zero: BPL counts 8-bit pixels; 0: bytes of 1-bit pixels
};

typedef DeviceDescT *(*DescGetter)();
typedef DescGetter (*DeviceParamsProc)(int deviceId);

struct DeviceRegistryRow {
  int id;
  const OutputDeviceT *device;
  DeviceParamsProc params;
};
extern const DeviceRegistryRow DeviceRegistry[];  // ended by id 0

extern const OutputDeviceT *CurrentDevice;
extern DescGetter CurrentDescGetter;
// The recorder takes colour passes and lines natively (16-bit flag).
extern int16_t NativeDevice;

// ---------------------------------------------------------------------------
// Job state (reset at the start of every job).
struct JobStateT {
  int kl, hpgl, bkl, raster, pi;       // input-kind flags
  const InputLangT *lang;
  int preview;                         // "-d"
  char *rawFile;                       // "-rawf", null = none
  int trace;                           // "-p"
  int serverOut;                       // "-bklout"
  int primsInFile;                     // "-bklfile"
  uint8_t printerMode;
  int filmRecorderFlag;                // "-fr"
  int contentKind;                     // DoLang of a BKL header
  int pageCount;
  int dumpPrint, dumpSumm;             // "-print", "-psumm"
  char *serverProgram;                 // "-prog"
  int c24;                             // "-c24"
  int portSubKind;
  int portValue;
  uint32_t rasterLength;               // header's raster length
  // Placement parameters of raster jobs.
  int rasterSource, fitMode, scale, parh, parw, bred, bgrn, bblu;
};
extern JobStateT JobState;

// Job files (0 = none).
extern FileId JobBKLFile, JobRasterSideFile, JobRasterFile;
extern CleanupNodeT JobFileNode, ReaderNode, ArenaNode;

// Job raster files, indexed by the refNum of a raster record.
struct JobRasterFileT {
  FileId file;     // 0xFFFF = none
  uint8_t mode;    // input-stream mode
  uint32_t base;   // position of the raster data
};
inline constexpr FileId kRasterFileNone = 0xFFFF;
extern JobRasterFileT JobRasterFiles[3];
extern uint32_t JobRasterDataLength;

// Work area: the primitives buffer and the exposure's work memory share it.
extern uint8_t *WorkAreaBase;
extern int WorkAreaSize;

// The job's port descriptor storage (filled by PortSelect); its layout
// belongs to the device channel, the job driver only keeps the room.
inline constexpr int kPortDescRoom = 64;
alignas(16) extern unsigned char JobPortDescRoom[kPortDescRoom];

// ---------------------------------------------------------------------------
int multmain(int argc, char **argv);

int DevOptions(int *argc, char ***argv);
int BKDevOptions(int *argc, char ***argv);
int PortOptions(int *argc, char ***argv);
int PrimOutOptions(int *argc, char ***argv);
int RasterOutOptions(int *argc, char ***argv);
int KLInit(int *argc, char ***argv);
int KLGo(int *argc, char ***argv);
int KLFinish(int *argc, char ***argv);
int HPInit(int *argc, char ***argv);
int HPGo(int *argc, char ***argv);
int HPFinish(int *argc, char ***argv);
int BKInit(int *argc, char ***argv);
int BKGo(int *argc, char ***argv);
int BKFinish(int *argc, char ***argv);
int RAInit(int *argc, char ***argv);
int RABKInit(int *argc, char ***argv);
int RAGo(int *argc, char ***argv);
int RAFinish(int *argc, char ***argv);

int PageOut(int copies, int resolution);
void PageStartHook();
void DeviceSelect();
void DeviceParamsGet();

// The heap size each interpreter phase takes from the arena.
inline constexpr int kJobHeapBytes = 60000;
