// Film calibration tables: format checks, byte-order conversion, the current
// table holder and the loaders.
#include "device/kcf_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/host_interface.h"
#include "platform/file.h"

namespace {

// Reads big-endian calibration files, validates them, turns the chosen record into host order and
// holds one record as the current table. KCFTableLoad drives the full path: KCFFindRecord locates
// the entry, the bytes go into a heap block, then KCFRecordFits, KCFRecordSwap and KCFRecordCheck
// run in that order before KCFTableSetOwned takes the block. Header and directory parsing goes
// through KCFSource, so engine files and plain descriptors share it. The holder's variables and
// LoadNode are shared state; KCFGetInfo uses neither and works on locals alone.
void *TableRecord = nullptr;
int TableLength = 0;
// True only while TableRecord is a C heap block that the holder must free on replacement.
bool TableOwned = false;

// High byte first: the bytes 06 4E give 6 * 256 + 78 = 1614.
uint16_t Be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t *p) { return uint32_t(Be16(p)) << 16 | Be16(p + 2); }

// Host-order word n of a record (records need no alignment).
uint16_t Word(const void *rec, int n) {
  uint16_t v;
  std::memcpy(&v, static_cast<const uint8_t *>(rec) + 2 * n, 2);
  return v;
}
// Signed view of a word: 0xFFFF reads as -1, so the range checks reject it instead of seeing
// 65535.
int16_t SWord(const void *rec, int n) { return int16_t(Word(rec, n)); }

void Swap16(uint8_t *p) { std::swap(p[0], p[1]); }
void Swap32(uint8_t *p) {
  std::swap(p[0], p[3]);
  std::swap(p[1], p[2]);
}

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }
bool RecorderTypeOk(int t) { return t == 0 || InRange(t, 1000, 1013); }

// Basic-colour rule: film type and the three factors.
int CheckBasicColour(const void *rec) {
  int film = Word(rec, KCFW_FilmType);
  int mode = Word(rec, KCFW_ColourMode);
  int f[3] = {Word(rec, KCFW_FactorR), Word(rec, KCFW_FactorR + 1), Word(rec, KCFW_FactorR + 2)};
  // An all-zero group counts as "not given" and passes before the colour mode is looked at.
  if (film == 0 && f[0] == 0 && f[1] == 0 && f[2] == 0) return 1;
  if (!InRange(film, 1, 31)) return -10;
  int zeros = 0;
  for (int v : f) {
    if (v == 0)
      ++zeros;
    else if (!InRange(v, 25, 400))
      return -12;
  }
  // Mode 0 needs all three factors, modes 1 and 2 exactly one: factors 100, 0, 0 pass in mode 1
  // but give -12 in mode 0.
  if (mode == 0) return zeros == 0 ? 1 : -12;
  if (mode == 1 || mode == 2) return zeros == 2 ? 1 : -12;
  return -11;
}

// Extended rule: intensities, repetitions and back type.
int CheckExtended(const void *rec) {
  bool all0 = true;
  // The back type belongs to the group, so a back type of 1 with six zero words is not empty:
  // zeros then reaches 3 and modes 0 to 2 answer -13.
  for (int w = KCFW_Intensity; w <= KCFW_BackType; ++w) all0 = all0 && Word(rec, w) == 0;
  if (all0) return 1;
  int zeros = 0;
  for (int c = 0; c < 3; ++c) {
    int in = Word(rec, KCFW_Intensity + c), rep = Word(rec, KCFW_Repetition + c);
    if (rep > 16) return -14;
    // Intensity and repetition go in pairs: both zero or both non-zero for each colour.
    if (rep == 0 ? in != 0 : in == 0) return -13;
    if (rep == 0) ++zeros;
  }
  int mode = Word(rec, KCFW_ColourMode);
  if (mode == 0) return zeros == 0 ? 1 : -13;
  if (mode == 1 || mode == 2) return zeros == 2 ? 1 : -13;
  return -11;
}

KCFDirEntry ParseEntry(const uint8_t *p) { return {Be16(p), Be16(p + 2), Be32(p + 4)}; }

