/*
 * Keeps a process-wide table of named devices and hands out numbered handles to them. A handle
 * maps to a name and the name to a device, so DeviceIoControl looks up both before it passes the
 * request on. One mutex guards all the maps, while the last error is kept per thread. The registry
 * stores plain pointers and does not own the devices.
 */
#include "platform/io_device.h"

#include <map>
#include <mutex>

#include "platform/default_hardware.h"

namespace platform {

namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, IoDevice *> devices;
  std::map<std::string, int> opens;
  std::map<Handle, std::string> handles;  // open handle -> device name
  std::map<Handle, bool> sharing;         // open handle -> opened shared
  Handle next = 0x100;
};

Registry &Reg() {
  static Registry r;
  return r;
}

thread_local uint32_t t_lastError = 0;

}  // namespace

void DeviceRegister(const std::string &name, IoDevice *device) {
  if (device) SuppressDefaultHardware();  // a host's own device before the first use
  Registry &r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  if (device) {
    r.devices[name] = device;
  } else {
    r.devices.erase(name);
    // Handles still open on a removed name go with it; later calls on them fail with
    // kErrorInvalidHandle, even if the name is registered again.
    for (auto it = r.handles.begin(); it != r.handles.end();) {
      if (it->second == name) {
        r.sharing.erase(it->first);
        it = r.handles.erase(it);
      } else {
        ++it;
      }
    }
  }
}

namespace {

Handle Open(const std::string &name, bool shared) {
  // Must come before the lock: attaching registers devices, and DeviceRegister takes this same
  // non-recursive mutex.
  EnsureDefaultHardware();
  Registry &r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  if (!r.devices.count(name)) {
    t_lastError = kErrorFileNotFound;
    return kInvalidHandle;
  }
  for (auto &[h, n] : r.handles) {
    // Handles coexist on a name when each was opened shared. After two shared opens a third shared
    // one succeeds, but an exclusive one is refused until both are closed.
    if (n == name && !(shared && r.sharing[h])) {
      t_lastError = kErrorSharingViolation;
      return kInvalidHandle;
    }
  }
  Handle h = r.next++;
  r.handles[h] = name;
  r.sharing[h] = shared;
  r.opens[name]++;
  return h;
}

}  // namespace

Handle DeviceOpen(const std::string &name) { return Open(name, false); }
Handle DeviceOpenShared(const std::string &name) { return Open(name, true); }

bool DeviceClose(Handle h) {
  Registry &r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  r.sharing.erase(h);
  if (!r.handles.erase(h)) {
    t_lastError = kErrorInvalidHandle;
    return false;
  }
  return true;
}

bool DeviceIoControl(Handle h, uint32_t code, void *in, uint32_t inLen, void *out, uint32_t outLen,
                     uint32_t *returned) {
  IoDevice *dev = nullptr;
  {
    // The lock covers the lookup alone, so a slow request does not hold up other devices. The
    // device must therefore stay alive until calls already inside it return.
    Registry &r = Reg();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.handles.find(h);
    if (it != r.handles.end()) {
      auto d = r.devices.find(it->second);
      if (d != r.devices.end()) dev = d->second;
    }
  }
  uint32_t got = 0;
  if (!dev) {
    t_lastError = kErrorInvalidHandle;
    if (returned) *returned = 0;
    return false;
  }
  uint32_t err = 0;
  bool ok = dev->IoControl(code, in, inLen, out, outLen, &got, &err);
  if (returned) *returned = got;
  // A device that fails without giving a reason gets the general failure code. Success leaves the
  // thread's earlier error standing.
  if (!ok) t_lastError = err ? err : kErrorGenFailure;
  return ok;
}

uint32_t LastError() { return t_lastError; }

// Counts successful opens over the life of the process; closing or unregistering does not lower
// it.
int DeviceOpenCount(const std::string &name) {
  Registry &r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.opens.find(name);
  return it == r.opens.end() ? 0 : it->second;
}

bool DeviceIsOpen(const std::string &name) {
  Registry &r = Reg();
  std::lock_guard<std::mutex> g(r.lock);
  for (auto &[h, n] : r.handles)
    if (n == name) return true;
  return false;
}

}  // namespace platform
