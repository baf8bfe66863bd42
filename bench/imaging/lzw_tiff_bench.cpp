// An LZW TIFF on the queue manager's road: a 10000 x 8000 RGB picture, 8 rows
// a strip, written by tiffcp, delivered by the TIFF reader whole and unturned
// in the engine's 64-row bands.  Beside it, in the same run, tiffcp writing
// the same file out uncompressed (libtiff's decode and a plain write, a whole
// process).  The reader's rows carry "reader / tiffcp", the ratio of the two
// times (below 1: the reader is faster); tiffcp's row is skipped when the
// tool is missing.  One file without and one with the horizontal predictor.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "detect.h"
#include "gsource.h"
#include "support/run_program.h"

namespace {

constexpr int kW = 10000, kH = 8000;
constexpr int kBand = 64;
const char *const kTiffcp = "/usr/bin/tiffcp";

struct Files {
  std::filesystem::path dir;
  std::string raw, lzw[2];  // lzw[1] with the predictor
  bool made = false;

  Files() {
    const std::filesystem::path shm = "/dev/shm";
    dir = (std::filesystem::exists(shm) ? shm : std::filesystem::temp_directory_path()) /
          ("pixa-lzw-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    raw = (dir / "raw.tif").string();
    WriteRawTiff(raw);
    for (int p = 0; p < 2; ++p) {
      lzw[p] = (dir / (p ? "lzw-pred.tif" : "lzw.tif")).string();
      if (testsupport::RunProgram({kTiffcp, "-c", p ? "lzw:2" : "lzw", "-r", "8", raw, lzw[p]}) != 0) return;
    }
    made = true;
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // A photograph-like picture (smooth ramps, a little noise, some busy
  // areas), little-endian, one uncompressed strip.
  static void WriteRawTiff(const std::string &path) {
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto p16 = [&](uint32_t v) { f.push_back(uint8_t(v)), f.push_back(uint8_t(v >> 8)); };
    auto p32 = [&](uint32_t v) { p16(v & 0xFFFF), p16(v >> 16); };
    const uint32_t entries = 9, bits = 8 + 2 + 12 * entries + 4, data = bits + 6;
    const uint32_t bytes = uint32_t(kW) * kH * 3;
    p16(entries);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
      p16(tag), p16(type), p32(count);
      type == 3 && count == 1 ? (p16(value), p16(0)) : p32(value);
    };
    entry(256, 4, 1, kW), entry(257, 4, 1, kH), entry(258, 3, 3, bits), entry(259, 3, 1, 1), entry(262, 3, 1, 2);
    entry(273, 4, 1, data), entry(277, 3, 1, 3), entry(278, 4, 1, kH), entry(279, 4, 1, bytes);
    p32(0);
    p16(8), p16(8), p16(8);
    f.resize(size_t(data) + bytes);
    uint8_t *p = f.data() + data;
    uint32_t seed = 1;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x, p += 3) {
        seed = seed * 1103515245 + 12345;
        const bool busy = ((x >> 9) ^ (y >> 9)) & 1;
        const uint8_t noise = uint8_t(seed >> (busy ? 26 : 30));
        p[0] = uint8_t(x / 40 + noise), p[1] = uint8_t(y / 32 + (noise >> 1)), p[2] = uint8_t((x + y) / 72);
      }
    testsupport::WriteFile(path, f);
  }
};

Files &TheFiles() {
  static Files files;
  return files;
}

double gTiffcpSeconds[2] = {0, 0};

void BM_TiffcpDecompress(benchmark::State &state) {
  const int pred = int(state.range(0));
  Files &f = TheFiles();
  if (!f.made || !std::filesystem::exists(kTiffcp)) {
    state.SkipWithError("tiffcp is not available");
    return;
  }
  const std::string out = (f.dir / "tiffcp-out.tif").string();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = testsupport::RunProgram({kTiffcp, "-c", "none", f.lzw[pred], out});
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) {
      state.SkipWithError("tiffcp failed");
      return;
    }
    std::filesystem::remove(out);
  }
  gTiffcpSeconds[pred] = total / double(state.iterations());
}

void BM_ReaderRoad(benchmark::State &state) {
  const int pred = int(state.range(0));
  Files &f = TheFiles();
  if (!f.made) {
    state.SkipWithError("the LZW file could not be made");
    return;
  }
  std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(f.lzw[pred], kFileTypeTIFF));
  const CSize frame(kW, kH);
  src->SetFilmRecorderOptions(false, 0, false, frame, 0);
  std::vector<uint8_t> band(size_t(kW) * 3 * kBand);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int top = 0; top < kH; top += kBand) {
      src->GetRectRGB(band.data(), CRect(0, top, kW, std::min(top + kBand, kH)), kW * 3);
      benchmark::DoNotOptimize(band.data());
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double seconds = total / double(state.iterations());
  if (gTiffcpSeconds[pred] > 0) state.counters["reader / tiffcp"] = seconds / gTiffcpSeconds[pred];
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

}  // namespace

// tiffcp first, so that the reader's row can give the ratio; three runs each
// to even out a busy machine.
BENCHMARK(BM_TiffcpDecompress)
    ->ArgName("predictor")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_ReaderRoad)
    ->ArgName("predictor")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
