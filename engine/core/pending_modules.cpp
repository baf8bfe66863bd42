// Definitions of the routines whose modules are not built yet (see the
// header): each names itself on the debug console and ends the job with
// engine error 7999.
#include "core/pending_modules.h"

#include "core/debug_console.h"

namespace {

[[noreturn]] void Pending(const char *name) {
  TracePrint("\r>>> Module not built: ");
  TracePrint(name);
  TracePrint("\r");
  InternalError(kPendingInternalError);
}

int PendingSlot(const char *name) { Pending(name); }

// An output device whose every slot names the device and raises.
template <const char *Name>
struct PendingDevice {
  static int Init(uint32_t *) { return PendingSlot(Name); }
  static int Plain() { return PendingSlot(Name); }
  static int Sh(int, int, int *, void *, int, int *) { return PendingSlot(Name); }
  static int One(int) { return PendingSlot(Name); }
  static int Two(int, int) { return PendingSlot(Name); }
  static int Slice(uint8_t *, int, int, int, int *, uint8_t *, uint8_t *) { return PendingSlot(Name); }
  static constexpr OutputDeviceT table = {Init, Plain, Plain, Sh, One, Two, Slice, Plain, Plain, One};
};
constexpr char kServerDeviceName[] = "ServerDevice";

}  // namespace

const OutputDeviceT ServerDevice = PendingDevice<kServerDeviceName>::table;
int ServerPageOut(int, int, int, ProgressProc, StatusProc, uint8_t *, int, uint8_t *, int) { Pending("ServerPageOut"); }
