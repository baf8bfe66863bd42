// The records of a primitives list (machine order) as short texts, for tests
// that check what an interpreter wrote: "color R G B", "poly x,y x,y ...",
// "line x,y x,y ..." (vertices as stored, {y, x} turned back to x,y),
// "other KIND" for any other record.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

std::vector<std::string> PrimRecordsText(uint8_t *base, uint8_t *top);

}  // namespace testsupport
