// Calibration folders for the cache tests, written with the engine tests'
// KCF writer; the cache reads them through the real engine library.
#pragma once
#include <string>
#include <vector>

#include "settings_fixture.h"
#include "support/kcf_fixture.h"

namespace settingstest {

// A table with records for the given resolutions; the record of index 1 (if
// any) carries the extension, so that the records differ in length.
inline std::vector<uint8_t> KcfTable(const std::string &title, std::vector<int> resolutions) {
  std::vector<testsupport::KcfEntry> entries;
  for (int r : resolutions)
    entries.push_back({uint16_t(r), testsupport::KcfRecordBytes(testsupport::KcfRecordWords(r, r == 1))});
  return testsupport::KcfFile(title, entries);
}

inline void WriteKcf(const std::string &path, const std::vector<uint8_t> &bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace settingstest
