#include "core/engine_error.h"

#include <charconv>

#include "core/debug_console.h"

namespace {

CleanupNodeT *cleanupHead = nullptr;
unsigned char cleanupRunning = 0;

bool Unlink(CleanupNodeT *node) {
  for (CleanupNodeT **pp = &cleanupHead; *pp; pp = &(*pp)->next) {
    if (*pp == node) {
      *pp = node->next;
      node->next = nullptr;
      return true;
    }
  }
  return false;
}

}  // namespace

bool CleanupListed(const CleanupNodeT *node) {
  for (CleanupNodeT *n = cleanupHead; n; n = n->next)
    if (n == node) return true;
  return false;
}

bool CleanupRunning() { return cleanupRunning != 0; }

bool CleanupAbandon() {
  const bool dropped = CleanupList(kCleanupClear, nullptr) != 0;
  cleanupRunning = 0;
  return dropped;
}

int CleanupList(int op, CleanupNodeT *node) {
  switch (op) {
    case kCleanupClear: {
      int was = cleanupHead != nullptr;
      while (cleanupHead) {
        CleanupNodeT *n = cleanupHead;
        cleanupHead = n->next;
        n->next = nullptr;
      }
      return was;
    }
    case kCleanupPush:
      if (!node || !node->handler || CleanupListed(node)) return 0;
      node->next = cleanupHead;
      cleanupHead = node;
      return 1;
    case kCleanupRemoveCall:
      if (!node || !Unlink(node)) return 0;
      node->handler(node, 0);
      return 1;
    case kCleanupRemove:
      if (!node || !Unlink(node)) return 0;
      return 1;
    case kCleanupRunAll: return CleanupList(op, 0);
    default: return 0;
  }
}

int CleanupList(int op, int code) {
  if (op != kCleanupRunAll) return op == kCleanupClear ? CleanupList(op, nullptr) : 0;
  if (cleanupRunning) return 0;
  // Each node is unlinked before its handler runs, so a handler that raises
  // a further fatal error finds the run in progress: EngineRaiseOrReturn
  // gives it control back, EngineRaise ends just that handler.  The running
  // mark is taken down however the run ends (an abort-now from inside a
  // handler abandons the run and leaves through its exception).
  struct Mark {
    Mark() { cleanupRunning = 1; }
    ~Mark() { cleanupRunning = 0; }
  } mark;
  while (cleanupHead) {
    CleanupNodeT *n = cleanupHead;
    cleanupHead = n->next;
    n->next = nullptr;
    try {
      n->handler(n, code);
    } catch (const EngineFault &) {
      if (!cleanupRunning) throw;  // abandoned by an abort-now
    }
  }
  return 1;
}

void EngineRaiseOrReturn(int code, const char *message) {
  if (message) ConsolePutString(message);
  if (cleanupRunning) return;
  CleanupList(kCleanupRunAll, code);
  throw EngineFault{code};
}

void EngineRaise(int code, const char *message) {
  if (message) ConsolePutString(message);
  if (!cleanupRunning) CleanupList(kCleanupRunAll, code);
  throw EngineFault{code};
}

void InternalError(int n) {
  char digits[12] = {};
  std::to_chars(digits, digits + sizeof digits - 1, n);
  ConsolePutString("\r>>> System Error #");
  ConsolePutString(digits);
  ConsolePutString(".<<<\r");
  EngineRaise(kErrInternalBase + n);
}
