// The communication test's steps against an engine whose answers and result
// texts come from the fuzzer: whatever the device and the engine answer,
// the steps end, every text stays within the engine's result room, and a
// failed step leaves the steps behind it unasked.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics_calls.h"

namespace {

struct Feed {
  const uint8_t *data = nullptr;
  size_t size = 0, at = 0;
  std::vector<std::string> ops;
  int reads = 0;
  int Next32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | (at < size ? data[at++] : 0);
    return int(v);
  }
};
Feed g_feed;

int Capa(void *, int argc, char **argv) {
  if (argc < 4) abort();
  if (std::strcmp(argv[0], "0") != 0) {
    g_feed.ops.push_back(argv[0]);
    return g_feed.Next32();
  }
  // Characters of the result text; the reader must stop by itself.
  if (++g_feed.reads > 100000) abort();
  // Past the input it never ends; 0xFE stands for an answer that is no character.
  if (g_feed.at >= g_feed.size) return 'A';
  const int c = g_feed.data[g_feed.at++];
  return c == 0xFE ? 0x1FE : c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  g_feed = Feed{data, size};
  EngineApi api;
  api.getCorvadCapa = &Capa;
  int shown = 0;
  RunDiagnosticsSteps(api, CPortAddress(0x2378, "P2"), [&](const DiagnosticsTexts &t) {
    ++shown;
    // Two bytes of UTF-8 at most per character read.
    for (const std::string *s : {&t.firmware, &t.server})
      if (s->size() > size_t(2 * kDiagResultRoom) + 16) abort();
  });
  if (shown < 2 || shown > 4 || g_feed.ops.size() > 3) abort();
  return 0;
}
