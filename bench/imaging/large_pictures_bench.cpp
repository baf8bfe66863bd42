// What large pictures cost.  Opening an 8000 x 8000 grey picture
// whose last scan is repeated 3,000 times (a file no encoder writes; each
// scan passes over all the coefficients): the reader refuses it after its
// scan limit instead of decoding every scan.  Beside it, for scale, a plain
// progressive 8000 x 8000 grey picture and a 9000 x 9000 colour one opened
// and their first row read (the whole coefficient decode), with the
// process's peak resident memory afterwards (the library's coefficient
// arrays and a row; run one benchmark alone for its own peak).  And a
// 6000 x 4000 uncompressed TIFF opened and delivered whole, with the peak
// resident memory (the file's bytes, which the reader holds, and its rows).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "detect.h"
#include "gsource.h"
#include "support/run_program.h"

namespace {

struct Fixture {
  std::filesystem::path dir;
  Fixture() {
    const char *shm = "/dev/shm";
    dir = (std::filesystem::exists(shm) ? std::filesystem::path(shm) : std::filesystem::temp_directory_path()) /
          ("pixa-jpeg-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // A progressive JPEG of a smooth picture (grey) or one with some texture
  // (colour), made by cjpeg from a PNM written row by row; empty when it
  // could not be made.
  std::string Progressive(const std::string &name, int width, int height, bool grey, bool subsampled = true) {
    const std::string pnm = (dir / (name + ".pnm")).string(), jpg = (dir / (name + ".jpg")).string();
    if (std::filesystem::exists(jpg)) return jpg;
    {
      std::ofstream out(pnm, std::ios::binary);
      out << (grey ? "P5\n" : "P6\n") << width << ' ' << height << "\n255\n";
      std::vector<uint8_t> row(size_t(width) * (grey ? 1 : 3));
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const uint8_t v = uint8_t((x / 40 + y / 30) + (grey ? 0 : (x * 7 ^ y * 13) & 7));
          if (grey)
            row[size_t(x)] = v;
          else
            row[size_t(x) * 3] = v, row[size_t(x) * 3 + 1] = uint8_t(y / 40), row[size_t(x) * 3 + 2] = uint8_t(x / 40);
        }
        out.write(reinterpret_cast<const char *>(row.data()), std::streamsize(row.size()));
      }
    }
    std::vector<std::string> argv = {"/usr/bin/cjpeg", "-progressive", "-outfile", jpg};
    if (grey) argv.insert(argv.begin() + 1, "-grayscale");
    if (!subsampled) argv.insert(argv.begin() + 1, {"-sample", "1x1"});
    argv.push_back(pnm);
    const bool made = testsupport::RunProgram(argv) == 0;
    std::filesystem::remove(pnm);
    return made ? jpg : std::string();
  }
};

Fixture &Files() {
  static Fixture f;
  return f;
}

// Where the last scan's SOS marker stands (markers walked, scan data skipped).
size_t LastScanAt(const std::vector<char> &d) {
  size_t pos = 2, last = 0;
  while (pos + 4 <= d.size() && uint8_t(d[pos]) == 0xFF) {
    const uint8_t marker = uint8_t(d[pos + 1]);
    if (marker == 0xD9) break;
    if (marker == 0xDA) last = pos;
    pos += 2 + (size_t(uint8_t(d[pos + 2])) << 8 | uint8_t(d[pos + 3]));
    if (marker == 0xDA)
      while (pos + 1 < d.size() && !(uint8_t(d[pos]) == 0xFF && d[pos + 1] != 0 &&
                                     (uint8_t(d[pos + 1]) < 0xD0 || uint8_t(d[pos + 1]) > 0xD7)))
        ++pos;
  }
  return last;
}

std::string ManyScans() {
  Fixture &f = Files();
  const std::string path = (f.dir / "many_scans.jpg").string();
  if (std::filesystem::exists(path)) return path;
  const std::string plain = f.Progressive("grey8000", 8000, 8000, true);
  if (plain.empty()) return {};
  std::ifstream in(plain, std::ios::binary);
  const std::vector<char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t last = LastScanAt(d);
  if (last == 0) return {};
  std::ofstream out(path, std::ios::binary);
  out.write(d.data(), std::streamsize(last));
  for (int i = 0; i < 3000; ++i) out.write(d.data() + last, std::streamsize(d.size() - 2 - last));
  out.write("\xFF\xD9", 2);
  return path;
}

double PeakResidentMB() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_maxrss) / 1024.0;
}

void BM_OpenManyScans(benchmark::State &state) {
  const std::string path = ManyScans();
  if (path.empty()) {
    state.SkipWithError("cjpeg failed");
    return;
  }
  int refused = 0;
  for (auto _ : state) {
    try {
      std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, kFileTypeJPEG));
    } catch (const CGSourceException &) {
      ++refused;
    }
  }
  state.counters["refused"] = double(refused) / double(state.iterations());
  state.counters["file_KB"] = double(std::filesystem::file_size(path)) / 1024.0;
}
BENCHMARK(BM_OpenManyScans)->Unit(benchmark::kMillisecond)->Iterations(3);

// Kind 0: 8000 x 8000 grey; 1: 9000 x 9000 colour, chroma halved both
// ways (cjpeg's default); 2: 9000 x 9000 colour, chroma at full size.
void BM_OpenProgressive(benchmark::State &state) {
  const int kind = int(state.range(0));
  const bool grey = kind == 0;
  const int side = grey ? 8000 : 9000;
  const std::string path = Files().Progressive(grey        ? "grey8000"
                                               : kind == 1 ? "colour9000"
                                                           : "colour9000full",
                                               side, side, grey, kind != 2);
  if (path.empty()) {
    state.SkipWithError("cjpeg failed");
    return;
  }
  std::vector<uint8_t> row(size_t(side) * 3);
  for (auto _ : state) {
    std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, kFileTypeJPEG));
    src->GetLineRGB(0, row.data(), 0, side);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetLabel(grey ? "8000 x 8000 grey" : kind == 1 ? "9000 x 9000 colour 4:2:0" : "9000 x 9000 colour 4:4:4");
  state.counters["file_KB"] = double(std::filesystem::file_size(path)) / 1024.0;
  state.counters["peak_RSS_MB"] = PeakResidentMB();
}
BENCHMARK(BM_OpenProgressive)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenTiff(benchmark::State &state) {
  Fixture &f = Files();
  const std::string path = (f.dir / "large.tif").string();
  if (!std::filesystem::exists(path) &&
      testsupport::RunProgram({"/usr/bin/convert", "-size", "6000x4000", "gradient:red-blue", "-depth", "8",
                               "-compress", "None", path}) != 0) {
    state.SkipWithError("convert failed");
    return;
  }
  std::vector<uint8_t> rows(size_t(6000) * 3 * 64);
  for (auto _ : state) {
    std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, kFileTypeTIFF));
    for (int top = 0; top < 4000; top += 64) src->GetRectRGB(rows.data(), CRect(0, top, 6000, top + 64), 0);
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["file_KB"] = double(std::filesystem::file_size(path)) / 1024.0;
  state.counters["peak_RSS_MB"] = PeakResidentMB();
}
BENCHMARK(BM_OpenTiff)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
