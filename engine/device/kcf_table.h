// Film calibration tables (KCF files): the file format, the checks of its
// header, directory and records, the byte-order conversion of a record, and
// the holder of the job's current calibration table.
//
// File layout, every multi-byte value big-endian:
//   0    KCFFileHeader, 172 bytes (signature, version, recorder type, title ...)
//   172  up to four KCFDirEntry of 8 bytes: resolution index, record length,
//        file offset of the record
//   ...  the records (KCFResolutionT), one per resolution
// A record is an array of 16-bit words (one field pair is 32-bit); in memory
// it is kept in host order.
#pragma once
#include <cstdint>

#include "core/file_table.h"

inline constexpr char KCFSignature[] = "Kestrelvision Film Calibration Table";
inline constexpr int KCFHeaderSize = 172;
inline constexpr int KCFDirEntrySize = 8;
inline constexpr int KCFMaxEntries = 4;
inline constexpr int KCFTitleOffset = 78;
inline constexpr int KCFTitleSize = 48;  // 47 characters and a NUL

// Header fields (byte offsets).
enum KCFHeaderField : int {
  KCFH_Signature = 0,
  KCFH_Version = 40,
  KCFH_RecorderType = 44,
  KCFH_Title = 78,
  KCFH_Field126 = 126,
  KCFH_Field128 = 128,
  KCFH_EntryCount = 170,
};

// A directory entry, in host order once read.
struct KCFDirEntry {
  uint16_t index;   // resolution index 0-3 (2048, 4096, 8192, 16384 across)
  uint16_t length;  // record length in bytes
  uint32_t offset;  // file offset of the record
};

// Words of a calibration record (KCFResolutionT).
enum KCFRecordWord : int {
  KCFW_Size = 0,
  KCFW_Version = 1,
  KCFW_Width = 2,
  KCFW_Height = 3,
  KCFW_XMin = 4,
  KCFW_YMin = 5,
  KCFW_XMax = 6,
  KCFW_YMax = 7,
  KCFW_Offset8 = 8,
  KCFW_RefGamma = 9,
  KCFW_RecorderType = 10,
  KCFW_Resolution = 11,
  KCFW_Mirror = 12,
  KCFW_FilmType = 13,
  KCFW_ColourMode = 14,
  KCFW_FactorR = 15,  // 15, 16, 17: basic colour factors in percent
  KCFW_CurveR = 18,   // 18, 274, 530: 256-entry curves red, green, blue
  KCFW_CurveG = 274,
  KCFW_CurveB = 530,
  KCFW_Intensity = 786,   // 786-788 extended intensities
  KCFW_Repetition = 789,  // 789-791 repetitions
  KCFW_BackType = 792,
  KCFW_Raw = 793,        // 793-805: 26 bytes never swapped
  KCFW_Extension = 806,  // non-zero: words 807-1590 are present
  KCFW_Ext32 = 813,      // three 32-bit values, words 813-818
  KCFW_ExtCurves = 823,  // three further curves, 823-1590
};

inline constexpr int KCFRecordMinSize = 1614;  // words 0-806
inline constexpr int KCFRecordExtSize = 3182;  // words 0-1590

// Current calibration table (host order), none at the start of every job.
// A record from a KCF file lives in a block of the C heap that the holder owns
// and frees when the table changes; one read from a BKL file lives in the arena.
void KCFTableSet(void *record, int length);
void KCFTableSetOwned(void *heapRecord, int length);  // the holder frees it
void KCFTableClear();
void *KCFTableGet();
int KCFTableSize();

// Checks of the header (raw, as in the file) and, when given and the count is
// at least 1, of the directory entries.  1 valid, or -1..-9.
int KCFHeaderCheck(const uint8_t header[KCFHeaderSize], const KCFDirEntry *entries);

// Whether a record of `length` bytes, in file order (bigEndian) or host order,
// holds every word that its size word and extension flag announce: size word
// at least 1614 and not beyond length, and at least 3182 with the extension.
// The swap must not run on a record that fails this.
bool KCFRecordFits(const void *record, int length, bool bigEndian);

// Reverses the byte order of every 16- and 32-bit field of a record in place,
// touching only fields that lie wholly within `length` bytes.  The same call
// turns host order into file order.
void KCFRecordSwap(void *record, int length);

// Content check of a host-order record: 1 valid, or the negative code of the
// first failing check.
int KCFRecordCheck(const void *record, int length);

// Readers over any source of bytes (engine file or a descriptor of one's own).
// read answers the bytes read at pos (fewer at the end), or -1 on failure.
struct KCFSource {
  int (*read)(void *ctx, long pos, void *buf, int n);
  void *ctx;
};
int KCFReadTitleFrom(const KCFSource &src, char title[KCFTitleSize]);
int KCFReadMaskFrom(const KCFSource &src, uint16_t *mask);
// 0 found (length and offset set), 1 bad header or directory, 2 no entry.
int KCFFindRecordFrom(const KCFSource &src, int index, uint16_t *length, uint32_t *offset);

// The same over an engine file (reads raise 12 as every engine file read does).
int KCFReadTitle(FileId file, char title[KCFTitleSize]);
int KCFReadMask(FileId file, uint16_t *mask);
// On 0 the file is positioned at the record.
int KCFFindRecord(FileId file, int index, uint16_t *length);

// Loads the record of a resolution index from a KCF file as the current table.
// 153 for a bad header, directory or record, 154 when the index has no entry,
// 11 when the file cannot be opened.
void KCFTableLoad(const char *name, int vRef, int dirID, int resolutionIndex);

// Title and resolution mask of a KCF file, for callers outside any job (and
// on other threads): uses descriptors of its own, never the engine's file
// table, and raises nothing.  0 when the file cannot be opened or read; 1
// unless both the title and the mask could not be read.
int KCFGetInfo(const char *path, char title[KCFTitleSize], uint16_t *mask);

// Word 9 of a record when it can serve as the reference gamma (1..2559); 0
// when the record holds none usable: a value of 0 or below, or 2560 and above,
// is treated as "no reference gamma".
int KCFReferenceGamma(const void *record);