// Reads the header and the directory; 0 good, 1 bad.  The header alone is
// good when only the directory read or check fails: *headerOk tells.
int ReadDirectory(const KCFSource &src, uint8_t header[KCFHeaderSize], KCFDirEntry entries[KCFMaxEntries], int *count,
                  bool *headerOk) {
  *headerOk = false;
  *count = 0;
  std::fill_n(entries, KCFMaxEntries, KCFDirEntry{});  // the check reads no stale entry
  if (src.read(src.ctx, 0, header, KCFHeaderSize) != KCFHeaderSize) return 1;
  // Without entries this checks the header alone. It must precede the directory read, because it
  // limits the count to 0..4 and so keeps n * 8 within the 32 bytes of raw.
  if (KCFHeaderCheck(header, nullptr) != 1) return 1;
  *headerOk = true;
  int n = Be16(header + KCFH_EntryCount);
  uint8_t raw[KCFMaxEntries * KCFDirEntrySize];
  if (n > 0 && src.read(src.ctx, KCFHeaderSize, raw, n * KCFDirEntrySize) != n * KCFDirEntrySize) return 1;
  for (int i = 0; i < n; ++i) entries[i] = ParseEntry(raw + i * KCFDirEntrySize);
  *count = n;
  // The second pass covers the entries. The count is already set when this fails, so callers must
  // test the result before using it.
  return KCFHeaderCheck(header, entries) == 1 ? 0 : 1;
}

// An engine file as a KCF source; its reads raise 12 on failure.
int EngineReadAt(void *ctx, long pos, void *buf, int n) {
  // The file id travels as the pointer's value; ctx is never dereferenced.
  FileId id = FileId(reinterpret_cast<intptr_t>(ctx));
  FileSeek(pos, id);
  int got = 0;
  // Gathers short reads until n bytes are in; at the end of the file the smaller total goes back,
  // and callers compare it with what they asked for.
  while (got < n) {
    int r = FileRead(static_cast<uint8_t *>(buf) + got, n - got, id);
    if (r <= 0) break;
    got += r;
  }
  return got;
}
KCFSource EngineSource(FileId id) { return {EngineReadAt, reinterpret_cast<void *>(intptr_t(id))}; }

// A descriptor of our own as a KCF source; never raises.
int FdReadAt(void *ctx, long pos, void *buf, int n) {
  return int(platform::ReadAt(int(reinterpret_cast<intptr_t>(ctx)), buf, n, pos));
}

// The loader's file and block, released by the cleanup list when a read
// unwinds the job half-way.
struct LoadNodeT : CleanupNodeT {
  FileId file = 0;
  void *block = nullptr;
};
LoadNodeT LoadNode;

void LoadNodeRelease(CleanupNodeT *node, int) {
  auto *n = static_cast<LoadNodeT *>(node);
  std::free(n->block);
  n->block = nullptr;
  if (n->file) {
    // The id is cleared before the close, so a further run of this handler finds nothing left to
    // release.
    FileId f = n->file;
    n->file = 0;
    FileClose(f, kErrClose);
  }
}

}  // namespace

void KCFTableSet(void *record, int length) {
  // Setting the pointer already held must not free it, or the holder would keep a dead block.
  if (TableOwned && TableRecord != record) std::free(TableRecord);
  TableRecord = record;
  TableLength = record ? length : 0;
  TableOwned = false;
}

void KCFTableSetOwned(void *heapRecord, int length) {
  KCFTableSet(heapRecord, length);
  // Must follow KCFTableSet, which resets the flag.
  TableOwned = heapRecord != nullptr;
}

void KCFTableClear() { KCFTableSet(nullptr, 0); }
// The holder keeps ownership; an owned record is gone once another table is set.
void *KCFTableGet() { return TableRecord; }
int KCFTableSize() { return TableLength; }

int KCFHeaderCheck(const uint8_t header[KCFHeaderSize], const KCFDirEntry *entries) {
  // The size includes the terminating NUL, so a longer text that merely starts with the signature
  // fails.
  if (std::memcmp(header + KCFH_Signature, KCFSignature, sizeof KCFSignature) != 0) return -1;
  if (Be16(header + KCFH_Version) != 1) return -2;
  if (!RecorderTypeOk(int16_t(Be16(header + KCFH_RecorderType)))) return -3;
  if (!InRange(int16_t(Be16(header + KCFH_Field126)), 0, 5)) return -4;
  if (!InRange(int16_t(Be16(header + KCFH_Field128)), 0, 6)) return -5;
  int count = int16_t(Be16(header + KCFH_EntryCount));
  if (!InRange(count, 0, KCFMaxEntries)) return -6;
  if (!entries) return 1;
  for (int i = 0; i < count; ++i) {
    if (entries[i].index > 3) return -7;
    if (entries[i].length < KCFRecordMinSize) return -8;
    // A record may not overlap the directory: with two entries the lowest offset is 172 + 16 =
    // 188. The file's end is not known here; a record running past it shows up as a short read in
    // KCFTableLoad.
    if (entries[i].offset < uint32_t(KCFHeaderSize + KCFDirEntrySize * count)) return -9;
  }
  return 1;
}

