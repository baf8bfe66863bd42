// Benchmarks of the TIFF, JPEG and PCX readers' line delivery, the LZW
// decoder and the compressed memory block.  Files are made once at start:
// an uncompressed TIFF and a PPM written here, turned into LZW TIFF by
// tiffcp and into JPEG by cjpeg.  Beside the LZW rows, tiffcp decompressing
// the same file in the same run; the LZW row carries "tiffcp / reader", the
// ratio of the two times (above 1: the reader is faster).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compress.h"
#include "detect.h"
#include "gsource.h"
#include "lzw.h"
#include "support/run_program.h"

extern char **environ;

namespace {

constexpr int kW = 2048, kH = 1536;

struct Files {
  std::filesystem::path dir;
  std::string tiffNone, tiffLzw, jpeg;
  std::vector<uint8_t> pixels;  // RGB rows of the image

  Files() {
    dir = std::filesystem::temp_directory_path() / ("pixa-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // A photograph-like image: smooth ramps with a little noise.
    pixels.resize(size_t(kW) * kH * 3);
    uint32_t seed = 1;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        seed = seed * 1103515245 + 12345;
        uint8_t *p = &pixels[(size_t(y) * kW + x) * 3];
        p[0] = uint8_t(x / 8 + (seed >> 29)), p[1] = uint8_t(y / 6 + (seed >> 28 & 3)), p[2] = uint8_t((x + y) / 14);
      }
    tiffNone = (dir / "none.tif").string();
    WriteTiff(tiffNone);
    tiffLzw = (dir / "lzw.tif").string();
    Run({"/usr/bin/tiffcp", "-c", "lzw:2", "-r", "16", tiffNone, tiffLzw});
    std::string ppm = (dir / "img.ppm").string();
    {
      std::ofstream f(ppm, std::ios::binary);
      f << "P6\n" << kW << " " << kH << "\n255\n";
      f.write(reinterpret_cast<const char *>(pixels.data()), std::streamsize(pixels.size()));
    }
    jpeg = (dir / "img.jpg").string();
    Run({"/usr/bin/cjpeg", "-quality", "90", "-outfile", jpeg, ppm});
  }
  ~Files() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void WriteTiff(const std::string &path) {
    // Little-endian, one strip of RGB rows: width, height, bits 8 (x3 as
    // one value of count 1 each is not enough: a short array), no
    // compression, RGB, offset, 3 samples, rows per strip, byte count.
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto p16 = [&](uint32_t v) { f.push_back(uint8_t(v)), f.push_back(uint8_t(v >> 8)); };
    auto p32 = [&](uint32_t v) { p16(v & 0xFFFF), p16(v >> 16); };
    const uint32_t entries = 9, dirEnd = 8 + 2 + 12 * entries + 4, bits = dirEnd, data = dirEnd + 6;
    p16(entries);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
      p16(tag), p16(type), p32(count);
      type == 3 && count == 1 ? (p16(value), p16(0)) : p32(value);
    };
    entry(256, 4, 1, kW), entry(257, 4, 1, kH), entry(258, 3, 3, bits), entry(259, 3, 1, 1), entry(262, 3, 1, 2);
    entry(273, 4, 1, data), entry(277, 3, 1, 3), entry(278, 4, 1, kH), entry(279, 4, 1, uint32_t(pixels.size()));
    p32(0);
    p16(8), p16(8), p16(8);
    f.insert(f.end(), pixels.begin(), pixels.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(f.data()), std::streamsize(f.size()));
  }

  static void Run(const std::vector<std::string> &argv) {
    if (testsupport::RunProgram(argv) != 0) throw std::runtime_error("cannot run " + argv[0]);
  }
};

Files &TheFiles() {
  static Files files;
  return files;
}

// Every row of the image, as the film recorder pulls it: one row a call.
void DeliverRows(benchmark::State &state, const std::string &path, int type) {
  std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, type));
  std::vector<uint8_t> row(size_t(kW) * 3 + 4);
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) src->GetRectRGB(row.data(), CRect(0, y, kW, y + 1), 0);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kW) * kH);
}

double gTiffcpSeconds = 0;

// tiffcp writing the LZW file out uncompressed: libtiff's decoding plus a
// plain write.
void BM_TiffcpLzwDecompress(benchmark::State &state) {
  const std::string out = (TheFiles().dir / "tiffcp-out.tif").string();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = testsupport::RunProgram({"/usr/bin/tiffcp", "-c", "none", TheFiles().tiffLzw, out});
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) {
      state.SkipWithError("tiffcp failed or is missing");
      return;
    }
  }
  gTiffcpSeconds = total / double(state.iterations());
  std::filesystem::remove(out);
}

void BM_TiffUncompressedRows(benchmark::State &state) { DeliverRows(state, TheFiles().tiffNone, kFileTypeTIFF); }
void BM_TiffLzwPredictorRows(benchmark::State &state) {
  const auto t0 = std::chrono::steady_clock::now();
  DeliverRows(state, TheFiles().tiffLzw, kFileTypeTIFF);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(state.iterations());
  if (gTiffcpSeconds > 0 && seconds > 0) state.counters["tiffcp / reader"] = gTiffcpSeconds / seconds;
}
void BM_JpegRows(benchmark::State &state) { DeliverRows(state, TheFiles().jpeg, kFileTypeJPEG); }

// A 4K frame of the image turned by 90 degrees, delivered in bands: each
// band takes a column of every source row, so a stream reader decodes the
// whole image once a band.
void BM_TiffLzwTurnedFrame(benchmark::State &state) {
  std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(TheFiles().tiffLzw, kFileTypeTIFF));
  const CSize frame(4096, 3072);
  src->SetFilmRecorderOptions(false, 90, false, frame, 0);
  const int band = 512;
  std::vector<uint8_t> rows(size_t(frame.cx) * 3 * band);
  for (auto _ : state)
    for (int y = 0; y < frame.cy; y += band) src->GetRectRGB(rows.data(), CRect(0, y, frame.cx, y + band), 0);
  state.SetItemsProcessed(state.iterations() * int64_t(frame.cx) * frame.cy);
}

void BM_CompressStore(benchmark::State &state) {
  std::vector<uint8_t> &data = TheFiles().pixels;
  const int size = 1 << 22;
  for (auto _ : state) {
    CCompress c;
    benchmark::DoNotOptimize(c.Store(data.data(), size, int(state.range(0))));
  }
  state.SetBytesProcessed(state.iterations() * int64_t(size));
}

void BM_CompressRestore(benchmark::State &state) {
  std::vector<uint8_t> &data = TheFiles().pixels;
  const int size = 1 << 22;
  CCompress c;
  c.Store(data.data(), size, int(state.range(0)));
  std::vector<uint8_t> out(size);
  for (auto _ : state) benchmark::DoNotOptimize(c.Restore(out.data(), size));
  state.SetBytesProcessed(state.iterations() * int64_t(size));
}

}  // namespace

BENCHMARK(BM_TiffcpLzwDecompress)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TiffUncompressedRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzwPredictorRows)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzwTurnedFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressStore)->Arg(0)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompressRestore)->Arg(0)->Arg(2)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
