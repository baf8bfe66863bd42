/*
 * Finds recorders three ways and appends each hit to the caller's list as a CPortAddress, never
 * clearing it. The two SCSI searches, one through the system's adapter devices and one through
 * ASPI, both read inquiry answers and share the vendor check and the device text. The direct port
 * search has no inquiry to read: it runs a memory diagnostic through the engine on fixed port
 * addresses and judges the number that comes back.
 */
#include "recorder_detect.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "diagnostics_calls.h"
#include "platform/io_device.h"
#include "platform/scsi_host.h"

namespace {

constexpr char kVendor[] = "KESTREL";  // seven characters compared
constexpr uint32_t kNtInquiryRoom = 1000;
constexpr int kAspiTargets = 7;
constexpr int kProbeTicks = 54;  // about 3 seconds a port

// Reads a little-endian value at any alignment. The top byte is cast before its shift because a
// set high bit would not fit a signed int.
uint32_t Get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The device text of an inquiry answer: bytes from 8 on, as "%-28.28s" would
// print them; bytes that are no printable text end it.
std::string DeviceText(const uint8_t *inquiry, uint32_t length) {
  std::string text;
  // Bytes 8 to 35 are the vendor, product and revision fields of a standard SCSI inquiry, 28
  // characters in all. A shorter text is padded below, so the result has the same width for each
  // device.
  for (uint32_t i = 8; i < length && text.size() < 28; ++i) {
    const uint8_t c = inquiry[i];
    if (c < 0x20 || c > 0x7E) break;
    text += static_cast<char>(c);
  }
  text.resize(28, ' ');
  return text;
}

bool IsMakersDevice(const uint8_t *inquiry, uint32_t length) {
  // 15 is the 8 bytes before the vendor field plus the 7 compared, so a shorter answer is turned
  // down before memcmp could read past it.
  return length >= 15 && std::memcmp(inquiry + 8, kVendor, 7) == 0;
}

}  // namespace

// Every offset and count is checked against the bytes the adapter returned.
void ReadInquiryTable(int adapter, const uint8_t *buf, uint32_t size, std::vector<CPortAddress> *found) {
  if (size < 1) return;
  const int buses = buf[0];
  for (int b = 0; b < buses; ++b) {
    const uint32_t entry = platform::kInquiryBusTable + platform::kInquiryBusEntry * b;
    // A bus table cut short ends the whole read, while a bad unit record further down ends only
    // its own bus.
    if (entry + platform::kInquiryBusEntry > size) return;
    int units = buf[entry];
    uint32_t at = Get32(buf + entry + 4);
    // Each record must lie further on than the last, so a loop of offsets ends.
    uint32_t floor = 0;
    while (units-- > 0 && at != 0) {
      // The order matters: at > size must be ruled out before size - at, which is unsigned and
      // would wrap to a huge number.
      if (at < floor || at > size || size - at < platform::kInquiryUnitHeader) break;
      const uint8_t *unit = buf + at;
      // The length the record claims is cut to the bytes really left in the buffer, as the vendor
      // check and the text trust it.
      const uint32_t length = std::min(Get32(unit + 4), size - at - platform::kInquiryUnitHeader);
      const uint8_t *inquiry = unit + platform::kInquiryUnitHeader;
      // A port id holds buses 0-7 and targets 0-31: a unit beyond them
      // could not be reached by the id its queue would store.
      if (IsMakersDevice(inquiry, length) && unit[0] <= 7 && unit[1] <= 31)
        found->emplace_back(adapter, unit[0], unit[1], DeviceText(inquiry, length));
      floor = at + platform::kInquiryUnitHeader;
      at = Get32(unit + 8);
    }
  }
}

void DetectNtScsi(std::vector<CPortAddress> *found) {
  for (int adapter = 0; adapter < 16; ++adapter) {
    char name[16];
    // Shared, so that the engine's cached pass-through handle does not hide
    // the adapter.
    const platform::Handle h = platform::DeviceOpenShared(platform::ScsiDeviceName(adapter, name));
    // Adapters are tried from 0 upwards, and the first number that does not open ends the search;
    // what was found before stays in the list.
    if (h == platform::kInvalidHandle) return;
    std::vector<uint8_t> buf(kNtInquiryRoom);
    uint32_t got = 0;
    // The inquiry data is asked for only after the rescan succeeded, so that the table reflects
    // the bus as it is now.
    const bool ok =
        platform::DeviceIoControl(h, platform::kIoctlScsiRescanBus, nullptr, 0, nullptr, 0, &got) &&
        platform::DeviceIoControl(h, platform::kIoctlScsiGetInquiryData, nullptr, 0, buf.data(), kNtInquiryRoom, &got);
    if (ok) ReadInquiryTable(adapter, buf.data(), std::min(got, kNtInquiryRoom), found);
    platform::DeviceClose(h);
    if (!ok) return;
  }
}

