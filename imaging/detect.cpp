// File-type detection and BKL header access.
#include "detect.h"

#include <fcntl.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

namespace {

// Header words by number.
enum : int {
  // A word's number times four is its byte offset in the header, so word 28 lies at bytes 112 to
  // 115.
  kWordVersion = 0,
  kWordCopies = 1,
  kWordRes = 2,
  kWordDevice = 9,
  kWordCalibration = 25,
  kWordKind = 26,
  kWordRotation = 27,
  kWordRaster = 28,
  kWordScreen = 29,
  kWordBlock = 31,
};

// A header and a calibration record behind it never come near this; a larger
// request is a damaged length, not a record.
constexpr size_t kMaxHeaderBuffer = 64u << 20;
constexpr uint64_t kMovePiece = 0x100000;  // MoveTail moves the file in pieces of 1 MiB

}  // namespace

uint32_t SwapDWORD(uint32_t v) { return __builtin_bswap32(v); }
uint16_t SwapWORD(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }

// The buffer starts as kHeaderRead zero bytes, so the type tests have storage to point into before
// anything is read. A null path is opened as an empty name.
CDetect::CDetect(const char *path, int writable) : m_header(kHeaderRead, 0) {
  Open(path ? path : "", writable ? modeReadWrite : (modeRead | shareDenyWrite | typeBinary));
}

CDetect::~CDetect() = default;

// Swaps in place, byte by byte, so p needs no alignment. The bytes 00 00 00 05 become 05 00 00 00,
// which the little-endian host reads as 5; a second call restores the file order.
void CDetect::DWORDByteSwap(void *p, int n) {
  auto *b = static_cast<uint8_t *>(p);
  for (int i = 0; i < n; ++i, b += 4) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
}

// Only ever grows the buffer, and the added bytes are 0. Growing may move the storage, so pointers
// taken from m_header.data() must be fetched again afterwards.
bool CDetect::ReserveHeader(size_t n) {
  if (n > kMaxHeaderBuffer) return false;
  if (m_header.size() < n) m_header.resize(n, 0);
  return true;
}

// Reads the file once and then answers from the buffer. A short file is no failure: m_nCount tells
// how many bytes are real and the rest stay 0. After an exception m_bHeaderRead is still false, so
// the next call tries again.
bool CDetect::ReadHeader() {
  if (m_bHeaderRead) return true;
  try {
    SeekToBegin();
    std::fill(m_header.begin(), m_header.end(), 0);
    m_nCount = uint32_t(Read(m_header.data(), kHeaderRead));
    m_bHeaderRead = true;
    return true;
  } catch (const platform::FileException &) {
    return false;
  }
}

// Writes the buffer's first max bytes back as they lie, in file byte order. Without an earlier
// successful read it refuses, since the buffer's initial zeros would replace the real header.
bool CDetect::WriteHeader(uint32_t max) {
  if (!m_bHeaderRead || max > m_header.size()) return false;
  try {
    SeekToBegin();
    Write(m_header.data(), max);
    return true;
  } catch (const platform::FileException &) {
    return false;
  }
}

// Takes a header in file byte order and swaps a copy, leaving the caller's bytes alone. The result
// is -1 for no match, otherwise the kind (0 to 3) in the low four bits plus flags: 0x40 for a
// rotation, 0x10 for a positive raster word, 0x30 for a negative one. Version 5, kind 3, rotation
// 90 and raster 1 give 3 + 0x40 + 0x10 = 0x53.
int CDetect::whatisit(const PrimHeadT *header) {
  PrimHeadT h = *header;
  DWORDByteSwap(h.w, 32);
  const uint32_t version = h.w[kWordVersion];
  if (!(version >= 3 && version <= 6) && version != 0x101) return -1;
  if (int32_t(h.w[kWordCopies]) <= 0) return -1;
  const uint32_t res = h.w[kWordRes];
  // The resolution word is a code from 1 to 4 only when the device word is -1; with any other
  // device it must be 0.
  if (int32_t(h.w[kWordDevice]) == -1 ? (res < 1 || res > 4) : res != 0) return -1;
  // The top byte of the kind word is masked off and has no say in the match.
  int kind = int(h.w[kWordKind] & 0xFFFFFF);
  bool newKinds = version == 5 || version == 6 || version == 0x101;
  if (!(kind == 0 || (newKinds && kind >= 1 && kind <= 3))) return -1;
  const int32_t rotation = int32_t(h.w[kWordRotation]);
  if (rotation != 0) {
    if (version < 4 || rotation < 0) return -1;
    kind += 0x40;
  }
  const int32_t raster = int32_t(h.w[kWordRaster]);
  if (raster > 0) kind += 0x10;
  if (raster < 0) kind += 0x30;
  if (h.w[kWordScreen] != 0) return -1;
  return kind;
}

