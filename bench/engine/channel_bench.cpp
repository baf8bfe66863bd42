// A 16K frame (three passes of 16384 x 10923) through the device channel to
// the simulated recorder over the NT-style SCSI path, raw and packed, in MB/s
// of frame data; and the channel's own cost per line, to a transport that
// discards and to a SCSI target that discards.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "core/host_interface.h"
#include "core/packbits.h"
#include "device/channel.h"
#include "device/port_select.h"
#include "device/scsi_transport.h"
#include "platform/os_personality.h"
#include "platform/scsi_host.h"
#include "simulator/simulator.h"
#include "support/temp_dir.h"

namespace {

constexpr int kW = 16384, kH = 10923, kBand = 64;

// One band of lines reused for the whole frame: ramps with noise rows.
const std::vector<uint8_t> &Band() {
  static std::vector<uint8_t> band = [] {
    std::vector<uint8_t> b(size_t(kW) * kBand);
    std::mt19937 rng(11);
    for (int y = 0; y < kBand; ++y)
      for (int x = 0; x < kW; ++x) b[size_t(y) * kW + x] = y % 16 == 0 ? uint8_t(rng()) : uint8_t(x / 64 + y);
    return b;
  }();
  return band;
}

// One system root for the whole run, removed at its end.
void UseTempRoot() { static const testsupport::TempRoot root("channel-bench"); }

void BM_Frame16K(benchmark::State &st) {
  const bool packed = st.range(0) != 0;
  UseTempRoot();
  platform::OsSetNt(true);
  sim::SimulatorConfig cfg;
  cfg.recorder.keepFrames = false;
  cfg.recorder.writePng = false;
  cfg.recorder.firmware = "04.11";
  cfg.recorder.bufferSize = 1 << 20;
  auto &s = sim::SimulatorInstall(cfg);
  AbortState.store(kAbortRunning);
  const auto &band = Band();
  std::vector<uint8_t> records(size_t(kBand) * (PackBitsMaxPacked(kW) + 2));
  for (auto _ : st) {
    ChannelT ch{};
    PortDescT d{};
    PortSelect(&d, 0, s.ScsiPortId());
    if (ChanConnect(&ch, &d) != 1) {
      st.SkipWithError("connect failed");
      break;
    }
    ch.Control1(&ch, 1);
    FRSetupBasic(&ch, 1, 3, 1, 100, 100, 100, packed ? 1 : -1, -1);
    for (int c = 0; c < 3; ++c) {
      if (c) ChanCommand(&ch, 9, 0);
      ChanCommand(&ch, 8, c);
      for (int y = 0; y < kH; y += kBand) {
        const int n = std::min(kBand, kH - y);
        int done;
        if (!packed) {
          ChanWriteLines(&ch, band.data(), kW, kW, n, &done);
          continue;
        }
        uint8_t *o = records.data();
        for (int i = 0; i < n; ++i) {
          uint8_t *slot = o;
          o += 2;
          const uint8_t *line = band.data() + size_t(i) * kW;
          PackBitsEncode(&line, &o, kW);
          int len = int(o - slot - 2);
          if (len > kW) {
            o = slot + 2;
            std::memcpy(o, band.data() + size_t(i) * kW, kW);
            o += kW;
            len = -kW;
          }
          slot[0] = uint8_t(uint16_t(len) >> 8);
          slot[1] = uint8_t(len);
        }
        ChanWriteLarge(&ch, records.data(), int(o - records.data()), &done);
      }
    }
    int err, recErr, recWarn;
    if (!FREndAndClose(&ch, &err, &recErr, &recWarn)) st.SkipWithError("exposure failed");
  }
  st.SetLabel(packed ? "packed" : "raw");
  st.SetBytesProcessed(int64_t(st.iterations()) * kW * int64_t(kH) * 3);
  sim::SimulatorUninstall();
  ScsiCloseAll();
}

// The channel layer over a transport whose writes discard the data.
int DiscardWrite(ChannelT *, int, const void *, uint16_t) { return 1; }
int DiscardLines(ChannelT *ch, const void *buf, int stride, int lineBytes, int lineCount, int *done) {
  const auto *p = static_cast<const uint8_t *>(buf);
  for (int i = 0; i < lineCount; ++i, p += stride) {
    CheckAbort(1);
    if (!ch->Write(ch, kChanData, p, uint16_t(lineBytes))) return 0;
  }
  *done = -1;
  return 1;
}

void BM_ChannelPerLineDiscard(benchmark::State &st) {
  AbortState.store(kAbortRunning);
  ChannelT ch{};
  ch.Write = DiscardWrite;
  ch.WriteLines = DiscardLines;
  const auto &band = Band();
  for (auto _ : st) {
    int done;
    ChanWriteLines(&ch, band.data(), kW, kW, kBand, &done);
    benchmark::DoNotOptimize(done);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kBand);  // lines
}

// The SCSI transport and the pass-through stand-in to a target that takes
// each line and does nothing with it.
struct DiscardTarget : platform::ScsiTarget {
  uint8_t Execute(const uint8_t *cdb, int, const uint8_t *, uint32_t, uint8_t *in, uint32_t inLen,
                  uint32_t *inDone) override {
    if (cdb[0] == 0x12 && in) {
      std::memset(in, 0, inLen);
      *inDone = inLen;
    }
    return 0;
  }
};

void BM_ScsiPerLineDiscard(benchmark::State &st) {
  UseTempRoot();
  platform::OsSetNt(true);
  platform::ScsiReset();
  static DiscardTarget target;
  platform::ScsiAttach(0, 0, 1, &target);
  AbortState.store(kAbortRunning);
  ChannelT ch{};
  PortDescT d{};
  PortSelect(&d, 0, 0x1001);
  d.open(&ch, &d);
  const int bytes = int(st.range(0));
  const auto &band = Band();
  for (auto _ : st) {
    int done;
    ChanWriteLines(&ch, band.data(), kW, bytes, kBand, &done);
    benchmark::DoNotOptimize(done);
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * kBand);
  ch.Disconnect(&ch);
  platform::ScsiReset();
}

BENCHMARK(BM_Frame16K)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChannelPerLineDiscard);
BENCHMARK(BM_ScsiPerLineDiscard)->Arg(16)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
