#include "interface_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_utils.h"
#include "platform/port_io.h"

namespace {

constexpr uint8_t kResetByte = 0x95;
constexpr uint8_t kPulse = 0x87;
constexpr int kPulses = 10000;
constexpr uint8_t kStart = 0x47;
constexpr int kPolls = 50;             // handshake reads per byte before a send call gives up
constexpr int64_t kStartSeconds = 10;  // for the loader to raise bit 0
constexpr int64_t kStallSeconds = 5;   // for progress and for the ready phase
constexpr int kBlockHeader = 8;        // bytes of a boot block or of C24PROG that are not sent
constexpr int kChunk = 8192;

class RealClock : public DownloadClock {
 public:
  int64_t Seconds() override {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void Sleep(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

RealClock g_realClock;
DownloadClock *g_clock = &g_realClock;

DownloadClock &Clock() { return *g_clock; }

bool Error(uint16_t reg) { return (platform::PortIn8(reg) & 2) != 0; }

// Sends bytes until all went; -11 when a send call moved nothing later than
// 5 seconds after the start.
int SendAll(const uint8_t *p, int n, uint8_t &phase, uint16_t reg) {
  const int64_t start = Clock().Seconds();
  while (n > 0) {
    const int done = InterfaceSendBytes(reg, p, n, kPolls, phase);
    p += done;
    n -= done;
    if (done == 0 && Clock().Seconds() - start > kStallSeconds) return kDownloadTimeout;
  }
  return 0;
}

int SendBootBlock(int n, uint8_t &phase, uint16_t reg) {
  int length = 0;
  const uint8_t *block = BootBlock(n, &length);
  return InterfaceSendBlock(block, length, phase, reg);
}

// Reads up to n bytes, again after an interruption; -1 on a read error.
ssize_t ReadSome(int file, uint8_t *p, size_t n) {
  for (;;) {
    const ssize_t got = read(file, p, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Fills n bytes unless the file ends first; the count, or -1 on a read error.
ssize_t ReadFull(int file, uint8_t *p, size_t n) {
  size_t have = 0;
  while (have < n) {
    const ssize_t got = ReadSome(file, p + have, n - have);
    if (got < 0) return -1;
    if (got == 0) break;
    have += size_t(got);
  }
  return ssize_t(have);
}

// Opens the program file for reading; -1 when it cannot be opened or is no
// regular file (a FIFO or a device put there would hold the download up).
int OpenProgramFile(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The boot blocks: loader code of this program's own.  A block's first 8
// bytes are its record header (tag, number, length, load address) and stay
// here; the bytes sent start with 0xB0 + the block's number and end with the
// 16-bit sum (little-endian) of the bytes sent before it.
constexpr int kBootLengths[3] = {146, 104, 620};
constexpr uint16_t kBootLoadAddress[3] = {0x0100, 0x0400, 0x0800};

std::vector<uint8_t> MakeBootBlock(int n) {
  const int length = kBootLengths[n - 1];
  std::vector<uint8_t> b(size_t(length), 0);
  b[0] = 'L', b[1] = 'D', b[2] = uint8_t(n), b[3] = 0;
  b[4] = uint8_t(length), b[5] = uint8_t(length >> 8);
  b[6] = uint8_t(kBootLoadAddress[n - 1]), b[7] = uint8_t(kBootLoadAddress[n - 1] >> 8);
  b[kBlockHeader] = uint8_t(0xB0 + n);
  uint32_t x = 0x2F + uint32_t(n) * 0x61;
  for (int i = kBlockHeader + 1; i < length - 2; ++i) {
    x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
    b[size_t(i)] = uint8_t(x >> 16);
  }
  uint16_t sum = 0;
  for (int i = kBlockHeader; i < length - 2; ++i) sum = uint16_t(sum + b[size_t(i)]);
  b[size_t(length - 2)] = uint8_t(sum);
  b[size_t(length - 1)] = uint8_t(sum >> 8);
  return b;
}

}  // namespace

DownloadClock *SetDownloadClock(DownloadClock *clock) {
  DownloadClock *before = g_clock == &g_realClock ? nullptr : g_clock;
  g_clock = clock ? clock : &g_realClock;
  return before;
}

int LinkPortIndex(uint16_t portId) {
  for (int i = 0; i < kLinkPortCount; ++i)
    if (kLinkPortTable[i] == portId) return i;
  return -1;
}

const uint8_t *BootBlock(int n, int *length) {
  static const std::array<std::vector<uint8_t>, 3> blocks = {MakeBootBlock(1), MakeBootBlock(2), MakeBootBlock(3)};
  if (n < 1 || n > 3) {
    *length = 0;
    return nullptr;
  }
  *length = int(blocks[size_t(n - 1)].size());
  return blocks[size_t(n - 1)].data();
}

void DownloadInterfaceProgram(uint16_t portId, int quiet, InterfaceDownloads &downloads,
                              const std::string &baseFolder) {
  std::lock_guard<std::mutex> g(downloads.lock);
  const int index = LinkPortIndex(portId);
  if (index < 0 || downloads.done[index]) return;
  std::string path;
  const int file = ShortPathForEngine(&path, baseFolder + "/C24PROG") ? OpenProgramFile(path) : -1;
  if (file < 0) {
    ShowFailure(LoadAppString(kMsgProgramOpenFailed));
    return;
  }
  std::vector<uint8_t> buffer(kChunk);
  const int parallel = (portId & 0x1000) ? 0 : 1;
  const int result = DownloadToInterface(uint16_t(portId & 0xFFF), parallel, file, buffer.data(), kChunk);
  close(file);
  if (result == kDownloadLoaded)
    downloads.done[index] = 1;
  else if (!quiet)
    ShowFailure(LoadAppString(kMsgProgramLoadFailed));
}

int DownloadToInterface(uint16_t base, int parallel, int file, uint8_t *buffer, int size) {
  const uint16_t handshake = uint16_t(base + (parallel ? 3 : 7));
  uint8_t phase = 0;
  if (const int r = InterfaceReset(phase, base, handshake)) return r;
  if (const int r = SendBootBlock(2, phase, handshake)) return r;
  const int type = platform::PortIn8(handshake) >> 4;
  if (type > 2) return kDownloadBadType;
  if (const int r = SendBootBlock(3, phase, handshake)) return r;
  const uint8_t levels = platform::PortIn8(handshake);
  const int levelA = levels >> 5, levelB = (levels >> 2 & 7) + 1;

  uint8_t header[kBlockHeader];
  const ssize_t got = ReadFull(file, header, sizeof header);
  if (got < 0) return kDownloadUnreadable;
  if (got < kBlockHeader) return kDownloadShortFile;
  const unsigned word = header[2] | header[3] << 8;
  const unsigned flags = word & 0xFF;
  const int needA = int(word >> 11 & 7), needB = int(word >> 8 & 7) + 1;
  if (flags != 0 && flags != 0x10) return kDownloadBadFlags;
  if (!(flags & 0x10) && type != 0) return kDownloadWrongType;
  if (needB > levelB) return kDownloadLevelB;
  if (needA > levelA) return kDownloadLevelA;
  return InterfaceSendFile(file, phase, handshake, buffer, size);
}

int InterfaceReset(uint8_t &phase, uint16_t baseRegister, uint16_t handshake) {
  platform::PortOut8(baseRegister, kResetByte);
  Clock().Sleep(500);
  for (int i = 0; i < kPulses; ++i) platform::PortOut8(handshake, kPulse);
  Clock().Sleep(100);
  if (platform::PortIn8(handshake) != 0) return kDownloadNoReset;
  platform::PortOut8(baseRegister, kResetByte);
  platform::PortOut8(handshake, kStart);
  const int64_t start = Clock().Seconds();
  while (!(platform::PortIn8(handshake) & 1))
    if (Clock().Seconds() - start > kStartSeconds) return kDownloadNoStart;
  platform::PortOut8(handshake, 0);
  phase = 0;
  return SendBootBlock(1, phase, handshake);
}

int InterfaceSendBytes(uint16_t reg, const uint8_t *bytes, int count, int polls, uint8_t &phase) {
  for (int i = 0; i < count; ++i) {
    for (int reads = 1;; ++reads) {
      const uint8_t v = platform::PortIn8(reg);
      if ((v & 1) == phase) break;
      if (reads >= polls || (v & 2)) return i;
    }
    platform::PortOut8(reg, bytes[i]);
    phase ^= 1;
  }
  return count;
}

int InterfaceSendBlock(const uint8_t *block, int length, uint8_t &phase, uint16_t reg) {
  if (length > kBlockHeader)
    if (const int r = SendAll(block + kBlockHeader, length - kBlockHeader, phase, reg)) return r;
  if (const int r = InterfaceWaitReady(reg, phase)) return r;
  return Error(reg) ? kDownloadInterfaceError : 0;
}

int InterfaceWaitReady(uint16_t reg, uint8_t phase) {
  const int64_t start = Clock().Seconds();
  while ((platform::PortIn8(reg) & 1) != phase)
    if (Clock().Seconds() - start > kStallSeconds) return kDownloadTimeout;
  return 0;
}

int InterfaceSendFile(int file, uint8_t &phase, uint16_t reg, uint8_t *buffer, int size) {
  if (size <= 0) return kDownloadUnreadable;
  for (bool first = true;; first = false) {
    const ssize_t got = ReadSome(file, buffer, size_t(size));
    if (got < 0 || (got == 0 && first)) return kDownloadUnreadable;
    if (got == 0 || !first) {
      // The interface must have taken the last byte before its error bit
      // tells anything about it: without this wait an error found in the
      // last chunk would pass as a good load.
      if (const int r = InterfaceWaitReady(reg, phase)) return r;
      if (Error(reg)) return kDownloadInterfaceError;
    }
    if (got == 0) return kDownloadLoaded;
    if (const int r = SendAll(buffer, int(got), phase, reg)) return r;
  }
}
