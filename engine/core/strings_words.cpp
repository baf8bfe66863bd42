/*
 * Handles C strings, decimal conversion and 32-bit values split into halves; only IntToNewStr and
 * StrAppendNew use the small-block heap, and the caller owns the block they return.
 */
#include "core/strings_words.h"

#include <cstring>

#include "core/small_heap.h"

int StrLen(const char *s) { return s ? int(std::strlen(s)) : 0; }

void StrCopy(const char *src, char *dst) {
  while ((*dst++ = *src++) != 0) {
  }
}

int StrEqual(const char *a, const char *b) { return std::strcmp(a, b) == 0 ? 1 : 0; }

void StrUpper(char *s) {
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = char(*s - 'a' + 'A');
}

// An empty string answers 1, as no character fails the test.
int StrIsAlpha(const char *s) {
  for (; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return 0;
  }
  return 1;
}

void IntToStr(int v, char *buf) {
  char tmp[12];
  int i = 0;
  // Unsigned magnitude, so that the most negative value has all its digits.
  uint32_t u = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
  // Digits come out lowest first, so 120 is stored as 0, 2, 1 and copied out backwards; testing at
  // the end gives 0 its one digit.
  do {
    tmp[i++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  if (v < 0) *buf++ = '-';
  while (i) *buf++ = tmp[--i];
  *buf = 0;
}

char *IntToNewStr(int v) {
  char tmp[12];
  IntToStr(v, tmp);
  char *s = static_cast<char *>(HeapAlloc(StrLen(tmp) + 1));
  if (s) StrCopy(tmp, s);
  return s;
}

// After success use only the result, since the block may have moved; when memory runs out, heapStr
// stays allocated. src must not point into heapStr.
char *StrAppendNew(char *heapStr, const char *src) {
  if (!src) return heapStr;
  int have = heapStr ? StrLen(heapStr) : 0;
  int add = StrLen(src);
  char *s = static_cast<char *>(heapStr ? HeapRealloc(heapStr, have + add + 1) : HeapAlloc(add + 1));
  if (!s) return nullptr;
  std::memcpy(s + have, src, size_t(add) + 1);
  return s;
}

// Halves 1 and 2 give 65538.
int Get32(const uint16_t *p) { return int((uint32_t(p[0]) << 16) | p[1]); }

void Put32(uint16_t *p, int v) {
  p[0] = uint16_t(uint32_t(v) >> 16);
  p[1] = uint16_t(uint32_t(v) & 0xFFFF);
}

void MemMove(const void *src, void *dst, int n) {
  if (n > 0) std::memmove(dst, src, size_t(n));
}
