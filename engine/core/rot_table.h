// The pre-rotation result table: which position of the rotation tool's
// scratch data file holds each raster of a job file, turned, and the widest
// turned row.  The rotation tool fills it; it stays, one per engine, for the
// BKL job that follows, whose job driver reads it.  No table ("none") when the
// job file has no rotations.
#pragma once
#include <cstdint>

// count entries; more than 2^30 - 1, or no memory, raise 75.  The widest
// row starts at -1.
void RotTableCreate(int count);
void RotTableFree();
int RotTablePresent();
// Entry i; an index outside the table raises 0x8049.
uint32_t RotTableGet(int i);
void RotTableSet(int i, uint32_t position);
// The entry for a Mac raster record's offset value (an index beyond the
// table raises 0x8049).
uint32_t RotTableMapOffset(uint32_t index);
int RotTableWidest();
void RotTableWidestSet(int widest);
