// The frame pipeline: resampling, turning, placement and rectangle delivery
// over rows that a RowReader hands out.
#include "frame_pipeline.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

using Size = FramePipeline::Size;
using Rect = FramePipeline::Rect;

constexpr int64_t kOne = 65536;  // 1.0 in 16.16

int ClampSide(int64_t v) { return int(std::clamp<int64_t>(v, 1, FramePipeline::kMaxSide)); }

// 16.16 step and window that map d resampled pixels onto s source pixels:
// enlarging spreads the first and last source pixels onto the ends; reducing
// averages a window of s/d source pixels.
void AxisSteps(int64_t s, int64_t d, int64_t &step, int64_t &window) {
  if (d > s) {
    step = ((s - 1) * kOne) / (d - 1);
    window = kOne;
  } else {
    step = window = (s * kOne) / d;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Configuration

void FramePipeline::Reset(int width, int height, bool streamRows) {
  m_nSrcWidth = width;
  m_nSrcHeight = height;
  m_bStreamRows = streamRows;
  m_nRotation = 0;
  m_bTranspose = m_bMirrorX = m_bMirrorY = false;
  SetInterpolation(Size(width, height));
  m_rcViewPort = Rect(0, 0, width, height);
}

void FramePipeline::SetStreamCacheBytes(size_t bytes) {
  m_nStreamCacheBytes = bytes;
  m_cacheGeneration = 0;  // nothing held counts any more
  std::vector<uint8_t>().swap(m_cache);
}

void FramePipeline::SetRotation(int degrees) {
  switch (degrees) {
    case 0: m_bTranspose = false, m_bMirrorX = false, m_bMirrorY = false; break;
    case 90: m_bTranspose = true, m_bMirrorX = false, m_bMirrorY = true; break;
    case 180: m_bTranspose = false, m_bMirrorX = true, m_bMirrorY = true; break;
    case 270: m_bTranspose = true, m_bMirrorX = true, m_bMirrorY = false; break;
    default: return;
  }
  m_nRotation = degrees;
  m_nOutWidth = m_bTranspose ? m_nResHeight : m_nResWidth;
  m_nOutHeight = m_bTranspose ? m_nResWidth : m_nResHeight;
}

void FramePipeline::SetInterpolation(Size size) {
  int w = ClampSide(m_bTranspose ? size.cy : size.cx);
  int h = ClampSide(m_bTranspose ? size.cx : size.cy);
  m_nResWidth = w;
  m_nResHeight = h;
  ++m_nGeneration;
  if (m_nSrcWidth > 0 && m_nSrcHeight > 0) {
    AxisSteps(m_nSrcWidth, w, m_stepH, m_winH);
    AxisSteps(m_nSrcHeight, h, m_stepV, m_winV);
  }
  // Buffers are made anew for the new size (none without resampling); no
  // resampled row is held any more.
  const bool resample = w != m_nSrcWidth || h != m_nSrcHeight;
  const size_t n = resample ? size_t(w) * 3 : 0;
  for (auto &b : m_interp) std::vector<uint8_t>(n).swap(b);
  std::vector<uint8_t>(resample ? size_t(std::max(m_nSrcWidth, 1)) * 3 : 0).swap(m_srcLine);
  std::vector<uint64_t>(n).swap(m_accum);
  std::vector<int32_t>(n).swap(m_accum32);
  m_interpRow[0] = m_interpRow[1] = -1;
  m_interpNext = 0;
  std::vector<Tap>().swap(m_taps);  // made anew at the first line
  std::vector<Pair>().swap(m_pairs);
  m_pfnLine = resample ? &FramePipeline::ResampledLine : &FramePipeline::SourceLine;
  SetRotation(m_nRotation);
}

Rect FramePipeline::BestFitRect(Size image, Size frame) {
  if (image.cx <= 0 || image.cy <= 0 || frame.cx <= 0 || frame.cy <= 0) return Rect();
  int64_t w, h;
  if (int64_t(image.cx) * frame.cy < int64_t(image.cy) * frame.cx) {
    w = int64_t(image.cx) * frame.cy / image.cy, h = frame.cy;
  } else {
    w = frame.cx, h = int64_t(image.cy) * frame.cx / image.cx;
  }
  int64_t x = (frame.cx - w) / 2, y = (frame.cy - h) / 2;
  return Rect(int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h));
}

Rect FramePipeline::FillFrameRect(Size image, Size frame) {
  if (image.cx <= 0 || image.cy <= 0 || frame.cx <= 0 || frame.cy <= 0) return Rect();
  int64_t w, h;
  if (int64_t(image.cx) * frame.cy < int64_t(image.cy) * frame.cx) {
    w = frame.cx, h = int64_t(image.cy) * frame.cx / image.cx;
  } else {
    w = int64_t(image.cx) * frame.cy / image.cy, h = frame.cy;
  }
  // An image of extreme shape cannot reach past the largest side we handle.
  w = std::min<int64_t>(w, kMaxSide), h = std::min<int64_t>(h, kMaxSide);
  int64_t x = (frame.cx - w) / 2, y = (frame.cy - h) / 2;
  return Rect(int32_t(x), int32_t(y), int32_t(x + w), int32_t(y + h));
}

Size FramePipeline::Place(bool fill, int rotation, bool interpolate, Size frame) {
  SetRotation(rotation);
  if (frame.cx <= 0 || frame.cy <= 0) frame = GetSize();
  if (interpolate) {
    Rect r = fill ? FillFrameRect(GetSize(), frame) : BestFitRect(GetSize(), frame);
    SetInterpolation(Size(int32_t(r.Width()), int32_t(r.Height())));
  }
  if (fill)
    SetViewPortFillFrame(frame);
  else
    SetViewPortBestFit(frame);
  return frame;
}

// ---------------------------------------------------------------------------
// Resampling

// One line of 3-byte pixels, m_nSrcWidth wide, box-filtered to m_nResWidth
// (only output pixels [first, end) are made).  Output pixel i covers
// [i * step, i * step + window) in 16.16 source positions; the first and last
// source pixels count with their covered fraction (in 1/256), the ones
// between fully, and the sum is divided by the sum of the weights, rounded
// to the nearest value so that reduction is not biased darker.
//
// What pixel i takes depends on i alone, so the taps of every column are
// worked out once for a resampled size (MakeTaps) and each line only sums
// and divides.
void FramePipeline::MakeTaps() {
  const int64_t sw = m_nSrcWidth;
  m_taps.resize(size_t(m_nResWidth));
  for (int64_t i = 0; i < m_nResWidth; ++i) {
    Tap &t = m_taps[size_t(i)];
    const int64_t x = i * m_stepH;
    const int64_t j = std::min(x >> 16, sw - 1);
    const int64_t e = x + m_winH;
    const int64_t last = e >> 16;
    t = Tap{};
    t.first = int32_t(j);
    if (last == (x >> 16)) continue;  // inside one source pixel: that pixel
    t.w0 = uint32_t((kOne - (x & 0xFFFF)) >> 8);
    t.whole = int32_t(std::max<int64_t>(0, std::min(last, sw) - (j + 1)));
    const uint32_t wl = uint32_t((e >> 8) & 0xFF);
    t.wl = (wl && last < sw) ? wl : 0;
    const uint64_t ws = t.w0 + 256 * uint64_t(t.whole) + t.wl;
    if (ws == 0) continue;
    t.ws = ws;
    t.half = ws / 2;
    // A sum with its half is below 256 * ws; for ws below 4096 the
    // quotient is exact as a multiply by 2^32 / ws rounded up and a shift
    // (the error, below 256 * ws / 2^32, stays under 1 / ws).
    t.mul = ws < 4096 ? (uint64_t(1) << 32) / ws + 1 : 0;
  }
  // Columns of at most two source pixels each (all of them when enlarging)
  // take one formula without a branch: a single pixel is itself times 1,
  // divided by 1 (exact as the multiply by 2^32), and a pixel without
  // weight is the first once more.
  m_pairs.clear();
  for (const Tap &t : m_taps)
    if (t.whole > 0 || (t.ws && !t.mul)) return;
  m_pairs.resize(m_taps.size());
  for (size_t i = 0; i < m_taps.size(); ++i) {
    const Tap &t = m_taps[i];
    Pair &q = m_pairs[i];
    q.a = 3 * t.first;
    if (t.ws == 0) {
      q.b = q.a, q.w0 = 1, q.wl = 0, q.half = 0, q.mul = uint64_t(1) << 32;
    } else {
      q.b = t.wl ? q.a + 3 : q.a, q.w0 = uint16_t(t.w0), q.wl = uint16_t(t.wl), q.half = uint32_t(t.half),
      q.mul = t.mul;
    }
  }
}

void FramePipeline::InterpolateLine(const uint8_t *src, uint8_t *dst, int first, int end) {
  if (m_taps.size() != size_t(m_nResWidth)) MakeTaps();
  if (!m_pairs.empty()) {
    const Pair *pairs = m_pairs.data();
    for (int64_t i = first; i < end; ++i) {
      const Pair &q = pairs[i];
      const uint8_t *a = src + q.a, *b = src + q.b;
      uint8_t *d = dst + 3 * i;
      for (int c = 0; c < 3; ++c)
        d[c] = uint8_t(((uint64_t(a[c]) * q.w0 + uint64_t(b[c]) * q.wl + q.half) * q.mul) >> 32);
    }
    return;
  }
  const Tap *taps = m_taps.data();
  for (int64_t i = first; i < end; ++i) {
    const Tap &t = taps[i];
    const uint8_t *p = src + 3 * int64_t(t.first);
    uint8_t *d = dst + 3 * i;
    if (t.ws == 0) {
      d[0] = p[0], d[1] = p[1], d[2] = p[2];
      continue;
    }
    uint64_t s0 = uint64_t(p[0]) * t.w0 + t.half, s1 = uint64_t(p[1]) * t.w0 + t.half,
             s2 = uint64_t(p[2]) * t.w0 + t.half;
    const uint8_t *q = p + 3;
    for (int32_t k = 0; k < t.whole; ++k, q += 3)
      s0 += uint64_t(q[0]) << 8, s1 += uint64_t(q[1]) << 8, s2 += uint64_t(q[2]) << 8;
    if (t.wl) s0 += uint64_t(q[0]) * t.wl, s1 += uint64_t(q[1]) * t.wl, s2 += uint64_t(q[2]) * t.wl;
    if (t.mul) {
      d[0] = uint8_t((s0 * t.mul) >> 32), d[1] = uint8_t((s1 * t.mul) >> 32), d[2] = uint8_t((s2 * t.mul) >> 32);
    } else {
      d[0] = uint8_t(s0 / t.ws), d[1] = uint8_t(s1 / t.ws), d[2] = uint8_t(s2 / t.ws);
    }
  }
}

// Source row `line`, resampled horizontally over columns [first, end); the
// last two are kept, so rows asked for in ascending order are read and
// resampled once.
const uint8_t *FramePipeline::BufferedResampledRow(int line, int first, int end, const uint8_t *keep) {
  for (int k = 0; k < 2; ++k)
    if (m_interpRow[k] == line && m_interpFirst[k] <= first && m_interpEnd[k] >= end) return m_interp[k].data();
  int slot = m_interpNext;
  if (keep && m_interp[slot].data() == keep) slot ^= 1;
  m_interpNext = slot ^ 1;
  m_interpRow[slot] = -1;  // a reader that throws leaves no half-made row behind
  // The source columns that output columns [first, end) reach.
  int64_t sFirst = std::min<int64_t>((int64_t(first) * m_stepH) >> 16, m_nSrcWidth - 1);
  int64_t sEnd = std::min<int64_t>(((int64_t(end - 1) * m_stepH + m_winH) >> 16) + 1, m_nSrcWidth);
  m_rows.ReadRow(line, m_srcLine.data(), int(sFirst), int(sEnd));
  InterpolateLine(m_srcLine.data(), m_interp[slot].data(), first, end);
  m_interpRow[slot] = line;
  m_interpFirst[slot] = first;
  m_interpEnd[slot] = end;
  return m_interp[slot].data();
}

// Resampled row `line` (source orientation), columns [first, end): the same
// box filter vertically over horizontally resampled rows.
void FramePipeline::ResampledLine(int line, uint8_t *buf, int first, int end) {
  first = std::clamp(first, 0, m_nResWidth);
  end = std::clamp(end, first, m_nResWidth);
  if (first == end) first = 0, end = m_nResWidth;
  const int64_t sh = m_nSrcHeight;
  const size_t from = size_t(first) * 3, to = size_t(end) * 3;
  int64_t y = int64_t(line) * m_stepV;
  int64_t j = std::min(y >> 16, sh - 1);
  int64_t e = y + m_winV;
  int64_t last = e >> 16;
  if (last == (y >> 16)) {
    std::memcpy(buf + from, BufferedResampledRow(int(j), first, end) + from, to - from);
    return;
  }
  const uint32_t w0 = uint32_t((kOne - (y & 0xFFFF)) >> 8);
  const uint32_t wl = (last < sh) ? uint32_t((e >> 8) & 0xFF) : 0;
  const int64_t whole = std::max<int64_t>(0, std::min(last, sh) - (j + 1));
  const uint64_t ws = w0 + 256 * uint64_t(whole) + wl;
  if (ws == 0) {
    std::memcpy(buf + from, BufferedResampledRow(int(j), first, end) + from, to - from);
    return;
  }
  // One divisor for the whole row: multiply by its inverse.  The sums stay far
  // below 2^53 and a quotient's fraction is at least 1/ws away from the next
  // integer, so the small bias makes the floor exact.
  const double inv = 1.0 / double(ws);
  const uint64_t half = ws / 2;
  if (ws * 255 + half < (uint64_t(1) << 31)) {
    if (whole == 0 && wl) {
      // Two rows (every row when enlarging): one pass, the same sums.
      const uint8_t *a = BufferedResampledRow(int(j), first, end);
      const uint8_t *b = BufferedResampledRow(int(last), first, end, a);
      const int32_t ih = int32_t(half), iw0 = int32_t(w0), iwl = int32_t(wl);
      for (size_t i = from; i < to; ++i)
        buf[i] = uint8_t(int32_t(double(int32_t(a[i]) * iw0 + ih + int32_t(b[i]) * iwl) * inv + 1e-12));
      return;
    }
    // Few rows: 32-bit sums, which the compiler turns into vector code.
    int32_t *acc = m_accum32.data();
    const uint8_t *p = BufferedResampledRow(int(j), first, end);
    for (size_t i = from; i < to; ++i) acc[i] = int32_t(p[i] * w0 + half);
    for (int64_t k = j + 1; k < last && k < sh; ++k) {
      p = BufferedResampledRow(int(k), first, end);
      for (size_t i = from; i < to; ++i) acc[i] += int32_t(p[i]) << 8;
    }
    if (wl) {
      p = BufferedResampledRow(int(last), first, end);
      for (size_t i = from; i < to; ++i) acc[i] += int32_t(p[i] * wl);
    }
    for (size_t i = from; i < to; ++i) buf[i] = uint8_t(int32_t(double(acc[i]) * inv + 1e-12));
    return;
  }
  uint64_t *acc = m_accum.data();
  const uint8_t *p = BufferedResampledRow(int(j), first, end);
  for (size_t i = from; i < to; ++i) acc[i] = uint64_t(p[i]) * w0;
  for (int64_t k = j + 1; k < last && k < sh; ++k) {
    p = BufferedResampledRow(int(k), first, end);
    for (size_t i = from; i < to; ++i) acc[i] += uint64_t(p[i]) << 8;
  }
  if (wl) {
    p = BufferedResampledRow(int(last), first, end);
    for (size_t i = from; i < to; ++i) acc[i] += uint64_t(p[i]) * wl;
  }
  for (size_t i = from; i < to; ++i) buf[i] = uint8_t(double(acc[i] + half) * inv + 1e-12);
}

// ---------------------------------------------------------------------------
// Rectangle delivery

bool FramePipeline::IsStraight(const Rect &request) const {
  return m_rcViewPort == request && request.left == 0 && request.top == 0 && m_rcViewPort.Width() == m_nSrcWidth &&
         m_rcViewPort.Height() == m_nSrcHeight && m_nResWidth == m_nSrcWidth && m_nResHeight == m_nSrcHeight &&
         !m_bTranspose && !m_bMirrorX && !m_bMirrorY;
}

void FramePipeline::Deliver(uint8_t *data, Rect rect, int stride) {
  if (!data || rect.IsEmpty()) return;
  int64_t rowBytes = rect.Width() * 3;
  if (stride == 0) stride = int(std::min<int64_t>((rowBytes + 3) & ~int64_t(3), INT32_MAX));
  if (stride < rowBytes) return;  // rows would overlap: nothing sane to deliver
  m_rcRequest = rect;
  if (IsStraight(rect)) {
    // The whole unchanged image: its rows straight from the reader.
    for (int r = 0; r < m_nSrcHeight; ++r) m_rows.ReadRow(r, data + int64_t(r) * stride, 0, m_nSrcWidth);
    return;
  }
  DeliverStretched(data, stride);
}

void FramePipeline::DeliverStretched(uint8_t *data, int stride) {
  Rect image = Rect::Intersect(m_rcRequest, m_rcViewPort);
  FillBackground(data, stride, image);
  if (image.IsEmpty() || m_rcViewPort.IsEmpty()) return;
  if (m_bTranspose)
    CopyRectRotate(data, stride, image);
  else
    CopyRectNoRotate(data, stride, image);
}

void FramePipeline::FillBackground(uint8_t *data, int stride, const Rect &image) {
  uint8_t px[3];
  for (int c = 0; c < 3; ++c) px[m_bgPos[c]] = m_bgRGB[c];
  const Rect &rc = m_rcRequest;
  // One row of background, copied into every margin.
  const size_t width = size_t(rc.Width());
  if (m_background_row.size() != width * 3 || std::memcmp(m_background_row.data(), px, 3) != 0) {
    m_background_row.resize(width * 3);
    for (size_t i = 0; i < width; ++i) std::memcpy(&m_background_row[3 * i], px, 3);
  }
  const uint8_t *bg = m_background_row.data();
  for (int64_t y = rc.top; y < rc.bottom; ++y) {
    uint8_t *row = data + (y - rc.top) * int64_t(stride);
    if (image.IsEmpty() || y < image.top || y >= image.bottom) {
      std::memcpy(row, bg, width * 3);
    } else {
      std::memcpy(row, bg, size_t(image.left - rc.left) * 3);
      std::memcpy(row + (image.right - rc.left) * 3, bg, size_t(rc.right - image.right) * 3);
    }
  }
}

namespace {

// Output-image positions of viewport pixels along one axis, by centred
// sampling: viewport pixel v of n takes the output pixel under its centre,
// floor((v + 1/2) * out / n), so that every output pixel gets its share of
// the viewport (n / out pixels, give or take one), the last as much as the
// first.  Mirrored, the axis is sampled the same way and read from the far
// end, which is the mirror image of the unmirrored sampling.
struct AxisMap {
  int64_t out;
  int64_t n;
  bool mirror;
  int64_t At(int64_t v) const {
    const int64_t k = std::clamp<int64_t>(((2 * v + 1) * out) / (2 * n), 0, out - 1);
    return mirror ? out - 1 - k : k;
  }
  // f(i, At(v0 + i)) for i = 0 .. count - 1 (v0 >= 0), the quotient carried
  // from pixel to pixel: a whole row of columns costs no division each.
  template <class F>
  void Walk(int64_t v0, int64_t count, F f) const {
    if (count <= 0) return;
    const int64_t den = 2 * n, num = (2 * v0 + 1) * out;
    const int64_t stepK = (2 * out) / den, stepRem = (2 * out) % den;
    int64_t k = num / den, rem = num % den;
    for (int64_t i = 0; i < count; ++i) {
      const int64_t c = std::min(k, out - 1);
      f(i, mirror ? out - 1 - c : c);
      k += stepK, rem += stepRem;
      if (rem >= den) ++k, rem -= den;
    }
  }
};

AxisMap MakeAxis(int64_t outSize, int64_t viewSize, bool mirror) {
  return AxisMap{std::max<int64_t>(outSize, 1), std::max<int64_t>(viewSize, 1), mirror};
}

}  // namespace

// Without a turn every image row of the rectangle samples one resampled row,
// every column one resampled column.  Rows are visited in the order that makes
// the sampled rows ascend (bottom-up under mirror-y); a row sampled again is
// copied from the output row made from it.
void FramePipeline::CopyRectNoRotate(uint8_t *data, int stride, const Rect &image) {
  const Rect &vp = m_rcViewPort;
  AxisMap ax = MakeAxis(m_nOutWidth, vp.Width(), m_bMirrorX);
  AxisMap ay = MakeAxis(m_nOutHeight, vp.Height(), m_bMirrorY);
  const int64_t cols = image.Width();
  m_index.resize(size_t(cols));
  int64_t lo = INT64_MAX, hi = -1;
  ax.Walk(image.left - vp.left, cols, [&](int64_t c, int64_t at) {
    const int64_t x = std::min<int64_t>(at, m_nResWidth - 1);
    m_index[size_t(c)] = 3 * x;
    lo = std::min(lo, x), hi = std::max(hi, x);
  });
  // Columns that take consecutive resampled pixels (always so when the
  // resampled size is the viewport's) are one copy a row.
  bool consecutive = true;
  for (int64_t c = 1; c < cols && consecutive; ++c) consecutive = m_index[size_t(c)] == m_index[0] + 3 * c;
  // Four bytes of room past the row: the column gather below moves pixels as
  // 4-byte words.
  m_rowBuf.resize(size_t(std::max(m_nResWidth, m_nSrcWidth)) * 3 + 4);
  const uint8_t *line = m_rowBuf.data();
  const int64_t rows = image.Height();
  int64_t lastY = -1;
  const uint8_t *lastOut = nullptr;
  for (int64_t k = 0; k < rows; ++k) {
    int64_t r = m_bMirrorY ? rows - 1 - k : k;
    int64_t y = std::min<int64_t>(ay.At(image.top + r - vp.top), m_nResHeight - 1);
    uint8_t *out = data + (image.top + r - m_rcRequest.top) * int64_t(stride) + (image.left - m_rcRequest.left) * 3;
    if (y == lastY && lastOut) {
      std::memcpy(out, lastOut, size_t(cols) * 3);
    } else {
      (this->*m_pfnLine)(int(y), m_rowBuf.data(), int(lo), int(hi + 1));
      const int64_t *idx = m_index.data();
      if (consecutive) {
        std::memcpy(out, line + idx[0], size_t(cols) * 3);
      } else {
        // A pixel a 4-byte word: its fourth byte is written over by the next
        // pixel, and the last pixel, whose fourth byte would fall outside the
        // row, is moved by bytes.
        for (int64_t c = 0; c + 1 < cols; ++c) std::memcpy(out + 3 * c, line + idx[c], 4);
        const uint8_t *s = line + idx[cols - 1];
        uint8_t *o = out + 3 * (cols - 1);
        o[0] = s[0], o[1] = s[1], o[2] = s[2];
      }
    }
    lastY = y;
    lastOut = out;
  }
}

// With a turn every image column of the rectangle samples one resampled row
// (output x runs along source y) and every image row one resampled column.
// Writing the output column by column would scatter every pixel over a
// different cache line, so the sampled pixels are first gathered into a tile
// that holds, for each sampled source column, the pixels of all sampled
// source rows; each output row is then one gather from one tile row, as
// without a turn.  The rectangle is taken in chunks of rows so that the tile
// stays small; within a chunk the sampled source rows are fetched once each,
// in ascending order.
//
// Every chunk needs all sampled source rows, which a stream reader can give
// only by decoding the image again from its start: for such a reader the
// rows are decoded once into a cache of the columns that this and the
// following chunks and bands need, as many as the cache's bound allows, so
// that a whole frame costs one decode per bound's worth of pixels.
void FramePipeline::StreamCacheFill(const std::vector<int32_t> &rows, int64_t lo, int64_t hi) {
  const bool same = m_cacheGeneration == m_nGeneration && m_cacheRows == rows;
  if (same && lo >= m_cacheFirst && hi < m_cacheEnd) return;
  const int64_t width = m_nResWidth, n = int64_t(rows.size());
  const int64_t cols = std::clamp<int64_t>(int64_t(m_nStreamCacheBytes / size_t(3 * n)), hi - lo + 1, width);
  // Extend the way the chunks travel: on from where the cache left off, or
  // at the start of a delivery the way the turn walks the source columns.
  const bool down = same ? lo < m_cacheFirst : m_bMirrorY;
  const int64_t first = down ? std::max<int64_t>(0, hi + 1 - cols) : std::min(lo, width - cols);
  m_cacheGeneration = 0;  // a reader that throws leaves no half-made cache behind
  m_cache.resize(size_t(n * cols * 3));
  for (int64_t i = 0; i < n; ++i) {
    (this->*m_pfnLine)(rows[size_t(i)], m_rowBuf.data(), int(first), int(first + cols));
    std::memcpy(m_cache.data() + i * cols * 3, m_rowBuf.data() + first * 3, size_t(cols) * 3);
  }
  m_cacheRows = rows;
  m_cacheFirst = first;
  m_cacheEnd = first + cols;
  m_cacheGeneration = m_nGeneration;
}

void FramePipeline::CopyRectRotate(uint8_t *data, int stride, const Rect &image) {
  constexpr int64_t kChunk = 256;
  const Rect &vp = m_rcViewPort;
  AxisMap ax = MakeAxis(m_nOutWidth, vp.Width(), m_bMirrorX);
  AxisMap ay = MakeAxis(m_nOutHeight, vp.Height(), m_bMirrorY);
  const int64_t cols = image.Width(), rows = image.Height();
  m_rowBuf.resize(size_t(std::max(m_nResWidth, m_nSrcWidth)) * 3);

  // Source rows of the columns: visited so that they ascend (they are
  // monotonic in the column), kept once each; m_index holds each column's cell.
  m_index.resize(size_t(cols));
  ax.Walk(image.left - vp.left, cols, [&](int64_t c, int64_t at) { m_index[size_t(c)] = at; });
  m_values.clear();
  for (int64_t k = 0; k < cols; ++k) {
    // Each column's sampled row is read once, then its cell takes its place.
    int64_t c = m_bMirrorX ? cols - 1 - k : k;
    int32_t y = int32_t(std::min<int64_t>(m_index[size_t(c)], m_nResHeight - 1));
    if (m_values.empty() || m_values.back() != y) m_values.push_back(y);
    m_index[size_t(c)] = int64_t(m_values.size() - 1) * 3;
  }
  const std::vector<int32_t> sourceRows = m_values;
  const int64_t nRows = int64_t(sourceRows.size());

  for (int64_t top = 0; top < rows; top += kChunk) {
    const int64_t count = std::min(kChunk, rows - top);
    // Source columns of this chunk's rows, once each.
    m_cellOf.resize(size_t(count));
    m_values.clear();
    int64_t lo = INT64_MAX, hi = -1;
    for (int64_t r = 0; r < count; ++r) {
      int32_t x = int32_t(std::min<int64_t>(ay.At(image.top + top + r - vp.top), m_nResWidth - 1));
      if (m_values.empty() || m_values.back() != x) m_values.push_back(x);
      m_cellOf[size_t(r)] = int32_t(m_values.size() - 1);
      lo = std::min<int64_t>(lo, x), hi = std::max<int64_t>(hi, x);
    }
    const int64_t nCols = int64_t(m_values.size());
    m_tile.resize(size_t(nCols * nRows * 3));
    uint8_t *tile = m_tile.data();
    const size_t tileStride = size_t(nRows) * 3;
    const bool cached = m_bStreamRows && m_nStreamCacheBytes > 0;
    if (cached) StreamCacheFill(sourceRows, lo, hi);
    for (int64_t i = 0; i < nRows; ++i) {
      // The sampled row's pixels, and the column its first byte stands for.
      const uint8_t *line;
      int64_t column0;
      if (cached) {
        line = m_cache.data() + i * (m_cacheEnd - m_cacheFirst) * 3;
        column0 = m_cacheFirst;
      } else {
        (this->*m_pfnLine)(sourceRows[size_t(i)], m_rowBuf.data(), int(lo), int(hi + 1));
        line = m_rowBuf.data();
        column0 = 0;
      }
      uint8_t *d = tile + i * 3;
      for (int64_t j = 0; j < nCols; ++j, d += tileStride) {
        const uint8_t *s = line + 3 * (int64_t(m_values[size_t(j)]) - column0);
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
      }
    }
    const int64_t *idx = m_index.data();
    const uint8_t *lastOut = nullptr;
    int32_t lastCell = -1;
    for (int64_t r = 0; r < count; ++r) {
      uint8_t *out =
          data + (image.top + top + r - m_rcRequest.top) * int64_t(stride) + (image.left - m_rcRequest.left) * 3;
      const int32_t cell = m_cellOf[size_t(r)];
      if (cell == lastCell && lastOut) {
        std::memcpy(out, lastOut, size_t(cols) * 3);
      } else {
        const uint8_t *src = tile + size_t(cell) * tileStride;
        for (int64_t c = 0; c < cols; ++c) {
          const uint8_t *s = src + idx[c];
          out[3 * c] = s[0], out[3 * c + 1] = s[1], out[3 * c + 2] = s[2];
        }
      }
      lastCell = cell;
      lastOut = out;
    }
  }
}
