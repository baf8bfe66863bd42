// Which Windows the system believes it runs on.  Code paths that differ
// between the NT family and Windows 9x (SCSI pass-through or ASPI, the
// interface card's kernel driver or direct port I/O) ask here, so that tests
// can run both branches on one machine.
#pragma once

namespace platform {

// True for the NT family (the default), false for Windows 9x.
bool OsIsNt();
void OsSetNt(bool nt);

}  // namespace platform
