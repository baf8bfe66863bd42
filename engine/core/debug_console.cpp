#include "core/debug_console.h"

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
  if (sinkFn) sinkFn(sinkCtx, ch);
  else std::fputc(ch, stderr);
}

void ConsolePutString(const char *s) {
  if (!EngineDebugFlag || !s) return;
  while (*s) ConsolePutChar(static_cast<unsigned char>(*s++));
}

ConsoleCapture::ConsoleCapture()
    : savedFlag_(EngineDebugFlag), savedFn_(sinkFn), savedCtx_(sinkCtx) {
  ConsoleSetSink(&ConsoleCapture::Put, this);
  EngineDebugFlag = 1;
}

ConsoleCapture::~ConsoleCapture() {
  EngineDebugFlag = savedFlag_;
  ConsoleSetSink(savedFn_, savedCtx_);
}

void ConsoleCapture::Put(void *ctx, char c) { static_cast<ConsoleCapture *>(ctx)->text_ += c; }
