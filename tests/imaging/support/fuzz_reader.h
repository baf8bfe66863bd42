// Helpers of the reader fuzz targets: the input becomes a file (readers map
// files), a reader of the file type opens it, and rows are read: all of a
// small image; the first rows of a large one, and one of them again (which
// restarts the stream readers).  A few hundred bytes can claim an image of
// 65500 x 65500 that a JPEG decoder fills with grey to its end; reading all
// of it is the file's right but would make each such input take seconds.
// Seeds: a target hands its seed files to SeedCorpus from
// LLVMFuzzerInitialize; they are written into the first corpus folder on the
// command line when it is empty.
#pragma once
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gsource.h"
#include "platform/file.h"

namespace fuzzing {

inline std::string InputPath(const char *name) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("pixa-fuzz-" + std::to_string(::getpid()) + "-" + name)).string();
  return path;
}

inline std::string WriteInput(const char *name, const uint8_t *data, size_t size) {
  std::string path = InputPath(name);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(data), std::streamsize(size));
  return path;
}

inline void ReadRows(CGSource &src) {
  const CSize size = src.GetSize();
  const int w = std::min<int>(size.cx, 4096);
  std::vector<uint8_t> row(size_t(w) * 3 + 4);
  const bool small = int64_t(size.cx) * size.cy <= (1 << 18);
  std::vector<int> lines;
  if (small) {
    for (int y = 0; y < size.cy; ++y) lines.push_back(y);
  } else {
    lines = {0, 1, 2, 1};
  }
  for (int y : lines) src.GetRectRGB(row.data(), CRect(0, y, w, y + 1), 0);
}

// Opens the input as file-type `type` and reads it.  Format and file errors
// are the expected ends of bad input; anything else (a crash, a sanitizer
// report, another exception) is a finding.
inline void FuzzReader(const char *name, int type, const uint8_t *data, size_t size) {
  std::string path = WriteInput(name, data, size);
  try {
    std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, type));
    if (src) ReadRows(*src);
  } catch (const CGSourceException &) {
  } catch (const platform::FileException &) {
  }
}

inline void SeedCorpus(int *argc, char ***argv, const std::vector<std::vector<uint8_t>> &seeds) {
  for (int i = 1; i < *argc; ++i) {
    const char *a = (*argv)[i];
    if (a[0] == '-') continue;
    std::error_code ec;
    std::filesystem::path dir(a);
    if (!std::filesystem::is_directory(dir, ec) || !std::filesystem::is_empty(dir, ec)) return;
    for (size_t k = 0; k < seeds.size(); ++k) {
      std::ofstream f(dir / ("seed" + std::to_string(k)), std::ios::binary);
      f.write(reinterpret_cast<const char *>(seeds[k].data()), std::streamsize(seeds[k].size()));
    }
    return;
  }
}

}  // namespace fuzzing
