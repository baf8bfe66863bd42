// CViewer: the window that shows a preview's bitmap, zoomed by powers of two
// (z from -4 to 5), with the colour under the cursor in its status bar; and
// CPreviewWindows, the window side of the engine preview that a queue's
// preview runner is given as its sink.
#pragma once
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/scrolwin.h>
#include <wx/statusbr.h>
#include <wx/weakref.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "preview_raster.h"

// Zoom arithmetic, kept apart from the window so that it can be checked alone.
namespace viewer_zoom {
inline constexpr int kMinZoom = -4, kMaxZoom = 5;
// A side of the image shifted left by z (right by -z).
int Zoomed(int side, int z);
// Zooming in keeps both zoomed sides times 6 below 0x7FFF.
bool CanZoomIn(int z, int zoomedWidth, int zoomedHeight);
bool CanZoomOut(int z);
// Scroll position after zooming from z to nz with the cursor at point: the
// image point under the cursor stays there; 0 .. zoomed side - 1.
int ScrollAfterZoom(int scroll, int point, int z, int nz, int newZoomedSide);
// The image coordinate under zoomed coordinate v (scroll position plus
// point), or -1 when v is off the zoomed image.
int ImageCoordinate(int v, int z, int imageSide);
// Renders the zoomed image's part [x, x + w) x [y, y + h) (zoomed
// coordinates) as red, green, blue bytes (w * 3 a row) into out; what lies
// off the image gets the background colour.
void Render(const PreviewBitmap &bmp, int z, int x, int y, int w, int h, const uint8_t background[3], uint8_t *out);
// The status text of the pixel at image (x, y).
std::string Readout(const PreviewBitmap &bmp, int x, int y);
}  // namespace viewer_zoom

class CViewer : public wxScrolledWindow, public PreviewView {
 public:
  // A line of the mouse wheel, in pixels: the scroll positions stay pixels.
  static constexpr int kWheelLine = 16;

  CViewer(wxWindow *parent, wxStatusBar *status, std::shared_ptr<CPreviewRaster> receiver);
  ~CViewer() override;

  // PreviewView (user-interface thread).
  void SetImageSize(int width, int height) override;
  void RepaintImage() override;

  void ZoomAt(int nz, wxPoint point);
  int Zoom() const { return m_nZoom; }
  wxSize ZoomedSize() const { return m_zoomed; }
  // The status text for a point of the client area, as a mouse move sets it.
  void ShowReadout(wxPoint point);
  std::string StatusText() const;
  CPreviewRaster *Receiver() const { return m_receiver.get(); }

 private:
  void OnPaint(wxPaintEvent &);
  void OnLeft(wxMouseEvent &);
  void OnRight(wxMouseEvent &);
  void OnMotion(wxMouseEvent &);
  void OnWheel(wxMouseEvent &);
  void OnCaptureLost(wxMouseCaptureLostEvent &);

  std::shared_ptr<CPreviewRaster> m_receiver;
  wxStatusBar *m_pStatus;
  wxSize m_image{0, 0}, m_zoomed{0, 0};
  int m_nZoom = 0;
};

// The window side of a preview: kind 10 comes here from the runner.  Requests
// run through CallAfter (posted events are never lost, so nothing is posted
// twice); the dialog runs on the user-interface thread while the runner waits.
class CPreviewWindows : public PreviewSink, public PreviewUi {
 public:
  // Makes the frame of a new viewer (the program's child frame); the default
  // is a frame of its own with a status bar.
  using FrameMaker = std::function<wxFrame *(CWinCorvdDoc *doc)>;
  explicit CPreviewWindows(FrameMaker maker = nullptr);

  PreviewReceiver *Begin(CWinCorvdDoc *doc, int width, int height, int previewFlag) override;

  void Post(std::function<void()> f) override;
  bool AskDisplaySize(int *width, int *height) override;
  PreviewView *OpenViewer(CWinCorvdDoc *doc, std::shared_ptr<CPreviewRaster> receiver) override;
  void OutOfMemory() override;
  bool Abandoned(CWinCorvdDoc *doc) override;

  // The document's windows are closing (call before its runners are joined):
  // its preview stops waiting for the user-interface thread.
  void Abandon(CWinCorvdDoc *doc);

  // Called (posted) once the resolution dialog shows; tests drive it so.
  std::function<void(wxDialog *)> onDialogShown;
  // The last viewer opened (user-interface thread; null once closed).
  CViewer *LastViewer() const { return m_pLast.get(); }

 private:
  FrameMaker m_maker;
  std::mutex m_abandonedLock;
  std::set<CWinCorvdDoc *> m_abandoned;
  wxWeakRef<CViewer> m_pLast;  // nulled when the window goes
};
