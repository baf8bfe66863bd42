/*
 * Checks encoded program files and downloads them over a channel that is already open. EncLoadMain
 * runs LoadMain, which reads the options, identifies the device, then reads, checks and sends one
 * file at a time and compares checksums before it starts the program. A failure inside LoadMain
 * leaves through Fail as an EncExit, which EncLoadMain turns into its result code. Enc carries the
 * flags, the last header and the open file between these steps. EncSendImage expects an image that
 * EncCheckImage has passed.
 */
#include "device/program_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/debug_console.h"
#include "core/engine_error.h"
#include "core/host_interface.h"
#include "core/option_parser.h"
#include "platform/file.h"

namespace {

constexpr uint8_t kCmdProgramRestart = 6, kCmdProgramStart = 4, kCmdProgramAbandon = 254;
constexpr int32_t kVersionTag = 32;
constexpr int kIdentLength = 85;
constexpr int kIdentEnd = 36;  // the identification ends here in messages
constexpr int kMinFirmware = 411;

// The cleanup node closes the file when a download unwinds.
struct EncNodeT : CleanupNodeT {
  int fd = -1;
};

struct EncStateT {
  EncHeaderT header{};
  int messages = 0;  // "-d"
  int progress = 0;  // "-p"
  EncNodeT node;
};
EncStateT Enc;

// The downloader's own exit frame.
struct EncExit {
  int code;
};

void Say(const char *fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  TracePrint(line);
}

[[noreturn]] void Fail(int code) {
  if (Enc.messages) Say("#### ERROR: load program aborting.\n");
  throw EncExit{code};
}

// Setting fd to -1 makes a repeated call do nothing, as LoadMain and EncLoadMain may both call
// this for one file.
void CloseNode(CleanupNodeT *node, int) {
  auto *n = static_cast<EncNodeT *>(node);
  if (n->fd >= 0) ::close(n->fd);
  n->fd = -1;
}

uint32_t Get32(const uint8_t *p) { return static_cast<uint32_t>(ChanGet32(p)); }

// Reads the whole file, bounded.  kEncOk, or kEncFile with the reason said.
int ReadFile(const char *name, std::vector<uint8_t> *image) {
  // The descriptor goes straight into the node, so that an unwind during the reads still closes
  // it.
  Enc.node.fd = platform::OpenNoWait(name, O_RDONLY, 0, platform::FileKinds::regular);
  if (Enc.node.fd < 0) {
    Say("### ERROR: MIPS ld file '%s' can't be opened.\n", name);
    return kEncFile;
  }
  uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(Enc.node.fd, buf, sizeof buf);
    if (n < 0) {
      Say("### ERROR: Error while reading MIPS ld file. Error = %d.\n", errno);
      return kEncFile;
    }
    if (n == 0) break;
    if (image->size() + size_t(n) > kEncMaxFile) {
      Say("### ERROR: Error while reading MIPS ld file. Error = %d.\n", EFBIG);
      return kEncFile;
    }
    image->insert(image->end(), buf, buf + n);
  }
  const int fd = Enc.node.fd;
  // The node forgets the descriptor before the close, so a failed close is not followed by a
  // second one on the same number.
  Enc.node.fd = -1;
  if (::close(fd) != 0) {
    Say("#### ERROR: while closing '%s'. Error=%d.\n", name, errno);
    return kEncFile;
  }
  return kEncOk;
}

bool PollStop() {
  const uint32_t t = TickNow();
  // The host is asked only when more than PollTicks have passed; a tick below the last one, as
  // after a counter wrap, also counts as due.
  if (t > LastPollTick + uint32_t(PollTicks) || t < LastPollTick) return CheckAbort(0) != 0;
  return false;
}

}  // namespace

// The reference is to shared state, so the next file checked changes what it shows.
const EncHeaderT &EncLastHeader() { return Enc.header; }

