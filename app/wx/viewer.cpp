// The preview viewer and the window side of the engine preview (see the header).
#include "viewer.h"

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app_strings.h"
#include "app_utils.h"
#include "platform/message_service.h"
#include "preview_res_dlg.h"
#include "queue_doc.h"

namespace viewer_zoom {

// Each step doubles or halves the side, and halving rounds down: 100 gives 400 at z 2 and 12 at z
// -3, while a side of 7 gives 0 at z -3.
int Zoomed(int side, int z) { return z >= 0 ? side << z : side >> -z; }

// Tests the size before the step: a side of 5461 passes (32766 is below 32767) and may become
// 10922, while 5462 is refused. The 64-bit product cannot overflow.
bool CanZoomIn(int z, int zoomedWidth, int zoomedHeight) {
  return z < kMaxZoom && int64_t(zoomedWidth) * 6 < 0x7FFF && int64_t(zoomedHeight) * 6 < 0x7FFF;
}

bool CanZoomOut(int z) { return z > kMinZoom; }

// Scroll plus point is the zoomed coordinate under the cursor; it is scaled to the new zoom and
// the point is taken off again. With scroll 100 and point 50, going from z 0 to 1 gives 150, 300
// and then 250. The inner max keeps the clamp's upper bound from falling below 0 when the zoomed
// side is 0.
int ScrollAfterZoom(int scroll, int point, int z, int nz, int newZoomedSide) {
  int64_t v = int64_t(scroll) + point;
  v = nz >= z ? v << (nz - z) : v >> (z - nz);
  v -= point;
  return int(std::clamp<int64_t>(v, 0, std::max(0, newZoomedSide - 1)));
}

// The reverse of Zoomed. At z 1 the coordinates 8 and 9 both give 4; at z -2 coordinate 3 gives
// 12, so zooming out picks single pixels and averages nothing. The range check comes first, so no
// negative value is shifted.
int ImageCoordinate(int v, int z, int imageSide) {
  if (v < 0 || v >= Zoomed(imageSide, z)) return -1;
  const int64_t c = z >= 0 ? int64_t(v) >> z : int64_t(v) << -z;
  return c < imageSide ? int(c) : -1;
}

// Works out the source column of each visible column once and uses the list for all rows. out must
// have room for w * h * 3 bytes. The bitmap keeps blue first, so the first and third bytes change
// places on the way.
void Render(const PreviewBitmap &bmp, int z, int x, int y, int w, int h, const uint8_t background[3], uint8_t *out) {
  // The image's columns are a leading run of the visible ones (x >= 0); the
  // rest is background.
  std::vector<int> column;
  column.reserve(size_t(std::max(0, w)));
  for (int i = 0; i < w; ++i) {
    const int c = ImageCoordinate(x + i, z, bmp.width);
    if (c < 0) break;
    column.push_back(c);
  }
  const size_t onImage = column.size();
  // One row of background, copied where the image does not reach.
  std::vector<uint8_t> blank(size_t(std::max(0, w)) * 3);
  for (size_t i = 0; i < blank.size(); i += 3) std::copy(background, background + 3, blank.data() + i);
  for (int r = 0; r < h; ++r) {
    uint8_t *dst = out + size_t(r) * size_t(w) * 3;
    const int row = ImageCoordinate(y + r, z, bmp.height);
    // Counts the pixels already written in this row. It stays 0 for a row off the image, so the
    // copy below fills the whole row; otherwise it fills only what lies right of the image.
    size_t i = 0;
    if (row >= 0) {
      const uint8_t *src = bmp.bgr.data() + size_t(row) * bmp.Stride();
      for (; i < onImage; ++i) {
        const uint8_t *s = src + 3 * size_t(column[i]);
        uint8_t *p = dst + 3 * i;
        p[0] = s[2], p[1] = s[1], p[2] = s[0];
      }
    }
    std::memcpy(dst + 3 * i, blank.data(), 3 * (size_t(w) - i));
  }
}

std::string Readout(const PreviewBitmap &bmp, int x, int y) {
  if (x < 0 || y < 0 || x >= bmp.width || y >= bmp.height) return "";
  const uint8_t *p = bmp.Pixel(x, y);
  char text[96];
  std::snprintf(text, sizeof text, "x%d y%d - RGB: %d/%d/%d", x, y, p[2], p[1], p[0]);
  return text;
}

}  // namespace viewer_zoom

using namespace viewer_zoom;