bool KCFRecordFits(const void *record, int length, bool bigEndian) {
  if (!record || length < KCFRecordMinSize) return false;
  const auto *p = static_cast<const uint8_t *>(record);
  int size = bigEndian ? Be16(p) : Word(record, KCFW_Size);
  if (size < KCFRecordMinSize || size > length) return false;
  // Word 806 ends at byte 1614, the minimum length tested above, so this read stays in bounds.
  bool ext = Word(record, KCFW_Extension) != 0;  // zero in either order
  return !ext || size >= KCFRecordExtSize;
}

void KCFRecordSwap(void *record, int length) {
  auto *p = static_cast<uint8_t *>(record);
  auto swapWords = [&](int first, int last) {
    for (int w = first; w <= last && 2 * w + 2 <= length; ++w) Swap16(p + 2 * w);
  };
  swapWords(0, KCFW_BackType);  // 0-17, the three curves, 786-792
  // Words 793-805 are skipped on purpose: they are raw bytes with no byte order.
  swapWords(KCFW_Extension, KCFW_Extension);
  if (2 * KCFW_Extension + 2 > length || Word(record, KCFW_Extension) == 0) return;
  swapWords(807, 812);
  // A 32-bit value needs all four bytes reversed, 12 34 56 78 to 78 56 34 12; two 16-bit swaps
  // would leave its halves exchanged.
  for (int w = KCFW_Ext32; w < KCFW_Ext32 + 6; w += 2)
    if (2 * w + 4 <= length) Swap32(p + 2 * w);
  swapWords(819, 822);
  swapWords(KCFW_ExtCurves, 1590);
}

int KCFRecordCheck(const void *record, int length) {
  // Comes first because the checks below read words up to 792 without testing the length again.
  if (!KCFRecordFits(record, length, false)) return -1;
  if (Word(record, KCFW_Version) != 1) return -2;
  int w = SWord(record, KCFW_Width), h = SWord(record, KCFW_Height);
  if (!InRange(w, 1, 16384) || !InRange(h, 1, 16384)) return -3;
  // The maxima are inclusive: a width of 2048 allows XMax up to 2047.
  if (SWord(record, KCFW_XMin) < 0 || SWord(record, KCFW_YMin) < 0 || SWord(record, KCFW_XMax) >= w ||
      SWord(record, KCFW_YMax) >= h)
    return -4;
  if (!InRange(SWord(record, KCFW_Offset8), -2560, 2560)) return -5;
  // Wider than what KCFReferenceGamma accepts, so a valid record may still offer no reference
  // gamma.
  if (!InRange(SWord(record, KCFW_RefGamma), -2560, 5120)) return -6;
  int type = SWord(record, KCFW_RecorderType);
  if (!RecorderTypeOk(type)) return -7;
  // These two types refuse a repetition of exactly 1, sharing code -13 with CheckExtended.
  if (type == 1003 || type == 1004)
    for (int c = 0; c < 3; ++c)
      if (Word(record, KCFW_Repetition + c) == 1) return -13;
  if (!InRange(SWord(record, KCFW_Resolution), 0, 3)) return -8;
  if (!InRange(SWord(record, KCFW_Mirror), 0, 1)) return -9;
  int r = CheckBasicColour(record);
  if (r != 1) return r;
  return CheckExtended(record);
}

int KCFReadTitleFrom(const KCFSource &src, char title[KCFTitleSize]) {
  uint8_t header[KCFHeaderSize];
  if (src.read(src.ctx, 0, header, KCFHeaderSize) != KCFHeaderSize || KCFHeaderCheck(header, nullptr) != 1) return 1;
  // Copies 47 bytes and adds the NUL, so a title filling its whole field still ends properly. On
  // failure the caller's buffer is untouched.
  std::memcpy(title, header + KCFTitleOffset, KCFTitleSize - 1);
  title[KCFTitleSize - 1] = 0;
  return 0;
}

int KCFReadMaskFrom(const KCFSource &src, uint16_t *mask) {
  uint8_t header[KCFHeaderSize];
  KCFDirEntry entries[KCFMaxEntries];
  int count;
  bool headerOk;
  *mask = 0;
  if (ReadDirectory(src, header, entries, &count, &headerOk) != 0) return 1;
  // One bit per resolution index: entries 0 and 2 give 1 + 4 = 5, and a repeated index changes
  // nothing.
  for (int i = 0; i < count; ++i) *mask = uint16_t(*mask | 1u << entries[i].index);
  return 0;
}

