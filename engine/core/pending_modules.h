// Routines of engine modules that are not part of this build yet.  Each is
// declared here with its final signature and defined in pending_modules.cpp,
// where it ends the job with engine error 7999 (InternalError(999); the
// engine's own consistency checks use numbers far below 999), after printing
// its name on the debug console.  An entry is deleted from both files when
// the module that owns the routine is built.  One routine per entry.
#pragma once
#include <cstdint>

#include "core/file_table.h"      // FileId
#include "core/host_interface.h"  // ProgressProc, StatusProc
#include "core/output_device.h"   // OutputDeviceT

inline constexpr int kPendingInternalError = 999;  // engine error 7999

// Recorder's server.
extern const OutputDeviceT ServerDevice;
int ServerPageOut(int screenDisplay, int resolution, int copies, ProgressProc progress, StatusProc status,
                  uint8_t *prims, int primsUsed, uint8_t *work, int workSize);