// The swapped words go to the caller's copy while m_header keeps the file order, which whatisit
// and WriteHeader rely on.
bool CDetect::HostHeader(PrimHeadT *out) const {
  if (m_nCount < kHeaderSize) return false;
  std::memcpy(out->w, m_header.data(), kHeaderSize);
  DWORDByteSwap(out->w, 32);
  return true;
}

int CDetect::GetRAV() {
  if (!ReadHeader() || m_nCount < 160) return -1;
  auto *file = reinterpret_cast<const PrimHeadT *>(m_header.data());
  PrimHeadT copy;
  // The copy stays in file order because whatisit does its own swapping; passing swapped words
  // would make it fail.
  std::memcpy(&copy, file, sizeof copy);
  int kind = whatisit(&copy);
  if (kind < 0 || (kind & 0xF) != 3) return -1;
  PrimHeadT h;
  HostHeader(&h);
  // The sum is made in 64 bits, so a huge length word cannot wrap round to a small offset and pass
  // the check below.
  uint64_t at = uint64_t(kHeaderSize) + h.w[kWordCalibration];
  if (at + 32 > m_nCount) return -1;
  uint32_t first;
  std::memcpy(&first, m_header.data() + at, 4);
  return int(SwapDWORD(first));
}

// Raster data follows the header, the calibration record and the block whose lengths the header
// gives. 0 means failure and cannot be mistaken for a real offset, which is at least kHeaderSize.
// An offset equal to the file length is accepted.
int64_t CDetect::GetRasterOffset() {
  PrimHeadT h;
  if (!ReadHeader() || !HostHeader(&h)) return 0;
  uint64_t offset = uint64_t(kHeaderSize) + h.w[kWordCalibration] + h.w[kWordBlock];
  try {
    if (offset > GetLength()) return 0;
  } catch (const platform::FileException &) {
    return 0;
  }
  return int64_t(offset);
}

bool CDetect::ExtIs(std::initializer_list<const char *> exts) const {
  for (const char *e : exts)
    if (strcasecmp(m_strExt.c_str(), e) == 0) return true;
  return false;
}

// Loads the header and sets m_strExt before the tests run, as they read both without preparing
// them. When no test succeeds, type is left as it was.
bool CDetect::GetFileType(int &type) {
  ReadHeader();
  // After a failed read the count is cleared, so tests that compare it with the length they need
  // refuse.
  if (!m_bHeaderRead) m_nCount = 0;
  std::string name = m_strTypeName.empty() ? GetFileName() : m_strTypeName;
  size_t dot = name.find_last_of('.');
  // The dot stays in the extension, as in the lists given to ExtIs. A name without a dot is kept
  // whole and so matches none of them.
  m_strExt = dot == std::string::npos ? name : name.substr(dot);

  // The order matters: the first test that succeeds decides.
  static const struct {
    bool (CDetect::*test)();
    int code;
  } kTests[] = {
      {&CDetect::IsPKL, kFileTypePKL},
      {&CDetect::IsTargaBKL, kFileTypeBKLTarga},
      {&CDetect::IsLzwBKL, kFileTypeBKLCompressed},
      {&CDetect::IsBKL, kFileTypeBKL},
      {&CDetect::IsKL, kFileTypeKL},
      {&CDetect::IsTIFF, kFileTypeTIFF},
      {&CDetect::IsPSD, kFileTypePSD},
      {&CDetect::IsDICOMED, kFileTypeDicomed},
      {&CDetect::IsJPEG, kFileTypeJPEG},
      {&CDetect::IsEMF, kFileTypeMetafile},
      {&CDetect::IsBMP, kFileTypeBMP},
      {&CDetect::IsTGA, kFileTypeTarga},
      {&CDetect::IsPCX, kFileTypePCX},
      {&CDetect::IsHPGL, kFileTypeHPGL},
  };
  for (const auto &t : kTests) {
    if ((this->*t.test)()) {
      type = t.code;
      return true;
    }
  }
  return false;
}

// Must be tried before IsBKL, which accepts many of the same headers without looking at the
// extension.
bool CDetect::IsPKL() {
  if (m_nCount < kHeaderSize || !ExtIs({".PKL"})) return false;
  int kind = whatisit(reinterpret_cast<const PrimHeadT *>(m_header.data()));
  return kind >= 0 && ((kind & 0xF) == 0 || (kind & 0xF) == 3);
}

