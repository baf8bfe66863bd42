// The engine library's exported entry points (extern "C").  Every job export
// runs inside an error frame and answers 0 or the engine error code that
// ended it; no exception crosses this boundary.
#pragma once
#include <cstdint>

#define CRVD_EXPORT extern "C" __attribute__((visibility("default")))

// Status callback: (context, kind, a, b, c).  Kind 10 answers a preview handle
// that later kinds receive in place of the context, so the answer is pointer wide.
typedef intptr_t (*HostCallback)(void *ctx, int kind, intptr_t a, intptr_t b, intptr_t c);

// Image-line callback of the host for raster jobs with "-rav" 6: (context,
// op).  ops: 0 pixels per line, 1 lines, 2 begin a colour pass (the host
// rewinds to its first line), 3 a pointer to the next line (width * 3 bytes,
// blue, green, red per pixel, valid until the next call), 4 end of the image
// (its answer becomes the source's result).  The answer is pointer wide.
typedef intptr_t (*GSCallback)(void *ctx, int op);
enum GSOp : int {
  kGSWidth = 0,
  kGSHeight = 1,
  kGSBeginPass = 2,
  kGSNextLine = 3,
  kGSEnd = 4,
};

CRVD_EXPORT int Crvd32_multmain(void *hostModule, int argc, char **argv);
CRVD_EXPORT int Crvd32_multrot(void *hostModule, int argc, char **argv);
CRVD_EXPORT int Crvd32_makeheader(const char *calibrationFile, int resolutionIndex, int argc,
                                  char **argv);
CRVD_EXPORT int Crvd32_getCorvadCapa(void *hostModule, int argc, char **argv);
CRVD_EXPORT int Crvd32_GetKCFInfo(const char *path, char title[48], uint16_t *resolutionMask);
CRVD_EXPORT void Crvd32_SetAbortState(int state);
CRVD_EXPORT void Crvd32_SetTimeout(int ticks);
CRVD_EXPORT void Crvd32_SetNewCallbacks(HostCallback cb, void *ctx);
// Registers the image-line callback and its context; they stay set until the
// next call.
CRVD_EXPORT void GS_SetCallback(GSCallback cb, void *ctx);
// Holds the address of the engine's tick pointer: the host stores the address
// of its 32-bit tick counter through it before it calls any job export.
CRVD_EXPORT uint32_t **Crvd32_lplpBIOSTick;
