// The frame around an image source: what happens to source rows once a reader
// has decoded them.  The pipeline knows the source only by its size and by a
// RowReader that hands out one source row at a time; it resamples the image to
// a target size (16.16 fixed-point box filter), turns it by 0, 90, 180 or 270
// degrees, places it in a frame of the caller's size, and delivers any
// rectangle of that frame as rows of 3-byte pixels, with the background colour
// outside the image.
//
// Coordinates: the source is width x height in source orientation; the
// resampled size is given in output orientation (swapped when turned by 90 or
// 270 degrees); the viewport is where the output image lies in the frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/geometry.h"

// The one thing the pipeline asks of a reader.
class RowReader {
 public:
  // Decodes source row `line` (0 = top, inside the source) into buf, which
  // holds 3 * source width bytes, 3 bytes a pixel in output order; only
  // columns [first, end) need to be right.  Throws when the row cannot be had.
  virtual void ReadRow(int line, uint8_t *buf, int first, int end) = 0;

 protected:
  ~RowReader() = default;
};

class FramePipeline {
 public:
  using Size = platform::Size;
  using Rect = platform::Rect;

  // The largest side a source or a resampled image may have; larger sizes
  // are refused (their line buffers and 16.16 positions are not kept sane).
  static constexpr int kMaxSide = 1 << 20;
  // The memory a turned delivery from a stream reader may hold decoded rows
  // in (see CopyRectRotate).
  static constexpr size_t kStreamCacheBytes = size_t(128) << 20;

  explicit FramePipeline(RowReader &rows) : m_rows(rows) {}

  // A source of width x height (each 1 .. kMaxSide): rotation 0, no
  // resampling, viewport = source size.  streamRows: the reader decodes its
  // rows in order only, so that an earlier row costs a decode from the top.
  void Reset(int width, int height, bool streamRows);

  // 0: as stored; 90: transpose and mirror-y; 180: mirror-x and mirror-y;
  // 270: transpose and mirror-x (turns are counter-clockwise).  Any other
  // value changes nothing.
  void SetRotation(int degrees);
  // The resampled size in output orientation; each side is held to 1 .. kMaxSide.
  void SetInterpolation(Size size);
  void SetViewPort(Rect rect) { m_rcViewPort = rect; }
  void SetViewPortBestFit(Size frame) { m_rcViewPort = BestFitRect(GetSize(), frame); }
  void SetViewPortFillFrame(Size frame) { m_rcViewPort = FillFrameRect(GetSize(), frame); }
  // Turn, resampled size (with interpolate) and viewport for a frame; a
  // frame with a zero side is the output size.  Answers the frame.
  Size Place(bool fill, int rotation, bool interpolate, Size frame);
  // Background colour as red, green, blue, and the byte position of each in
  // an output pixel.
  void SetBackground(uint8_t r, uint8_t g, uint8_t b) { m_bgRGB[0] = r, m_bgRGB[1] = g, m_bgRGB[2] = b; }
  void SetOutputOrder(int r, int g, int b) { m_bgPos[0] = r, m_bgPos[1] = g, m_bgPos[2] = b; }
  // The reader's rows changed (another colour order or mask): rows held
  // for later deliveries count no more.
  void RowsChanged() { ++m_nGeneration; }
  void SetStreamCacheBytes(size_t bytes);

  static Rect BestFitRect(Size image, Size frame);
  static Rect FillFrameRect(Size image, Size frame);

  Size GetSize() const { return Size(m_nOutWidth, m_nOutHeight); }
  bool IsTransposed() const { return m_bTranspose; }
  Rect GetViewPort() const { return m_rcViewPort; }

  // Delivers rect (frame coordinates) into data, rows stride bytes apart
  // (stride >= 3 * rect width), 3 bytes a pixel in output order.
  void Deliver(uint8_t *data, Rect rect, int stride);

 private:
  using LineFn = void (FramePipeline::*)(int line, uint8_t *buf, int first, int end);

