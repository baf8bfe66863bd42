#include "core/arena.h"

#include <cstdint>
#include <cstdlib>

char *RIPSpaceBase = nullptr;
int RIPSpaceSize = 0;
int RIPSpaceLeftBytes = 0;
int RIPSpaceUsedBytes = 0;

namespace {
constexpr int64_t kDefaultArena = 0x200000;
char *rollPtr = nullptr;
int rollLen = 0;
}  // namespace

int RIPSpaceInit(int n) {
  RIPSpaceFree();
  // A negative n asks for -n KB; computed in 64 bits, and a size the
  // engine's 32-bit counts cannot hold is refused like a failed allocation.
  int64_t size = n < 0 ? -int64_t(n) * 1024 : kDefaultArena;
  size &= ~int64_t(1);
  if (size <= 0 || size > INT32_MAX - 1) {
    EngineRaiseOrReturn(kErrArena);
    return kErrArena;
  }
  char *p = static_cast<char *>(std::malloc(size_t(size)));
  if (!p) {
    EngineRaiseOrReturn(kErrArena);
    return kErrArena;
  }
  RIPSpaceBase = p;
  RIPSpaceSize = int(size);
  RIPSpaceLeftBytes = int(size);
  RIPSpaceUsedBytes = 0;
  return 0;
}

void RIPSpaceFree() {
  std::free(RIPSpaceBase);
  RIPSpaceBase = nullptr;
  RIPSpaceSize = RIPSpaceLeftBytes = RIPSpaceUsedBytes = 0;
}

void RIPSpaceFreeNode(CleanupNodeT *, int) { RIPSpaceFree(); }

void *RIPSpaceGet(int n) {
  // A negative request is refused like one beyond the bytes left.
  int64_t m = (int64_t(n) + 1) & ~int64_t(1);
  if (!RIPSpaceBase || n < 0 || m > RIPSpaceLeftBytes) {
    EngineRaiseOrReturn(kErrArena);
    return nullptr;
  }
  char *p = RIPSpaceBase + (RIPSpaceSize - RIPSpaceLeftBytes);
  RIPSpaceLeftBytes -= int(m);
  RIPSpaceUsedBytes += int(m);
  return p;
}

int RIPSpaceLeft() { return RIPSpaceLeftBytes; }
int RIPSpaceUsed() { return RIPSpaceUsedBytes; }

int BlockAlign(char **ptr, int *len) {
  while (*len > 0 && (reinterpret_cast<uintptr_t>(*ptr) & 3) != 0) {
    ++*ptr;
    --*len;
  }
  return *len;
}

void *BlockSpaceGet(int n, char **ptr, int *len) {
  BlockAlign(ptr, len);
  if (uint32_t(n) > uint32_t(*len)) return nullptr;
  char *p = *ptr;
  *ptr += n;
  *len -= n;
  return p;
}

void BlockRollSet(char **ptr, int *len) {
  rollPtr = *ptr;
  rollLen = *len;
}

void BlockRollBack(char **ptr, int *len) {
  *ptr = rollPtr;
  *len = rollLen;
}

void *LocalBlockAlloc(int size) {
  if (size < 0) return nullptr;
  return std::malloc(size_t(size) ? size_t(size) : 1);
}

void LocalBlockFree(void *p) { std::free(p); }

void *LocalBlockGetMax(int *size) {
  constexpr int kMax = 65535;
  void *p = LocalBlockAlloc(kMax);
  if (!p) p = LocalBlockAlloc(kMax);
  // Only a block that was really had reports its size.
  *size = p ? kMax : 0;
  return p;
}
