// Delivering whole film frames from a 6000 x 4000 Targa: 8K and 16K frames,
// unrotated and turned by 90 degrees, nearest sample and box-filtered, taken
// in bands of rows as the engine takes them.  The same picture as a JPEG and
// as an LZW TIFF (stream readers, which decode their rows in order only) at
// 16K, unrotated and turned, with the decodes a frame cost (source rows read
// over the source height).  Beside it, for scale, libvips
// resizing the same picture to the same 16K output with its nearest kernel
// on one thread (a separate process; its start-up and output are counted).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "detect.h"
#include "gsource.h"
#include "support/run_program.h"

extern char **environ;

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr int kBand = 64;

// The source: a bottom-up 24-bit Targa with smooth and busy areas, made once.
struct Fixture {
  std::filesystem::path dir;
  std::string targa, vipsInput;
  Fixture() {
    const char *shm = "/dev/shm";
    dir = (std::filesystem::exists(shm) ? std::filesystem::path(shm) : std::filesystem::temp_directory_path()) /
          ("pixa-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    targa = (dir / "source.tga").string();
    std::vector<uint8_t> file(18 + size_t(kWidth) * kHeight * 3);
    file[2] = 2, file[12] = uint8_t(kWidth), file[13] = uint8_t(kWidth >> 8);
    file[14] = uint8_t(kHeight), file[15] = uint8_t(kHeight >> 8), file[16] = 24;
    uint8_t *p = file.data() + 18;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x, p += 3)
        p[0] = uint8_t(x / 24), p[1] = uint8_t(y / 16), p[2] = uint8_t((x ^ y) & 0xF0);
    std::ofstream(targa, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture &Source() {
  static Fixture f;
  return f;
}

// Frames three units wide by two high.
CSize Frame(int across) { return CSize(across, across * 2 / 3); }

// Every band of a frame, as the engine takes them.
void DeliverBands(CGSource &src, CSize frame, std::vector<uint8_t> &band) {
  for (int top = 0; top < frame.cy; top += kBand) {
    src.GetRectRGB(band.data(), CRect(0, top, frame.cx, std::min(top + kBand, int(frame.cy))), frame.cx * 3);
    benchmark::DoNotOptimize(band.data());
  }
  benchmark::ClobberMemory();
}

void BM_DeliverFrame(benchmark::State &state) {
  const CSize frame = Frame(int(state.range(0)));
  const int rotation = int(state.range(1));
  const bool interpolate = state.range(2) != 0;
  std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(Source().targa, kFileTypeTarga));
  src->SetFilmRecorderOptions(false, rotation, interpolate, frame, 0);
  std::vector<uint8_t> band(size_t(frame.cx) * 3 * kBand);
  for (auto _ : state) DeliverBands(*src, frame, band);
  state.SetItemsProcessed(state.iterations() * int64_t(frame.cx) * frame.cy);
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(state.iterations()) * frame.cx * frame.cy / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeliverFrame)
    ->ArgNames({"across", "rotation", "interp"})
    ->ArgsProduct({{8192, 16384}, {0, 90}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The picture written by ImageMagick as a JPEG (kind 0) or an LZW TIFF (1).
void BM_DeliverStream(benchmark::State &state) {
  const bool jpeg = state.range(0) == 0;
  const int rotation = int(state.range(1));
  const bool interpolate = state.range(2) != 0;
  Fixture &f = Source();
  const std::string path = (f.dir / (jpeg ? "source.jpg" : "source.tif")).string();
  if (!std::filesystem::exists(path) &&
      testsupport::RunProgram({"/usr/bin/convert", f.targa, "-compress", jpeg ? "JPEG" : "LZW", path}) != 0) {
    state.SkipWithError("convert failed");
    return;
  }
  const CSize frame = Frame(16384);
  std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, jpeg ? kFileTypeJPEG : kFileTypeTIFF));
  src->SetFilmRecorderOptions(false, rotation, interpolate, frame, 0);
  std::vector<uint8_t> band(size_t(frame.cx) * 3 * kBand);
  for (auto _ : state) DeliverBands(*src, frame, band);
  state.SetLabel(jpeg ? "JPEG" : "LZW TIFF");
  state.counters["decodes"] = double(src->SourceRowsRead()) / kHeight / double(state.iterations());
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(state.iterations()) * frame.cx * frame.cy / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeliverStream)
    ->ArgNames({"jpeg0tiff1", "rotation", "interp"})
    ->ArgsProduct({{0, 1}, {0, 90}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// libvips, one thread, nearest kernel, the same 16K output from the same
// pixels (its own uncompressed format as input and output, in memory-backed
// files).
void BM_VipsResizeNearest16K(benchmark::State &state) {
  const std::string vips = "/usr/bin/vips";
  Fixture &f = Source();
  const std::string input = (f.dir / "source.v").string(), output = (f.dir / "out.v").string();
  if (!std::filesystem::exists(vips) ||
      (!std::filesystem::exists(input) && testsupport::RunProgram({vips, "copy", f.targa, input}) != 0)) {
    state.SkipWithError("vips is not available");
    return;
  }
  const CSize frame = Frame(16384);
  const std::string scale = std::to_string(double(frame.cx) / kWidth);
  for (auto _ : state) {
    if (testsupport::RunProgram({vips, "resize", input, output, scale, "--kernel", "nearest"}, nullptr, nullptr,
                                {"VIPS_CONCURRENCY=1"}) != 0) {
      state.SkipWithError("vips resize failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(frame.cx) * frame.cy);
  state.counters["Mpixel/s"] =
      benchmark::Counter(double(state.iterations()) * frame.cx * frame.cy / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VipsResizeNearest16K)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
