// The device channel against a SCSI device whose answers are arbitrary bytes:
// identification, query answers, long block answers and status reports come
// from the fuzzer.  Nothing may crash, overrun or hang.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/host_interface.h"
#include "device/channel.h"
#include "device/port_select.h"
#include "device/scsi_transport.h"
#include "platform/os_personality.h"
#include "platform/scsi_host.h"

namespace {

struct FuzzTarget : platform::ScsiTarget {
  const uint8_t *data = nullptr;
  size_t size = 0, at = 0;
  uint8_t Next() { return at < size ? data[at++] : 0; }
  uint8_t Execute(const uint8_t *cdb, int, const uint8_t *, uint32_t, uint8_t *in, uint32_t inLen,
                  uint32_t *inDone) override {
    if (at >= size) {
      // Used up: a plain, ready device with a large free buffer, so that
      // every loop of the host ends.
      if (cdb[0] == 0x12 && in) {
        std::memset(in, 0, inLen);
        if (inLen >= 5) in[4] = 4;
        if (inLen >= 9 && (cdb[5] >> 6) == 2) in[6] = 0xFF;
        *inDone = inLen;
      }
      return 0;
    }
    uint8_t status = Next() & 0x0A;  // 0, 2, 8 or 10
    if (cdb[0] == 0x12 && in) {
      uint32_t n = std::min<uint32_t>(inLen, Next());
      for (uint32_t i = 0; i < n; ++i) in[i] = Next();
      *inDone = n;
    }
    return status;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static FuzzTarget target;
  static bool once = [] {
    platform::OsSetNt(true);
    platform::ScsiAttach(0, 0, 2, &target);
    return true;
  }();
  (void)once;
  target.data = data;
  target.size = size;
  target.at = 0;
  AbortState.store(kAbortRunning);
  ChannelT ch{};
  PortDescT d{};
  PortSelect(&d, 0, 0x1002);
  ErrorFrame([&] {
    ChanConnect(&ch, &d);
    ch.error = 0;
    ch.fastMode = 1;
    ChanQuery(&ch, 36);
    ChanReadStatus(&ch);
    std::vector<uint8_t> block(2054);
    ChanReadBlock(&ch, 83, block.data(), int(block.size()));
    char id[200];
    ChanReadString(&ch, id, sizeof id);
    std::vector<uint8_t> big(20000, 1);
    int done;
    ch.error = 0;
    ChanWriteLarge(&ch, big.data(), int(big.size()), &done);
    ch.error = 0;
    int e, r, w;
    FREndAndClose(&ch, &e, &r, &w);
    return 0;
  });
  ScsiCloseAll();
  return 0;
}