CViewer::CViewer(wxWindow *parent, wxStatusBar *status, std::shared_ptr<CPreviewRaster> receiver)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxHSCROLL | wxVSCROLL | wxFULL_REPAINT_ON_RESIZE),
      m_receiver(std::move(receiver)),
      m_pStatus(status) {
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  // With a scroll unit of one pixel, GetViewStart and Scroll work in pixels, which the zoom and
  // paint arithmetic relies on.
  SetScrollRate(1, 1);
  SetVirtualSize(100, 100);
  if (m_pStatus) m_pStatus->SetStatusText("", 0);
  Bind(wxEVT_PAINT, &CViewer::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &CViewer::OnLeft, this);
  // The second press of a quick pair arrives as a double click; without this binding, fast
  // clicking would lose zoom steps.
  Bind(wxEVT_LEFT_DCLICK, &CViewer::OnLeft, this);
  Bind(wxEVT_RIGHT_DOWN, &CViewer::OnRight, this);
  Bind(wxEVT_RIGHT_DCLICK, &CViewer::OnRight, this);
  Bind(wxEVT_MOTION, &CViewer::OnMotion, this);
  Bind(wxEVT_MOUSEWHEEL, &CViewer::OnWheel, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &CViewer::OnCaptureLost, this);
}

CViewer::~CViewer() {
  // wxWidgets requires a window to give up the mouse capture before it is destroyed.
  if (HasCapture()) ReleaseMouse();
  // The receiver lives on while the engine still holds it.
  if (m_receiver) m_receiver->ViewerClosed();
}

// A new image starts at zoom 0, where the zoomed size equals the image size.
void CViewer::SetImageSize(int width, int height) {
  m_image = m_zoomed = wxSize(width, height);
  m_nZoom = 0;
  SetVirtualSize(m_zoomed);
}

void CViewer::RepaintImage() { Refresh(false); }

// The new scroll position is worked out from the old zoom and view start, so m_nZoom may change
// only afterwards. The virtual size is set before Scroll, because it limits how far the window can
// scroll.
void CViewer::ZoomAt(int nz, wxPoint point) {
  const wxSize zoomed(Zoomed(m_image.x, nz), Zoomed(m_image.y, nz));
  const wxPoint at = GetViewStart();
  const int x = ScrollAfterZoom(at.x, point.x, m_nZoom, nz, zoomed.x);
  const int y = ScrollAfterZoom(at.y, point.y, m_nZoom, nz, zoomed.y);
  m_nZoom = nz;
  m_zoomed = zoomed;
  SetVirtualSize(m_zoomed);
  Scroll(x, y);
  Refresh(false);
}

void CViewer::OnPaint(wxPaintEvent &) {
  // Made before the early returns, since a paint handler must create a paint DC even when it draws
  // nothing.
  wxPaintDC dc(this);
  const wxSize client = GetClientSize();
  if (client.x <= 0 || client.y <= 0) return;
  const wxPoint at = GetViewStart();
  const wxColour window = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW);
  const uint8_t background[3] = {window.Red(), window.Green(), window.Blue()};
  // wxImage takes the block over (malloc'ed).
  auto *rgb = static_cast<uint8_t *>(malloc(size_t(client.x) * size_t(client.y) * 3));
  if (!rgb) return;
  if (m_receiver)
    m_receiver->WithBitmap([&](const PreviewBitmap &bmp) {
      // Render indexes the pixels by the bitmap's size, so a bitmap without pixels is replaced by
      // a default one and the window shows background.
      if (bmp.bgr.empty()) {
        PreviewBitmap none;
        Render(none, 0, 0, 0, client.x, client.y, background, rgb);
      } else {
        Render(bmp, m_nZoom, at.x, at.y, client.x, client.y, background, rgb);
      }
    });
  else
    Render(PreviewBitmap(), 0, 0, 0, client.x, client.y, background, rgb);
  wxImage image(client.x, client.y, rgb);
  dc.DrawBitmap(wxBitmap(image), 0, 0);
}

void CViewer::OnLeft(wxMouseEvent &e) {
  if (CanZoomIn(m_nZoom, m_zoomed.x, m_zoomed.y)) ZoomAt(m_nZoom + 1, e.GetPosition());
}

void CViewer::OnRight(wxMouseEvent &e) {
  if (CanZoomOut(m_nZoom)) ZoomAt(m_nZoom - 1, e.GetPosition());
}

// Captures the mouse while it is inside, so that the move that leaves the window still arrives
// here; that move clears the text and releases the capture.
void CViewer::ShowReadout(wxPoint point) {
  const wxSize client = GetClientSize();
  const bool inside = point.x >= 0 && point.y >= 0 && point.x < client.x && point.y < client.y;
  std::string text;
  if (inside && m_receiver) {
    const wxPoint at = GetViewStart();
    const int x = ImageCoordinate(at.x + point.x, m_nZoom, m_image.x);
    const int y = ImageCoordinate(at.y + point.y, m_nZoom, m_image.y);
    // Only a pixel of the image has a colour to show.
    if (x >= 0 && y >= 0) m_receiver->WithBitmap([&](const PreviewBitmap &bmp) { text = Readout(bmp, x, y); });
  }
  if (m_pStatus) m_pStatus->SetStatusText(wxString::FromUTF8(text), 0);
  if (inside && !HasCapture())
    CaptureMouse();
  else if (!inside && HasCapture())
    ReleaseMouse();
}

