// CDetect: the file classifier and BKL header editor.  It opens a file, reads
// its first bytes once and answers its file-type code from them and the name's
// extension; for BKL files it reads the 128-byte job header (32 big-endian
// words), finds the raster data, writes an edited header back and moves the
// rest of the file to make room for a calibration record of another size.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gsource.h"
#include "platform/file.h"

// File-type codes, the answer of CDetect::GetFileType and the file kind of the
// job settings.
enum FileTypeCode : int {
  kFileTypePSD = 0,
  kFileTypeTIFF = 1,
  kFileTypeTarga = 2,
  kFileTypeHPGL = 3,
  kFileTypeBKL = 4,
  kFileTypePKL = 5,
  kFileTypeKL = 6,
  kFileTypeDicomed = 7,
  kFileTypeBKLTarga = 8,
  kFileTypeJPEG = 9,
  kFileTypeMetafile = 10,
  kFileTypePCX = 11,
  kFileTypeBMP = 12,
  kFileTypePNG = 13,  // known to the settings only, never detected
  kFileTypeBKLCompressed = 14,
  kFileTypeOptionRules = 15,  // known only to the settings' option rules
  kFileTypeDriver = 16,       // settings edited for a printer driver
};

// The 128-byte job header, 32 words (big-endian in the file).
struct PrimHeadT {
  uint32_t w[32];
};

class PIXA_EXPORT CDetect : public platform::File {
 public:
  // Bytes read from the start of the file for classification.
  static constexpr uint32_t kHeaderRead = 2000;
  static constexpr uint32_t kHeaderSize = 128;

  // Opens the file read-write when writable, else read-only; throws
  // platform::FileException when it cannot be opened.
  CDetect(const char *path, int writable);
  ~CDetect() override;

  bool GetFileType(int &type);
  // The name whose extension GetFileType weighs, when the file was opened
  // by another (a descriptor's): by default the opened path's.
  void NameForType(const std::string &name) { m_strTypeName = name; }
  // File offset of a BKL file's raster data (128 + calibration length + block
  // length), or 0 when the header cannot be read or the offset lies past the
  // end of the file.
  int64_t GetRasterOffset();
  bool IsTargaBKL() { return GetRAV() == 0; }
  bool IsLzwBKL() { return GetRAV() == 5; }
  // Resizes the region [pos, pos + oldLen) to newLen bytes, moving what
  // followed it; false on a file error or arguments outside the file.
  bool MoveTail(int64_t pos, int64_t oldLen, int64_t newLen);

  // Makes the header buffer hold at least n bytes (new bytes 0), so that the
  // header and a calibration record behind it can be assembled in it.
  // Answers false when n is beyond any sane record size.
  bool ReserveHeader(size_t n);

  bool ReadHeader();
  // Writes the first max bytes of the header buffer at the start of the file.
  // False when the header has not been read, max exceeds the buffer, or the
  // file does not take all of them.
  bool WriteHeader(uint32_t max);

  // Header validity of a copy of the first 128 bytes (file order): the content
  // kind with its added bits, or -1.
  static int whatisit(const PrimHeadT *header);
  static void DWORDByteSwap(void *p, int n);
  // The raster-source index of a raster BKL file's record, or -1.
  int GetRAV();

  bool IsPKL();
  bool IsBKL();
  bool IsKL();
  bool IsTIFF();
  bool IsPSD();
  bool IsDICOMED();
  bool IsJPEG();
  bool IsEMF();
  bool IsBMP();
  bool IsTGA();
  bool IsPCX();
  bool IsHPGL();

  // Read directly by the program: the start of the file (at least kHeaderRead
  // bytes, 0 beyond those read), the number of bytes read, the extension.
  std::vector<uint8_t> m_header;
  uint32_t m_nCount = 0;
  std::string m_strExt;
  std::string m_strTypeName;
  bool m_bHeaderRead = false;

 private:
  bool ExtIs(std::initializer_list<const char *> exts) const;
  // The header words in host order; false when fewer than 128 bytes were read.
  bool HostHeader(PrimHeadT *out) const;
};

// Byte reversers of 32-bit and 16-bit values.
PIXA_EXPORT uint32_t SwapDWORD(uint32_t v);
PIXA_EXPORT uint16_t SwapWORD(uint16_t v);