int KCFFindRecordFrom(const KCFSource &src, int index, uint16_t *length, uint32_t *offset) {
  uint8_t header[KCFHeaderSize];
  KCFDirEntry entries[KCFMaxEntries];
  int count;
  bool headerOk;
  if (ReadDirectory(src, header, entries, &count, &headerOk) != 0) return 1;
  // The first match wins when an index occurs twice.
  for (int i = 0; i < count; ++i)
    if (entries[i].index == index) {
      *length = entries[i].length;
      *offset = entries[i].offset;
      return 0;
    }
  return 2;
}

int KCFReadTitle(FileId file, char title[KCFTitleSize]) { return KCFReadTitleFrom(EngineSource(file), title); }
int KCFReadMask(FileId file, uint16_t *mask) { return KCFReadMaskFrom(EngineSource(file), mask); }

int KCFFindRecord(FileId file, int index, uint16_t *length) {
  uint32_t offset = 0;
  int r = KCFFindRecordFrom(EngineSource(file), index, length, &offset);
  // Reading the directory moved the file position, so it is set to the record for the caller to
  // read on.
  if (r == 0) FileSeek(long(offset), file);
  return r;
}

void KCFTableLoad(const char *name, int vRef, int dirID, int resolutionIndex) {
  FileId file = FileOpen(name, vRef, dirID);
  if (!file) return;  // the open raised while a cleanup run was in progress
  LoadNode.handler = LoadNodeRelease;
  LoadNode.file = file;
  LoadNode.block = nullptr;
  // From here until the removal below, a raising read releases the file and the block through the
  // node; that is why the block is kept there and not in a local.
  CleanupList(kCleanupPush, &LoadNode);

  int error = 0;
  uint16_t length = 0;
  int found = KCFFindRecord(file, resolutionIndex, &length);
  if (found == 1)
    error = kErrCalibrationBad;
  else if (found == 2)
    error = kErrCalibrationRes;
  else {
    // If the allocation fails the loop is skipped and got stays 0, which ends as
    // kErrCalibrationBad since a listed length is at least 1614.
    LoadNode.block = std::malloc(length);
    int got = 0;
    while (LoadNode.block && got < length) {
      int r = FileRead(static_cast<uint8_t *>(LoadNode.block) + got, length - got, file);
      if (r <= 0) break;
      got += r;
    }
    // Checked in file order before a single byte is swapped, and swapped
    // only within the bytes that were read.
    if (got != length || !KCFRecordFits(LoadNode.block, length, true))
      error = kErrCalibrationBad;
    else {
      KCFRecordSwap(LoadNode.block, length);
      if (KCFRecordCheck(LoadNode.block, length) > 0) {
        KCFTableSetOwned(LoadNode.block, length);
        // The holder owns the block now; clearing the pointer keeps the free below from releasing
        // the current table.
        LoadNode.block = nullptr;
      } else
        error = kErrCalibrationBad;
    }
  }
  // The node leaves the list before its contents are released by hand, and the error is raised
  // last, when nothing is held any more. A failed load leaves the previous table current.
  CleanupList(kCleanupRemove, &LoadNode);
  std::free(LoadNode.block);
  LoadNode.block = nullptr;
  LoadNode.file = 0;
  FileClose(file, kErrClose);
  if (error) EngineRaise(error);
}

int KCFGetInfo(const char *path, char title[KCFTitleSize], uint16_t *mask) {
  if (title) title[0] = 0;
  if (mask) *mask = 0;
  if (!path) return 0;
  // Regular files only, opened without waiting: a pipe would never answer.
  int fd = platform::OpenNoWait(path, O_RDONLY, 0, platform::FileKinds::regular);
  if (fd < 0) return 0;
  KCFSource src{FdReadAt, reinterpret_cast<void *>(intptr_t(fd))};
  char t[KCFTitleSize];
  uint16_t m = 0;
  // The two reads are independent: a good header with a bad directory still yields the title, with
  // a mask of 0 and the result 1.
  int titleBad = KCFReadTitleFrom(src, t);
  int maskBad = KCFReadMaskFrom(src, &m);
  close(fd);
  if (!titleBad && title) std::memcpy(title, t, KCFTitleSize);
  if (mask) *mask = m;
  return titleBad && maskBad ? 0 : 1;
}

int KCFReferenceGamma(const void *record) {
  if (!record) return 0;
  int r = SWord(record, KCFW_RefGamma);
  return r > 0 && r < 2560 ? r : 0;
}
