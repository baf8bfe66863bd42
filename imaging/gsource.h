// The image source family: CGSource reads an image file into memory of its
// own (platform::MappedFile: a change of the file meanwhile cannot reach
// the bytes being decoded), a reader
// derived from it parses the header and decodes single source lines into
// 3-byte pixels, and CGSource puts an output frame around that: optional box
// resampling to a target size, a turn by 0, 90, 180 or 270 degrees, placement
// in a frame by best fit or fill, and delivery of any rectangle of the frame as
// rows of blue, green, red bytes with the background colour outside the image.
//
// The two halves are kept apart.  A reader sees only the reader contract
// below: open (the constructor reads the file), describe (Describe, once the
// header is parsed) and read rows (GetLineRGB, with the palette, the
// component orders and the line decoders).  The frame (FramePipeline, in
// frame_pipeline.h) sees only the source size and one row at a time; its
// settings are reached through CGSource's public functions.
//
// Readers are made only by CGSource::CreateGSourceObject.  Each reader file
// registers its factory for its file-type codes with a static
// CGSource::Registration object, so a new reader is added by adding its file.
//
// Failures: open and read errors throw platform::FileException; format
// errors throw CGSourceException (by value) with the reader's code:
// 1 not this format or the file cannot be taken, 2 a read or library error or
// an unsupported pixel depth, 3 an unsupported variant, 4 a bad palette,
// 5 an unsupported sample layout or a decompression failure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

#include "frame_pipeline.h"
#include "kept_rows.h"
#include "platform/geometry.h"
#include "platform/mapped_file.h"

#define PIXA_EXPORT __attribute__((visibility("default")))

namespace platform {
class Archive;
}

using CSize = platform::Size;
using CRect = platform::Rect;
using CPoint = platform::Point;

// A colour as 0x00BBGGRR.
typedef uint32_t COLORREF;
constexpr COLORREF MakeColorRef(uint8_t r, uint8_t g, uint8_t b) {
  return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16);
}
constexpr uint8_t ColorRefRed(COLORREF c) { return uint8_t(c); }
constexpr uint8_t ColorRefGreen(COLORREF c) { return uint8_t(c >> 8); }
constexpr uint8_t ColorRefBlue(COLORREF c) { return uint8_t(c >> 16); }

// The 40-byte device-independent bitmap header and its colour table.
struct BITMAPINFOHEADER {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);
struct RGBQUAD {
  uint8_t rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

class PIXA_EXPORT CGSourceException : public std::exception {
 public:
  // autoDelete is kept for callers written against the pointer-throwing form;
  // the exception is thrown and caught by value here.
  CGSourceException(bool autoDelete, std::string file, std::string module, int code);
  virtual ~CGSourceException();
  virtual const char *GetRuntimeClassName() const { return "CGSourceException"; }
  // "File format error %d in file %s.\nModule %s.", cut to len - 1 characters
  // and terminated; false only when there is no room at all (len 0 or no buffer).
  virtual bool GetErrorMessage(char *buf, unsigned len, unsigned *help = nullptr) const;
  std::string GetErrorMessage() const;
  const char *what() const noexcept override { return m_text.c_str(); }

  std::string m_strFileName;
  std::string m_strModule;
  int m_nCode;
  bool m_bAutoDelete;

 private:
  std::string m_text;
};

// The reader codes of CGSourceException.
enum GSourceError : int {
  kGSNotFormat = 1,   // not this format, or the file cannot be taken
  kGSReadError = 2,   // a read or library error, or an unsupported pixel depth
  kGSVariant = 3,     // an unsupported variant
  kGSBadPalette = 4,  // a bad palette
  kGSLayout = 5,      // an unsupported sample layout, or a decompression failure
};

class PIXA_EXPORT CGSource : private RowReader {
 public:
  // A line decoder: decodes one stored line from *cursor into buf and advances
  // *cursor; see the RGBDecodeLine* members.
  using DecodeLineFn = void (CGSource::*)(uint8_t *buf, const uint8_t **cursor, int component);
  using ReaderFactory = CGSource *(*)(const char *path);

  // Registers a reader for file-type codes (0..kTypeCodes-1); one static
  // object in each reader's file.
  static constexpr int kTypeCodes = 32;
  struct PIXA_EXPORT Registration {
    Registration(std::initializer_list<int> types, ReaderFactory factory);
  };

