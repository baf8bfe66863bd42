// Fuzz target: KL input through the whole interpreter -- filter, push-back,
// macro expansion, tokens, encoded lists, readers and every command onto a
// primitives list -- with the job's small heap, so that nesting, lists and
// texts meet the same bounds as in a job.  A PRI walks the finished list.
#include <cstdint>
#include <vector>

#include "core/host_interface.h"
#include "core/job/job_driver.h"
#include "core/job_params.h"
#include "graphics/interp/kl_commands.h"
#include "graphics/prim_list.h"
#include "graphics/prim_walk.h"
#include "support/kl_memory.h"

namespace {

int WalkPage(int, int) {
  PrimCursor cur(PrimBase(), PrimTop());
  while (cur.Next()) {
  }
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::vector<uint8_t> heap(kJobHeapBytes), prims(1 << 18);
  ErrorFrame([&] {
    PrimInit(prims.data(), int(prims.size()));
    JobParams.Cop = 1;
    JobParams.Resolution = 1;
    testsupport::DeviceGeometry(2048, 1365, 2048, 1365);
    KLHooks = {};
    KLHooks.pageOut = WalkPage;
    testsupport::KLMemoryStart(heap.data(), int(heap.size()), data, size);
    testsupport::KLMemoryRun();
    return 0;
  });
  testsupport::KLMemoryEnd();
  return 0;
}
