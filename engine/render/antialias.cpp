// Anti-aliasing filter (see the header).  The kernels are one template over
// the factor: the taps, the horizontal reduction and the normalisation are
// compile-time, so each inner loop is a handful of multiply-adds; factors 2
// and 4 gather eight output pixels a step in SSE2 registers.
#include "render/antialias.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/host_interface.h"
#include "core/job_params.h"
#include "graphics/page_geometry.h"

namespace {

int gFactor = 1;
int gWidth = 0;   // W, device pixels of an output line
int gHeight = 0;  // H, device lines

template <int F>
struct Taps {
  // Right half: the largest tap down to 1; left half: 1 up to the largest.
  static constexpr int Right(int j) { return 2 * (F - j) - 1; }
  static constexpr int Left(int j) { return 2 * j + 1; }
  static constexpr int kHalf = F * F;  // sum of one half: 4, 9, 16
  static constexpr int kShift = F == 2 ? 0 : F == 3 ? 1 : 2;
  // Border of the missing lines above or below: one vertical half of the
  // reduced horizontal sum: 32, 81, 128 times the background.
  static constexpr int kBorder = kHalf * ((2 * kHalf) >> kShift);
  static uint8_t Normalize(uint32_t v) {
    if constexpr (F == 2)
      return (uint8_t)(v >> 6);
    else if constexpr (F == 3)
      return (uint8_t)(v / 162);
    else
      return (uint8_t)(v >> 8);
  }
};

// Output pixel i sums the left half of input pixel i - 1 and the right half
// of input pixel i (the background beyond both ends).  Each sum stands on
// its own, so the loop carries nothing from one pixel to the next.
template <int F>
inline uint32_t InteriorSum(const uint8_t *line, int i) {  // 1 <= i < n
  using T = Taps<F>;
  const uint8_t *p = line + (int64_t)F * i, *q = p - F;
  uint32_t s = 0;
  for (int j = 0; j < F; ++j) s += (uint32_t)T::Right(j) * p[j] + (uint32_t)T::Left(j) * q[j];
  return s >> T::kShift;
}

// Adds the sums of output pixels [from, to) to the accumulators: A by the
// line's upper tap, B by its lower tap (set rather than added for the first
// line of a group).
template <int F, bool First>
inline void PutRange(const uint8_t *line, uint16_t *A, uint16_t *B, int from, int to, uint32_t vA, uint32_t vB) {
  for (int i = from; i < to; ++i) {
    const uint32_t S = InteriorSum<F>(line, i);
    B[i] = (uint16_t)(First ? S : B[i] + vB * S);
    A[i] = (uint16_t)(A[i] + vA * S);
  }
}

#if defined(__SSE2__)
// Eight interior sums at once.  The taps of one side of F = 2 and F = 4 are
// multiply-adds of neighbouring 16-bit pixels; F = 4 adds the pairs once
// more.  Every intermediate stays far below 2^15, so the signed packs never
// saturate, and the accumulators wrap at 16 bits as the scalar sums do.
template <int F>
inline __m128i SideSums8(const uint8_t *p, __m128i taps);

template <>
inline __m128i SideSums8<2>(const uint8_t *p, __m128i taps) {
  const __m128i z = _mm_setzero_si128(), x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(x, z), taps), hi = _mm_madd_epi16(_mm_unpackhi_epi8(x, z), taps);
  return _mm_packs_epi32(lo, hi);
}

template <>
inline __m128i SideSums8<4>(const uint8_t *p, __m128i taps) {
  const __m128i z = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
  auto four = [&](const uint8_t *at) {  // the sums of four pixels of four bytes
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
    const __m128i pairs =
        _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(x, z), taps), _mm_madd_epi16(_mm_unpackhi_epi8(x, z), taps));
    return _mm_madd_epi16(pairs, ones);
  };
  return _mm_packs_epi32(four(p), four(p + 16));
}