  // A new reader for a file-type code, or null for a code without reader.
  // Throws platform::FileException or CGSourceException; the caller deletes it.
  static CGSource *CreateGSourceObject(const std::string &path, int type);

  virtual ~CGSource();
  virtual const char *GetRuntimeClassName() const { return "CGSource"; }
  virtual void Serialize(platform::Archive &ar);

  // Delivers rect (frame coordinates) into data, rows top-down, stride bytes
  // apart (0: width * 3 rounded up to a multiple of 4), 3 bytes a pixel in
  // destination order; outside the viewport the background colour.
  virtual void GetRectRGB(uint8_t *data, CRect rect, int stride);
  // Decodes the whole stored line that is source row `line` (0 = top) into buf,
  // 3 bytes a pixel in destination order; only columns [first, end) need to be
  // right.  buf holds 3 * source width bytes.
  virtual void GetLineRGB(int line, uint8_t *buf, int first, int end) = 0;

  CSize SetFilmRecorderOptions(bool fill, int rotation, bool interpolate, CSize frame, COLORREF background);
  // The colour a delivery is for.  A caller that sets it delivers the
  // picture once per colour: from then on a reader that decodes only in
  // order keeps its decoded rows in a scratch file (kept_rows.h), so that
  // the later deliveries read them instead of decoding the file again.  No
  // such reader's rows depend on the mask.
  void SetColorMask(int r, int g, int b);
  void SetBackground(COLORREF color);
  void SetRotation(int degrees) { m_frame.SetRotation(degrees); }
  // The resampled size, given in output orientation; each side is held to
  // 1 .. kMaxSide.
  void SetInterpolation(CSize size) { m_frame.SetInterpolation(size); }
  void SetViewPort(CRect rect) { m_frame.SetViewPort(rect); }
  void SetViewPortBestFit(CSize frame) { m_frame.SetViewPortBestFit(frame); }
  void SetViewPortFillFrame(CSize frame) { m_frame.SetViewPortFillFrame(frame); }
  static CRect GetBestFitRect(CSize image, CSize frame) { return FramePipeline::BestFitRect(image, frame); }
  static CRect GetFillFrameRect(CSize image, CSize frame) { return FramePipeline::FillFrameRect(image, frame); }
  CSize GetSize() const { return m_frame.GetSize(); }
  bool IsRotation() const { return m_frame.IsTransposed(); }
  uint64_t FileSize() const { return m_file.FileSize(); }
  void SetDstOrder(int r, int g, int b);
  static void FillBITMAPINFO(BITMAPINFO *info, CSize size, int n);

  // Source rows asked of the reader so far (by every delivery path; rows
  // read back from kept rows are not asked): a measure of decoding work,
  // since a stream reader decodes every row before the one asked for again
  // when asked for an earlier row.
  uint64_t SourceRowsRead() const { return m_nRowsRead; }
  // Whether decoded rows are being kept (see SetColorMask).
  bool KeepsRows() const { return m_kept.IsOpen(); }
  // The memory a turned delivery from a stream reader may hold decoded rows
  // in; 0 holds none, so that every band decodes its rows anew.
  static constexpr size_t kStreamCacheBytes = FramePipeline::kStreamCacheBytes;
  void SetStreamCacheBytes(size_t bytes) { m_frame.SetStreamCacheBytes(bytes); }

  CRect GetViewPort() const { return m_frame.GetViewPort(); }
  CSize GetSourceSize() const { return CSize(m_nSrcWidth, m_nSrcHeight); }
  const std::string &GetPath() const { return m_strPath; }

  // The largest side a source or a resampled image may have; larger sizes
  // are refused (their line buffers and 16.16 positions are not kept sane).
  static constexpr int kMaxSide = FramePipeline::kMaxSide;

 protected:
  // --- The reader contract ---
  //
  // Open: reads the whole file into memory (platform::FileException when it
  // cannot be opened or read); GetFileBuffer and m_pView reach its bytes.
  // A reader that reads the file by itself (through calls that end in a
  // clean error when the file changes meanwhile) passes readBytes false:
  // the file is only opened and checked, and m_pView stays null.
  explicit CGSource(const char *path, bool readBytes = true);