// The header fields are filled before the magic is judged, so the caller can report a wrong one.
// The checksum is written only on kEncOk.
int EncCheckImage(const uint8_t *image, size_t size, EncHeaderT *h, uint32_t *checksum) {
  *h = EncHeaderT{};
  if (size < kEncHeaderSize) return kEncFile;
  h->magic = static_cast<uint16_t>(image[0] | image[1] << 8);
  // The version text is taken up to its zero or the end of its 64 bytes,
  // never beyond.
  const size_t vlen = strnlen(reinterpret_cast<const char *>(image + 2), 64);
  // At most 64 bytes go into the zeroed 65, which leaves the text terminated.
  std::memcpy(h->version, image + 2, vlen);
  if (image[66]) std::memcpy(h->lowest, image + 66, 5);
  h->processor = static_cast<int8_t>(image[71]);
  if (h->magic != 0x0164 && h->magic != 0x6401) return kEncFile;
  for (size_t at = kEncHeaderSize;;) {
    // The offset never passes size, so the unsigned subtraction cannot wrap. The smallest good
    // file has 135 bytes: the 130-byte header and a 5-byte end record.
    if (size - at < 5) return kEncFile;         // no end record
    const uint32_t length = Get32(image + at);  // unsigned: no negative lengths
    const uint8_t code = image[at + 4];
    at += 5;
    // Tested before the length limit, because here the length field holds a checksum that may be
    // any 32-bit value. Bytes after this record are ignored.
    if (code == 0) {
      *checksum = length;
      return kEncOk;
    }
    if (length > kEncMaxRecord || size - at < length) return kEncFile;
    at += length;
  }
}

int EncSendImage(const uint8_t *image, size_t size, ChannelT *ch) {
  for (size_t at = kEncHeaderSize; size - at >= 5;) {
    if (PollStop()) return kEncUsage;
    const uint32_t length = Get32(image + at);
    const uint8_t code = image[at + 4];
    at += 5;
    if (code == 0) break;
    if (length > kEncMaxRecord || size - at < length) return kEncFile;  // checked before; kept for safety
    // The cast loses nothing, as length is at most 1028. LoadMain tests ch->error after its last
    // command.
    ChanSendData(ch, code, image + at, static_cast<uint16_t>(length));
    at += length;
  }
  return kEncOk;
}

