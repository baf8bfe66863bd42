// The job driver: the body of Crvd32_multmain.  It resets the job state,
// takes the arena, reads the options phase by phase, picks the input kind and
// runs its phases; at every finished page it hands the primitives list to the
// current output device or to the recorder's server.  It also owns the output
// device table, the device registry and the job's files.
#pragma once
#include <cstdint>

#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/job_state.h"
#include "core/output_device.h"
#include "device/device_registry.h"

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

// Job files (0 = none).
extern FileId JobBKLFile, JobRasterSideFile, JobRasterFile;
extern CleanupNodeT JobFileNode, ReaderNode, ArenaNode;

// Work area: the primitives buffer and the exposure's work memory share it.
extern uint8_t *WorkAreaBase;
extern int WorkAreaSize;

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

// The heap size each interpreter phase takes from the arena.
inline constexpr int kJobHeapBytes = 60000;
