// Differential fuzz target of the KL reader's block handling: one KL input
// is interpreted twice from a fresh job state, once in the job's character
// reader blocks (1 KB) and once in blocks of the sizes the input's first
// bytes give (1 byte and up), so that every token, escape, number run and
// encoded list is cut at every place.  The primitives list, the console
// output (error reports with their lines, echoes, SEN strings) and the end
// code must be the same; any difference aborts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/debug_console.h"
#include "core/host_interface.h"
#include "core/job/job_driver.h"
#include "core/job_params.h"
#include "graphics/interp/kl_commands.h"
#include "graphics/prim_list.h"
#include "support/kl_memory.h"

namespace {

const uint8_t *gData = nullptr;
size_t gSize = 0, gPos = 0, gTurn = 0;
std::vector<size_t> gBlocks;

int Blocks(const uint8_t **data) {
  if (gPos >= gSize) throw InputEndSignal{1};
  const size_t want = gBlocks[gTurn++ % gBlocks.size()];
  const size_t n = std::min(want, gSize - gPos);
  *data = gData + gPos;
  gPos += n;
  return int(n);
}

struct Outcome {
  int code;
  std::string console;
  std::vector<uint8_t> list;
  bool operator==(const Outcome &o) const { return code == o.code && console == o.console && list == o.list; }
};

Outcome Interpret(const uint8_t *data, size_t size, const std::vector<size_t> &blocks) {
  static std::vector<uint8_t> heap(kJobHeapBytes), prims(1 << 18);
  ConsoleCapture console;
  gData = data;
  gSize = size;
  gPos = gTurn = 0;
  gBlocks = blocks;
  Outcome out;
  out.code = ErrorFrame([&] {
    PrimInit(prims.data(), int(prims.size()));
    JobParams.Cop = 1;
    JobParams.Resolution = 1;
    testsupport::DeviceGeometry(2048, 1365, 2048, 1365);
    KLHooks = {};
    testsupport::KLMemoryStart(heap.data(), int(heap.size()), data, size);
    KLByteSource = Blocks;
    testsupport::KLMemoryRun();
    return 0;
  });
  testsupport::KLMemoryEnd();
  out.console = console.Text();
  out.list.assign(PrimBase(), PrimTop());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || size > 20000) return 0;
  // The first four bytes give the block sizes of the second reading.
  std::vector<size_t> blocks;
  for (int i = 0; i < 4; ++i) blocks.push_back(1 + (data[i] & 0x80 ? data[i] % 16 : data[i] % 3));
  data += 4, size -= 4;
  const Outcome whole = Interpret(data, size, {size_t(kCharReaderBufferSize)});
  const Outcome cut = Interpret(data, size, blocks);
  if (!(whole == cut)) abort();
  return 0;
}
