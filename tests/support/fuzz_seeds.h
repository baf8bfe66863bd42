// Seeds of the fuzz targets: a target hands its seed inputs to SeedCorpus
// from LLVMFuzzerInitialize; they are written into the first corpus folder
// on the command line when that folder is empty, so that mutation starts
// from files of the format instead of from nothing.  The reader targets take
// a knobs byte (turns, resampling, frame) before the file: each seed gets
// one of its own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

inline void SeedCorpus(int *argc, char ***argv, const std::vector<std::vector<uint8_t>> &seeds, bool knobs = true) {
  for (int i = 1; i < *argc; ++i) {
    const char *a = (*argv)[i];
    if (a[0] == '-') continue;
    std::error_code ec;
    const std::filesystem::path dir(a);
    if (!std::filesystem::is_directory(dir, ec) || !std::filesystem::is_empty(dir, ec)) return;
    for (size_t k = 0; k < seeds.size(); ++k) {
      std::ofstream f(dir / ("seed" + std::to_string(k)), std::ios::binary);
      if (knobs) f.put(char(0x0F + 0x35 * k));
      f.write(reinterpret_cast<const char *>(seeds[k].data()), std::streamsize(seeds[k].size()));
    }
    return;
  }
}

}  // namespace testsupport