bool CDetect::IsBKL() {
  if (m_nCount < kHeaderSize) return false;
  int kind = whatisit(reinterpret_cast<const PrimHeadT *>(m_header.data()));
  // Bit 0x20 is set only by a negative raster word: raster -1 adds 0x30 and is refused here,
  // raster 1 adds 0x10 and passes.
  return kind >= 0 && ((kind & 0xF) == 0 || (kind & 0xF) == 3) && !(kind & 0x20);
}

// Looks for the mark anywhere in the bytes read, not just at the start. Setting bit 0x20 folds
// case, so 'E' (0x45) compares as 'e' (0x65).
bool CDetect::IsKL() {
  const uint8_t *b = m_header.data();
  for (int64_t i = 0; i + 4 <= int64_t(m_nCount); ++i)
    if (b[i] == '!' && (b[i + 1] | 0x20) == 'e' && (b[i + 2] | 0x20) == 'k' && (b[i + 3] | 0x20) == 'l') return true;
  return false;
}

// The tests below want the whole of the signature they look at: a file too
// short to hold it is of no known type.
bool CDetect::IsTIFF() {
  const uint8_t *b = m_header.data();
  if (!ExtIs({".TIF", ".TIFF"}) || m_nCount < 4) return false;
  return (b[0] == 0x49 && b[1] == 0x49 && b[2] == 0x2A && b[3] == 0) ||
         (b[0] == 0x4D && b[1] == 0x4D && b[2] == 0 && b[3] == 0x2A);
}

bool CDetect::IsPSD() {
  const uint8_t *b = m_header.data();
  if (m_nCount < 14) return false;
  return std::memcmp(b, "8BPS", 4) == 0 && b[4] == 0 && b[5] == 1 && b[12] == 0 && b[13] >= 1 && b[13] <= 16;
}

bool CDetect::IsDICOMED() { return m_nCount >= 6 && std::memcmp(m_header.data(), "TILE A", 6) == 0; }

