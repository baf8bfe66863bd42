// The TIFF source on a large RGB image (10000 x 8000 by default; set
// TIFF_BENCH_SIZE=WxH to change it): the whole raster job exposed at 16K onto
// the simulated recorder (which keeps no frame and writes no file: all but a
// null device), from an LZW file (its decoded rows kept for the later passes,
// and, for comparison, decoded again in every pass) and from the same image
// uncompressed; every row of three colour passes read through the strip
// reader and the channel converter alone (the same three ways); and LZW
// decoding of all strips beside libtiff's own
// decoding of the same file (libtiff loaded at run time).  Beside the whole
// job, tiffcp decompressing the LZW file in the same run; the LZW job's row
// carries "tiffcp / engine", the ratio of the two times (above 1: the
// engine is faster).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/job/job_driver.h"
#include "device/scsi_transport.h"
#include "platform/os_personality.h"
#include "platform/port_io.h"
#include "platform/scsi_host.h"
#include "raster/lzw_decode.h"
#include "raster/pixel_convert.h"
#include "raster/scratch_file.h"
#include "raster/tiff_source.h"
#include "simulator/simulator.h"
#include "support/raster_fixtures.h"
#include "support/test_host.h"

namespace {

using testsupport::RunProgram;
using testsupport::TempDir;

int gWidth = 10000, gHeight = 8000;
constexpr int kRowsPerStrip = 8;

// An uncompressed little-endian RGB TIFF written strip by strip: smooth
// gradients with a little noise, about as compressible as a photograph.
bool WriteImage(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const uint32_t rowBytes = uint32_t(gWidth) * 3;
  const uint32_t strips = uint32_t((gHeight + kRowsPerStrip - 1) / kRowsPerStrip);
  auto put16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
  auto put32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  std::fwrite("II", 1, 2, f);
  put16(42);
  const uint64_t dataBytes = uint64_t(rowBytes) * gHeight;
  const uint32_t arrays = uint32_t(8 + dataBytes);
  const uint32_t dir = arrays + 8 * strips;
  put32(dir);
  std::mt19937 rng(11);
  std::vector<uint8_t> row(rowBytes);
  for (int y = 0; y < gHeight; ++y) {
    for (int x = 0; x < gWidth; ++x) {
      unsigned n = rng() & 7;
      row[3 * size_t(x)] = uint8_t((x * 255 / gWidth) + n);
      row[3 * size_t(x) + 1] = uint8_t((y * 255 / gHeight) + n);
      row[3 * size_t(x) + 2] = uint8_t(((x + y) / 64) * 17 + (n >> 1));
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  for (uint32_t s = 0; s < strips; ++s) put32(8 + s * kRowsPerStrip * rowBytes);
  for (uint32_t s = 0; s < strips; ++s) {
    uint32_t rows = std::min<uint32_t>(kRowsPerStrip, uint32_t(gHeight) - s * kRowsPerStrip);
    put32(rows * rowBytes);
  }
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  const Entry entries[] = {
      {256, 4, 1, uint32_t(gWidth)},
      {257, 4, 1, uint32_t(gHeight)},
      {258, 3, 1, 8},
      {259, 3, 1, 1},
      {262, 3, 1, 2},
      {273, 4, strips, arrays},
      {277, 3, 1, 3},
      {278, 3, 1, kRowsPerStrip},
      {279, 4, strips, arrays + 4 * strips},
  };
  put16(uint16_t(std::size(entries)));
  for (const Entry &e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    put32(e.value);
  }
  put32(0);
  return std::fclose(f) == 0;
}

struct Files {
  std::unique_ptr<TempDir> dir;
  std::string none, lzw;
  bool ok = false;
};

Files &Fixture() {
  static Files files = [] {
    Files fs;
    if (const char *size = std::getenv("TIFF_BENCH_SIZE")) std::sscanf(size, "%dx%d", &gWidth, &gHeight);
    fs.dir = std::make_unique<TempDir>("tiffbench");
    fs.none = fs.dir->File("none.tif");
    fs.lzw = fs.dir->File("lzw.tif");
    fs.ok = WriteImage(fs.none) &&
            RunProgram({"/usr/bin/tiffcp", "-c", "lzw", "-r", std::to_string(kRowsPerStrip), fs.none, fs.lzw}) == 0;
    return fs;
  }();
  return files;
}

double gTiffcpSeconds = 0;

void BM_TiffcpDecompress(benchmark::State &st) {
  Files &fs = Fixture();
  if (!fs.ok) {
    st.SkipWithError("fixture");
    return;
  }
  const std::string out = fs.dir->File("tiffcp-out.tif");
  double total = 0;
  for (auto _ : st) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = RunProgram({"/usr/bin/tiffcp", "-c", "none", fs.lzw, out});
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) {
      st.SkipWithError("tiffcp failed or is missing");
      return;
    }
  }
  gTiffcpSeconds = total / double(st.iterations());
  std::remove(out.c_str());
}
BENCHMARK(BM_TiffcpDecompress)->Unit(benchmark::kMillisecond)->UseRealTime();

// The raster job at 16K ("-ry") onto the simulated recorder: the
// uncompressed file (0), the LZW file (1), and the LZW file with no temp
// folder to keep the decoded rows in, so that every pass decodes (2).
enum JobFile { kJobNone = 0, kJobLzw = 1, kJobLzwEveryPass = 2 };

void BM_ExposeSixteenK(benchmark::State &st) {
  Files &fs = Fixture();
  if (!fs.ok) {
    st.SkipWithError("fixture");
    return;
  }
  const int which = int(st.range(0));
  const std::string &path = which == kJobNone ? fs.none : fs.lzw;
  const char *oldTmp = std::getenv("TMPDIR");
  const std::string savedTmp = oldTmp ? oldTmp : "";
  if (which == kJobLzwEveryPass) setenv("TMPDIR", fs.dir->File("no-such-folder").c_str(), 1);
  platform::ScsiReset();
  platform::PortDetachAll();
  sim::SimulatorConfig cfg;
  cfg.recorder.writePng = false;
  cfg.recorder.keepFrames = false;
  cfg.recorder.filmCount = 1 << 30;
  sim::Simulator &simulator = sim::SimulatorInstall(cfg);
  platform::OsSetNt(true);
  const std::string port = std::to_string(simulator.ScsiPortId());
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : st) {
    testsupport::ArgVector v({"-ra", "-rav", "1", "-f", path, "-par", port, "-ry", "-umem", "-16000"});
    AbortState.store(kAbortRunning);
    int code = ErrorFrame([&] { return multmain(v.argc(), v.argv()); });
    if (code) st.SkipWithError(("job failed: " + std::to_string(code)).c_str());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / double(st.iterations());
  if (which == kJobLzwEveryPass) {
    if (oldTmp)
      setenv("TMPDIR", savedTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  if (which != kJobNone && gTiffcpSeconds > 0 && seconds > 0) st.counters["tiffcp / engine"] = gTiffcpSeconds / seconds;
  sim::SimulatorUninstall();
  ScsiCloseAll();
  platform::ScsiReset();
  st.SetLabel(which == kJobNone ? "uncompressed" : which == kJobLzw ? "LZW" : "LZW, every pass decoding");
  st.SetBytesProcessed(int64_t(st.iterations()) * 3 * gWidth * int64_t(gHeight));
}
BENCHMARK(BM_ExposeSixteenK)
    ->Arg(kJobLzw)
    ->Arg(kJobLzwEveryPass)
    ->Arg(kJobNone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Reads every row of three passes through the source's strip reader and
// converter, as the pipeline pulls them: the uncompressed file (0), the LZW
// file with its decoded rows kept in a scratch file after the first pass (1),
// and the LZW file decoded in every pass (2).
void BM_TiffPasses(benchmark::State &st) {
  Files &fs = Fixture();
  if (!fs.ok) {
    st.SkipWithError("fixture");
    return;
  }
  const int which = int(st.range(0));
  const std::string &path = which == kJobNone ? fs.none : fs.lzw;
  ScratchFileT kept;
  std::vector<char> work(1 << 20);
  std::vector<uint8_t> in(2 << 20), out(size_t(ConvertedLineMax(gWidth)) + 16);
  for (auto _ : st) {
    int code = ErrorFrame([&] {
      FileId f = FileOpen(path.c_str(), 0, 0);
      char *ptr = work.data();
      int len = int(work.size());
      TIFImageT img;
      TIFChoiceT ch;
      TIFOpen(f, &ptr, &len, &img, &ch);
      TIFStripSetup(&img, &ch, f, in.data(), int64_t(in.size()));
      if (which == kJobLzw && ScratchFileOpen(&kept, int64_t(img.height) * ch.lineBound)) TIFStripKeep(&kept);
      for (int colour = 1; colour <= 3; ++colour) {
        TIFStripRewind();
        for (uint32_t y = 0; y < img.height; ++y) {
          int64_t n;
          uint8_t *row = const_cast<uint8_t *>(TIFNextRow(&n));
          uint8_t *o = out.data();
          CVRgb24(&row, &o, int(img.width), colour);
          benchmark::DoNotOptimize(o);
        }
      }
      ScratchFileClose(&kept);
      FileClose(f, kErrClose);
      return 0;
    });
    if (code) st.SkipWithError("read failed");
  }
  st.SetLabel(which == kJobNone ? "uncompressed" : which == kJobLzw ? "LZW, rows kept" : "LZW, every pass decoding");
  st.SetBytesProcessed(int64_t(st.iterations()) * 3 * gWidth * int64_t(gHeight) * 3);
}
BENCHMARK(BM_TiffPasses)
    ->Arg(kJobLzw)
    ->Arg(kJobLzwEveryPass)
    ->Arg(kJobNone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// LZW decoding of every strip by the engine's decoder.
void BM_LzwDecodeEngine(benchmark::State &st) {
  Files &fs = Fixture();
  if (!fs.ok) {
    st.SkipWithError("fixture");
    return;
  }
  std::vector<char> work(1 << 20);
  std::vector<uint8_t> strip(size_t(gWidth) * 3 * kRowsPerStrip);
  for (auto _ : st) {
    int code = ErrorFrame([&] {
      FileId f = FileOpen(fs.lzw.c_str(), 0, 0);
      char *ptr = work.data();
      int len = int(work.size());
      TIFImageT img;
      TIFReadDirectory(f, &ptr, &len, &img);
      TIFLzwInit(&ptr, &len);
      for (uint32_t s = 0; s < img.strips; ++s) {
        FileSeek(long(TIFArrayValue(img, img.stripOffsets, s)), f);
        TIFLzwBegin(TIFArrayValue(img, img.stripByteCounts, s), f);
        int produced = 0;
        TIFLzwFill(strip.data(), int(strip.size()), &produced);
        benchmark::DoNotOptimize(strip.data());
      }
      FileClose(f, kErrClose);
      return 0;
    });
    if (code) st.SkipWithError("decode failed");
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * 3 * gWidth * int64_t(gHeight));
}
BENCHMARK(BM_LzwDecodeEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same strips decoded by libtiff.
struct Libtiff {
  void *(*open)(const char *, const char *) = nullptr;
  void (*close)(void *) = nullptr;
  uint32_t (*strips)(void *) = nullptr;
  long (*readStrip)(void *, uint32_t, void *, long) = nullptr;
  bool ok = false;
  Libtiff() {
    void *h = dlopen("libtiff.so.6", RTLD_NOW);
    if (!h) return;
    open = reinterpret_cast<decltype(open)>(dlsym(h, "TIFFOpen"));
    close = reinterpret_cast<decltype(close)>(dlsym(h, "TIFFClose"));
    strips = reinterpret_cast<decltype(strips)>(dlsym(h, "TIFFNumberOfStrips"));
    readStrip = reinterpret_cast<decltype(readStrip)>(dlsym(h, "TIFFReadEncodedStrip"));
    ok = open && close && strips && readStrip;
  }
};

void BM_LzwDecodeLibtiff(benchmark::State &st) {
  Files &fs = Fixture();
  static Libtiff lib;
  if (!fs.ok || !lib.ok) {
    st.SkipWithError(lib.ok ? "fixture" : "libtiff.so.6 not loadable");
    return;
  }
  std::vector<uint8_t> strip(size_t(gWidth) * 3 * kRowsPerStrip);
  for (auto _ : st) {
    void *t = lib.open(fs.lzw.c_str(), "r");
    if (!t) {
      st.SkipWithError("TIFFOpen");
      return;
    }
    const uint32_t n = lib.strips(t);
    for (uint32_t s = 0; s < n; ++s) {
      lib.readStrip(t, s, strip.data(), long(strip.size()));
      benchmark::DoNotOptimize(strip.data());
    }
    lib.close(t);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * 3 * gWidth * int64_t(gHeight));
}
BENCHMARK(BM_LzwDecodeLibtiff)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
