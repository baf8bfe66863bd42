/*
 * Carries SCSI command blocks from two front ends, the pass-through control (Adapter::IoControl)
 * and ASPI (SendAspi), to the targets that ScsiAttach put in one shared table. Both go through
 * RunRequest, which applies the injected faults and finds the target under the host lock, then
 * runs the command with the lock released; each front end translates the outcome into its own
 * error codes. Events live in a separate table with its own lock, and SendAspi sets one when a
 * request that asked for notification is finished.
 */
#include "platform/scsi_host.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/default_hardware.h"

namespace platform {

namespace {

inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;

struct Host;

// The pass-through driver of one adapter.
class Adapter : public IoDevice {
 public:
  explicit Adapter(int number) : number_(number) {}
  bool IoControl(uint32_t code, void *in, uint32_t inLen, void *out, uint32_t outLen, uint32_t *returned,
                 uint32_t *error) override;

 private:
  int number_;
};

// The targets are borrowed and must be kept alive by whoever attached them. The adapters are owned
// here and survive ScsiReset, so a pointer once given to DeviceRegister stays valid.
struct Host {
  std::mutex lock;
  ScsiTarget *targets[16][8][32] = {};
  std::unique_ptr<Adapter> adapters[16];
  bool registered[16] = {};
  ScsiFaults faults;
  ScsiCounters counters;
};

Host &H() {
  static Host h;
  return h;
}

// Takes one unit of a fault count; true when the fault strikes.
bool Take(int &count) {
  if (count <= 0) return false;
  --count;
  return true;
}

enum class Outcome { kDone, kDriverFailure, kNotReady, kNoTarget };

// Runs one command block against a target with the injected faults.  The
// driver-level outcomes come back as Outcome; otherwise *status holds the
// SCSI status.
Outcome RunRequest(int adapter, int bus, int target, const uint8_t *cdb, int cdbLen, bool dataIn, uint8_t *data,
                   uint32_t len, uint32_t *inDone, uint8_t *status) {
  Host &h = H();
  ScsiTarget *t = nullptr;
  {
    std::lock_guard<std::mutex> g(h.lock);
    ScsiFaults &f = h.faults;
    // The order matters: a driver failure or a failed ready test strikes before the address is
    // looked at, so it is used up even where no target is attached. While silent is set, notReady
    // is not counted down.
    if (Take(f.failures)) return Outcome::kDriverFailure;
    if (cdbLen > 0 && cdb[0] == 0x00 && (f.silent || Take(f.notReady))) return Outcome::kNotReady;
    if (adapter < 0 || adapter > 15 || bus < 0 || bus > 7 || target < 0 || target > 31) return Outcome::kNoTarget;
    // Copied out under the lock and used after its release, so a slow command does not hold up
    // other callers. A target must therefore outlive a request already under way, even if it is
    // detached meanwhile.
    t = h.targets[adapter][bus][target];
    if (!t) return Outcome::kNoTarget;
    *inDone = 0;
    // With checkCondition 1 and checkConditionDelay 2, two commands pass while the delay falls to
    // 0 and the third ends with check condition. The delay runs down only while a check condition
    // is still due.
    if (cdbLen > 0 && cdb[0] != 0x00 && f.checkCondition > 0 && !Take(f.checkConditionDelay) &&
        Take(f.checkCondition)) {
      *status = kScsiCheckCondition;
      return Outcome::kDone;
    }
    if (cdbLen > 0 && cdb[0] == 0x0A && Take(f.busy)) {
      *status = kScsiBusy;
      return Outcome::kDone;
    }
    // Requests ended by an injected fault or a missing target have returned by now and are not
    // counted.
    h.counters.requests++;
  }
  *status = dataIn ? t->Execute(cdb, cdbLen, nullptr, 0, data, len, inDone)
                   : t->Execute(cdb, cdbLen, data, len, nullptr, 0, inDone);
  if (*status == kScsiNoAnswer) return Outcome::kDriverFailure;
  return Outcome::kDone;
}

void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Builds the adapter's inquiry-data table into out (room bytes).  False with
// *error when it does not fit.
bool InquiryData(int adapter, uint8_t *out, uint32_t room, uint32_t *returned, uint32_t *error) {
  // The count reaches up to the highest bus in use: targets on bus 2 alone give 3 buses, and an
  // adapter without targets still reports one.
  int buses = 1;
  {
    std::lock_guard<std::mutex> g(H().lock);
    for (int b = 0; b < 8; ++b)
      for (int t = 0; t < 32; ++t)
        if (H().targets[adapter][b][t]) buses = b + 1;
  }
  // Unit records start right behind the bus table, at 4 + 8 = 12 for one bus.
  uint32_t at = kInquiryBusTable + kInquiryBusEntry * buses;
  if (!out || room < at) {
    *error = kErrorInsufficientBuffer;
    return false;
  }
  std::memset(out, 0, at);
  out[0] = static_cast<uint8_t>(buses);
  for (int b = 0; b < buses; ++b) {
    uint8_t *entry = out + kInquiryBusTable + kInquiryBusEntry * b;
    entry[1] = 7;  // the adapter's own id
    uint8_t *prevNext = nullptr;
    for (int t = 0; t < 32; ++t) {
      uint8_t answer[kStandardInquiryLength] = {};
      const uint8_t cdb[6] = {0x12, 0, 0, 0, kStandardInquiryLength, 0};
      uint32_t got = 0;
      uint8_t status = 0;
      // The scan uses the ordinary request path, so it raises the request counter and uses up
      // faults; a pending failure is spent even on an empty address. Units that do not answer are
      // left out of the table.
      if (RunRequest(adapter, b, t, cdb, 6, true, answer, sizeof answer, &got, &status) != Outcome::kDone ||
          status != kScsiGood || got == 0)
        continue;
      // The subtraction cannot wrap, because at never exceeds room: the first check and the clamp
      // at the end of the loop see to that.
      if (room - at < kInquiryUnitHeader + got) {
        *error = kErrorInsufficientBuffer;
        return false;
      }
      uint8_t *unit = out + at;
      unit[0] = static_cast<uint8_t>(b);
      unit[1] = static_cast<uint8_t>(t);
      unit[2] = 0;
      unit[3] = 0;
      Put32(unit + 4, got);
      Put32(unit + 8, 0);
      std::memcpy(unit + kInquiryUnitHeader, answer, got);
      // Records form a chain per bus: the first unit's offset goes into the bus entry, each later
      // one into the next field of the record before it. The last record keeps its 0.
      if (prevNext) {
        Put32(prevNext, at);
      } else {
        Put32(entry + 4, at);
      }
      prevNext = unit + 8;
      entry[0]++;
      at += (kInquiryUnitHeader + got + 3) & ~3u;
      // The last record may fit without its padding: 5 inquiry bytes at offset 12 end at 29 and
      // are padded to 32, which a room of 29 cuts back to 29.
      if (at > room) at = room;
    }
  }
  *returned = at;
  return true;
}

bool Adapter::IoControl(uint32_t code, void *in, uint32_t inLen, void *out, uint32_t outLen, uint32_t *returned,
                        uint32_t *error) {
  *returned = 0;
  if (code == kIoctlScsiGetInquiryData)
    return InquiryData(number_, static_cast<uint8_t *>(out), outLen, returned, error);
  if (code == kIoctlScsiRescanBus) {
    std::lock_guard<std::mutex> g(H().lock);
    H().counters.rescans++;
    return true;
  }
  if (code != kIoctlScsiPassThrough && code != kIoctlScsiPassThroughDirect) {
    *error = kErrorInvalidFunction;
    return false;
  }
  // The request comes in and goes back out in the same shape.
  if (!in || !out || inLen < sizeof(ScsiPassThrough) || outLen < sizeof(ScsiPassThrough)) {
    *error = kErrorInvalidParameter;
    return false;
  }
  ScsiPassThrough req;
  std::memcpy(&req, in, sizeof req);
  if (req.Length != sizeof(ScsiPassThrough) || req.CdbLength == 0 || req.CdbLength > 16 ||
      req.DataIn > kScsiIoctlDataIn) {
    *error = kErrorInvalidParameter;
    return false;
  }
  const bool dataIn = req.DataIn == kScsiIoctlDataIn;
  uint8_t *data = nullptr;
  const uint32_t len = req.DataTransferLength;
  if (code == kIoctlScsiPassThrough) {
    // Data behind the request, inside both buffers.
    uint64_t off = req.DataBuffer;
    // A read must fit the output buffer, a write the input buffer. Where the request record takes
    // 56 bytes, reading 36 bytes at offset 56 needs an outLen of at least 92.
    uint64_t room = dataIn ? outLen : inLen;
    if (len && (off < sizeof(ScsiPassThrough) || off + len > room)) {
      *error = kErrorInvalidParameter;
      return false;
    }
    if (len) {
      if (dataIn) {
        data = static_cast<uint8_t *>(out) + off;
      } else {
        data = static_cast<uint8_t *>(in) + off;
      }
    }
  } else {
    data = reinterpret_cast<uint8_t *>(req.DataBuffer);
    if (len && !data) {
      *error = kErrorInvalidParameter;
      return false;
    }
    std::lock_guard<std::mutex> g(H().lock);
    H().counters.directRequests++;
  }
  uint32_t got = 0;
  uint8_t status = 0;
  switch (RunRequest(number_, req.PathId, req.TargetId, req.Cdb, req.CdbLength, dataIn, data, len, &got, &status)) {
    case Outcome::kDriverFailure: *error = kErrorGenFailure; return false;
    case Outcome::kNotReady: *error = kErrorIoDevice; return false;
    case Outcome::kNoTarget: *error = kErrorDeviceNotConnected; return false;
    case Outcome::kDone: break;
  }
  // Check condition and busy still count as a successful control; the caller has to look at
  // ScsiStatus to see them.
  req.ScsiStatus = status;
  req.DataTransferLength = dataIn ? got : len;
  std::memcpy(out, &req, sizeof req);
  *returned = static_cast<uint32_t>(sizeof req) + (code == kIoctlScsiPassThrough && dataIn ? got : 0);
  return true;
}

// ---------------------------------------------------------------------------
// Events.

struct Event {
  bool set = false;
};

struct Events {
  std::mutex lock;
  std::condition_variable cv;
  std::map<Handle, Event> events;
  Handle next = 0x7000;
};

Events &E() {
  static Events e;
  return e;
}

uint32_t SendAspi(void *p) {
  auto *srb = static_cast<SrbExecScsiCmd *>(p);
  if (!srb) return kSsInvalidCmd;
  if (srb->SRB_Cmd != kSrbExecScsiCmd) {
    srb->SRB_Status = kSsInvalidCmd;
    return kSsInvalidCmd;
  }
  {
    // The lock must be released before RunRequest, which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> g(H().lock);
    H().counters.aspiRequests++;
    if (H().faults.silent) {
      // Accepted, never completed.
      srb->SRB_Status = kSsPending;
      return kSsPending;
    }
  }
  const bool dataIn = (srb->SRB_Flags & kSrbDirIn) != 0;
  uint8_t cdbLen = srb->SRB_CDBLen > 16 ? 16 : srb->SRB_CDBLen;
  uint32_t got = 0;
  uint8_t status = 0;
  // ASPI requests reach bus 0 only. A length without a buffer fails below without reaching
  // RunRequest, so it uses up no fault.
  uint8_t *data = srb->SRB_BufLen ? srb->SRB_BufPointer : nullptr;
  uint8_t result;
  srb->SRB_HaStat = 0;
  srb->SRB_TargStat = 0;
  if (srb->SRB_BufLen && !data) {
    result = kSsErr;
    srb->SRB_HaStat = kHaSelectionTimeout;
  } else {
    switch (RunRequest(srb->SRB_HaId, 0, srb->SRB_Target, srb->CDBByte, cdbLen, dataIn, data, srb->SRB_BufLen, &got,
                       &status)) {
      case Outcome::kDriverFailure:
      case Outcome::kNoTarget:
        result = kSsErr;
        srb->SRB_HaStat = kHaSelectionTimeout;
        break;
      case Outcome::kNotReady:
        result = kSsErr;
        srb->SRB_TargStat = kScsiCheckCondition;
        break;
      default:
        srb->SRB_TargStat = status;
        result = status == kScsiGood ? kSsComp : kSsErr;
        break;
    }
  }
  // Stored before the event is set, since a waiter may read the record as soon as it wakes. With
  // notification the return value stays pending even for a failed request, so the result has to be
  // taken from the record.
  srb->SRB_Status = result;
  // Completion is reported through the event; the call itself answers
  // "pending" as the real manager does for event-notified requests.
  if (srb->SRB_Flags & kSrbEventNotify) {
    EventSet(srb->SRB_PostProc);
    return kSsPending;
  }
  return result;
}

}  // namespace

void ScsiAttach(int adapter, int bus, int target, ScsiTarget *t) {
  if (adapter < 0 || adapter > 15 || bus < 0 || bus > 7 || target < 0 || target > 31) return;
  if (t) SuppressDefaultHardware();  // a host's own device before the first use
  Host &h = H();
  bool reg = false;
  {
    std::lock_guard<std::mutex> g(h.lock);
    h.targets[adapter][bus][target] = t;
    if (!h.adapters[adapter]) h.adapters[adapter] = std::make_unique<Adapter>(adapter);
    // An adapter is registered once and stays so when its targets are detached. With
    // ntDriverMissing set nothing is registered, and a later attach tries again.
    reg = !h.registered[adapter] && !h.faults.ntDriverMissing;
    if (reg) h.registered[adapter] = true;
  }
  if (reg) {
    char name[16];
    DeviceRegister(ScsiDeviceName(adapter, name), h.adapters[adapter].get());
  }
}

ScsiTarget *ScsiTargetAt(int adapter, int bus, int target) {
  if (adapter < 0 || adapter > 15 || bus < 0 || bus > 7 || target < 0 || target > 31) return nullptr;
  std::lock_guard<std::mutex> g(H().lock);
  return H().targets[adapter][bus][target];
}

void ScsiReset() {
  Host &h = H();
  std::lock_guard<std::mutex> g(h.lock);
  std::memset(h.targets, 0, sizeof h.targets);
  for (int a = 0; a < 16; ++a) {
    if (h.registered[a]) {
      char name[16];
      DeviceRegister(ScsiDeviceName(a, name), nullptr);
      h.registered[a] = false;
    }
  }
  h.faults = ScsiFaults{};
  h.counters = ScsiCounters{};
}

const char *ScsiDeviceName(int adapter, char buf[16]) {
  // The mask keeps the number within 0-15 (18 becomes 2), so the longest name is 11 characters and
  // fits the buffer.
  std::snprintf(buf, 16, "\\\\.\\SCSI%d:", adapter & 15);
  return buf;
}

SendAspiCommandFn AspiBind() {
  EnsureDefaultHardware();
  std::lock_guard<std::mutex> g(H().lock);
  // aspiMissing matters only at binding; an entry handed out earlier goes on working.
  return H().faults.aspiMissing ? nullptr : &SendAspi;
}

namespace {

// Reports the highest adapter in use plus one, not how many are in use: a target on adapter 2
// alone gives 0x0103, and no target at all gives 0xE800.
uint32_t SupportInfo() {
  std::lock_guard<std::mutex> g(H().lock);
  int adapters = 0;
  for (int a = 0; a < 16; ++a)
    for (int b = 0; b < 8; ++b)
      for (int t = 0; t < 32; ++t)
        if (H().targets[a][b][t]) adapters = a + 1;
  if (adapters == 0) return uint32_t{kSsNoAdapters} << 8;
  return uint32_t{kSsComp} << 8 | static_cast<uint32_t>(adapters);
}

}  // namespace

GetAspiSupportInfoFn AspiBindSupportInfo() {
  EnsureDefaultHardware();
  std::lock_guard<std::mutex> g(H().lock);
  return H().faults.aspiMissing ? nullptr : &SupportInfo;
}

// These references are used without the host lock, so change faults or read counters while no
// other thread has a request running.
ScsiFaults &ScsiFaultState() { return H().faults; }
ScsiCounters &ScsiCounterState() { return H().counters; }

Handle EventCreate() {
  {
    std::lock_guard<std::mutex> g(H().lock);
    if (H().faults.eventsFail) return kInvalidHandle;
  }
  Events &e = E();
  std::lock_guard<std::mutex> g(e.lock);
  Handle h = e.next++;
  e.events[h] = Event{};
  return h;
}

void EventClose(Handle h) {
  Events &e = E();
  std::lock_guard<std::mutex> g(e.lock);
  e.events.erase(h);
}

void EventSet(Handle h) {
  Events &e = E();
  {
    std::lock_guard<std::mutex> g(e.lock);
    auto it = e.events.find(h);
    if (it == e.events.end()) return;
    it->second.set = true;
  }
  // All events share one condition variable, so every waiter is woken to check its own handle.
  e.cv.notify_all();
}

void EventReset(Handle h) {
  Events &e = E();
  std::lock_guard<std::mutex> g(e.lock);
  auto it = e.events.find(h);
  if (it != e.events.end()) it->second.set = false;
}

// An event set before the call is seen at once, and 0 ms merely polls. The event stays set after a
// wait, so EventReset is needed before it is used again. An unknown or closed handle counts as
// ready, which ends the wait, but the answer is then false.
bool EventWait(Handle h, uint32_t ms) {
  Events &e = E();
  std::unique_lock<std::mutex> g(e.lock);
  auto ready = [&] {
    auto it = e.events.find(h);
    return it == e.events.end() || it->second.set;
  };
  e.cv.wait_for(g, std::chrono::milliseconds(ms), ready);
  auto it = e.events.find(h);
  return it != e.events.end() && it->second.set;
}

}  // namespace platform
