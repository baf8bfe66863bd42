// The preview receiver (see the header).
#include "preview_raster.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace {

// ceil(n / d) for n >= 0, d > 0.
int64_t CeilDiv(int64_t n, int64_t d) { return (n + d - 1) / d; }

}  // namespace

PreviewRowSpan PreviewRowsOf(int a, int d, int sw, int dw, int dh) {
  if (sw <= 0 || dw <= 0 || d <= 0 || a < 0) return {0, 0};
  // Row k shows source row k * sw / dw; these are exactly the k for which
  // that row lies in [a, a + d), so nothing outside the gathered block is read.
  const int64_t first = CeilDiv(int64_t(a) * dw, sw);
  const int64_t end = CeilDiv(int64_t(a + int64_t(d)) * dw, sw);
  return {int(std::min<int64_t>(first, dh)), int(std::min<int64_t>(end, dh))};
}

void PreviewDrawRows(PreviewBitmap &bmp, const uint8_t *rows, size_t stride, int a, int d, int sw, int sh) {
  const int dw = bmp.width, dh = bmp.height;
  if (sw <= 0 || dw <= 0 || dh <= 0) return;
  // Only the rows that are source rows of the raster.
  if (a < 0) {
    rows += size_t(-int64_t(a)) * stride;
    d += a;
    a = 0;
  }
  d = int(std::min<int64_t>(d, int64_t(sh) - a));
  if (d <= 0) return;
  if (dw == sw) {
    const int end = int(std::min<int64_t>(int64_t(a) + d, dh));
    for (int k = a; k < end; ++k)
      std::memcpy(bmp.bgr.data() + size_t(k) * bmp.Stride(), rows + size_t(k - a) * stride, bmp.Stride());
    return;
  }
  const PreviewRowSpan span = PreviewRowsOf(a, d, sw, dw, dh);
  std::vector<int> column(static_cast<size_t>(dw));
  for (int j = 0; j < dw; ++j) column[size_t(j)] = int(int64_t(j) * sw / dw);
  for (int k = span.first; k < span.end; ++k) {
    const uint8_t *src = rows + size_t(int64_t(k) * sw / dw - a) * stride;
    uint8_t *dst = bmp.bgr.data() + size_t(k) * bmp.Stride();
    for (int j = 0; j < dw; ++j) std::memcpy(dst + 3 * size_t(j), src + 3 * size_t(column[size_t(j)]), 3);
  }
}

PreviewSize PreviewSizeFor(int choice, int width, int height) {
  if (width <= 0 || height <= 0) return {0, 0};
  switch (choice) {
    case 0: return {640, int(int64_t(height) * 640 / width)};
    case 1:
      while (width > 2048) width /= 2, height /= 2;
      return {width, height};
    default: return {width, height};
  }
}

int PreviewMegabytes(int choice, PreviewSize s) {
  const int64_t bytes = int64_t(s.width) * s.height * 3;
  // The minimum rounds up, the other two to the nearest MB.
  return int((bytes + (choice == 0 ? 1048576 : 524288)) / 1048576);
}

CPreviewRaster::CPreviewRaster(PreviewUi *ui, CWinCorvdDoc *doc, int width, int height)
    : m_ui(ui), m_pDoc(doc), m_nSourceWidth(width), m_nSourceHeight(height) {}

CPreviewRaster::~CPreviewRaster() = default;

CPreviewRaster *CPreviewRaster::Begin(PreviewUi *ui, CWinCorvdDoc *doc, int width, int height) {
  std::shared_ptr<CPreviewRaster> r(new CPreviewRaster(ui, doc, width, height));
  r->m_engineRef = r;
  if (width <= 0 || height <= 0 || !ui)
    r->m_bCancelled = true;  // nothing to show; the bands are still answered
  else
    r->Send(kOpen);
  return r.get();
}

void CPreviewRaster::Call(int kind, intptr_t a, intptr_t b, intptr_t c) {
  switch (kind) {
    case 11: {
      std::lock_guard<std::mutex> g(m_lock);
      m_pRed = reinterpret_cast<const uint8_t *>(a);
      m_pGreen = reinterpret_cast<const uint8_t *>(b);
      m_pBlue = reinterpret_cast<const uint8_t *>(c);
      return;
    }
    case 12: {
      std::lock_guard<std::mutex> g(m_lock);
      m_nFirstLine = int(a);
      m_nPlaneStride = b;
      m_nLineCount = int(c);
      return;
    }
    case 13: Send(kBand); return;
    case 14: {
      // The engine lets go of its share; the object lives on while the
      // viewer or a queued request still holds one.
      std::shared_ptr<CPreviewRaster> last = std::move(m_engineRef);
      return;
    }
    default: return;
  }
}

