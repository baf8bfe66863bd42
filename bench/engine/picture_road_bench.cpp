// The queue manager's road for a picture beside the engine's own road and
// vips, on one large photograph-like picture (10000 x 8000 by default; set
// PICTURE_ROAD_SIZE=WxH to change it) exposed at 16K onto the simulated
// recorder that keeps no frames.
//
// The queue's road: the engine job "-ra -rav 6", whose rows come from
// libPixa through the image-line callback, as the queue manager's engine
// session hands them out (the picture placed by best fit in the frame of the
// resolution, a band of rows at a time, the colour mask set for each pass).
// The engine's own road: "-ra -rav 1" on the LZW TIFF of the same picture.
// vips: the same picture resized to the frame's width on one thread.
//
// Each row runs the three by turns, one iteration each in a rotating order,
// and gives the wall and CPU seconds of each and the ratios "queue / engine"
// (the goal: at most 1.3) and "queue / vips".  PICTURE_ROAD_ONLY=queue (or
// engine, vips) runs that road alone, for a profiler.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/job/exports.h"
#include "detect.h"
#include "engine_job_bench.h"
#include "gsource.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

int gWidth = 10000, gHeight = 8000;
constexpr int kFrameWidth = 16384;                       // "-ry"
constexpr int kFrameHeight = (4 * kFrameWidth + 3) / 6;  // the queue's frame at 16K without a film table

struct Files {
  std::unique_ptr<testsupport::TempDir> dir;
  std::string lzw, jpeg;
  bool ok = false;
};

