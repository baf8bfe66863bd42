// CJPGSource: the reader of JPEG files (file-type code 9) on the IJG JPEG
// library.  Lines are decompressed one scanline at a time; a line before
// the last one read restarts the decompression.  Colour images
// come out of the library as blue, green, red bytes; grey images stay grey
// and are widened to three equal bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "gsource.h"

class CJPGSource : public CGSource {
 public:
  explicit CJPGSource(const char *path);
  ~CJPGSource() override;
  const char *GetRuntimeClassName() const override { return "CJPGSource"; }
  void GetLineRGB(int line, uint8_t *buf, int first, int end) override;

  // Decoder memory (progressive images keep all coefficients) beyond this
  // is refused as a library error.
  static constexpr long kMaxDecoderMemory = 1L << 30;

 private:
  struct Decoder;  // the library's decompressor and error manager
  void Start();
  void Stop();

  std::unique_ptr<Decoder> m_jpeg;
  bool m_started = false;
  bool m_grey = false;
  std::vector<uint8_t> m_line;
};