std::string CViewer::StatusText() const { return m_pStatus ? m_pStatus->GetStatusText(0).utf8_string() : ""; }

void CViewer::OnMotion(wxMouseEvent &e) { ShowReadout(e.GetPosition()); }

void CViewer::OnWheel(wxMouseEvent &e) {
  // Lines of the desktop's count a notch, each of a readable size (the scroll
  // unit is one pixel, so a line of units would crawl).
  const int notches = e.GetWheelRotation() / std::max(1, e.GetWheelDelta());
  // One notch at three lines moves 3 * 16 = 48 pixels. Rotation below a full notch divides to 0
  // and does not scroll.
  const int step = notches * std::max(1, e.GetLinesPerAction()) * kWheelLine;
  wxPoint at = GetViewStart();
  if (e.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL)
    at.x += step;
  else
    at.y -= step;
  // Negative positions are cut to 0, also because Scroll takes -1 to mean that the axis stays
  // where it is.
  Scroll(std::max(0, at.x), std::max(0, at.y));
  // The picture has moved under a resting cursor, so the read-out is renewed without a mouse move.
  ShowReadout(e.GetPosition());
}

// Needs no action, but must be bound: wxWidgets expects a window that captures the mouse to handle
// this event.
void CViewer::OnCaptureLost(wxMouseCaptureLostEvent &) {}

// ---------------------------------------------------------------------------

CPreviewWindows::CPreviewWindows(FrameMaker maker) : m_maker(std::move(maker)) {}

PreviewReceiver *CPreviewWindows::Begin(CWinCorvdDoc *doc, int width, int height, int) {
  return CPreviewRaster::Begin(this, doc, width, height);
}

void CPreviewWindows::Post(std::function<void()> f) { wxTheApp->CallAfter(std::move(f)); }

bool CPreviewWindows::AskDisplaySize(int *width, int *height) {
  CPreviewResDlg dlg(nullptr);
  if (onDialogShown) dlg.CallAfter([this, d = &dlg] { onDialogShown(d); });
  return dlg.Ask(width, height);
}

// Uses the maker's frame, or a plain top-level frame when there is no maker or it returns null.
// The viewer is a child of that frame, which owns it; the receiver is shared with the caller.
PreviewView *CPreviewWindows::OpenViewer(CWinCorvdDoc *doc, std::shared_ptr<CPreviewRaster> receiver) {
  wxFrame *frame = m_maker ? m_maker(doc) : nullptr;
  if (!frame) {
    std::string title = doc ? doc->m_strName : std::string();
    frame = new wxFrame(nullptr, wxID_ANY, wxString::FromUTF8(title), wxDefaultPosition, wxSize(800, 600));
  }
  wxStatusBar *status = frame->GetStatusBar();
  if (!status) status = frame->CreateStatusBar(1);
  // A tabbed child frame keeps no status bar of its own: the read-out gets
  // one under the picture, laid out with it.  The layout runs before the
  // window system sizes anything: a scrolled window left at its default
  // size gets less room than its scroll bars need (GTK complains on the
  // error output).
  wxStatusBar *own = status ? nullptr : new wxStatusBar(frame, wxID_ANY);
  auto *viewer = new CViewer(frame, status ? status : own, std::move(receiver));
  if (own) {
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(viewer, 1, wxEXPAND);
    sizer->Add(own, 0, wxEXPAND);
    frame->SetSizer(sizer);
  }
  // Only a weak reference, so it does not keep the viewer alive.
  m_pLast = viewer;
  frame->Show();
  frame->Layout();
  if (doc) doc->SetTitle();
  return viewer;
}

void CPreviewWindows::OutOfMemory() { platform::ShowMessage(LoadAppString(40039), LoadAppString(kStrProgramTitle)); }

// The lock lets one thread ask while another calls Abandon. The document pointer serves only as a
// key and is not followed.
bool CPreviewWindows::Abandoned(CWinCorvdDoc *doc) {
  std::lock_guard<std::mutex> g(m_abandonedLock);
  return m_abandoned.count(doc) != 0;
}

// Adding a document twice changes nothing, so ShellWiring's AbandonAll and its queueClosing hook
// may both name the same queue.
void CPreviewWindows::Abandon(CWinCorvdDoc *doc) {
  std::lock_guard<std::mutex> g(m_abandonedLock);
  m_abandoned.insert(doc);
}
