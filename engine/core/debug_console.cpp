/*
 * Passes debug text one character at a time to a sink, or to stderr when none is set, and drops it
 * while EngineDebugFlag is zero. The trace printers all end in ConsolePutChar, so a
 * ConsoleCapture, which swaps in its own sink, gathers their output too.
 */
#include "core/debug_console.h"

#include <charconv>
#include <cstdio>

unsigned char EngineDebugFlag = 0;

namespace {
ConsoleSinkFn sinkFn = nullptr;
void *sinkCtx = nullptr;
}  // namespace

void ConsoleSetSink(ConsoleSinkFn fn, void *ctx) {
  sinkFn = fn;
  sinkCtx = ctx;
}

void ConsolePutChar(int c) {
  if (!EngineDebugFlag) return;
  char ch = c == '\r' ? '\n' : char(c);
  if (sinkFn)
    sinkFn(sinkCtx, ch);
  else
    std::fputc(ch, stderr);
}

void ConsolePutString(const char *s) {
  if (!EngineDebugFlag || !s) return;
  while (*s) ConsolePutChar(static_cast<unsigned char>(*s++));
}

// Captures may nest, but must end in reverse order, as each puts back the flag and sink it found.
ConsoleCapture::ConsoleCapture() : savedFlag_(EngineDebugFlag), savedFn_(sinkFn), savedCtx_(sinkCtx) {
  ConsoleSetSink(&ConsoleCapture::Put, this);
  EngineDebugFlag = 1;
}

ConsoleCapture::~ConsoleCapture() {
  EngineDebugFlag = savedFlag_;
  ConsoleSetSink(savedFn_, savedCtx_);
}

void ConsoleCapture::Put(void *ctx, char c) { static_cast<ConsoleCapture *>(ctx)->text_ += c; }

// ---------------------------------------------------------------------------
// Trace printers.

void TracePrint(const char *s) { ConsolePutString(s); }

void TracePrintPStr(const unsigned char *s) {
  if (!s) return;
  for (int i = 1; i <= s[0]; ++i) ConsolePutChar(s[i]);
}

void TracePrintDec(int v) {
  // Eleven characters hold -2147483648; the zeroed twelfth ends the string.
  char buf[12] = {};
  std::to_chars(buf, buf + sizeof buf - 1, v);
  ConsolePutString(buf);
}

static void PutHexDigit(uint32_t d) { ConsolePutChar("0123456789ABCDEF"[d & 15]); }

void TracePrintHex(uint32_t v) {
  // One leading zero digit, then the significant digits (none for 0).
  ConsolePutChar('0');
  // 0x1A0 stops at shift 8 and prints 01A0; for 0 the shift falls to -4.
  int shift = 28;
  while (shift >= 0 && ((v >> shift) & 15) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) PutHexDigit(v >> shift);
}

// Fixed width: 0x12ABCD prints as 0012:ABCD.
void TracePrintAddr(uint32_t v) {
  for (int shift = 28; shift >= 16; shift -= 4) PutHexDigit(v >> shift);
  ConsolePutChar(':');
  for (int shift = 12; shift >= 0; shift -= 4) PutHexDigit(v >> shift);
}
