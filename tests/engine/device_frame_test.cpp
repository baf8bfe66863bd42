// One three-pass 2048 x 1365 frame sent through the device channel over each
// transport (the interface card in its three transfer modes included), raw
// and compressed, must come out of the simulated recorder
// pixel for pixel as the pattern through each pass's colour table -- in the
// recorder's memory and in the PNG file it wrote, as ImageMagick reads it.
#include <gtest/gtest.h>

#include "core/packbits.h"
#include "device/channel.h"
#include "device/port_select.h"
#include "device/scsi_transport.h"
#include "device_fixture.h"
#include "simulator/simulator.h"

using devtest::InFrame;
using devtest::TempRoot;

namespace {

constexpr int W = 2048, H = 1365;

// The pattern of pass c: smooth ramps with flat stretches, rows of noise
// (they do not pack) and rows equal to the row before (sent as repeats).
std::vector<uint8_t> Pattern(int c) {
  std::vector<uint8_t> p(size_t(W) * H);
  std::mt19937 rng(1234 + c);
  for (int y = 0; y < H; ++y) {
    uint8_t *row = p.data() + size_t(y) * W;
    if (y % 97 < 3) {
      for (int x = 0; x < W; ++x) row[x] = uint8_t(rng());
    } else if (y % 50 == 10) {
      std::memcpy(row, row - W, W);
    } else {
      for (int x = 0; x < W; ++x) row[x] = uint8_t((x / 16) * (c + 1) + y / 4 + (x > 1500 ? 0 : x % 3));
    }
  }
  return p;
}

// The colour-table packet of pass c: {1, 256 x u16} big-endian, or {0, 0}
// for "no table" on the blue pass.
std::vector<uint8_t> Packet(int c, uint8_t table[256]) {
  for (int i = 0; i < 256; ++i) table[i] = c == 0 ? uint8_t(i * i / 255) : c == 1 ? uint8_t(255 - i) : uint8_t(i);
  if (c == 2) return {0, 0};
  std::vector<uint8_t> pk(514);
  pk[0] = 0;
  pk[1] = 1;
  for (int i = 0; i < 256; ++i) {
    pk[2 + 2 * i] = table[i];
    pk[3 + 2 * i] = uint8_t(i);  // the low byte carries finer steps the recorder may ignore
  }
  return pk;
}

// Packs a band into line records as the film-recorder output does: a signed
// 16-bit count, PackBits data (positive), raw bytes (negative) when packing
// does not pay, or a count of 0 for a line equal to the one before.
std::vector<uint8_t> PackBand(const uint8_t *lines, int count, const uint8_t *prev) {
  std::vector<uint8_t> out(size_t(count) * (PackBitsMaxPacked(W) + 2));
  uint8_t *d = out.data();
  for (int i = 0; i < count; ++i) {
    const uint8_t *line = lines + size_t(i) * W;
    const uint8_t *before = i ? line - W : prev;
    if (before && std::memcmp(line, before, W) == 0) {
      *d++ = 0;
      *d++ = 0;
      continue;
    }
    uint8_t *slot = d;
    d += 2;
    const uint8_t *s = line;
    PackBitsEncode(&s, &d, W);
    int n = int(d - slot - 2);
    if (n > W) {
      d = slot + 2;
      std::memcpy(d, line, W);
      d += W;
      n = -W;
    }
    slot[0] = uint8_t(uint16_t(n) >> 8);
    slot[1] = uint8_t(n);
  }
  out.resize(size_t(d - out.data()));
  return out;
}

int SendFrame(ChannelT *ch, bool compressed, const std::vector<uint8_t> pattern[3]) {
  if (!ch->Control1(ch, 1)) return -10;
  if (ChanQuery(ch, 37) != 1) return -11;
  int r = FRSetupBasic(ch, 1, 0, 1, 100, 100, 100, compressed ? 1 : -1, -1);
  if (r != 1) return -20 - r;
  for (int c = 0; c < 3; ++c) {
    uint8_t table[256];
    auto pk = Packet(c, table);
    if (c) ChanCommand(ch, 9, 0);
    ChanSendData(ch, 40, pk.data(), uint16_t(pk.size()));
    ChanCommand(ch, 8, c);
    const uint8_t *prev = nullptr;
    for (int y = 0; y < H; y += 64) {
      const int n = std::min(64, H - y);
      const uint8_t *band = pattern[c].data() + size_t(y) * W;
      int done = 0;
      if (compressed) {
        auto packed = PackBand(band, n, prev);
        if (!ChanWriteLarge(ch, packed.data(), int(packed.size()), &done)) return -30;
      } else {
        if (!ChanWriteLines(ch, band, W, W, n, &done)) return -31;
      }
      if (done != -1) return -32;
      prev = band + size_t(n - 1) * W;
    }
  }
  int err, recErr, recWarn;
  return FREndAndClose(ch, &err, &recErr, &recWarn) ? 1 : -40;
}

struct Case {
  const char *name;
  int path;  // 0 NT, 1 ASPI, 2 parallel, 3 serial, 4 card NT, 5 fast card (9x), 6 plain port as a card (9x)
  bool compressed;
};

class FrameTest : public ::testing::TestWithParam<Case> {};

TEST_P(FrameTest, FrameArrivesPixelForPixel) {
  const Case c = GetParam();
  TempRoot root;
  platform::ScsiReset();
  platform::PortDetachAll();
  sim::SimulatorConfig cfg;
  // Firmware with flow control on the SCSI paths: fast-mode writes included.
  cfg.recorder.firmware = "04.11";
  cfg.recorder.drainPerPoll = 24000;
  cfg.recorder.keepFrames = true;
  auto &s = sim::SimulatorInstall(cfg);
  platform::OsSetNt(c.path != 1 && c.path != 5 && c.path != 6);
  const uint16_t ports[] = {s.ScsiPortId(), s.ScsiPortId(), s.ParallelPortId(), s.SerialPortId(),
                            s.CardPortId(), s.CardPortId(), s.LptPortId()};
  const uint16_t port = ports[c.path];

  std::vector<uint8_t> pattern[3] = {Pattern(0), Pattern(1), Pattern(2)};
  ChannelT ch{};
  PortDescT d{};
  PortSelect(&d, 0, port);
  int result = InFrame([&] {
    if (ChanConnect(&ch, &d) != 1) return -1;
    return SendFrame(&ch, c.compressed, pattern);
  });
  ASSERT_EQ(result, 1);
  EXPECT_EQ(ch.fastMode, 1);  // firmware 04.11, whatever the transport
  EXPECT_EQ(s.recorder().overruns(), 0);

  ASSERT_EQ(s.recorder().frames().size(), 1u);
  const sim::Frame &f = s.recorder().frames()[0];
  ASSERT_EQ(f.width, W);
  ASSERT_EQ(f.height, H);
  EXPECT_EQ(f.compressed, c.compressed);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(f.linesReceived[k], uint64_t(H));

  std::vector<uint8_t> want(size_t(W) * H * 3);
  for (int k = 0; k < 3; ++k) {
    uint8_t table[256];
    Packet(k, table);
    for (size_t i = 0; i < size_t(W) * H; ++i) want[i * 3 + k] = table[pattern[k][i]];
  }
  ASSERT_EQ(f.rgb.size(), want.size());
  size_t firstDiff = 0;
  while (firstDiff < want.size() && f.rgb[firstDiff] == want[firstDiff]) ++firstDiff;
  EXPECT_EQ(firstDiff, want.size()) << "first difference at pixel " << firstDiff / 3 << " channel " << firstDiff % 3;

  // The PNG as an independent reader sees it.
  ASSERT_FALSE(f.pngPath.empty());
  EXPECT_EQ(f.pngPath, root / "film/frame0001.png");
  const std::string raw = root / "frame.rgb";
  ASSERT_EQ(devtest::RunProgram({"/usr/bin/convert", f.pngPath, "-depth", "8", "rgb:" + raw}), 0);
  EXPECT_TRUE(devtest::ReadFileBytes(raw) == want);
  // Its transcript lies beside it.
  auto transcript = devtest::ReadFileBytes(root / "film/frame0001.txt");
  std::string text(transcript.begin(), transcript.end());
  EXPECT_NE(text.find("command 5 0"), std::string::npos);
  EXPECT_NE(text.find("pass 2: 1365 lines"), std::string::npos);

  sim::SimulatorUninstall();
  ScsiCloseAll();
  platform::ScsiReset();
  platform::OsSetNt(true);
}

INSTANTIATE_TEST_SUITE_P(Transports, FrameTest,
                         ::testing::Values(Case{"NtRaw", 0, false}, Case{"NtPacked", 0, true},
                                           Case{"AspiRaw", 1, false}, Case{"AspiPacked", 1, true},
                                           Case{"ParallelRaw", 2, false}, Case{"ParallelPacked", 2, true},
                                           Case{"SerialRaw", 3, false}, Case{"SerialPacked", 3, true},
                                           Case{"CardNtRaw", 4, false}, Case{"CardNtPacked", 4, true},
                                           Case{"CardFastRaw", 5, false}, Case{"CardFastPacked", 5, true},
                                           Case{"CardPlainRaw", 6, false}, Case{"CardPlainPacked", 6, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
