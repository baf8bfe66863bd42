// CEMFSource: the reader of metafiles (file-type code 10): enhanced
// metafiles (a header record of type 1 with the signature " EMF" at offset
// 40) and placeable metafiles (key 9A C6 CD D7 ... in file order D7 CD C6 9A).
//
// Metafiles are drawing records for the Windows graphics interface, and
// nothing here plays them back into pixels.  Rather than pass a source of no
// size or a blank frame on to film, the reader refuses every metafile with a
// clear error: code 3 (a variant this system cannot image) for a well-formed
// metafile, code 2 for a file that is not one.  The user sees the error
// text of the exception for the job or the preview.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "detect.h"
#include "gsource.h"

namespace {

class CEMFSource : public CGSource {
 public:
  explicit CEMFSource(const char *path);
  ~CEMFSource() override;
  const char *GetRuntimeClassName() const override { return "CEMFSource"; }
  // Never reached: construction always throws.
  void GetLineRGB(int line, uint8_t *buf, int first, int end) override;

  // Codes of the refusal.
  static constexpr int kNotAMetafile = kGSReadError;
  static constexpr int kCannotImage = kGSVariant;

 private:
  uint8_t m_header[100] = {};  // the start of the metafile's header
};

constexpr uint8_t kPlaceableKey[4] = {0xD7, 0xCD, 0xC6, 0x9A};
constexpr uint8_t kEMFType[4] = {1, 0, 0, 0};
constexpr uint8_t kEMFSignature[4] = {' ', 'E', 'M', 'F'};
// A placeable header (22 bytes) must be followed by the metafile header
// proper (18 bytes).
constexpr uint64_t kPlaceableMin = 22 + 18;
// The enhanced header record is at least 88 bytes long.
constexpr uint64_t kEMFMin = 88;

CEMFSource::CEMFSource(const char *path) : CGSource(path) {
  const uint64_t size = FileSize();
  std::memcpy(m_header, m_pView ? m_pView : m_header, std::min<uint64_t>(size, sizeof m_header));
  const bool placeable = size >= kPlaceableMin && std::memcmp(m_header, kPlaceableKey, 4) == 0;
  const bool enhanced =
      size >= kEMFMin && std::memcmp(m_header, kEMFType, 4) == 0 && std::memcmp(m_header + 40, kEMFSignature, 4) == 0;
  ThrowFormat(placeable || enhanced ? kCannotImage : kNotAMetafile);
}

CEMFSource::~CEMFSource() = default;

void CEMFSource::GetLineRGB(int, uint8_t *, int, int) {}

CGSource *MakeEMF(const char *path) { return new CEMFSource(path); }
const CGSource::Registration kRegisterEMF({kFileTypeMetafile}, &MakeEMF);

}  // namespace