// Answers kMsgAspiMissing when ASPI cannot be bound, otherwise 0, even when nothing was found. The
// time-out applies to each target, so the worst case is seven times timeoutMs for each adapter.
int DetectAspiScsi(std::vector<CPortAddress> *found, uint32_t timeoutMs) {
  const platform::SendAspiCommandFn send = platform::AspiBind();
  const platform::GetAspiSupportInfoFn info = platform::AspiBindSupportInfo();
  if (!send || !info) return kMsgAspiMissing;
  const uint32_t support = info();
  // The second byte holds the status and the lowest the adapter count: 0x0102 means status 0x01
  // and two adapters.
  if ((support >> 8 & 0xFF) != platform::kSsComp) return 0;
  const int adapters = support & 0xFF;
  for (int a = 0; a < adapters; ++a) {
    for (int t = 0; t < kAspiTargets; ++t) {
      platform::SrbExecScsiCmd srb{};
      uint8_t answer[100] = {};
      srb.SRB_Cmd = platform::kSrbExecScsiCmd;
      srb.SRB_HaId = static_cast<uint8_t>(a);
      srb.SRB_Flags = platform::kSrbDirIn;
      srb.SRB_Target = static_cast<uint8_t>(t);
      srb.SRB_BufLen = sizeof answer;
      srb.SRB_BufPointer = answer;
      srb.SRB_SenseLen = 14;
      srb.SRB_CDBLen = 6;
      // A six-byte INQUIRY command; 0x64 is its allocation length, 100, and must not exceed the
      // size of answer.
      const uint8_t cdb[6] = {0x12, 0, 0, 0, 0x64, 0};
      std::memcpy(srb.CDBByte, cdb, 6);
      send(&srb);
      // A silent device must not hold the program: give up after the time-out.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      while (srb.SRB_Status == platform::kSsPending && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (srb.SRB_Status == platform::kSsComp && IsMakersDevice(answer, sizeof answer))
        found->emplace_back(a, 0, t, DeviceText(answer, sizeof answer));
    }
  }
  return 0;
}

// Each table has exactly five entries, which ProbeDirectPorts relies on for its indexes. They are
// static, so the pointer stays valid; an unknown kind gives null.
const DirectPort *DirectPortTable(int kind) {
  static constexpr DirectPort kStandard[5] = {
      {0x83BC, "P1"}, {0x8378, "P2"}, {0x8278, "P3"}, {0x8358, "P4"}, {0x8258, "P5"}};
  static constexpr DirectPort kCorvad[5] = {
      {0x03BC, "KNP1"}, {0x0378, "KNP2"}, {0x0278, "KNP3"}, {0x0358, "KNP4"}, {0x0258, "KNP5"}};
  static constexpr DirectPort kCorvadII[5] = {
      {0x23BC, "P1"}, {0x2378, "P2"}, {0x2278, "P3"}, {0x33F8, "COM1"}, {0x32F8, "COM2"}};
  switch (kind) {
    case kPortStandardParallel: return kStandard;
    case kPortCorvad: return kCorvad;
    case kPortCorvadII: return kCorvadII;
    default: return nullptr;
  }
}

// Error codes can lie above 200 too, so the size of the answer alone does not decide.
bool ProbeAnswerIsRecorder(int answer) { return answer > 200 && !MemoryAnswerIsError(answer); }

void ProbeDirectPorts(const EngineApi &engine, int kind, int method, bool iuo, std::vector<CPortAddress> *found,
                      const std::function<void(const DirectPort &)> &beforeProbe) {
  const DirectPort *table = DirectPortTable(kind);
  if (!table || method < 0 || method > 5) return;
  // Method 0 probes all five ports, 1 to 5 a single one: method 3 gives first = last = 2, which
  // for kPortCorvad is KNP3 at 0x0278.
  const int first = method == 0 ? 0 : method - 1;
  const int last = method == 0 ? 4 : method - 1;
  for (int i = first; i <= last; ++i) {
    const DirectPort &port = table[i];
    // Called ahead of the probe because that may take its full 54 ticks, so the caller can show
    // which port is being tried.
    if (beforeProbe) beforeProbe(port);
    const int answer =
        CallDiagnosticsTicks(engine, CPortAddress(port.id, port.name), kDiagOpMemory, "", "", kProbeTicks);
    // With iuo set the port is listed whatever it answered; one that also passes the test below
    // appears twice, the marked entry first.
    if (iuo) found->emplace_back(port.id, std::string("[IUO] ") + port.name);
    if (ProbeAnswerIsRecorder(answer)) found->emplace_back(port.id, port.name);
  }
}
