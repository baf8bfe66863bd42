// CPreviewRaster: the receiver of an engine preview.  The engine calls it on
// the runner thread (kinds 10-14 of its callback); every piece of window work
// is handed to the user-interface thread as a request that the runner waits
// for, so the engine's band planes stay valid while they are read.
//
// The bitmap is a plain block (rows top first, blue, green, red), so that it
// can be freed on either thread: the receiver is shared by the engine side,
// the viewer and every request still queued, and whoever lets go last frees
// it.  A closed viewer makes the remaining requests no-ops that are still
// answered, so the engine goes on to its end.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine_session.h"

class CWinCorvdDoc;

// 24 bits a pixel, rows top first, blue, green, red, no row padding.
struct PreviewBitmap {
  int width = 0, height = 0;
  std::vector<uint8_t> bgr;
  size_t Stride() const { return size_t(width) * 3; }
  const uint8_t *Pixel(int x, int y) const { return bgr.data() + size_t(y) * Stride() + size_t(x) * 3; }
};

// Bitmap rows [first, end) that source rows [a, a + d) are drawn to when sw
// source columns become dw bitmap columns (the width ratio serves both
// directions); every row in it takes a source row inside [a, a + d), and the
// span is cut to the bitmap's height.
struct PreviewRowSpan {
  int first, end;
};
PreviewRowSpan PreviewRowsOf(int a, int d, int sw, int dw, int dh);

// Draws d gathered rows (blue, green, red; stride bytes apart) that are
// source rows a.. into the bitmap: 1:1 for equal widths, else nearest
// neighbour by the width ratio.  Source rows outside [0, sh) are skipped.
void PreviewDrawRows(PreviewBitmap &bmp, const uint8_t *rows, size_t stride, int a, int d, int sw, int sh);

// The window side of a preview: the viewer that shows a receiver's bitmap.
class PreviewView {
 public:
  virtual ~PreviewView() = default;
  virtual void SetImageSize(int width, int height) = 0;
  virtual void RepaintImage() = 0;
};

class CPreviewRaster;

// What the receiver asks of the user-interface side.  Post never loses f and
// runs it on the user-interface thread; the others are called there.
class PreviewUi {
 public:
  virtual ~PreviewUi() = default;
  virtual void Post(std::function<void()> f) = 0;
  // The resolution dialog on the source size; false when cancelled.
  virtual bool AskDisplaySize(int *width, int *height) = 0;
  // A viewer for the document that holds (and shows) the receiver; null
  // when none could be made.
  virtual PreviewView *OpenViewer(CWinCorvdDoc *doc, std::shared_ptr<CPreviewRaster> receiver) = 0;
  virtual void OutOfMemory() = 0;
  // True once the document's window side is going away (any thread): a
  // runner waiting for a request then stops waiting, so that a user-interface
  // thread that joins the runner cannot deadlock with it.
  virtual bool Abandoned(CWinCorvdDoc *) { return false; }
};

class CPreviewRaster : public PreviewReceiver, public std::enable_shared_from_this<CPreviewRaster> {
 public:
  enum Request { kOpen = 0, kBand = 1 };
  // The gathering buffer holds this many bytes of rows at most.
  static constexpr size_t kGatherBytes = 3000000;

  // Kind 10 on the runner thread: a receiver for a width x height raster;
  // the dialog and the viewer are asked for on the user-interface thread.
  // The answer is the engine's handle, held until kind 14.
  static CPreviewRaster *Begin(PreviewUi *ui, CWinCorvdDoc *doc, int width, int height);
  ~CPreviewRaster() override;

  // Kinds 11-14 (runner thread).
  void Call(int kind, intptr_t a, intptr_t b, intptr_t c) override;

  // The viewer's window is gone (user-interface thread).
  void ViewerClosed();

  // Runs f on the bitmap under the receiver's lock (the viewer paints so).
  void WithBitmap(const std::function<void(const PreviewBitmap &)> &f);
  bool Cancelled();
  int SourceWidth() const { return m_nSourceWidth; }
  int SourceHeight() const { return m_nSourceHeight; }

 private:
  CPreviewRaster(PreviewUi *ui, CWinCorvdDoc *doc, int width, int height);
  void Send(int request);
  void Handle();  // user-interface thread
  bool Open(bool *outOfMemory);
  void DrawBand();

  PreviewUi *m_ui;
  std::shared_ptr<CPreviewRaster> m_engineRef;  // the engine's share, until kind 14

  std::mutex m_lock;
  std::condition_variable m_doneCv;
  bool m_bDone = false;
  int m_nPending = 0;
  CWinCorvdDoc *m_pDoc;
  int m_nSourceWidth, m_nSourceHeight;
  int m_nDisplayWidth = 0, m_nDisplayHeight = 0;
  int m_nRequest = kOpen;
  const uint8_t *m_pRed = nullptr, *m_pGreen = nullptr, *m_pBlue = nullptr;
  int m_nFirstLine = 0;
  intptr_t m_nPlaneStride = 0;
  int m_nLineCount = 0;
  bool m_bViewerGone = false;
  bool m_bCancelled = false;
  size_t m_nBufferStride = 0;
  int m_nBufferLines = 0;
  std::vector<uint8_t> m_buffer;
  PreviewView *m_pViewer = nullptr;
  PreviewBitmap m_bitmap;
};

// Display sizes offered for a source size: Minimum (640 wide), Suggested
// (halved until at most 2048 wide) and Maximum (the source).
struct PreviewSize {
  int width, height;
};
PreviewSize PreviewSizeFor(int choice, int width, int height);
// The memory figure shown beside a choice, in MB.
int PreviewMegabytes(int choice, PreviewSize size);
