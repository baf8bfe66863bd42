#include "platform/default_hardware.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/scsi_generic.h"
#include "platform/system_root.h"

namespace platform {

namespace {

struct Defaults {
  std::mutex lock;
  std::atomic<bool> done{false};
  DefaultHardwareFn attach = nullptr;
  // The real devices of scsi.ini live as long as the process.
  std::vector<std::unique_ptr<ScsiGenericTarget>> real;
  std::vector<ScsiGenericEntry> configured;
};

Defaults &D() {
  static Defaults *d = new Defaults;  // never destroyed: devices may be used until exit
  return *d;
}

}  // namespace

void SetDefaultHardware(DefaultHardwareFn attach) {
  std::lock_guard<std::mutex> g(D().lock);
  D().attach = attach;
}

void SuppressDefaultHardware() { D().done.store(true, std::memory_order_release); }

void EnsureDefaultHardware() {
  Defaults &d = D();
  if (d.done.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> g(d.lock);
  if (d.done.load(std::memory_order_relaxed)) return;
  // Set first: attaching registers devices, which must not come back here.
  d.done.store(true, std::memory_order_release);
  std::string error;
  d.configured = ScsiGenericConfig(SystemPath("scsi.ini"), nullptr);
  d.real = ScsiAttachConfigured(&error);
  if (!error.empty()) std::fprintf(stderr, "%s", error.c_str());
  if (d.attach) d.attach();
}

bool DefaultScsiAddressFree(int adapter, int bus, int target) {
  if (ScsiTargetAt(adapter, bus, target)) return false;
  // Called from the provider, under the lock that filled the list.
  for (const ScsiGenericEntry &e : D().configured)
    if (e.adapter == adapter && e.bus == bus && e.target == target) return false;
  return true;
}

namespace {

struct Fault {
  std::mutex lock;
  std::string why;
};

Fault &F() {
  static Fault *f = new Fault;  // devices may report until exit
  return *f;
}

}  // namespace

void ReportDeviceFault(const std::string &why) {
  std::lock_guard<std::mutex> g(F().lock);
  F().why = why;
}

std::string TakeDeviceFault() {
  std::lock_guard<std::mutex> g(F().lock);
  return std::exchange(F().why, std::string());
}

}  // namespace platform
