// The hardware of a library that carries the platform layer and the
// simulator (libcorvad32.so): the simulated film recorder attaches itself, at
// the addresses of simulator.ini, wherever scsi.ini configures no real
// recorder.  Hosts reach the library only through these C entries, looked up
// by name; none is needed on the main road.
#pragma once

extern "C" {

// Puts a device of the caller's own at a SCSI address or over a range of
// I/O ports of the library's hardware (null detaches).  The object is a
// platform::ScsiTarget or platform::PortDevice that stays alive while
// attached.  A host that does this before the first use gets no default
// simulator at all.
typedef void (*WcHardwareScsiAttachFn)(int adapter, int bus, int target, void *scsiTarget);
typedef void (*WcHardwarePortAttachFn)(unsigned base, int count, void *portDevice);
void WcHardwareScsiAttach(int adapter, int bus, int target, void *scsiTarget);
void WcHardwarePortAttach(unsigned base, int count, void *portDevice);

// A byte read or write of the library's I/O ports, for a host that drives
// registers itself (the program's interface program download): the ports of
// the machine are one, so the host reaches the devices the engine reaches.
typedef unsigned (*WcHardwarePortIn8Fn)(unsigned port);
typedef void (*WcHardwarePortOut8Fn)(unsigned port, unsigned value);
unsigned WcHardwarePortIn8(unsigned port);
void WcHardwarePortOut8(unsigned port, unsigned value);

// The library's SCSI bus, for a host that looks for recorders itself (the
// program's detection): whether a device sits at an address (the default
// hardware attached first), and one command block run on it, answering the
// SCSI status (0xFF: no device there).
typedef int (*WcHardwareScsiPresentFn)(int adapter, int bus, int target);
typedef unsigned (*WcHardwareScsiExecuteFn)(int adapter, int bus, int target, const unsigned char *cdb, int cdbLen,
                                            const unsigned char *out, unsigned outLen, unsigned char *in,
                                            unsigned inLen, unsigned *inDone);
int WcHardwareScsiPresent(int adapter, int bus, int target);
unsigned WcHardwareScsiExecute(int adapter, int bus, int target, const unsigned char *cdb, int cdbLen,
                               const unsigned char *out, unsigned outLen, unsigned char *in, unsigned inLen,
                               unsigned *inDone);

// Builds the default simulated recorder again from simulator.ini (as when
// film is loaded or the recorder is switched off and on).  Only between
// jobs.  Answers 0, or 1 when the file could not be read.
typedef int (*WcSimulatorReloadFn)(void);
int WcSimulatorReload(void);
}
