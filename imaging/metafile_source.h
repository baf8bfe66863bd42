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
#pragma once

#include <cstdint>

#include "gsource.h"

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
