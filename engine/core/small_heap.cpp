#include "core/small_heap.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/engine_error.h"

namespace {

constexpr int kQuickMin = 3;
constexpr int kQuickMax = 10;
constexpr int32_t kNone = -1;
// Word 1 of a block on a quick list (its link is word 2); lets a second free
// of a small block be recognised (confirmed by a walk of that quick list).
constexpr int32_t kQuickMark = int32_t(0x51C4D00D);

int32_t *H = nullptr;   // the heap's first word
int32_t words = 0;      // words from H up to and including the -1 word
int32_t rover = kNone;  // a block of the main free list, or none
// Empty from the start, so that the heap may be compacted or inspected
// before its first HeapInit.
constexpr std::array<int32_t, kQuickMax + 1> EmptyQuickLists() {
  std::array<int32_t, kQuickMax + 1> q{};
  q.fill(kNone);
  return q;
}
constinit std::array<int32_t, kQuickMax + 1> quick = EmptyQuickLists();

inline int32_t &Prev(int32_t b) { return H[b + 1]; }
inline int32_t &Next(int32_t b) { return H[b + 2]; }

void Unlink(int32_t b) {
  int32_t p = Prev(b), n = Next(b);
  Next(p) = n;
  Prev(n) = p;
}

// Links b in right after `after` (b becomes the list when there is none).
void LinkAfter(int32_t after, int32_t b) {
  if (after == kNone) {
    Prev(b) = Next(b) = b;
    return;
  }
  int32_t n = Next(after);
  Prev(b) = after;
  Next(b) = n;
  Next(after) = b;
  Prev(n) = b;
}

bool OnlyListed(int32_t b) { return Next(b) == b; }

void MergeQuickLists() {
  for (int s = kQuickMin; s <= kQuickMax; ++s) {
    int32_t b = quick[s];
    quick[s] = kNone;
    int32_t at = rover;
    while (b != kNone) {
      int32_t next = Next(b);
      H[b] = -H[b];
      LinkAfter(at, b);
      if (rover == kNone) rover = b;
      at = b;
      b = next;
    }
  }
}

// Carves w words from the main list, starting at the rover; the block's word
// offset, or none.
int32_t Carve(int64_t w) {
  if (rover == kNone) return kNone;
  int32_t b = rover;
  for (;;) {
    if (H[b] <= 0) {
      InternalError(2);
      return kNone;
    }
    // Absorb free blocks that follow physically.
    while (H[b] < w) {
      int32_t nb = b + H[b];
      if (nb >= words - 1 || H[nb] <= 0) break;
      if (nb == rover) rover = b;
      Unlink(nb);
      H[b] += H[nb];
      rover = b;
    }
    if (H[b] >= w) break;
    b = Next(b);
    if (b == rover) return kNone;
  }
  int32_t spare = H[b] - int32_t(w);
  if (spare >= 3) {
    // The tail takes the block's place in the list and becomes the rover.
    int32_t t = b + int32_t(w);
    H[t] = spare;
    if (OnlyListed(b)) {
      Prev(t) = Next(t) = t;
    } else {
      int32_t p = Prev(b), n = Next(b);
      Prev(t) = p;
      Next(t) = n;
      Next(p) = t;
      Prev(n) = t;
    }
    rover = t;
    H[b] = -int32_t(w);
    return b;
  }
  // The list keeps at least one block.
  if (OnlyListed(b)) return kNone;
  rover = Next(b);
  Unlink(b);
  H[b] = -H[b];
  return b;
}

int64_t WordsFor(int n) {
  int64_t bytes = int64_t(n) + 4;
  if (bytes < 12) bytes = 12;
  return (bytes + 3) / 4;
}

void *Payload(int32_t b) { return &H[b + 1]; }

// The block of a payload pointer, or none when p does not address one.
int32_t BlockOf(void *p) {
  if (!H || !p) return kNone;
  uintptr_t a = reinterpret_cast<uintptr_t>(p), base = reinterpret_cast<uintptr_t>(H);
  if ((a & 3) != 0 || a < base + 4 || a >= base + uintptr_t(words - 1) * 4) return kNone;
  return int32_t((a - base) / 4 - 1);
}

bool OnQuickList(int32_t b, int32_t size) {
  if (size < kQuickMin || size > kQuickMax) return false;
  for (int32_t q = quick[size]; q != kNone; q = Next(q))
    if (q == b) return true;
  return false;
}

}  // namespace

void HeapInit(void *block, int size) {
  for (int32_t &q : quick) q = kNone;
  rover = kNone;
  H = nullptr;
  words = 0;
  if (!block || size <= 0) return;
  uintptr_t a = reinterpret_cast<uintptr_t>(block);
  uintptr_t aligned = (a + 3) & ~uintptr_t(3);
  int64_t remaining = int64_t(size) - int64_t(aligned - a);
  if (remaining <= 16) return;
  H = reinterpret_cast<int32_t *>(aligned);
  int32_t free = int32_t(remaining / 4 - 1);
  words = free + 1;
  H[0] = free;
  H[free] = -1;
  Prev(0) = Next(0) = 0;
  rover = 0;
}

