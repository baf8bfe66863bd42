/*
 * Builds a port's id and display name from a SCSI position, and stores or loads the pair as part
 * of the queue file.
 */
#include "port_address.h"

#include <cstdio>

CPortAddress::CPortAddress(int adapter, int bus, int target, const std::string &device) {
  std::string text = device;
  for (size_t at; (at = text.find("  ")) != std::string::npos;) text.erase(at, 1);
  // Adapter 2, bus 1, target 5 gives 0x1225; a number too large for its field loses its high bits
  // here, while the name keeps it whole.
  m_nPort = static_cast<uint16_t>(0x1000 | (adapter & 0xF) << 8 | (bus & 7) << 5 | (target & 0x1F));
  m_strName = "SCSI " + std::to_string(adapter) + ", bus " + std::to_string(bus) + ", ID " + std::to_string(target) +
              ", " + text;
}

void CPortAddress::Serialize(platform::Archive &ar) {
  if (ar.IsStoring()) {
    ar << m_nPort << m_strName;
  } else {
    // Must read in the order stored above, or every later field of the queue file shifts.
    ar >> m_nPort >> m_strName;
  }
}
