// Fuzz target: a program file through the downloader, on a channel whose
// device identifies itself as the debugger and takes every block.  Nothing
// the file says may make a send longer than a record, read out of bounds or
// hang.  The first input byte is the device's processor type, so that files
// get past that check as often as not.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/host_interface.h"
#include "device/channel.h"
#include "device/program_loader.h"
#include "fuzz_input.h"

namespace {

int8_t g_processor;

void NoDisconnect(ChannelT *) {}
int Ok(ChannelT *) { return 1; }
int Write(ChannelT *, int, const void *, uint16_t) { return 1; }
// Data blocks: a record, or the version block {32, text of at most 64}.
int WriteHeadered(ChannelT *, int, const void *, int hdrLen, const void *, uint16_t len) {
  if (hdrLen != 1 || len > kEncMaxRecord) std::abort();
  return 1;
}
int Read(ChannelT *, int mode, void *buf, int16_t len, int *full) {
  *full = 0;
  std::vector<uint8_t> answer(250, 0);
  if (mode == kReadIdent) {
    std::memcpy(answer.data(), "Kestrelvision SDBUG 04.11", 25);
  } else {
    answer.assign(4, 0);
    answer[3] = static_cast<uint8_t>(g_processor);
    answer[0] = answer[1] = answer[2] = g_processor < 0 ? 0xFF : 0;
  }
  const int n = std::min<int>(len > 5 ? len - 5 : 0, int(answer.size()));
  std::memcpy(buf, answer.data(), n);
  return n;
}
int WriteLines(ChannelT *, const void *, int, int, int, int *done) {
  *done = -1;
  return 1;
}
int Control(ChannelT *, int) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  g_processor = static_cast<int8_t>(data[0]);
  fuzzinput::MemFile input(data + 1, size - 1);
  if (!input.Ok()) return 0;
  ChannelT ch{};
  ChanSetOps(&ch, ChanOpsT{NoDisconnect, Ok, Ok, Write, WriteHeadered, Read, Ok, WriteLines, nullptr, Control, Control,
                           Control, nullptr});
  AbortState.store(kAbortRunning);
  char name[] = "encload";
  std::string path = input.Path();
  char *argv[] = {name, path.data(), nullptr};
  ErrorFrame([&] { return EncLoadMain(2, argv, &ch); });
  // The image checks on their own, over the raw bytes.
  EncHeaderT h;
  uint32_t sum;
  if (EncCheckImage(data + 1, size - 1, &h, &sum) == kEncOk && std::strlen(h.version) > 64) std::abort();
  return 0;
}
