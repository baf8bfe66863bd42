// The engine's debug console.  Every trace, dump and interpreter report goes
// here; it writes only while the engine's debug flag is set, and nothing in
// the system sets it.  When set, the output goes to the sink installed with
// ConsoleSetSink (tests capture it into a string), or to standard error when
// no sink is installed.  A carriage return is written as a line feed.
#pragma once
#include <cstdint>
#include <string>

extern unsigned char EngineDebugFlag;

void ConsolePutChar(int c);
void ConsolePutString(const char *s);

// Internal (not exported): turns the console on or off and routes it.
typedef void (*ConsoleSinkFn)(void *ctx, char c);
void ConsoleSetSink(ConsoleSinkFn fn, void *ctx);

// Test convenience: while alive, the console is on and collects into text.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  const std::string &Text() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  static void Put(void *ctx, char c);
  std::string text_;
  unsigned char savedFlag_;
  ConsoleSinkFn savedFn_;
  void *savedCtx_;
};

// Trace printers (through the console, silent unless it is on).
void TracePrint(const char *s);
void TracePrintPStr(const unsigned char *s);  // length-prefixed
void TracePrintDec(int v);
void TracePrintHex(uint32_t v);
void TracePrintAddr(uint32_t v);