void *HeapAlloc(int n) {
  int64_t w = WordsFor(n);
  if (!H) {
    HeapExhausted();
    return nullptr;
  }
  if (w <= kQuickMax && quick[w] != kNone) {
    int32_t b = quick[w];
    quick[w] = Next(b);
    H[b + 1] = 0;
    return Payload(b);
  }
  int32_t b = Carve(w);
  if (b == kNone) {
    MergeQuickLists();
    b = Carve(w);
  }
  if (b == kNone) {
    HeapExhausted();
    b = Carve(w);
  }
  return b == kNone ? nullptr : Payload(b);
}

void HeapFree(void *p) {
  int32_t b = BlockOf(p);
  if (b == kNone || H[b] >= 0) {
    InternalError(1);
    return;
  }
  int32_t size = -H[b];
  if (size >= kQuickMin && size <= kQuickMax) {
    if (H[b + 1] == kQuickMark && OnQuickList(b, size)) {
      InternalError(1);
      return;
    }
    H[b + 1] = kQuickMark;
    Next(b) = quick[size];
    quick[size] = b;
    return;
  }
  H[b] = size;
  LinkAfter(rover, b);
  rover = b;
}

void HeapFreeChecked(void *p) {
  if (p) HeapFree(p);
}

void HeapCompact() {
  if (!H) return;  // no heap yet, or one too small to hold a block
  MergeQuickLists();
  // A request no heap can meet walks the whole list once, merging every run
  // of adjacent free blocks on its way.
  Carve(int64_t(1) << 30);
}

void *HeapRealloc(void *p, int n) {
  if (!p) return HeapAlloc(n);
  int32_t b = BlockOf(p);
  if (b == kNone || H[b] >= 0) {
    InternalError(1);
    return nullptr;
  }
  int64_t w = WordsFor(n);
  for (;;) {
    int32_t size = -H[b];
    if (size >= w) {
      int32_t spare = size - int32_t(w);
      if (spare >= 3) {
        int32_t t = b + int32_t(w);
        H[b] = -int32_t(w);
        H[t] = -spare;
        H[t + 1] = 0;
        HeapFree(Payload(t));
      }
      return p;
    }
    int32_t nb = b + size;
    if (nb >= words - 1 || H[nb] <= 0) break;
    if (rover == kNone || OnlyListed(rover)) {
      if (nb != rover) {
        InternalError(7);
        return nullptr;
      }
      if (H[nb] < 3) {
        InternalError(8);
        return nullptr;
      }
      if (H[nb] == 3) break;
      // Keep the neighbour's last 3 words as the sole free block.
      int32_t grown = size + H[nb] - 3;
      int32_t t = b + grown;
      H[t] = 3;
      Prev(t) = Next(t) = t;
      rover = t;
      H[b] = -grown;
    } else {
      rover = Next(nb);
      Unlink(nb);
      H[b] = -(size + H[nb]);
    }
  }
  void *q = HeapAlloc(n);
  if (!q) return nullptr;
  int32_t oldPayload = -H[b] - 1;
  std::memcpy(q, p, size_t(oldPayload) * 4);
  HeapFree(p);
  return q;
}

void HeapExhausted() { EngineRaise(kErrHeapExhausted); }

int32_t HeapLinkOf(const void *payload) {
  if (!payload) return 0;
  const int32_t b = BlockOf(const_cast<void *>(payload));
  if (b == kNone) {
    InternalError(1);
    return 0;
  }
  return b + 1;
}

void *HeapLinkTarget(int32_t link) { return link > 0 && link < words ? &H[link] : nullptr; }

int HeapFreeWords() {
  if (rover == kNone) return 0;
  int total = 0;
  int32_t b = rover;
  do {
    total += H[b];
    b = Next(b);
  } while (b != rover);
  return total;
}

int HeapFreeBlocks() {
  if (rover == kNone) return 0;
  int count = 0;
  int32_t b = rover;
  do {
    ++count;
    b = Next(b);
  } while (b != rover);
  return count;
}

int HeapQuickBlocks() {
  int count = 0;
  for (int s = kQuickMin; s <= kQuickMax; ++s)
    for (int32_t q = quick[s]; q != kNone; q = Next(q)) ++count;
  return count;
}

int HeapCheck() {
  if (!H) return rover == kNone;
  // Physical walk: every block's size leads to the next, ending on the -1.
  int32_t o = 0, freeSeen = 0;
  while (o < words - 1) {
    int32_t s = H[o];
    if (s == 0) return 0;
    int32_t size = s > 0 ? s : -s;
    if (size < 3 || int64_t(o) + size > words - 1) return 0;
    if (s > 0) ++freeSeen;
    o += size;
  }
  if (o != words - 1 || H[o] != -1) return 0;
  // The main list: links agree and every listed block is free.
  int listed = 0;
  if (rover != kNone) {
    int32_t b = rover;
    do {
      if (b < 0 || b >= words - 1 || H[b] <= 0) return 0;
      if (Prev(Next(b)) != b) return 0;
      ++listed;
      if (listed > words) return 0;
      b = Next(b);
    } while (b != rover);
  }
  if (listed != freeSeen) return 0;
  for (int s = kQuickMin; s <= kQuickMax; ++s) {
    int n = 0;
    for (int32_t q = quick[s]; q != kNone; q = Next(q)) {
      if (q < 0 || q >= words - 1 || H[q] != -s || ++n > words) return 0;
    }
  }
  return 1;
}
