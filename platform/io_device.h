// Named devices opened like files ("\\.\SCSI2:", the interface card driver's
// "\\.\ntcv278") and driven with control codes, as the NT kernel drivers are.
// A device registers under its name; opening it gives a handle that the
// control calls and the close take.  DeviceOpen opens without sharing: it
// fails with kErrorSharingViolation while the device is open at all.
// DeviceOpenShared lets other shared opens stand beside it, so that two users
// of one pass-through adapter can hold it at once.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

using Handle = intptr_t;
inline constexpr Handle kInvalidHandle = -1;

// System error codes that the stand-ins report through LastError().
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorInvalidFunction = 1;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorIoDevice = 1117;  // the device did not answer

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  // Runs one control code.  False on failure, with *error set to the system
  // error; *returned is the count the driver reports.
  virtual bool IoControl(uint32_t code, void *in, uint32_t inLen, void *out, uint32_t outLen, uint32_t *returned,
                         uint32_t *error) = 0;
};

// Registers (or with null removes) the device of a name.  The registry does
// not own the device.
void DeviceRegister(const std::string &name, IoDevice *device);

Handle DeviceOpen(const std::string &name);
Handle DeviceOpenShared(const std::string &name);
bool DeviceClose(Handle h);
bool DeviceIoControl(Handle h, uint32_t code, void *in, uint32_t inLen, void *out, uint32_t outLen, uint32_t *returned);
// The error of the calling thread's last failed device call.
uint32_t LastError();

// How often a name was opened, and whether it is open now (for tests).
int DeviceOpenCount(const std::string &name);
bool DeviceIsOpen(const std::string &name);

}  // namespace platform
