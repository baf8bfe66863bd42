// The link interface fed arbitrary register traffic, with a short way into
// its boot loader: whatever the host writes, it stays within its counts and
// answers every read.
#include <cstdint>
#include <cstring>

#include "simulator/film_recorder.h"
#include "simulator/link_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  sim::RecorderSettings s;
  s.writePng = false;
  s.memory = uint32_t(data[3]) << 8;
  sim::FilmRecorder r(s);
  const bool serial = data[0] & 0x80;
  const uint16_t base = 0x378, handshake = uint16_t(base + (serial ? 7 : 3));
  sim::LinkPort link(&r, serial, base);
  link.loader.type = data[0] & 15;
  link.loader.levelA = data[1] & 7;
  link.loader.levelB = (data[1] >> 3 & 7) + 1;
  link.loader.needsProgram = data[2] & 1;
  link.loader.errorAfterBlock = data[2] >> 1 & 3;
  link.delay = data[2] >> 3 & 7;
  for (size_t i = 4; i + 1 < size; i += 2) {
    const uint8_t op = data[i], v = data[i + 1];
    const uint16_t port = uint16_t(base + (op & 7));
    switch (op >> 6) {
      case 0: link.Out8(port, v); break;
      case 1: (void)link.In8(port); break;
      case 2:
        // Reset and start the loader, as the host's download begins.
        link.Out8(base, 0x95);
        for (int k = 0; k < sim::LinkPort::kResetPulses; ++k) link.Out8(handshake, 0x87);
        link.Out8(base, 0x95);
        link.Out8(handshake, 0x47);
        for (int k = 0; k < 8; ++k) (void)link.In8(handshake);
        link.Out8(handshake, 0);
        break;
      default:
        // A run of bytes to the handshake, each read before it is written.
        for (int k = 0; k < v && i + 2 + size_t(k) < size; ++k) {
          (void)link.In8(handshake);
          link.Out8(handshake, data[i + 2 + size_t(k)]);
        }
        break;
    }
  }
  return 0;
}