  // Describe: the reader has parsed its header and names the source size
  // and how its rows can be had.  Refuses (code 1) a zero side or a side
  // above kMaxSide.  The frame starts unturned, unresampled, with the
  // viewport the source size.
  enum class RowAccess {
    kAnyOrder,  // any row costs the same (rows at known places)
    kInOrder,   // a compressed stream: an earlier row decodes again from the top
  };
  void Describe(int width, int height, RowAccess access = RowAccess::kAnyOrder);
  // Read rows: the reader's GetLineRGB above, with the palette, the orders,
  // the decode span and the line decoders below.

  // Rotation 0, no resampling, viewport = source size, for the size a reader
  // has set; Describe does this.
  void Init();
  [[noreturn]] void ThrowFormat(int code) const;
  void SetRLEType(int type);
  // The file's bytes [offset, offset + length), or null when they do not lie
  // wholly inside the file.
  const uint8_t *GetFileBuffer(uint64_t offset, uint64_t length) const { return m_file.At(offset, length); }
  uint16_t ByteSwapW(uint16_t v) const { return m_bSwap ? uint16_t((v >> 8) | (v << 8)) : v; }
  uint32_t ByteSwapD(uint32_t v) const { return m_bSwap ? __builtin_bswap32(v) : v; }
  void SetSrcOrder(int c0, int c1, int c2);
  void RecalcOrder();
  // Decoders honour [m_nDecodeFirst, m_nDecodeEnd) where they can skip pixels
  // (plain, fixed-size layouts); a reader narrows it for a call and
  // ResetDecodeSpan() widens it to the whole line again.
  void SetDecodeSpan(int first, int end);
  void ResetDecodeSpan() { m_nDecodeFirst = 0, m_nDecodeEnd = m_nSrcWidth; }

  // Line decoders.  Each decodes one stored line of source-width pixels from
  // *cursor into buf and advances *cursor past the stored line; stored
  // component k goes to byte m_dstPos[k] of each output pixel.  They never read
  // at or past m_pLimit (the end of the file's bytes unless a reader narrows
  // it): pixels whose bytes are missing are left as they were, and
  // m_bShortLine is set, which makes the delivery of the row a read error.
  void RGBDecodeLine1(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine8(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine8diff(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine8RLE(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine16(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine16RLE(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine16Mono(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine16MonoDiff(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine24(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine24diff(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine24X(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine24Xdiff(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine24RLE(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine24XRLE(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine32(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine32RLE(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine48(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine48diff(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine24c(uint8_t *buf, const uint8_t **cursor, int component);
  void RGBDecodeLine24cRLE(uint8_t *buf, const uint8_t **cursor, int component);

  // --- state shared with the readers ---
  uint8_t m_pal[256][3];                  // palette in source component order (grey ramp at first)
  int m_nSrcWidth = 0, m_nSrcHeight = 0;  // set by Describe
  int m_rleCount[256];                    // pixels of each packet header (see SetRLEType)
  int m_colorMask[3] = {1, 1, 1};         // red, green, blue
  std::string m_strPath;
  platform::MappedFile m_file;
  const uint8_t *m_pView = nullptr;   // the whole file (null when the reader reads it by itself)
  const uint8_t *m_pLimit = nullptr;  // decoders read below this
  int m_dstOrder[3] = {2, 1, 0};      // byte position of red, green, blue in an output pixel
  int m_srcOrder[3] = {0, 1, 2};      // colour of stored components 0, 1, 2
  int m_dstPos[3] = {2, 1, 0};        // byte position of stored component k
  bool m_bSwap = false;               // multi-byte file fields are big-endian
  int m_nPixelStride = 3;             // bytes a pixel for the strided decoders
  int m_nDecodeFirst = 0, m_nDecodeEnd = 0;
  bool m_bShortLine = false;  // a decoder met the end of the data inside a line

 private:
  // Every delivery path reads its rows here: a row whose stored data ends
  // early (a truncated file) is a read error, never a partial picture.
  void ReadRow(int line, uint8_t *buf, int first, int end) override;

  bool m_bStreamRows = false;
  uint64_t m_nRowsRead = 0;
  KeptRows m_kept;  // whole decoded rows 0 .. m_kept.Count() - 1
  FramePipeline m_frame{*this};
};