bool CDetect::IsJPEG() {
  const uint8_t *b = m_header.data();
  return m_nCount >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

bool CDetect::IsEMF() {
  const uint8_t *b = m_header.data();
  return m_nCount >= 4 && ((b[0] == 1 && b[1] == 0 && b[2] == 0 && b[3] == 0) ||
                           (b[0] == 0xD7 && b[1] == 0xCD && b[2] == 0xC6 && b[3] == 0x9A));
}

// Two letters settle the type; whether the image is of a variant that can be read is decided
// later, by the CBMPSource constructor.
bool CDetect::IsBMP() { return m_nCount >= 2 && m_header[0] == 'B' && m_header[1] == 'M'; }

// The format has no signature at its start, hence the demand for an extension together with
// plausible image type, colour map entry size and pixel depth.
bool CDetect::IsTGA() {
  const uint8_t *b = m_header.data();
  if (!ExtIs({".TGA", ".TAR"}) || m_nCount < 18) return false;
  static const uint8_t kTypes[] = {1, 2, 3, 9, 10, 11};
  static const uint8_t kMapSizes[] = {0, 15, 16, 24, 32};
  return std::find(std::begin(kTypes), std::end(kTypes), b[2]) != std::end(kTypes) &&
         std::find(std::begin(kMapSizes), std::end(kMapSizes), b[7]) != std::end(kMapSizes) && int8_t(b[16]) <= 32;
}

bool CDetect::IsPCX() {
  const uint8_t *b = m_header.data();
  return m_nCount >= 4 && b[0] == 0x0A && b[1] <= 5 && b[2] == 1 && b[3] <= 8;
}

// A plotter file: two-letter mnemonics with parameters, ended by ';' or the
// next mnemonic, and the device-control sequences ESC '.' x.  Between
// ESC . ) (or ESC . Z, plotter off) and ESC . ( (or ESC . Y, plotter on) bytes
// are not plotter commands and are passed by.
bool CDetect::IsHPGL() {
  if (!ExtIs({".HP", ".HPG", ".HPL", ".HGL", ".PLT"}) || m_nCount == 0) return false;
  const uint8_t *b = m_header.data();
  // s is the scanner's state: 0 in commands, 1 after ESC, 2 after ESC '.', 3 skipping parameters
  // up to ':', 4 plotter off, 5 and 6 the same two steps of an escape while off, 7 just after a
  // sequence without parameters. i counts the mnemonic's letters; at 2 everything up to ';' passes
  // as parameters. "SP1;" takes i through 1, 2, 2 and back to 0.
  int s = 0, i = 0;
  for (uint32_t n = 0; n < m_nCount; ++n) {
    uint8_t c = b[n];
    switch (s) {
      case 7:
        // A ':' here still belongs to the escape sequence and is dropped. Any other byte is
        // already command text, so it must go through state 0 instead of being lost.
        if (c == ':') {
          s = 0;
          break;
        }
        s = 0;
        [[fallthrough]];
      case 0:
        // ESC has to be tested first, because 0x1B is below 0x20 and would be skipped as white
        // space.
        if (c == 0x1B) {
          s = 1;
        } else if (c <= 0x20 || c == ',') {
        } else if (i == 0) {
          if (c == ';') break;
          if (c < 'A' || c > 'Z') return false;
          i = 1;
        } else if (i == 1) {
          if (c < 'A' || c > 'Z') return false;
          i = 2;
        } else if (c == ';') {
          i = 0;
        }
        break;
      case 1:
        if (c == '.') {
          s = 2;
        } else {
          s = 0;
          // An escape without '.' is tolerated only inside a command's parameters, after both
          // mnemonic letters.
          if (i < 2) return false;
        }
        break;
      case 2:
        if (c == ')' || c == 'Z')
          s = 4;
        else if (c == 0x40 || c == 'H' || c == 'I' || c == 'M' || c == 'N')
          s = 3;
        else
          s = 7;
        break;
      case 3:
        if (c == ':') s = 0;
        break;
      case 4: s = c == 0x1B ? 5 : 4; break;
      case 5: s = c == '.' ? 6 : 4; break;
      case 6: s = (c == '(' || c == 'Y') ? 0 : 4; break;
    }
  }
  // Only the bytes read are judged, so a command cut off at the end of the buffer does not count
  // against the file.
  return true;
}

// Resizes the region [pos, pos + oldLen) to newLen bytes.  Growing moves the
// tail up, last piece first, so no byte is overwritten before it has moved;
// shrinking moves it down, first piece first, then cuts the file.
bool CDetect::MoveTail(int64_t pos, int64_t oldLen, int64_t newLen) {
  if (oldLen == newLen) return true;
  if (pos < 0 || oldLen < 0 || newLen < 0) return false;
  try {
    const uint64_t length = GetLength();
    // Subtracting pos from the length, once it is known not to exceed it, avoids the overflow that
    // pos + oldLen could have.
    if (uint64_t(pos) > length || uint64_t(oldLen) > length - uint64_t(pos)) return false;
    if (uint64_t(newLen) > (uint64_t(INT64_MAX) >> 1)) return false;
    const uint64_t from = uint64_t(pos + oldLen);  // the tail starts here
    // With 1000 bytes, pos 100 and oldLen 10, the tail is the 890 bytes from 110. A newLen of 30
    // moves them to 130 and makes the file 1020 long; a newLen of 4 moves them to 104 and leaves
    // 994.
    const uint64_t tail = length - from;
    std::vector<uint8_t> buf(size_t(std::min<uint64_t>(std::max<uint64_t>(tail, 1), kMovePiece)));
    auto move = [&](uint64_t src, uint64_t dst, uint64_t n) {
      Seek(int64_t(src), begin);
      // The whole piece is in the buffer before any of it is written, so source and target may
      // overlap when the shift is smaller than a piece.
      if (Read(buf.data(), n) != n) throw platform::FileException(platform::FileException::endOfFile, 0, m_strPath);
      // A piece of zeros (a hole of a sparse file) becomes a hole again
      // rather than disk written full of zeros.
      if (std::all_of(buf.begin(), buf.begin() + ptrdiff_t(n), [](uint8_t b) { return b == 0; }) &&
          fallocate(m_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(dst), off_t(n)) == 0)
        return;
      // Reached for ordinary data and also when the hole could not be made; the zeros are then
      // written out. The read has moved the file position, so it is set again.
      Seek(int64_t(dst), begin);
      Write(buf.data(), n);
    };
    if (newLen > oldLen) {
      const uint64_t delta = uint64_t(newLen - oldLen);
      // Longer first, so that a hole made at the end lies inside the file.
      SetLength(length + delta);
      // A tail of 2.5 MiB moves as the pieces starting at 1.5, 0.5 and 0 MiB, the last of them
      // half a MiB long.
      for (uint64_t left = tail; left > 0;) {
        uint64_t n = std::min<uint64_t>(left, kMovePiece);
        left -= n;
        move(from + left, from + left + delta, n);
      }
    } else {
      const uint64_t delta = uint64_t(oldLen - newLen);
      for (uint64_t done = 0; done < tail;) {
        uint64_t n = std::min<uint64_t>(tail - done, kMovePiece);
        move(from + done, from + done - delta, n);
        done += n;
      }
      // The cut comes after the last move, since until then the end of the file still holds tail
      // bytes to be copied.
      SetLength(length - delta);
    }
    return true;
  } catch (const platform::FileException &) {
    return false;
  }
}
