// The machine has one set of ports and one SCSI bus, and they live in the
// engine library (which brings the simulated recorder with it).  Where the
// program drives hardware itself (the interface program download at the link
// registers, film-recorder detection on the SCSI bus), it reaches the
// engine's devices through the library's hardware entries: the five link
// ports' registers and every SCSI address where the engine has a device and
// the program nothing of its own.  Without those entries (a test's engine
// table) nothing changes.
#pragma once

struct EngineApi;

void AttachEngineHardware(const EngineApi &engine);
