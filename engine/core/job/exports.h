// The engine library's exported entry points (extern "C").  Every job export
// runs inside an error frame and answers 0 or the engine error code that
// ended it; no exception crosses this boundary.
#pragma once
#include <cstdint>

#include "core/host_interface.h"  // HostCallback, GSCallback

#define CRVD_EXPORT extern "C" __attribute__((visibility("default")))

CRVD_EXPORT int Crvd32_multmain(void *hostModule, int argc, char **argv);
CRVD_EXPORT int Crvd32_multrot(void *hostModule, int argc, char **argv);
CRVD_EXPORT int Crvd32_makeheader(const char *calibrationFile, int resolutionIndex, int argc, char **argv);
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
