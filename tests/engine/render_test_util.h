// Helpers of the band renderer tests: temporary folders, 8-bit PGM files,
// running the independent reference tools by path with an argument vector,
// and a band set up over a buffer of the test's own.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/small_heap.h"
#include "render/band_state.h"
#include "render/scan_convert.h"
#include "render/span_writers.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace rtest {

using testsupport::RunProgram;
using testsupport::TempDir;

inline void WritePGM(const std::string &file, int w, int h, const uint8_t *pixels, int stride) {
  std::ofstream f(file, std::ios::binary);
  f << "P5\n" << w << " " << h << "\n255\n";
  for (int y = 0; y < h; ++y) f.write(reinterpret_cast<const char *>(pixels + (size_t)y * stride), w);
}

// Reads a binary 8-bit PGM; empty on any error.
inline std::vector<uint8_t> ReadPGM(const std::string &file, int *w, int *h) {
  std::ifstream f(file, std::ios::binary);
  std::string magic;
  int maxv = 0;
  if (!(f >> magic >> *w >> *h >> maxv) || magic != "P5" || maxv != 255) return {};
  f.get();
  std::vector<uint8_t> px((size_t)*w * *h);
  if (!f.read(reinterpret_cast<char *>(px.data()), (std::streamsize)px.size())) return {};
  return px;
}

// A small-block heap for the scan converter's edges.
struct Heap {
  std::vector<uint32_t> block;
  explicit Heap(int bytes = 1 << 20) : block(bytes / 4) {
    HeapInit(block.data(), bytes);
    PolyReset();
  }
};

// A band buffer of the given page width and row count, first page line
// firstLine, identity point hook (the clamp of factor 1).
struct Band {
  int width, rows, rowBytes;
  std::vector<uint8_t> buf;
  Band(int w, int r, int firstLine = 0, uint8_t fill = 0) : width(w), rows(r), rowBytes(BandRowBytesFor(w)) {
    buf.assign((size_t)rowBytes * r, fill);
    BandSetPage(w, r, PointHookClamp);
    BandSetRows(buf.data(), firstLine, r);
  }
  uint8_t &At(int x, int row) { return buf[(size_t)row * rowBytes + x]; }
};

}  // namespace rtest
