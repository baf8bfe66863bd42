// The exposure pass driver: at every finished page it cuts the job's free
// work memory into band buffers, and for every copy opens an exposure on the
// current output device, runs the device's colour passes and renders each
// pass band by band from the primitives list into the device's slice
// routine.  Also the device-control wrappers the job phases call.
//
// Bands are rendered from the top of the page down: the page's y grows
// upward, so a band's last row is its top line and the device is handed the
// band from that row with a negative stride.
#pragma once
#include <cstdint>

#include "core/host_interface.h"
#include "core/output_device.h"

int DevInit();
void DevCFRInit();
int DevStartUp();
int DevShutDown();
int ExposeImage(int (*pageCallback)(), int resolution, int copies, ProgressProc progress, StatusProc status,
                uint8_t *work, int workSize);

// Memory the planner needs after the renderer's buffers, and the least that
// lets the device have half of it for its own buffering.
inline constexpr int kExposeMinBytes = 0x14000;
inline constexpr int kExposeDeviceWorkMin = 0x28000;
// Band buffers hold at most this many bytes (three planes together), however
// much work memory there is; the device still gets its half.
inline constexpr int kExposeBandBytesMax = 8 << 20;
// Bands are drawn in slices of about this size, but of no fewer rows than
// kExposeRenderSliceMinRows (see RenderBand); a test or a benchmark may set
// another size in bytes, taken as it is (0: back to the default).  Rendered
// pixels and the device's slices do not depend on it.
inline constexpr int kExposeRenderSliceBytes = 1 << 20;
inline constexpr int kExposeRenderSliceMinRows = 64;
void ExposeRenderSliceSet(int bytes);

// ---------------------------------------------------------------------------
// Anti-aliasing filter hooks.  With supersampling the page is drawn at F
// times the device resolution; each plane's rendered lines pass a filter that
// writes the device lines over the start of the band and hands them on to
// the line consumer.  The anti-aliasing module provides them; tests may put
// a filter of their own in its place.
typedef int (*LineConsumerFn)(void *ctx, uint8_t *first, int stride, int width, int count);
struct AAFilterHooksT {
  // The job's page set-up: chooses F from the job's level and sets the page
  // geometry for it (PageGeometrySet).
  void (*pageSetup)();
  // Carves one filter's memory from the band window (start and size move on;
  // a size below 0 tells the planner the window was too small).
  void *(*alloc)(char **start, int *size);
  // Starts a plane on a filter: consumer, its context, the plane's background.
  void (*start)(void *filter, LineConsumerFn consumer, void *ctx, int background);
  // One rendered band (first line, stride, supersampled width, lines): answers
  // the consumer's result, or 1 when no device line was finished.
  int (*lines)(void *filter, uint8_t *first, int stride, int width, int count);
  // The page's end: the filter must have delivered every device line.
  void (*endCheck)(void *filter);
};
// Installs a filter's hooks (null: back to the anti-aliasing filter).
void AAFilterHooksSet(const AAFilterHooksT *hooks);

// What the planner made of the last page, for tests and tools.
struct ExposePlanT {
  int width, height, rowBytes;
  int linesPerBand;
  bool onePass;  // one pass of all colours (three planes a band)
  uint8_t *planes[3];
  uint8_t *deviceWork;
  int deviceWorkSize;
  uint32_t capabilities;  // the device's flags from ICFRInit
};
extern ExposePlanT ExposePlan;
