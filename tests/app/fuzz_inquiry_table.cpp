// An NT adapter's inquiry table from damaged bytes: the walk reads nothing
// outside the answer, ends on looping offsets, and every port it lists
// carries an id that addresses the adapter, bus and target its name shows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recorder_detect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // A copy of exactly the bytes given: a read past them is the sanitizer's.
  std::vector<uint8_t> table(data, data + size);
  std::vector<CPortAddress> found;
  ReadInquiryTable(3, table.data(), uint32_t(table.size()), &found);
  for (const CPortAddress &p : found) {
    if ((p.m_nPort & 0xFF00) != 0x1300) abort();
    if (p.m_strName.rfind("SCSI 3, bus ", 0) != 0) abort();
    if (p.m_strName.find("KESTREL") == std::string::npos) abort();
    // The id addresses the bus and target the name shows.
    int bus = -1, target = -1;
    if (std::sscanf(p.m_strName.c_str(), "SCSI 3, bus %d, ID %d,", &bus, &target) != 2) abort();
    if ((p.m_nPort >> 5 & 7) != bus || (p.m_nPort & 0x1F) != target) abort();
  }
  return 0;
}
