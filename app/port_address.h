// CPortAddress: the port of a queue's film recorder, a 16-bit port id (kind
// in the top four bits: 0 interface card, 1 SCSI, 2 parallel link, 3 serial
// link, 8 standard parallel port; the I/O base or the SCSI position below)
// and the name shown for it.
#pragma once
#include <cstdint>
#include <string>

#include "platform/archive.h"

class CPortAddress {
 public:
  CPortAddress() = default;
  CPortAddress(uint16_t id, std::string name) : m_nPort(id), m_strName(std::move(name)) {}
  // A SCSI target: id 0x1000 | adapter << 8 | bus << 5 | target; the device
  // text with its runs of blanks made single.
  CPortAddress(int adapter, int bus, int target, const std::string &device);

  void Reset() { *this = CPortAddress(); }
  bool IsInterfaceCard() const { return m_nPort < 0x1000; }
  bool IsScsi() const { return (m_nPort >> 12) == 1; }
  bool IsLink() const { return (m_nPort >> 12) == 2 || (m_nPort >> 12) == 3; }
  bool IsStandardParallel() const { return m_nPort >= 0x8000 && m_nPort <= 0x8FFF; }
  // The port given to the queue's printer: "SCSI" for the long SCSI names.
  std::string PrinterPortText() const { return m_strName.size() > 4 ? "SCSI" : m_strName; }

  void Serialize(platform::Archive &ar);

  uint16_t m_nPort = 0;
  std::string m_strName;
};
