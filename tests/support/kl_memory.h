// KL in the test's own process: the page geometry of a device, and the KL
// set-up of a job with its input taken from memory, ending like the job's
// character reader at the end of the bytes.  Inline, so that only the
// programs linked with the engine's static library take it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/char_reader.h"
#include "core/job/job_driver.h"
#include "core/small_heap.h"
#include "graphics/fonts.h"
#include "graphics/interp/kl_commands.h"
#include "graphics/interp/kl_dict.h"
#include "graphics/interp/kl_lex.h"
#include "graphics/page_geometry.h"

namespace testsupport {

inline const uint8_t *KLMemoryData = nullptr;
inline size_t KLMemorySize = 0, KLMemoryPos = 0;
// Blocks as long as the job's character reader gives them.
inline int KLMemoryNextBlock(const uint8_t **data) {
  if (KLMemoryPos >= KLMemorySize) throw InputEndSignal{1};
  const size_t left = KLMemorySize - KLMemoryPos;
  const size_t n = left < size_t(kCharReaderBufferSize) ? left : size_t(kCharReaderBufferSize);
  *data = KLMemoryData + KLMemoryPos;
  KLMemoryPos += n;
  return int(n);
}

// Page geometry (factor 1) of a device of width x height pixels and the
// logical size lwd x lht.
inline void DeviceGeometry(int width, int height, int lwd, int lht) {
  DeviceDescT d = {};
  d.BPL = uint16_t(width);
  d.NLines = uint16_t(height);
  d.PixelUnits = 1;
  d.LWd = uint16_t(lwd);
  d.LHt = uint16_t(lht);
  int w, h;
  PageGeometryFrom(&d, 1, &w, &h);
}

// Points the input at other bytes: a fresh input and token state; the
// dictionary and the interpreter state stay.
inline void KLMemoryInput(const uint8_t *data, size_t size) {
  KLMemoryData = data;
  KLMemorySize = size;
  KLMemoryPos = 0;
  KLInputInit();
  KLLexReset();
}

// Sets up the lexer, dictionary and font list over the given heap, reading
// the bytes.
inline void KLMemoryStart(uint8_t *heap, int heapSize, const uint8_t *data, size_t size) {
  HeapInit(heap, heapSize);
  FontListInit();
  KLByteSource = KLMemoryNextBlock;
  KLNamesInit();
  KLMemoryInput(data, size);
  KLDictInit();
}

// Interprets until the bytes end.
inline void KLMemoryRun() {
  try {
    KLInterpret();
  } catch (const InputEndSignal &) {
  }
}

// Gives the interpreter the job's character reader back.
inline void KLMemoryEnd() { KLByteSource = CharReaderTake; }

}  // namespace testsupport
