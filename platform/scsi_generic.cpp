/*
 * Drives real SCSI devices through the Linux sg driver's SG_IO control. ScsiAttachConfigured reads
 * scsi.ini through ScsiGenericConfig, opens one target per entry and hands those that opened to
 * ScsiAttach; from then on the SCSI host calls Execute for the command blocks sent to that
 * address. Problems are appended to the error text and the remaining entries still go ahead.
 */
#include "platform/scsi_generic.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/system_root.h"
#include "platform/text_lines.h"

namespace platform {

ScsiGenericTarget::ScsiGenericTarget(const std::string &device) : device_(device) {
  fd_ = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return;
  // Only a SCSI generic device answers this; anything else is refused.
  int version = 0;
  // The driver gives its version as one number, 3.0.0 being 30000; the sg_io_hdr_t request that
  // Execute builds needs at least that.
  if (::ioctl(fd_, SG_GET_VERSION_NUM, &version) < 0 || version < 30000) {
    ::close(fd_);
    fd_ = -1;
  }
}

ScsiGenericTarget::~ScsiGenericTarget() {
  if (fd_ >= 0) ::close(fd_);
}

uint8_t ScsiGenericTarget::Execute(const uint8_t *cdb, int cdbLen, const uint8_t *out, uint32_t outLen, uint8_t *in,
                                   uint32_t inLen, uint32_t *inDone) {
  if (inDone) *inDone = 0;
  if (fd_ < 0 || !cdb || cdbLen <= 0 || cdbLen > 16) return kScsiNoAnswer;
  unsigned char command[16];
  std::memcpy(command, cdb, cdbLen);
  unsigned char sense[32] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.cmd_len = static_cast<unsigned char>(cdbLen);
  io.cmdp = command;
  io.mx_sb_len = sizeof sense;
  io.sbp = sense;
  io.timeout = 1000 * 1000;  // ms, as the pass-through's 1000 seconds
  // Data moves one way per request: when both buffers are given, reading wins and out is ignored.
  if (in && inLen) {
    io.dxfer_direction = SG_DXFER_FROM_DEV;
    io.dxferp = in;
    io.dxfer_len = inLen;
  } else if (out && outLen) {
    io.dxfer_direction = SG_DXFER_TO_DEV;
    io.dxferp = const_cast<uint8_t *>(out);
    io.dxfer_len = outLen;
  } else {
    io.dxfer_direction = SG_DXFER_NONE;
  }
  if (::ioctl(fd_, SG_IO, &io) < 0 || io.host_status != 0) return kScsiNoAnswer;
  if (io.dxfer_direction == SG_DXFER_FROM_DEV && inDone) {
    // resid is the part of the room left unfilled: 36 asked with resid 4 gives 32. The signed
    // difference keeps a resid above inLen from becoming a huge count.
    int got = static_cast<int>(inLen) - io.resid;
    *inDone = got > 0 ? static_cast<uint32_t>(got) : 0;
  }
  return io.status;
}

std::vector<ScsiGenericEntry> ScsiGenericConfig(const std::string &path, std::string *error) {
  std::vector<ScsiGenericEntry> entries;
  TextLines in(path);
  std::string line, section;
  int lineNo = 0;
  bool tooLong = false;
  while (in.Next(&line, &tooLong)) {
    ++lineNo;
    if (tooLong) {
      if (error) *error += path + ":" + std::to_string(lineNo) + ": line too long\n";
      continue;
    }
    size_t a = line.find_first_not_of(" \t\r"), b = line.find_last_not_of(" \t\r");
    if (a == std::string::npos || line[a] == ';' || line[a] == '#') continue;
    std::string t = line.substr(a, b - a + 1);
    if (t.front() == '[') {
      section = t;
      for (char &c : section) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      continue;
    }
    if (section != "[generic]") continue;
    int adapter, bus, target, used = 0;
    char device[256] = {};
    // %255s stops at white space, so "0.0.4 = /dev/sg2 ; note" yields 0, 0, 4 and "/dev/sg2". The
    // ranges are those of ScsiAttach, which would drop an address outside them without a word.
    if (std::sscanf(t.c_str(), "%d.%d.%d = %255s%n", &adapter, &bus, &target, device, &used) != 4 || adapter < 0 ||
        adapter > 15 || bus < 0 || bus > 7 || target < 0 || target > 31 || device[0] != '/') {
      if (error) *error += path + ":" + std::to_string(lineNo) + ": not an address = device line\n";
      continue;
    }
    entries.push_back({adapter, bus, target, device});
  }
  return entries;
}

std::vector<std::unique_ptr<ScsiGenericTarget>> ScsiAttachConfigured(std::string *error) {
  std::vector<std::unique_ptr<ScsiGenericTarget>> targets;
  for (const ScsiGenericEntry &e : ScsiGenericConfig(SystemPath("scsi.ini"), error)) {
    auto t = std::make_unique<ScsiGenericTarget>(e.device);
    if (!t->IsOpen()) {
      if (error) *error += e.device + ": not a SCSI generic device that can be opened\n";
      continue;
    }
    // The host stores the bare pointer. Moving the unique_ptr leaves the object where it is, and
    // the caller must keep the vector while commands can still arrive.
    ScsiAttach(e.adapter, e.bus, e.target, t.get());
    targets.push_back(std::move(t));
  }
  return targets;
}

}  // namespace platform
