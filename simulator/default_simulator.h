// The simulated film recorder as the default hardware of every process.  It
// is built into the platform library and registers itself when that library
// is loaded; the platform attaches it at the addresses of simulator.ini
// wherever scsi.ini configures no real recorder (platform/default_hardware.h).
// So the program, the command-line tools, the engine and the tests reach one
// and the same recorder, with no call of their own.
#pragma once

namespace sim {

// Builds the default recorder again from simulator.ini (as when film is
// loaded or the recorder is switched off and on) and attaches it where the
// bus and the ports are free.  Only between jobs.  False when the file could
// not be read (the recorder then has the default settings).
bool ReloadDefaultSimulator();

}  // namespace sim
