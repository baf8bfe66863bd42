// The interface diagnostics behind Crvd32_getCorvadCapa: one operation a
// call, on a port its arguments name.  Argument vector (decimal texts):
//
//   0  operation 0-11
//   1  connection kind: 2 or 3 select the transport from the port id, any
//      other value the parallel/serial link
//   2  flag: the descriptor's sub value is 1 when it is 0, else 0 (for the
//      link: 0 serial, else parallel)
//   3  port id
//   4, 5  operation arguments (test pattern, download file)
//
// Texts (firmware and server versions) come back through a result string
// that operation 0 hands out a character a call.
#pragma once
#include <cstdint>

int DiagDispatch(int argc, char **argv);

// The operations.
enum DiagOp : int {
  kDiagNextChar = 0,
  kDiagProbe = 1,
  kDiagPattern = 2,
  kDiagFirmware = 3,
  kDiagMemory = 4,
  kDiagEcho = 5,
  kDiagPatterns = 6,
  kDiagSpeed = 7,
  kDiagServerVersion = 8,
  kDiagDownload = 9,
  kDiagInterfaceKind = 10,
  kDiagCardTest = 11,
};

// The value that opens the test-pattern block the recorder firmware expects.
inline constexpr int32_t kDiagPatternMagic = 0x4B565450;  // "KVTP"

// Echo tests shared with the communications test program: the data of n
// bytes goes out behind the echo item and must come back whole.  The
// optional report is called with (expected count, got count) on a length
// mismatch and with (index, expected, got) on the first differing byte.
struct ChannelT;
struct DiagEchoReportT {
  void (*length)(int expected, int got) = nullptr;
  void (*byte)(int index, int expected, int got) = nullptr;
};
bool DiagEcho(ChannelT *ch, const uint8_t *data, int n, const DiagEchoReportT *report = nullptr);
// Fills pattern k (0-6) of the pattern test: 0xF0, 0x0F, 0x00, 0xFF, 0xA5,
// alternating 0 and 255, random bytes.
void DiagFillPattern(int k, uint8_t *data, int n);
// The test generator: seeded from the low 16 bits of the tick counter.
void DiagSeed(uint32_t seed);
int DiagRandom();
// The speed test's blocks: command 253, data blocks 255 of the echo buffer
// from a budget of 1048565 bytes, then query -2; the rate 1048576 / answer,
// 0 for an answer of 0.
int DiagSpeedRun(ChannelT *ch);
