// C-string and word helpers of the engine.
#pragma once
#include <cstdint>

int StrLen(const char *s);
void StrCopy(const char *src, char *dst);
int StrEqual(const char *a, const char *b);
void StrUpper(char *s);
int StrIsAlpha(const char *s);
void IntToStr(int v, char *buf);  // buf holds at least 12 bytes
char *IntToNewStr(int v);         // from the small-block heap, or null
char *StrAppendNew(char *heapStr, const char *src);

// 32-bit values stored as two 16-bit halves, high half first.
int Get32(const uint16_t *p);
void Put32(uint16_t *p, int v);
// Overlap-safe copy, source first.
void MemMove(const void *src, void *dst, int n);