template <int F, bool First>
int PutRangeWide(const uint8_t *line, uint16_t *A, uint16_t *B, int from, int to, uint32_t vA, uint32_t vB) {
  using T = Taps<F>;
  __m128i right, left;
  if constexpr (F == 2) {
    right = _mm_setr_epi16(T::Right(0), T::Right(1), T::Right(0), T::Right(1), T::Right(0), T::Right(1), T::Right(0),
                           T::Right(1));
    left =
        _mm_setr_epi16(T::Left(0), T::Left(1), T::Left(0), T::Left(1), T::Left(0), T::Left(1), T::Left(0), T::Left(1));
  } else {
    right = _mm_setr_epi16(T::Right(0), T::Right(1), T::Right(2), T::Right(3), T::Right(0), T::Right(1), T::Right(2),
                           T::Right(3));
    left =
        _mm_setr_epi16(T::Left(0), T::Left(1), T::Left(2), T::Left(3), T::Left(0), T::Left(1), T::Left(2), T::Left(3));
  }
  const __m128i va = _mm_set1_epi16((short)vA), vb = _mm_set1_epi16((short)vB);
  int i = from;
  for (; i + 8 <= to; i += 8) {
    const uint8_t *p = line + (int64_t)F * i;
    const __m128i S = _mm_srli_epi16(_mm_add_epi16(SideSums8<F>(p, right), SideSums8<F>(p - F, left)), T::kShift);
    __m128i *a = reinterpret_cast<__m128i *>(A + i), *b = reinterpret_cast<__m128i *>(B + i);
    _mm_storeu_si128(a, _mm_add_epi16(_mm_loadu_si128(a), _mm_mullo_epi16(S, va)));
    _mm_storeu_si128(b, First ? S : _mm_add_epi16(_mm_loadu_si128(b), _mm_mullo_epi16(S, vb)));
  }
  return i;
}
#endif

template <int F>
int Reduce(int n, int bg, const uint8_t *line, uint16_t *A, uint16_t *B, int k) {
  using T = Taps<F>;
  const uint32_t vA = T::Right(k), vB = T::Left(k);
  const uint32_t border = T::kHalf * (uint32_t)bg;
  auto edge = [&](int i) -> uint32_t {  // i == 0 or i == n
    if (n == 0) return (2 * border) >> T::kShift;
    uint32_t s = border;
    for (int j = 0; j < F; ++j)
      s += i == 0 ? (uint32_t)T::Right(j) * line[j] : (uint32_t)T::Left(j) * line[(int64_t)F * (n - 1) + j];
    return s >> T::kShift;
  };
  // The first line of a group sets B, the others add to it.
  auto run = [&](auto firstLine) {
    constexpr bool first = decltype(firstLine)::value;
    auto put = [&](int i, uint32_t S) {
      B[i] = (uint16_t)(first ? S : B[i] + vB * S);
      A[i] = (uint16_t)(A[i] + vA * S);
    };
    put(0, edge(0));
    int i = 1;
#if defined(__SSE2__)
    if constexpr (F == 2 || F == 4) i = PutRangeWide<F, first>(line, A, B, 1, n, vA, vB);
#endif
    PutRange<F, first>(line, A, B, i, n, vA, vB);
    if (n > 0) put(n, edge(n));
  };
  if (k == 0)
    run(std::true_type{});
  else
    run(std::false_type{});
  return 1;
}

template <int F>
int Normalize(int n, uint8_t *out, const uint16_t *A) {
  for (int i = 0; i <= n; ++i) out[i] = Taps<F>::Normalize(A[i]);
  return 1;
}

template <int F>
int NormalizeBias(int n, int bg, uint8_t *out, const uint16_t *A) {
  const uint32_t border = (uint32_t)Taps<F>::kBorder * (uint32_t)bg;
  for (int i = 0; i <= n; ++i) out[i] = Taps<F>::Normalize(A[i] + border);
  return 1;
}

template <int F>
int FillSums(int n, int bg, uint16_t *A) {
  const uint16_t border = (uint16_t)(Taps<F>::kBorder * bg);
  for (int i = 0; i <= n; ++i) A[i] = border;
  return 1;
}

int KernelNone4(int, int, const uint8_t *, uint16_t *, uint16_t *, int) { return 1; }
int KernelNone3(int, uint8_t *, const uint16_t *) { return 1; }
int KernelNoneBias(int, int, uint8_t *, const uint16_t *) { return 1; }
int KernelNoneFill(int, int, uint16_t *) { return 1; }

template <int F>
constexpr AAKernelTable Kernels() {
  return {Reduce<F>, Normalize<F>, NormalizeBias<F>, FillSums<F>};
}
const AAKernelTable kKernels[4] = {
    {KernelNone4, KernelNone3, KernelNoneBias, KernelNoneFill}, Kernels<2>(), Kernels<3>(), Kernels<4>()};

// Nothing to do when a band finished no device line.
void AAFilterDoneHook(void *) {}

int AAPassThrough(AAControlT *c, uint8_t *first, int stride, int width, int count) {
  c->left -= count;
  return c->consumer(c->ctx, first, stride, width, count);
}

}  // namespace

const AAKernelTable *AAKernelsFor(int factor) { return &kKernels[factor >= 2 && factor <= 4 ? factor - 1 : 0]; }

void AAPageSetupFor(int factor, int width, int height) {
  gFactor = factor >= 2 && factor <= 4 ? factor : 1;
  gWidth = width;
  gHeight = height;
}