void CPreviewRaster::Send(int request) {
  std::unique_lock<std::mutex> g(m_lock);
  if (m_bCancelled || m_bViewerGone) return;  // nothing the window side would do
  m_nRequest = request;
  m_bDone = false;
  m_nPending += 1;
  g.unlock();
  // The request keeps the receiver alive until it has run.
  m_ui->Post([self = shared_from_this()] { self->Handle(); });
  g.lock();
  while (!m_doneCv.wait_for(g, std::chrono::milliseconds(100), [this] { return m_bDone; })) {
    if (m_ui->Abandoned(m_pDoc)) {
      // The request, when it runs at last, finds nothing to do: the planes
      // it would read belong to a band long gone.
      m_bCancelled = true;
      return;
    }
  }
}

void CPreviewRaster::Handle() {
  bool outOfMemory = false;
  {
    std::unique_lock<std::mutex> g(m_lock);
    if (m_nPending == 0) return;
    m_nPending -= 1;
    if (!m_bViewerGone && !m_bCancelled) {
      if (m_nRequest == kOpen) {
        // The dialog and the new window run without the lock: the viewer's
        // painting takes it.
        g.unlock();
        const bool opened = Open(&outOfMemory);
        g.lock();
        if (!opened) m_bCancelled = true;
      } else {
        DrawBand();
      }
    }
    PreviewView *viewer = m_bCancelled || m_bViewerGone ? nullptr : m_pViewer;
    g.unlock();
    if (viewer) viewer->RepaintImage();
    g.lock();
    m_bDone = true;
  }
  m_doneCv.notify_all();
  if (outOfMemory) m_ui->OutOfMemory();
}

bool CPreviewRaster::Open(bool *outOfMemory) {
  int w = m_nSourceWidth, h = m_nSourceHeight;
  if (!m_ui->AskDisplaySize(&w, &h) || w <= 0 || h <= 0) return false;
  PreviewView *viewer = m_ui->OpenViewer(m_pDoc, shared_from_this());
  {
    std::lock_guard<std::mutex> g(m_lock);
    if (!viewer || m_bViewerGone || m_bCancelled) return false;
    m_pViewer = viewer;
    m_nDisplayWidth = w, m_nDisplayHeight = h;
    m_nBufferStride = (size_t(m_nSourceWidth) * 3 + 3) & ~size_t(3);
    m_nBufferLines = int(std::max<size_t>(1, kGatherBytes / m_nBufferStride));
    try {
      m_bitmap.bgr.assign(size_t(w) * size_t(h) * 3, 0xFF);  // white until drawn
      m_buffer.resize(m_nBufferStride * size_t(m_nBufferLines));
    } catch (const std::bad_alloc &) {
      m_bitmap = PreviewBitmap();
      m_buffer.clear();
      *outOfMemory = true;
      return false;
    }
    m_bitmap.width = w, m_bitmap.height = h;
  }
  // Outside the lock: the window may paint at once, and painting takes it.
  viewer->SetImageSize(w, h);
  return true;
}

void CPreviewRaster::DrawBand() {
  if (!m_pRed || !m_pGreen || !m_pBlue || m_buffer.empty()) return;
  const int sw = m_nSourceWidth, n = m_nLineCount;
  int d = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t *dst = m_buffer.data() + size_t(d) * m_nBufferStride;
    // The planes may run upward: the stride is signed.
    const intptr_t at = m_nPlaneStride * i;
    const uint8_t *r = m_pRed + at, *gr = m_pGreen + at, *b = m_pBlue + at;
    for (int x = 0; x < sw; ++x) {
      dst[3 * x] = b[x];
      dst[3 * x + 1] = gr[x];
      dst[3 * x + 2] = r[x];
    }
    ++d;
    if (d == m_nBufferLines || i == n - 1) {
      const int64_t a = int64_t(m_nSourceHeight) + i - m_nFirstLine - d;
      if (a >= -int64_t(d) && a < m_nSourceHeight)
        PreviewDrawRows(m_bitmap, m_buffer.data(), m_nBufferStride, int(a), d, sw, m_nSourceHeight);
      d = 0;
    }
  }
}

void CPreviewRaster::ViewerClosed() {
  std::lock_guard<std::mutex> g(m_lock);
  m_bViewerGone = true;
  m_pViewer = nullptr;
}

void CPreviewRaster::WithBitmap(const std::function<void(const PreviewBitmap &)> &f) {
  std::lock_guard<std::mutex> g(m_lock);
  f(m_bitmap);
}

bool CPreviewRaster::Cancelled() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_bCancelled;
}
