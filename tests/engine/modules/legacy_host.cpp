// A host module for engine tests that exports the legacy host procedure
// (under its plain ELF name; the stdcall-decorated name cannot be an ELF
// symbol) and records what the engine sends it.
#include <cstdint>

namespace {
int pollAnswer = 0;
int pollCount = 0;
int lastMsg = 0;
int lastArgs[3] = {0, 0, 0};
int lastRaise = -1;
int progressAnswer = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) int C32_Proc16(void *args, int msg) {
  lastMsg = msg;
  if (msg == 1600) {
    ++pollCount;
    lastRaise = *static_cast<int *>(args);
    return pollAnswer;
  }
  const int *a = static_cast<const int *>(args);
  int n = msg == 1601 ? 2 : msg == 1602 ? 3 : 0;
  for (int i = 0; i < n; ++i) lastArgs[i] = a[i];
  return msg == 1602 ? progressAnswer : 0;
}

extern "C" __attribute__((visibility("default"))) void LegacyHostSet(int poll, int progress) {
  pollAnswer = poll;
  progressAnswer = progress;
  pollCount = 0;
  lastMsg = 0;
  lastRaise = -1;
}

extern "C" __attribute__((visibility("default"))) int LegacyHostGet(int what) {
  switch (what) {
    case 0: return pollCount;
    case 1: return lastMsg;
    case 2: return lastArgs[0];
    case 3: return lastArgs[1];
    case 4: return lastArgs[2];
    case 5: return lastRaise;
    default: return 0;
  }
}