namespace {

int LoadMain(int argc, char **argv, ChannelT *ch) {
  int skipIdentity = 0, device = 4;
  Enc.messages = Enc.progress = 0;
  ArgFlag(&argc, &argv, "-p", &Enc.progress);
  ArgFlag(&argc, &argv, "-d", &Enc.messages);
  ArgFlag(&argc, &argv, "-m", &skipIdentity);
  if (ArgInt(&argc, &argv, "-id", &device) < 0 || device < 0 || device > 6) {
    Say("#### ERROR: SCSI port %d is illegal.\n", device);
    Fail(kEncUsage);
  }
  if (Enc.progress || argc < 2) {
    Say("SCSI downloader for encoded MIPS ld files. Version 1.5\n");
    Say("%s\n", kFirmwareNotice);
  }
  if (argc < 2) Fail(kEncUsage);

  char id[kIdentLength + 1] = {};
  ChanReadString(ch, id, kIdentLength);
  const bool debugger = std::memcmp(id, "Kestrelvision SDBUG ", 20) == 0;
  const bool recorder = std::memcmp(id, "Kestrelvision KF", 16) == 0;
  // The -m option waives only this name check; the firmware and processor checks below still
  // apply.
  if (!skipIdentity && !debugger && !recorder) {
    Say("Kestrelvision device on port %d is not the debugger.\n", device);
    Fail(kEncDevice);
  }
  char shown[kIdentEnd + 1] = {};
  std::memcpy(shown, id, kIdentEnd);
  if (Enc.progress) Say("Debugger ID = '%s'.\n", shown);
  const int firmware = FirmwareVersionValue(id + 20, 5);
  if (firmware < kMinFirmware) {
    Say("Firmware version is too old.\n");
    Fail(kEncFirmware);
  }
  const int32_t processor = ChanQuery(ch, kQueryInterfaceKind);

  for (int i = 1; i < argc; ++i) {
    const char *name = argv[i];
    if (Enc.progress) Say("Loading %s.\n", name);
    std::vector<uint8_t> image;
    // The node is listed only while the file is being read, and is taken off before Fail can
    // throw.
    CleanupList(kCleanupPush, &Enc.node);
    const int read = ReadFile(name, &image);
    CleanupList(kCleanupRemove, &Enc.node);
    CloseNode(&Enc.node, 0);
    if (read != kEncOk) Fail(read);
    if (image.size() < size_t(kEncHeaderSize)) {
      Say("### ERROR: Error while reading MIPS ld file. Error = %d.\n", EIO);
      Fail(kEncFile);
    }
    // The whole file is checked before anything is sent, but the header's
    // checks come first and keep their own codes; the records' faults are
    // reported only for a file whose header suits the device.
    uint32_t expected = 0;
    const int checked = EncCheckImage(image.data(), image.size(), &Enc.header, &expected);
    if (Enc.messages) Say("encheader.magic=0x%04x\n", Enc.header.magic);
    // Tested again because EncCheckImage answers kEncFile for a bad magic and for bad records
    // alike, and each has its own message.
    if (Enc.header.magic != 0x0164 && Enc.header.magic != 0x6401) {
      Say("### ERROR: Wrong target machine magic (0x%x) in %s!\n", Enc.header.magic, name);
      Fail(kEncFile);
    }
    if (Enc.header.lowest[0]) {
      const int lowest = FirmwareVersionValue(Enc.header.lowest, 5);
      if (lowest < 0) Fail(kEncFile);
      if (lowest > firmware) {
        Say("Firmware version is too old.\n");
        Fail(kEncFirmware);
      }
    }
    if (Enc.header.processor != processor) {
      Say("Wrong processor type.\n");
      Fail(kEncFirmware);
    }
    if (checked != kEncOk) {
      Say("### ERROR: Encoded command too long in %s!\n", name);
      Fail(kEncFile);
    }
    const int sent = EncSendImage(image.data(), image.size(), ch);
    if (sent != kEncOk) Fail(sent);
    // Asked after each file, so a mismatch stops the run before the next file is sent or the
    // program restarted.
    const uint32_t got = static_cast<uint32_t>(ChanQuery(ch, kQueryChecksum));
    if (got != expected) {
      Say("#### ERROR: Code did not load properly.  Bad checksum.");
      if (Enc.progress) Say("  Got 0x%x Expected 0x%x.", got, expected);
      Say("\n");
      Fail(kEncDevice);
    }
  }
  if (argc > 1) {
    ChanCommand(ch, kCmdProgram, kCmdProgramRestart);
    if (Enc.progress) Say("Restarted.\n");
    const int32_t errors = ChanQuery(ch, kQueryDownloadErrors);
    if (errors) {
      ChanCommand(ch, kCmdProgram, kCmdProgramAbandon);
      Say("#### ERROR: Debugger reports %d errors.\n", errors);
      Fail(kEncDevice);
    }
  }
  ChanCommand(ch, kCmdProgram, kCmdProgramStart);
  // With several files, Enc.header is the last one's, so its version is the one sent.
  if (Enc.header.version[0]) {
    if (Enc.progress) Say("Setting software version \"%s\".\n", Enc.header.version);
    uint8_t block[4 + 64];
    ChanPut32(block, kVersionTag);
    // The text goes without its zero byte: a version of "1.20" makes a block of 8 bytes, and the
    // longest, 64 characters, fills all 68.
    const size_t n = std::strlen(Enc.header.version);
    std::memcpy(block + 4, Enc.header.version, n);
    ChanSendData(ch, kCmdProgram, block, static_cast<uint16_t>(4 + n));
  }
  if (ch->error) {
    // Copied first, because the abandon command uses the same channel and could change the field.
    const int err = ch->error;
    ChanCommand(ch, kCmdProgram, kCmdProgramAbandon);
    Say("SCSI error during transmission. SCSIErr=%d.\n", err);
    Fail(kEncDevice);
  }
  return kEncOk;
}

}  // namespace

int EncLoadMain(int argc, char **argv, ChannelT *ch) {
  Enc.node.handler = CloseNode;
  int code;
  try {
    code = LoadMain(argc, argv, ch);
  } catch (const EncExit &e) {
    CleanupList(kCleanupRemove, &Enc.node);
    CloseNode(&Enc.node, 0);
    code = e.code;
  }
  CheckAbort(1);
  return code;
}
