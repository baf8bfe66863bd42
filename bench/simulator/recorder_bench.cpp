// How fast the simulated recorder takes a pass's data, raw lines and packed
// line records, so that it is never what limits a transport's measurement.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "simulator/film_recorder.h"

namespace {

std::vector<uint8_t> Cmd(int code, int32_t v) {
  return {uint8_t(code), uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

void Send(sim::FilmRecorder &r, uint8_t kind, const std::vector<uint8_t> &d) {
  const uint8_t cdb[6] = {0x0A, 0, 0, uint8_t(d.size() >> 8), uint8_t(d.size()), kind};
  r.Execute(cdb, d.data(), uint32_t(d.size()), nullptr, 0, nullptr);
}

void BM_RecorderIntake(benchmark::State &st) {
  const bool packed = st.range(0) != 0;
  sim::FilmRecorder r;
  r.settings().writePng = false;
  r.settings().keepFrames = true;
  r.settings().bufferSize = 1 << 24;
  Send(r, 0, Cmd(0, 0));
  Send(r, 0, Cmd(3, 0));
  if (packed) Send(r, 0, Cmd(32, 1));
  Send(r, 0, Cmd(5, 0));
  // 8 lines of 2048 per write: ramps as packed records (runs of 16) or raw.
  std::vector<uint8_t> chunk;
  for (int y = 0; y < 8; ++y) {
    if (packed) {
      std::vector<uint8_t> p;
      for (int x = 0; x < 2048; x += 16) p.insert(p.end(), {uint8_t(-15), uint8_t(x / 16 + y)});
      chunk.insert(chunk.end(), {uint8_t(p.size() >> 8), uint8_t(p.size())});
      chunk.insert(chunk.end(), p.begin(), p.end());
    } else {
      for (int x = 0; x < 2048; ++x) chunk.push_back(uint8_t(x / 16 + y));
    }
  }
  int64_t lines = 0;
  for (auto _ : st) {
    if (lines % 1360 == 0) Send(r, 0, Cmd(8, int((lines / 1360) % 3)));
    Send(r, 0x40, chunk);
    lines += 8;
  }
  st.SetLabel(packed ? "packed" : "raw");
  st.SetBytesProcessed(lines * 2048);
}

BENCHMARK(BM_RecorderIntake)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
