// What libWCLib.so shows to its hosts: the classes and functions marked
// WCLIB_EXPORT; everything else of the library stays inside it.
#pragma once

#define WCLIB_EXPORT __attribute__((visibility("default")))

extern "C" {
// The printer driver's entry to the job settings sheet: edits its settings
// block of 334 bytes (driver_block.h) in the sheet.  Answers 2 when the
// block's size field is not 334 or its model type is unknown (nothing is
// written); else 1 after OK and 0 after Cancel (or when no window can be
// shown), which is also written into the block at offset 330.  A host
// without a wx application of its own may call it; one is made for it.
WCLIB_EXPORT int DoSettingsDialog(void *block);
}
