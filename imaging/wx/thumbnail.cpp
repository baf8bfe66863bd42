/*
 * Turns an image file into a small picture in two steps, so that the slow one can run off the
 * painting thread. Create opens a source and fits the size, MakeThumbnail then decodes into a
 * pixel buffer, and DrawThumbnail paints that buffer or a placeholder chosen by the state. The
 * state, sizes and buffer are shared under one mutex, and a generation number ties each decode to
 * the Create call it began under.
 */
#include "thumbnail.h"

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/dcclient.h>
#include <wx/image.h>

#include <algorithm>

CThumbnail::CThumbnail() = default;

CThumbnail::~CThumbnail() = default;

// A 4000 x 3000 image in a 200 x 200 box gives k = 75, so the width stays 200 and the height
// becomes 150. The floor of 1 keeps very thin images from losing a side.
CSize CThumbnail::FitSize(CSize image, CSize box) {
  int64_t w = std::min(box.cx, image.cx), h = std::min(box.cy, image.cy);
  if (w <= 0 || h <= 0) return CSize(0, 0);
  // k compares the image's height-to-width ratio with the box's, in
  // hundredths: at most 100 the width limits, else the height.
  const int64_t k = (int64_t(image.cy) * w * 100 / h) / image.cx;
  if (k <= 100)
    h = std::max<int64_t>(1, int64_t(image.cy) * w / image.cx);
  else
    w = std::max<int64_t>(1, h * image.cx / image.cy);
  return CSize(int32_t(w), int32_t(h));
}

void CThumbnail::Create(const std::string &path, int type, CSize maxSize) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Makes a decode still running for the previous file discard its result.
  ++m_generation;
  m_path = path;
  m_type = type;
  m_width = maxSize.cx;
  m_height = maxSize.cy;
  m_source.reset();
  m_pixels.clear();
  // Set in advance, so that each early return below leaves the object failed, with an empty
  // buffer.
  m_state = kFailed;
  std::shared_ptr<CGSource> source;
  try {
    source.reset(CGSource::CreateGSourceObject(path, type));
  } catch (...) {
    return;  // the file or its format: nothing to show
  }
  if (!source) return;
  const CSize image = source->GetSize();
  m_srcWidth = image.cx;
  m_srcHeight = image.cy;
  const CSize size = FitSize(image, maxSize);
  if (size.cx <= 0 || size.cy <= 0) return;
  m_width = size.cx;
  m_height = size.cy;
  // Rows are padded to four bytes: a width of 150 needs 450 bytes and takes 452.
  m_rowBytes = (3 * m_width + 3) & ~3;
  source->SetViewPort(CRect(0, 0, m_width, m_height));
  m_source = std::move(source);
  m_state = kOpened;
}

void CThumbnail::MakeThumbnail() {
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_state != kOpened || !m_source || m_decoding) return;
  CGSource::FillBITMAPINFO(&m_bitmapInfo, CSize(m_width, m_height), 0);
  // This copy keeps the source alive if Create resets the member while the lock is released.
  const std::shared_ptr<CGSource> source = m_source;
  const unsigned generation = m_generation;
  const int width = m_width, height = m_height, rowBytes = m_rowBytes;
  m_decoding = true;
  lock.unlock();

  std::vector<uint8_t> pixels;
  bool ok = true;
  try {
    // Inside the try, so that a failed allocation also ends in kFailed and m_decoding is still
    // cleared.
    pixels.assign(size_t(height) * rowBytes, 0);
    source->GetRectRGB(pixels.data(), CRect(0, 0, width, height), rowBytes);
  } catch (...) {
    ok = false;
  }

  lock.lock();
  // Cleared before the generation test, otherwise a dropped decode would block later ones.
  m_decoding = false;
  if (generation != m_generation) return;  // Create opened another file meanwhile
  if (ok) {
    m_pixels = std::move(pixels);
    m_state = kReady;
  } else {
    m_state = kFailed;
  }
}

void CThumbnail::DrawThumbnail(wxDC *dc, CPoint at) {
  if (!dc) return;
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_state == kReady && !m_pixels.empty()) {
    wxImage image(m_width, m_height, false);
    unsigned char *out = image.GetData();
    for (int y = 0; y < m_height; ++y) {
      const uint8_t *row = m_pixels.data() + size_t(y) * m_rowBytes;
      for (int x = 0; x < m_width; ++x, out += 3) {
        // The buffer holds blue first and wxImage wants red first, in rows without padding.
        out[0] = row[3 * x + 2];
        out[1] = row[3 * x + 1];
        out[2] = row[3 * x];
      }
    }
    dc->DrawBitmap(wxBitmap(image, 24), at.x, at.y, false);
    return;
  }
  static const char *const kText[] = {"severe error", "wait", "none", ""};
  const wxRect box(at.x, at.y, std::max(m_width, 0), std::max(m_height, 0));
  dc->SetPen(*wxTRANSPARENT_PEN);
  dc->SetBrush(*wxWHITE_BRUSH);
  dc->DrawRectangle(box);
  const wxString text = kText[m_state];
  if (text.empty() || box.IsEmpty()) return;
  wxCoord tw = 0, th = 0;
  dc->GetTextExtent(text, &tw, &th);
  // Text larger than the box starts at its edge and is clipped.
  const int x = std::max(0, (m_width - tw) / 2), y = std::max(0, (m_height - th) / 2);
  wxDCClipper clip(*dc, box);
  dc->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc->SetTextForeground(*wxBLACK);
  dc->DrawText(text, at.x + x, at.y + y);
}

bool CThumbnail::IsInitialized() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_state != kNew;
}

int CThumbnail::GetState() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_state;
}

CSize CThumbnail::GetSize() {
  std::lock_guard<std::mutex> lock(m_lock);
  return CSize(m_width, m_height);
}

int CThumbnail::GetRowBytes() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_rowBytes;
}
