// The pre-rotation result table (see the header).  The table lives in local
// memory (the C heap), not in a job's arena, because it outlives the tool's
// call; the engine's release list frees it when a cut cleanup run leaves the
// engine to be reset.
#include "core/rot_table.h"

#include "core/arena.h"
#include "core/host_interface.h"

namespace {

constexpr int64_t kMaxEntries = (int64_t(1) << 30) - 1;

struct RotTableT {
  int count;
  uint32_t *entries;
  int widest;
};
RotTableT Table = {0, nullptr, -1};
bool releaseRegistered = false;

}  // namespace

void RotTableFree() {
  LocalBlockFree(Table.entries);
  Table = {0, nullptr, -1};
}

void RotTableCreate(int count) {
  RotTableFree();
  if (!releaseRegistered) {
    EngineReleaseRegister(RotTableFree);
    releaseRegistered = true;
  }
  if (count < 0 || count > kMaxEntries) {
    EngineRaise(kErrTooComplex);
    return;
  }
  void *p = LocalBlockAlloc(int(int64_t(count) * 4));
  if (!p) {
    EngineRaise(kErrTooComplex);
    return;
  }
  Table.entries = static_cast<uint32_t *>(p);
  Table.count = count;
  for (int i = 0; i < count; ++i) Table.entries[i] = 0;
}

int RotTablePresent() { return Table.entries ? 1 : 0; }

uint32_t RotTableGet(int i) {
  if (i < 0 || i >= Table.count) {
    EngineRaise(kErrRotIndex);
    return 0;
  }
  return Table.entries[i];
}

uint32_t RotTableMapOffset(uint32_t index) {
  return RotTableGet(index > uint32_t(Table.count) ? Table.count : int(index));
}

void RotTableSet(int i, uint32_t position) {
  if (i < 0 || i >= Table.count) {
    EngineRaise(kErrRotIndex);
    return;
  }
  Table.entries[i] = position;
}

int RotTableWidest() { return Table.widest; }
void RotTableWidestSet(int widest) { Table.widest = widest; }