// Smooth gradients with a little noise, about as compressible as a
// photograph; as a PPM that the outside tools turn into the inputs.
bool WritePicture(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", gWidth, gHeight);
  std::mt19937 rng(11);
  std::vector<uint8_t> row(size_t(gWidth) * 3);
  for (int y = 0; y < gHeight; ++y) {
    for (int x = 0; x < gWidth; ++x) {
      const unsigned n = rng() & 7;
      row[3 * size_t(x)] = uint8_t((x * 255 / gWidth) + n);
      row[3 * size_t(x) + 1] = uint8_t((y * 255 / gHeight) + n);
      row[3 * size_t(x) + 2] = uint8_t(((x + y) / 64) * 17 + (n >> 1));
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  return std::fclose(f) == 0;
}

Files &Fixture() {
  static Files files = [] {
    Files fs;
    if (const char *size = std::getenv("PICTURE_ROAD_SIZE")) std::sscanf(size, "%dx%d", &gWidth, &gHeight);
    fs.dir = std::make_unique<testsupport::TempDir>("pictureroad");
    const std::string ppm = fs.dir->File("picture.ppm"), plain = fs.dir->File("plain.tif");
    fs.lzw = fs.dir->File("lzw.tif");
    fs.jpeg = fs.dir->File("picture.jpg");
    fs.ok = WritePicture(ppm) && testsupport::RunProgram({"/usr/bin/vips", "copy", ppm, plain}) == 0 &&
            testsupport::RunProgram({"/usr/bin/tiffcp", "-c", "lzw", "-r", "8", plain, fs.lzw}) == 0 &&
            testsupport::RunProgram({"/usr/bin/vips", "copy", ppm, fs.jpeg + "[Q=90]"}) == 0;
    std::remove(ppm.c_str());
    std::remove(plain.c_str());
    return fs;
  }();
  return files;
}

// The queue manager's engine session, as far as a raster job goes: the
// source's rows a band of about 1 MB at a time, the colour mask set for
// each pass.
struct QueueRows {
  CGSource *source = nullptr;
  std::vector<uint8_t> band;
  int bandLines = 1, first = 0, last = 0, line = 0, pass = 0;

  static intptr_t Callback(void *ctx, int op) { return static_cast<QueueRows *>(ctx)->Op(op); }
  intptr_t Op(int op) {
    const int stride = 3 * kFrameWidth;
    switch (op) {
      case 0: pass = 0; return kFrameWidth;
      case 1:
        bandLines = std::max(1, std::min(kFrameHeight, 1000000 / stride));
        band.assign(size_t(stride) * size_t(bandLines), 0);
        return kFrameHeight;
      case 2:
        if (pass > 2) pass = 0;
        source->SetColorMask(pass == 0, pass == 1, pass == 2);
        ++pass;
        line = first = last = 0;
        return 0;
      case 3:
        if (line >= kFrameHeight) return 0;
        if (line < first || line >= last) {
          first = line;
          last = std::min(first + bandLines, kFrameHeight);
          try {
            source->GetRectRGB(band.data(), CRect(0, first, kFrameWidth, last), stride);
          } catch (...) {
            return 0;
          }
        }
        return reinterpret_cast<intptr_t>(band.data() + size_t(line++ - first) * size_t(stride));
      default: band.clear(); return 0;
    }
  }
};

struct Road {
  const char *name;
  benchjob::Times total;
};

void PictureRoads(benchmark::State &state, bool jpeg) {
  Files &fs = Fixture();
  if (!fs.ok) {
    state.SkipWithError("fixture (vips or tiffcp missing?)");
    return;
  }
  const std::string &picture = jpeg ? fs.jpeg : fs.lzw;
  const std::vector<std::string> queueJob =
      benchjob::InstallJobRecorder(fs.dir->Path(), {"-ra", "-rav", "6", "-f", picture, "-ry", "-umem", "-16000"});
  const std::vector<std::string> engineJob = {queueJob.front(), "-ra", "-rav",  "1",      "-f",
                                              fs.lzw,           "-ry", "-umem", "-16000", queueJob[queueJob.size() - 2],
                                              queueJob.back()};
  const std::string out = fs.dir->File("vips-out.v");
  const std::vector<std::string> vips = {
      "/usr/bin/vips", "resize", picture, out, std::to_string(double(kFrameWidth) / gWidth), "--kernel", "nearest"};
  Road roads[3] = {{"queue", {}}, {"engine", {}}, {"vips", {}}};
  const char *only = std::getenv("PICTURE_ROAD_ONLY");
  bool failed = false;
  int n = 0;
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      const int which = (n + k) % 3;
      if (only && std::string(only) != roads[which].name) continue;
      benchjob::Times t;
      int rc = 0;
      if (which == 0) {
        std::unique_ptr<CGSource> source(CGSource::CreateGSourceObject(picture, jpeg ? kFileTypeJPEG : kFileTypeTIFF));
        source->SetFilmRecorderOptions(false, 0, false, CSize(kFrameWidth, kFrameHeight), 0xFFFFFF);
        QueueRows rows;
        rows.source = source.get();
        GS_SetCallback(&QueueRows::Callback, &rows);
        t = benchjob::Measure(false, [&] { rc = benchjob::RunEngineJob(queueJob); });
        GS_SetCallback(nullptr, nullptr);
      } else if (which == 1) {
        t = benchjob::Measure(false, [&] { rc = benchjob::RunEngineJob(engineJob); });
      } else {
        t = benchjob::Measure(true,
                              [&] { rc = testsupport::RunProgram(vips, nullptr, nullptr, {"VIPS_CONCURRENCY=1"}); });
      }
      if (which == 0 || only) state.SetIterationTime(t.wall);
      if (rc != 0) {
        failed = true;
        state.SkipWithError((std::string(roads[which].name) + " failed with " + std::to_string(rc)).c_str());
      }
      roads[which].total.wall += t.wall;
      roads[which].total.cpu += t.cpu;
    }
    ++n;
  }
  std::remove(out.c_str());
  if (n > 0 && !failed && !only) {
    for (const Road &r : roads) {
      state.counters[std::string(r.name) + " s"] = r.total.wall / n;
      state.counters[std::string(r.name) + " cpu s"] = r.total.cpu / n;
    }
    state.counters["queue / engine"] = roads[0].total.wall / roads[1].total.wall;
    state.counters["queue / engine cpu"] = roads[0].total.cpu / roads[1].total.cpu;
    state.counters["queue / vips"] = roads[0].total.wall / roads[2].total.wall;
    state.counters["queue / vips cpu"] = roads[0].total.cpu / roads[2].total.cpu;
  }
  state.SetLabel(jpeg ? "JPEG (engine: the LZW TIFF)" : "LZW TIFF");
  sim::SimulatorUninstall();
}

void BM_PictureRoadLzw(benchmark::State &state) { PictureRoads(state, false); }
void BM_PictureRoadJpeg(benchmark::State &state) { PictureRoads(state, true); }
BENCHMARK(BM_PictureRoadLzw)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PictureRoadJpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
