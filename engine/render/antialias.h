// Anti-aliasing by supersampling.  The job's level ("-aa" 1, 2, 3) gives the
// factor F = 2, 3, 4 (anything else: 1, no filtering); the page geometry is
// set F times larger, the page is drawn at that size, and each plane's
// rendered lines are filtered down to device resolution in place before
// they reach the device.
//
// The filter is separable.  Output pixel i takes the 2F input pixels
// F*i - F .. F*i + F - 1 and output line k the 2F input lines F*k - F ..
// F*k + F - 1, all with the taps
//     F = 2: 1 3 3 1           sum 8,  horizontal sum as is,      / 64
//     F = 3: 1 3 5 5 3 1       sum 18, horizontal sum halved,     / 162
//     F = 4: 1 3 5 7 7 5 3 1   sum 32, horizontal sum quartered,  / 256
// Pixels and lines outside the page are the plane's background.  Input
// lines are (W - 1) * F pixels wide and there are (H - 1) * F of them; the
// output is W x H.  Two lines of 16-bit sums carry the vertical taps: A
// gathers the output line being finished, B already receives the upper taps
// of the next; the sums stay within 16 bits by the reductions above.
#pragma once
#include <cstdint>

typedef int (*AAConsumerFn)(void *ctx, uint8_t *first, int stride, int width, int count);

// The four kernels of a factor, in slot order.
struct AAKernelTable {
  // Adds one input line (k lines of the group already gathered).
  int (*accumulate)(int n, int bg, const uint8_t *line, uint16_t *A, uint16_t *B, int k);
  // Writes output bytes 0..n from the sums.
  int (*emit)(int n, uint8_t *out, const uint16_t *A);
  // The same after adding the border of the missing lower lines.
  int (*emitBias)(int n, int bg, uint8_t *out, const uint16_t *A);
  // Sets every sum to the border of the missing upper lines.
  int (*fill)(int n, int bg, uint16_t *A);
};
const AAKernelTable *AAKernelsFor(int factor);

// The filter of one plane, carved from the band memory.
struct AAControlT {
  const AAKernelTable *kernels;
  uint16_t *A, *B;
  int32_t gathered;  // input lines in A since the last emit; kAADone when the page is done
  int32_t factor;
  int32_t background;
  int32_t left;  // output lines still to deliver
  AAConsumerFn consumer;
  void *ctx;
};
inline constexpr int kAADone = 47;

// The job's page set-up: the factor from the level, the page geometry for
// it; keeps the device width and height.
void AAPageSetup();
int AAFactor();
// Takes a filter from the band window (start and size move on); a window
// too small leaves the size negative and answers null.  At factor 1 the
// filter takes nothing from the window.
void *AABuffersAlloc(char **start, int *size);
// Starts a plane: consumer and context, the plane's background.
void AAStart(void *filter, AAConsumerFn consumer, void *ctx, int background);
// One rendered band: count lines from first, stride bytes apart.  Device
// lines are written over the start of the band and handed to the consumer;
// 1 when none was finished.  Nothing outside the band's count lines is
// written: when they cannot hold the device lines (a page's last band of
// one row that finishes the last line but one, so that the page's last line
// follows), the lines are handed on from the filter's own memory instead,
// width bytes apart.
int AALineFilter(void *filter, uint8_t *first, int stride, int width, int count);
// System Error 129 when the filter did not deliver every line of the page.
void AAEndCheck(void *filter);

// The filter's set-up for a page of W x H device pixels at factor F, for
// tools and tests that drive the filter without a device.
void AAPageSetupFor(int factor, int width, int height);
