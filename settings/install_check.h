// The installation check: before the program creates a queue, the maker's
// printer driver, port monitor and (NT family, full check) the interface
// card's kernel driver must be in place and current.  Files missing or
// different are copied from the base folder, the registry values they need
// are written when missing or different, and anything changed asks for a
// restart.
//
//   NT family   KNMON.DLL to the system folder; KNDRV.PPD, KNDRV.DLL, KNUI.DLL,
//               KNUI.HLP to the spooler's driver folder and its version
//               folder ("3" from Windows 2000 on, else "2"); full check:
//               ntcv.sys to system32/drivers
//   Windows 9x  KNCORVAD.DRV to the spooler's driver folder
//
// Registry values (local machine): the monitor's "Driver" = "KNMON.DLL";
// full check: the NTCV service's Type 1, Start 2, ErrorControl 1, Group
// "Extended base", and Scsiprnt's Start 4 (disabled).  After changes, the
// restart entry RunOnce\WinCorvadStart names the program (quoted) when it is
// to start again.
#pragma once

#include "wclib_export.h"

// 1 when everything is in place, 0 otherwise (a restart was asked for, or a
// step failed and said why).  With startApp the program is started when all
// is in place, and named in the restart entry when a restart is needed.
WCLIB_EXPORT int CheckInstallation(int full, int startApp);

// The files the check takes from the base folder, on either system: the
// port monitor, the NT printer driver's four files, the card's kernel
// driver and the Windows 9x driver.  (What the maker's set-up program puts
// there; this system ships stand-ins of them beside the program.)
inline constexpr const char *kInstallSourceFiles[] = {"KNMON.DLL", "KNDRV.PPD", "KNDRV.DLL",   "KNUI.DLL",
                                                      "KNUI.HLP",  "ntcv.sys",  "KNCORVAD.DRV"};

// For outside installers: 0 on success, 1 on failure.
extern "C" {
WCLIB_EXPORT int CheckInstallFull();    // CheckInstallation(1, 1)
WCLIB_EXPORT int CheckInstallBKLGen();  // CheckInstallation(0, 0)
}

// The program's file in the base folder, started after the check and named
// in the restart entry.
inline constexpr const char *kProgramFileName = "WinCorvd";
inline constexpr const char *kRunOnceKey = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
inline constexpr const char *kRunOnceValue = "WinCorvadStart";
