// A real recorder on a Linux SCSI generic device (/dev/sgN), reached through
// the same SCSI host as the simulated one: each command block goes out with
// the SG_IO control.  Which bus address maps to which device is set in the
// file "scsi.ini" under the system root:
//
//   [generic]
//   0.0.4 = /dev/sg2     ; adapter.bus.target = device
//
// Addresses listed there are taken by the real device instead of whatever
// was attached before.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/scsi_host.h"

namespace platform {

class ScsiGenericTarget : public ScsiTarget {
 public:
  explicit ScsiGenericTarget(const std::string &device);
  ~ScsiGenericTarget() override;
  ScsiGenericTarget(const ScsiGenericTarget &) = delete;
  ScsiGenericTarget &operator=(const ScsiGenericTarget &) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  const std::string &device() const { return device_; }
  // kScsiNoAnswer when the request did not reach the device.
  uint8_t Execute(const uint8_t *cdb, int cdbLen, const uint8_t *out, uint32_t outLen, uint8_t *in, uint32_t inLen,
                  uint32_t *inDone) override;

 private:
  std::string device_;
  int fd_ = -1;
};

struct ScsiGenericEntry {
  int adapter, bus, target;
  std::string device;
};

// Reads the [generic] section of a settings file; lines it cannot use are
// reported in *error and passed by.
std::vector<ScsiGenericEntry> ScsiGenericConfig(const std::string &path, std::string *error);

// Opens and attaches the devices of <system root>/scsi.ini; answers the
// targets made (they stay attached while the returned objects live).
std::vector<std::unique_ptr<ScsiGenericTarget>> ScsiAttachConfigured(std::string *error);

}  // namespace platform