  void DeliverStretched(uint8_t *data, int stride);
  void CopyRectNoRotate(uint8_t *data, int stride, const Rect &image);
  void CopyRectRotate(uint8_t *data, int stride, const Rect &image);
  void FillBackground(uint8_t *data, int stride, const Rect &image);
  // What one resampled column takes of a source line: pixel `first` with
  // weight w0, the `whole` pixels after it with 256 each, the next with wl;
  // the sum plus half, divided by ws (by multiplying with mul and shifting
  // where mul is set).  ws 0: pixel `first` as it is.
  struct Tap {
    int32_t first = 0;
    int32_t whole = 0;
    uint32_t w0 = 0, wl = 0;
    uint64_t ws = 0, half = 0, mul = 0;
  };
  // The same for columns of at most two source pixels: byte offsets of
  // both, their weights, and the divisor as a multiplier.
  struct Pair {
    int32_t a = 0, b = 0;
    uint16_t w0 = 0, wl = 0;
    uint32_t half = 0;
    uint64_t mul = 0;
  };
  void MakeTaps();
  void InterpolateLine(const uint8_t *src, uint8_t *dst, int first, int end);
  // Source row `line` resampled horizontally; the two last are kept.  A
  // row read anew never takes the place of `keep` (a row still in use).
  const uint8_t *BufferedResampledRow(int line, int first, int end, const uint8_t *keep = nullptr);
  void ResampledLine(int line, uint8_t *buf, int first, int end);
  void SourceLine(int line, uint8_t *buf, int first, int end) { m_rows.ReadRow(line, buf, first, end); }
  void StreamCacheFill(const std::vector<int32_t> &rows, int64_t lo, int64_t hi);
  bool IsStraight(const Rect &request) const;

  RowReader &m_rows;
  int m_nSrcWidth = 0, m_nSrcHeight = 0;
  int m_nOutWidth = 0, m_nOutHeight = 0;  // resampled size, swapped when transposed
  int m_nResWidth = 0, m_nResHeight = 0;  // resampled size in source orientation
  LineFn m_pfnLine = &FramePipeline::SourceLine;
  // Resampling: two horizontally resampled rows, one source row, the accumulator.
  std::vector<uint8_t> m_interp[2];
  std::vector<uint8_t> m_srcLine;
  std::vector<uint64_t> m_accum;
  std::vector<int32_t> m_accum32;  // the accumulator while 32 bits hold the sums
  std::vector<Tap> m_taps;         // of every resampled column, made at first use
  std::vector<Pair> m_pairs;       // the same when every column takes at most two pixels
  int m_interpRow[2] = {-1, -1};
  int m_interpFirst[2] = {0, 0}, m_interpEnd[2] = {0, 0};  // the columns each held row has
  int m_interpNext = 0;                                    // which of the two rows to reuse next
  // Per axis, 16.16 fixed point, 64-bit so that large sizes cannot overflow.
  int64_t m_stepV = 65536, m_winV = 65536, m_stepH = 65536, m_winH = 65536;
  int m_nRotation = 0;
  bool m_bTranspose = false, m_bMirrorX = false, m_bMirrorY = false;
  Rect m_rcRequest, m_rcViewPort;
  uint8_t m_bgRGB[3] = {0, 0, 0};
  int m_bgPos[3] = {2, 1, 0};
  // Scratch of the stretch path.
  std::vector<uint8_t> m_rowBuf;
  std::vector<int64_t> m_index;
  std::vector<int32_t> m_cellOf;  // turned path: sampled row or column of each output column or row
  std::vector<int32_t> m_values;  // turned path: the distinct source rows or columns sampled
  std::vector<uint8_t> m_tile;    // turned path: the sampled pixels, one row per sampled column
  std::vector<uint8_t> m_background_row;
  // Turned path from a stream reader: resampled columns [m_cacheFirst,
  // m_cacheEnd) of the sampled rows m_cacheRows, one row after the other.
  bool m_bStreamRows = false;
  size_t m_nStreamCacheBytes = kStreamCacheBytes;
  std::vector<uint8_t> m_cache;
  std::vector<int32_t> m_cacheRows;
  int64_t m_cacheFirst = 0, m_cacheEnd = 0;
  uint64_t m_cacheGeneration = 0, m_nGeneration = 1;  // settings that change rows bump m_nGeneration
};
