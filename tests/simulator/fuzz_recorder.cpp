// The simulated recorder fed arbitrary blocks and data: it must stay inside
// its buffers whatever a host sends.
#include <cstdint>
#include <cstring>
#include <vector>

#include "simulator/film_recorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sim::RecorderSettings s;
  s.writePng = false;
  s.keepFrames = false;
  sim::FilmRecorder r(s);
  size_t at = 0;
  while (at + 7 <= size) {
    uint8_t cdb[6];
    std::memcpy(cdb, data + at, 6);
    at += 6;
    // Make reads and writes likely; start an exposure now and then.
    static const uint8_t kOps[4] = {0x00, 0x12, 0x0A, 0x0A};
    cdb[0] = kOps[cdb[0] & 3];
    size_t n = std::min<size_t>(size - at, data[at]);
    ++at;
    std::vector<uint8_t> payload(data + at, data + std::min(size, at + n));
    at += payload.size();
    if (cdb[0] == 0x0A) {
      if ((cdb[5] & 0xC0) == 0 && payload.size() >= 5 && payload[0] == 3) payload[1] &= 3;
      r.Execute(cdb, payload.data(), uint32_t(payload.size()), nullptr, 0, nullptr);
    } else {
      std::vector<uint8_t> in(cdb[4]);
      uint32_t done = 0;
      r.Execute(cdb, nullptr, 0, in.data(), uint32_t(in.size()), &done);
      if (done > in.size()) __builtin_trap();
    }
  }
  return 0;
}
