// The SCSI transport's trace log: a text file of time-stamped lines for
// finding faults on a customer's bus.  Its level and path are settings of the
// section [KNInfo] of WIN.INI under the system root: TraceLevel (default 0,
// nothing written) and TraceFile (default "corvad32.txt" under the system
// root).  A call of level L writes only when L is not above the level.
//
// A line: local time as "%y%m%d %H%M%S", ": ", the message, a line end; the
// file is opened for appending at each line.  A data dump writes at level 2
// "<label>, len: <length %5d>, cs: <32-bit byte sum %8.8x>" and at level 3
// adds hex lines without time stamp: 15 blanks, up to 16 "%2.2x " groups (a
// short last line padded with three blanks per missing byte), the bytes as
// characters (32-127 as they are, others '.').
#pragma once
#include <string>

extern int TraceLevel;

// Reads the level and the path from the settings.
void TraceLogSetup();
std::string TraceLogPath();

void TraceLog(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void TraceDump(const char *label, const void *data, int length);
