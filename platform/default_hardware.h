// Hardware that the process brings with it.  The simulated film recorder,
// built into this library (simulator/default_simulator.h), registers itself
// here; the first use of the SCSI host, a named device or the I/O ports then
// attaches the real recorders of scsi.ini and, at the addresses they leave
// free, the simulator.  So every host, the program, the command-line tools
// and the tests alike, reaches the same recorder without a call of its own.
//
// A host that puts a device of its own on the bus, the ports or the device
// names before the first use (a test with a specially built recorder) keeps
// exactly its own devices: the defaults are then never attached.
#pragma once
#include <string>

namespace platform {

using DefaultHardwareFn = void (*)();

// Registers the provider that attaches the default hardware (null removes it).
void SetDefaultHardware(DefaultHardwareFn attach);
// Attaches the configured and default hardware once; cheap after that.
void EnsureDefaultHardware();
// From now on no default hardware is attached (a host attached its own).
void SuppressDefaultHardware();
// For providers: true when the SCSI address holds no device and scsi.ini
// names no real device there (one that failed to open keeps its address: a
// configured recorder is never silently replaced by the simulator).
bool DefaultScsiAddressFree(int adapter, int bus, int target);

// Why a device last refused its work, in its own words (the simulated
// recorder's "frame not stored: ..."): the engine hands its host only an
// error number, so hosts take the reason from here for their logs.  The last
// report wins; Take answers it and clears it (empty when none came).
void ReportDeviceFault(const std::string &why);
std::string TakeDeviceFault();

}  // namespace platform
