#include "metafile_source.h"

#include <algorithm>
#include <cstring>

#include "detect.h"

namespace {

CGSource *MakeEMF(const char *path) { return new CEMFSource(path); }
CGSource::Registration s_registration({kFileTypeMetafile}, &MakeEMF);

constexpr uint8_t kPlaceableKey[4] = {0xD7, 0xCD, 0xC6, 0x9A};
constexpr uint8_t kEmfType[4] = {1, 0, 0, 0};
constexpr uint8_t kEmfSignature[4] = {' ', 'E', 'M', 'F'};
// A placeable header (22 bytes) must be followed by the metafile header
// proper (18 bytes).
constexpr uint64_t kPlaceableMin = 22 + 18;
// The enhanced header record is at least 88 bytes long.
constexpr uint64_t kEmfMin = 88;

}  // namespace

CEMFSource::CEMFSource(const char *path) : CGSource(path) {
  const uint64_t size = FileSize();
  std::memcpy(m_header, m_pView ? m_pView : m_header, std::min<uint64_t>(size, sizeof m_header));
  const bool placeable = size >= kPlaceableMin && std::memcmp(m_header, kPlaceableKey, 4) == 0;
  const bool enhanced =
      size >= kEmfMin && std::memcmp(m_header, kEmfType, 4) == 0 && std::memcmp(m_header + 40, kEmfSignature, 4) == 0;
  ThrowFormat(placeable || enhanced ? kCannotImage : kNotAMetafile);
}

CEMFSource::~CEMFSource() = default;

void CEMFSource::GetLineRGB(int, uint8_t *, int, int) {}
