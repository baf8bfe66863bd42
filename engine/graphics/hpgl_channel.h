// The plotter's input channel: the bytes of the plot file as a plotter's
// serial interface sees them.  Device-control instructions (ESC "." and a
// letter, with parameters ended by ":") and the handshake bytes are taken out
// here; everything else reaches the instruction reader through a ring, in the
// order it was read.
//
// Ordering: the reader side always empties the ring before another byte is
// read from the file, so a byte that the interface puts into the ring (a
// control byte 0..5, an ESC that starts no device control) comes out exactly
// where it stood in the file.  The hold bit of the configuration byte only
// concerns a host link; reading a file never waits on it.
#pragma once
#include <cstddef>
#include <cstdint>

// Ring of bytes: positions wrap at the end of the buffer, one byte always
// stays free.
struct RingT {
  uint8_t *start;
  int size;
  int write, read;
};
void RingInit(RingT *ring, uint8_t *buffer, int size, int elementSize);
int RingPut(RingT *ring, int byte);  // 1, or 0 when full
int RingGet(RingT *ring);            // byte, or -1 when empty
int RingUsed(const RingT *ring);
void RingClear(RingT *ring);

// Device-control errors (answered by ESC.E).
enum HPDeviceError : int {
  HPDcInvalid = 11,
  HPDcTerminator = 12,
  HPDcRange = 13,
  HPDcTooMany = 14,
  HPDcOverflow = 16,
};

struct HPChannelT {
  bool powerOn;
  int error;  // 0 or 11..16
  int configByte;
  int handshakeMode;
  int outTrigger, echoTerminate, outTerminator, outTerminator2, outInitiator, enableChar;
  char handshakeString[11], disableString[11];
  int turnaroundDelay, charDelay, blockSize;
  int memory[5];  // I/O, polygon, characters, replot, vector buffers
  int logicalBuffer;
  int upperLevel, lowerLevel;
};
extern HPChannelT HPChannel;
extern RingT HPInputRing;

// Raw byte source: the next byte of the plot; at the end of input it throws
// InputEndSignal (as the job's character reader does).
typedef int (*HPRawReadFn)();
// Sets the channel up for a file: empty ring, defaults, the source.
void HPChannelInit(HPRawReadFn source);
// The job file through the engine's character reader.
int HPRawReadJobFile();
// A memory source (tests, fuzzing, benchmarks): bytes until size.
void HPMemorySourceSet(const uint8_t *data, size_t size);
int HPRawReadMemory();

// The instruction reader's input function.
int HPChannelRead();
