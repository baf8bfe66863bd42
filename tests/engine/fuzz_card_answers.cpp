// The interface card's transport on NT against a driver whose answers are
// arbitrary: reported counts and received nibbles come from the fuzzer, and
// the diagnostics read versions, memory and echoes through it.  Nothing may
// crash, overrun or hang.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/host_interface.h"
#include "device/channel.h"
#include "device/diagnostics.h"
#include "device/port_select.h"
#include "platform/io_device.h"
#include "platform/os_personality.h"

namespace {

struct FuzzDriver : platform::IoDevice {
  const uint8_t *data = nullptr;
  size_t size = 0, at = 0;
  bool Next(uint8_t *b) {
    if (at >= size) return false;
    *b = data[at++];
    return true;
  }
  bool IoControl(uint32_t code, void *, uint32_t inLen, void *out, uint32_t outLen, uint32_t *returned,
                 uint32_t *) override {
    uint8_t b = 0;
    const bool fuzzed = Next(&b);
    switch (code) {
      case 0x162004: *returned = 3; break;  // the pulse always goes, or nothing would end
      case 0x16200A:
      case 0x16200E: *returned = fuzzed && b < 0x80 ? b : inLen; break;  // may take less, or claim more
      case 0x162011: {
        auto *p = static_cast<uint8_t *>(out);
        uint32_t n = 0;
        // Used up: whole answers of zero nibbles (a header whose count is 0).
        for (; n < outLen; ++n) {
          uint8_t v = 0;
          if (!Next(&v)) v = 0;
          p[n] = v;  // the high half is no nibble: the transport must drop it
        }
        *returned = fuzzed && b < 0x40 ? b : outLen;
        break;
      }
      default: *returned = fuzzed ? b : 1; break;
    }
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FuzzDriver driver;
  static bool registered = (platform::DeviceRegister("\\\\.\\ntcv278", &driver), true);
  (void)registered;
  driver.data = data;
  driver.size = size;
  driver.at = 0;
  platform::OsSetNt(true);
  AbortState.store(kAbortRunning);
  ErrorFrame([&] {
    PortDescT d{};
    PortSelect(&d, 0, 0x278);
    ChannelT ch{};
    if (ChanConnect(&ch, &d)) {
      ch.Control1(&ch, 2);
      ChanQuery(&ch, 36);
      uint8_t block[300];
      ChanReadBlock(&ch, 93, block, sizeof block);
      ChanReadStatus(&ch);
      ChanClose(&ch);
    }
    return 0;
  });
  for (const char *op : {"3", "8", "4", "10"}) {
    std::string words[4] = {op, "2", "0", "632"};
    char *argv[4] = {words[0].data(), words[1].data(), words[2].data(), words[3].data()};
    ErrorFrame([&] { return DiagDispatch(4, argv); });
    std::string zero = "0";
    char *next[4] = {zero.data(), words[1].data(), words[2].data(), words[3].data()};
    for (int i = 0; i < 200 && DiagDispatch(4, next); ++i) {
    }
  }
  return 0;
}
