/*
 * Moves settings between a CSettings record and the fixed byte block, one little-endian integer or
 * text field at a time. Reading checks the model type first, limits most values to their ranges
 * and hands the two strings back separately; writing puts the values back at the same offsets. The
 * result has a function of its own because the general write leaves it alone. No function takes a
 * length, so the caller must supply the whole block, except for the size query, which needs the
 * first four bytes.
 */
#include "driver_block.h"

#include <algorithm>

#include "model_table.h"
#include "sheet_values.h"

namespace {

enum Offset : int {
  kSize = 0,
  kModel = 4,
  kBackground = 58,
  kRed = 62,
  kGreen = 66,
  kBlue = 70,
  kCopies = 74,
  kExposure = 78,
  kFilm = 82,
  kKcfFile = 86,
  kTitle = 186,
  kGamma = 286,
  kColorMode = 290,
  kContrast = 294,
  kResolution = 298,
  kScale = 302,
  kPaperIndex = 306,
  kPaperUnits = 310,
  kPaperWidth = 314,
  kPaperHeight = 318,
  kOrientation = 322,
  kCompression = 326,
};

// Widening each byte to unsigned before the shift keeps the top byte from overflowing a signed
// int; bytes 4E 01 00 00 give 334.
int32_t Get(const uint8_t *b, int at) {
  return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
}

void Put(uint8_t *b, int at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(uint32_t(v) >> (8 * i));
}

std::string GetText(const uint8_t *b, int at) {
  // Without a terminator in the field, find returns the field's end and all 100 characters are
  // taken.
  const uint8_t *end = std::find(b + at, b + at + kDriverBlockText, 0);
  return std::string(b + at, end);
}

void PutText(uint8_t *b, int at, const std::string &s) {
  // Keeps room for at least one zero: 120 characters are cut to 99, while 3 are followed by 97
  // zeros that erase older text.
  const size_t n = std::min<size_t>(s.size(), kDriverBlockText - 1);
  std::copy_n(s.data(), n, b + at);
  std::fill(b + at + n, b + at + kDriverBlockText, 0);
}

}  // namespace

int32_t DriverBlockSize(const uint8_t *block) { return Get(block, kSize); }

bool ReadDriverBlock(const uint8_t *b, CSettings &r, std::string &kcfFile, std::string &filmTitle) {
  const int model = Get(b, kModel);
  // Tested before the first assignment, so a refused block leaves the record and both strings as
  // they were.
  if (!RecorderModelOf(model)) return false;
  r.m_nModelType = model;
  r.m_dwBackground = uint32_t(Get(b, kBackground));
  r.m_nRed = std::clamp(Get(b, kRed), kBalanceMin / 100, kBalanceMax / 100);
  r.m_nGreen = std::clamp(Get(b, kGreen), kBalanceMin / 100, kBalanceMax / 100);
  r.m_nBlue = std::clamp(Get(b, kBlue), kBalanceMin / 100, kBalanceMax / 100);
  r.m_nCopies = std::clamp(Get(b, kCopies), 1, 999);
  r.m_nExposure = std::clamp(Get(b, kExposure), 0, 3600);
  r.m_nFilm = std::clamp(Get(b, kFilm), -1, CFilm::kLastFilm);
  r.m_nGamma = std::clamp(Get(b, kGamma), kGammaMin, kGammaMax);
  r.m_nColorMode = std::clamp(Get(b, kColorMode), 0, 2);
  r.m_nContrast = std::clamp(Get(b, kContrast), 0, 1);
  r.m_nResolution = std::clamp(Get(b, kResolution), 0, 3);
  r.m_nScale = std::clamp(Get(b, kScale), kBalanceMin / 100, kBalanceMax / 100);
  r.m_nPaperIndex = std::clamp(Get(b, kPaperIndex), 0, kPaperCount - 1);
  r.m_nPaperUnits = std::clamp(Get(b, kPaperUnits), 0, 1);
  // Out-of-range sizes are the page's to replace (it falls back to 11 x 8).
  r.m_nPaperWidth = Get(b, kPaperWidth);
  r.m_nPaperHeight = Get(b, kPaperHeight);
  r.m_nCompression = std::clamp(Get(b, kCompression), 0, 1);
  r.m_nOrientation = Get(b, kOrientation) == 1 ? 1 : 0;
  // The block has no aspect field, so whatever the record held is reset here.
  r.m_dAspect = 1.0;
  kcfFile = GetText(b, kKcfFile);
  filmTitle = GetText(b, kTitle);
  return true;
}

void WriteDriverBlock(const CSettings &r, const std::string &kcfFile, uint8_t *b) {
  Put(b, kBackground, int32_t(r.m_dwBackground));
  Put(b, kRed, r.m_nRed);
  Put(b, kGreen, r.m_nGreen);
  Put(b, kBlue, r.m_nBlue);
  Put(b, kCopies, r.m_nCopies);
  Put(b, kExposure, r.m_nExposure);
  Put(b, kFilm, r.m_nFilm);
  Put(b, kGamma, r.m_nGamma);
  Put(b, kColorMode, r.m_nColorMode);
  Put(b, kContrast, r.m_nContrast);
  Put(b, kResolution, r.m_nResolution);
  Put(b, kScale, r.m_nScale);
  Put(b, kPaperIndex, r.m_nPaperIndex);
  Put(b, kPaperUnits, r.m_nPaperUnits);
  Put(b, kPaperWidth, r.m_nPaperWidth);
  Put(b, kPaperHeight, r.m_nPaperHeight);
  Put(b, kCompression, r.m_nCompression);
  // Record 1 (portrait) is written as 1 and record 0 as 2 (landscape); the read turns 1 back into
  // 1 and anything else into 0.
  Put(b, kOrientation, 2 - r.m_nOrientation);
  PutText(b, kKcfFile, kcfFile);
  PutText(b, kTitle, r.m_strFilmTitle);
}

void WriteDriverBlockResult(uint8_t *b, int result) { Put(b, kDriverBlockResult, result); }