void AAPageSetup() {
  const int level = GetParam(kParamAA);
  const int factor = level >= 1 && level <= 3 ? level + 1 : 1;
  int w = 0, h = 0;
  PageGeometrySet(factor, &w, &h);
  AAPageSetupFor(factor, w, h);
}

int AAFactor() { return gFactor; }

void *AABuffersAlloc(char **start, int *size) {
  // Factor 1 only passes bands on: its control blocks (one per plane of a
  // one-pass page) take no band memory, so such pages keep all of it.
  static AAControlT passThrough[3];
  static int passNext = 0;
  if (gFactor == 1) {
    AAControlT *c = &passThrough[passNext++ % 3];
    *c = AAControlT{};
    c->kernels = AAKernelsFor(1);
    c->factor = 1;
    return c;
  }
  // The control block holds pointers: aligned to 8 rather than 4.
  auto align = [&](int to) {
    const int skip = (int)((-(uintptr_t)*start) & (uintptr_t)(to - 1));
    *start += skip;
    *size -= skip;
  };
  align(8);
  if (*size < (int)sizeof(AAControlT)) {
    *size -= (int)sizeof(AAControlT);
    return nullptr;
  }
  auto *c = reinterpret_cast<AAControlT *>(*start);
  *start += sizeof(AAControlT);
  *size -= (int)sizeof(AAControlT);
  *c = AAControlT{};
  c->kernels = AAKernelsFor(gFactor);
  c->factor = gFactor;
  align(4);
  const int64_t bytes = 2 * (int64_t)(gWidth > 0 ? gWidth : 1) * gFactor;
  if (*size < 2 * bytes) {
    *size -= (int)std::min<int64_t>(2 * bytes, 0x7FFFFFFF);
    return nullptr;
  }
  c->A = reinterpret_cast<uint16_t *>(*start);
  c->B = reinterpret_cast<uint16_t *>(*start + bytes);
  *start += 2 * bytes;
  *size -= (int)(2 * bytes);
  return c;
}

void AAStart(void *filter, AAConsumerFn consumer, void *ctx, int background) {
  auto *c = static_cast<AAControlT *>(filter);
  if (!c) return;
  c->consumer = consumer;
  c->ctx = ctx;
  c->background = background & 0xFF;
  c->gathered = 0;
  c->left = gHeight;
  c->kernels->fill(gWidth - 1, c->background, c->A);
}

int AALineFilter(void *filter, uint8_t *first, int stride, int width, int count) {
  auto *c = static_cast<AAControlT *>(filter);
  if (!c) return 1;
  if (c->factor == 1) return AAPassThrough(c, first, stride, width, count);
  const int n = gWidth - 1, F = c->factor, bg = c->background;
  uint8_t *out = first;
  int made = 0;
  for (int j = 0; j < count; ++j) {
    PollPoint();
    // Lines beyond the page's last group (a list drawn past its page) have
    // nothing to go into.
    if (c->gathered == kAADone || (c->left <= 1 && c->gathered == 0)) break;
    c->kernels->accumulate(n, bg, first + (int64_t)j * stride, c->A, c->B, c->gathered);
    if (++c->gathered == F) {
      c->kernels->emit(n, out, c->A);
      --c->left;
      uint16_t *t = c->A;
      c->A = c->B;
      c->B = t;
      c->gathered = 0;
      out += stride;
      ++made;
    }
  }
  uint8_t *lines = first;
  int lineStride = stride;
  if (c->gathered == 0 && c->left == 1) {
    // The page's last line needs no input line of its own.  When the band's
    // rows are all taken (a last band of one row that finished the line
    // before), the lines go out from the filter's spare sums instead: B is
    // free now and holds 2 * F bytes a pixel, room for both.
    if (made >= count) {
      lines = reinterpret_cast<uint8_t *>(c->B);
      lineStride = gWidth;
      for (int j = 0; j < made; ++j) std::memcpy(lines + (int64_t)j * gWidth, first + (int64_t)j * stride, gWidth);
      out = lines + (int64_t)made * gWidth;
    }
    c->kernels->emitBias(n, bg, out, c->A);
    c->left = 0;
    c->gathered = kAADone;
    ++made;
  }
  (void)width;
  if (made == 0) {
    AAFilterDoneHook(c->ctx);
    return 1;
  }
  return c->consumer(c->ctx, lines, lineStride, gWidth, made);
}

void AAEndCheck(void *filter) {
  auto *c = static_cast<AAControlT *>(filter);
  if (c && c->factor != 1 && c->gathered != kAADone) InternalError(129);
}
