// LZW decoding of TIFF strips (compression 5): codes of 9 to 12 bits, most
// significant bit first; 256 clears the table, 257 ends the strip, the first
// free code is 258, and the width grows one code early (at 511, 1023 and
// 2047), as every TIFF writer since 6.0 does.
//
// The decoder reads the strip's compressed bytes from an engine file a few KB
// at a time and writes decoded bytes into whatever space its caller offers; a
// string that does not fit is finished at the next call.  Codes that no table
// entry can stand for (above the next free code, or a string code right after
// Clear) end the job with "General TIFF format error" instead of walking
// garbage.
#pragma once
#include <cstdint>

#include "core/file_table.h"

// Compressed bytes read from the file at a time.
inline constexpr int kLzwReadBytes = 3072;
inline constexpr int kLzwTableSize = 4096;

// Takes the input buffer and the string table from the block window
// (*ptr, *len); too little room raises 0x8001.
void TIFLzwInit(char **ptr, int *len);
// Starts a strip of `stripBytes` compressed bytes at the file's position.
void TIFLzwBegin(int64_t stripBytes, FileId file);
// Decodes into dst until n bytes are written (answer 1) or the strip's data
// ends, by EndOfInformation or by running out of compressed bytes (answer 0).
// *produced receives the number of bytes written either way.
int TIFLzwFill(uint8_t *dst, int n, int *produced);
