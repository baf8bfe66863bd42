// The server link against the simulated recorder server in this process: the
// banner and version checks, the download of the server program, the job
// data, the raster-request table (its checks, bands, passes and planes), the
// line records it makes the engine send, and the copies.
#include "device/server_link.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>

#include "core/arena.h"
#include "core/file_table.h"
#include "core/input_stream.h"
#include "core/job_params.h"
#include "core/job_state.h"
#include "core/packbits.h"
#include "device/kcf_table.h"
#include "device/port_select.h"
#include "device_fixture.h"
#include "graphics/prim_list.h"
#include "simulator/simulator.h"
#include "support/kcf_fixture.h"
#include "support/raster_fixtures.h"
#include "support/server_fixture.h"

using devtest::InFrame;
using devtest::TempRoot;

namespace {

using Bytes = std::vector<uint8_t>;
using R = PrimMacRasterT;

// A Mac raster record (host order) of `rows` 8-bit rows of n pixels at
// destination lines bottom..bottom+rows-1, rows stored top first.
struct Rec {
  uint8_t b[R::Size] = {};
  Rec(int n, int rows, int bottom, uint32_t offset, int packType = 1) {
    b[R::Kind] = PrimKindMacRaster;
    b[R::BitsPerPixel] = 8;
    PrimWr16(b, R::YTop, bottom + rows - 1);
    PrimWr16(b, R::YBott, bottom);
    PrimWr16(b, R::RXMax, n - 1);
    PrimWr16(b, R::RYMin, 0);
    PrimWr16(b, R::RYMax, rows - 1);
    PrimWr16(b, R::RowBytes, n);
    PrimWr16(b, R::PackType, packType);
    PrimWr16(b, R::CmpSize, 8);
    PrimWr16(b, R::CmpCount, 1);
    PrimWr32(b, R::Offset, offset);
    PrimWr32(b, R::CurrYOffset, offset);
  }
};

// A raster-request table as the server sends it (big-endian).
struct Table {
  Bytes b;
  Table(int kind, int bandHeight, int top, int lowest, int passes = 1, std::array<int8_t, 4> colours = {0, 0, 0, 0},
        uint32_t threshold = 0) {
    b.assign(20, 0);
    auto put16 = [&](int at, int v) {
      b[at] = uint8_t(v >> 8);
      b[at + 1] = uint8_t(v);
    };
    put16(0, kind);
    put16(2, bandHeight);
    put16(4, top);
    put16(6, lowest);
    ChanPut32(b.data() + 8, int32_t(threshold));
    b[15] = uint8_t(passes);
    std::memcpy(b.data() + 16, colours.data(), 4);
  }
  // A request for a record; the server's own row position fields are junk.
  Table &Request(const Rec &r, uint8_t mask = 0, uint8_t flag = 1) {
    Bytes rec(60, 0);
    rec[0] = r.b[0];
    rec[1] = r.b[1];
    for (int f = 2; f < R::Size; f += 2) {
      const uint16_t v = PrimRd16(r.b, f);
      rec[f] = uint8_t(v >> 8);
      rec[f + 1] = uint8_t(v);
    }
    if (flag) {
      // Junk where the server keeps its own reading state.
      rec[R::CurrYOffset] = 0x7F;
      rec[R::RLast + 1] = 0x33;
    }
    rec[50] = mask;
    rec[51] = flag;
    for (int i = 52; i < 60; ++i) rec[i] = uint8_t(0xA0 + i);
    b.insert(b.end(), rec.begin(), rec.end());
    return *this;
  }
  Table &End() { return Request(Rec(1, 1, 0, 0), 0, 0); }
};

// Source row y of a test raster.
Bytes RowOf(int y, int n) {
  Bytes row(static_cast<size_t>(n));
  for (int x = 0; x < n; ++x) row[x] = uint8_t(y % 3 == 0 ? (x * 37 + y * 11) : (x / 9 + y));
  return row;
}

// PackBits decoded here, independently of the engine's codec.
Bytes Unpack(const uint8_t *p, int len, int n) {
  Bytes out;
  for (int i = 0; i < len && int(out.size()) < n;) {
    const int c = int8_t(p[i++]);
    if (c >= 0) {
      out.insert(out.end(), p + i, p + std::min(len, i + c + 1));
      i += c + 1;
    } else if (c != -128 && i < len) {
      out.insert(out.end(), size_t(1 - c), p[i++]);
    }
  }
  out.resize(size_t(n));
  return out;
}

// Line records (s16 big-endian count, PackBits or -count raw bytes) to rows.
std::vector<Bytes> LineRecords(const Bytes &s, int n) {
  std::vector<Bytes> rows;
  size_t at = 0;
  while (at + 2 <= s.size()) {
    const int c = int16_t(s[at] << 8 | s[at + 1]);
    at += 2;
    const size_t k = size_t(c < 0 ? -c : c);
    if (at + k > s.size()) {
      ADD_FAILURE() << "line record runs past the data";
      break;
    }
    rows.push_back(c < 0 ? Bytes(s.begin() + long(at), s.begin() + long(at + k)) : Unpack(s.data() + at, c, n));
    at += k;
  }
  EXPECT_EQ(at, s.size());
  return rows;
}

std::vector<std::pair<int, int>> g_status;
int RecordStatus(int code, int value) {
  g_status.push_back({code, value});
  return 0;
}
std::vector<std::array<int, 3>> g_progress;
int RecordProgress(int a, int b, int c) {
  g_progress.push_back({a, b, c});
  return 0;
}
int g_waits = 0;
void CountWait() { ++g_waits; }

using testsupport::ServerSettings;

class ServerLink : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ScsiReset();
    platform::PortDetachAll();
    platform::OsSetNt(true);
    AbortState.store(kAbortRunning);
    CleanupList(kCleanupClear, nullptr);
    JobParamsReset();
    KCFTableSet(nullptr, 0);
    std::memset(&JobState, 0, sizeof JobState);
    JobState.serverOut = 1;
    for (auto &f : JobRasterFiles) f = {kRasterFileNone, 0, 0};
    JobRasterDataLength = 0;
    ServerJobSet({});
    ServerSetWait(CountWait);
    g_waits = 0;
    g_status.clear();
    g_progress.clear();
    ASSERT_EQ(InFrame([] {
                RIPSpaceInit(-4096);
                StreamInit();
                return 0;
              }),
              0);
  }
  void TearDown() override {
    CleanupList(kCleanupClear, nullptr);
    KCFTableSet(nullptr, 0);
    ServerSetWait(nullptr);
    FileCloseAll();
    RIPSpaceFree();
    sim::SimulatorUninstall();
    platform::ScsiReset();
    platform::PortDetachAll();
    JobState.serverOut = 0;
  }
  sim::Simulator &Install(const sim::RecorderSettings &r, bool card = false) {
    sim::SimulatorConfig cfg;
    cfg.recorder = r;
    cfg.recorder.writePng = false;
    cfg.recorder.outputDir = root_ / "film";
    sim::Simulator &s = sim::SimulatorInstall(cfg);
    PortSelect(reinterpret_cast<PortDescT *>(JobPortDescRoom), 0, card ? s.CardPortId() : s.ScsiPortId());
    sim_ = &s;
    return s;
  }
  sim::FilmRecorder &Recorder() { return sim_->recorder(); }
  // The job's raster data (refNum 0 and the others name it).
  void UseRaster(const Bytes &data) {
    testsupport::WriteFileBytes(root_ / "raster.bin", data.data(), data.size());
    FileId id = 0;
    ASSERT_EQ(InFrame([&] {
                id = FileOpen((root_ / "raster.bin").c_str(), 0, 0);
                return 0;
              }),
              0);
    for (auto &f : JobRasterFiles) f = {id, 0, 0};
    JobRasterDataLength = uint32_t(data.size());
  }
  // Rows 0..rows-1 of n pixels, stored unpacked.
  void UseRows(int n, int rows) {
    Bytes data;
    for (int y = 0; y < rows; ++y) {
      const Bytes row = RowOf(y, n);
      data.insert(data.end(), row.begin(), row.end());
    }
    UseRaster(data);
  }
  // A whole page to the server: connect, the page, disconnect.
  int Page(int copies = 1, const Bytes &prims = {33, 0, 1, 2, 3, 4}) {
    prims_ = prims;
    return InFrame([&] {
      ServerConnect();
      ServerPageOut(0, 1, copies, RecordProgress, RecordStatus, prims_.data(), int(prims_.size()), work_.data(),
                    int(work_.size()));
      ServerDisconnect();
      return 0;
    });
  }
  Bytes Rasters(size_t i = 0) {
    const auto &r = Recorder().serverRecord().rasters;
    return i < r.size() ? r[i] : Bytes{};
  }
  TempRoot root_;
  sim::Simulator *sim_ = nullptr;
  Bytes prims_;
  Bytes work_ = Bytes(1 << 20);
};

// ---------------------------------------------------------------------------

TEST(ServerVersionTest, ComparedByItsFirstTenCharactersAndItsLastTwoDigits) {
  const struct {
    const char *text;
    bool equal;
  } cases[] = {
      {"BKL     01.16", true},       {"BKL     01.17", true},  {"BKL     01.99", true},
      {"BKL     01.16 extra", true}, {"BKL     01.15", false}, {"BKL     01.1", false},
      {"BKL     02.16", false},      {"bkl     01.16", false}, {"", false},
      {"BKL     01:00", false},
  };
  for (const auto &c : cases) EXPECT_EQ(ServerVersionEqual(c.text), c.equal) << c.text;
}

TEST_F(ServerLink, BannerNamesTheServerWithFirmwareFrom0411) {
  const struct {
    sim::Personality personality;
    const char *firmware;
    int code;
  } cases[] = {
      {sim::Personality::kServer, "04.10", kErrServerFirmware},
      {sim::Personality::kServer, "04.11", 0},
      {sim::Personality::kServer, "05.00", 0},
      {sim::Personality::kServer, " 3.99", kErrServerFirmware},
      {sim::Personality::kMaker, "04.11", kErrUnrecognized},
      {sim::Personality::kDebugger, "05.00", kErrUnrecognized},
  };
  for (const auto &c : cases) {
    sim::RecorderSettings r = ServerSettings();
    r.personality = c.personality;
    r.firmware = c.firmware;
    Install(r);
    EXPECT_EQ(InFrame([] {
                ServerConnect();
                ServerDisconnect();
                return 0;
              }),
              c.code)
        << c.firmware;
    // The channel is released whichever way the open ended.
    EXPECT_FALSE(ServerState.connected);
    sim::SimulatorUninstall();
  }
}

TEST_F(ServerLink, VersionTextOfTheLongestAnswerStaysInItsBuffer) {
  sim::RecorderSettings r = ServerSettings();
  r.serverVersion = std::string(128, 'V');
  Install(r);
  std::string got;
  ASSERT_EQ(InFrame([&] {
              ServerConnect();
              ServerState.chan.Control1(&ServerState.chan, 2);
              std::memset(ServerState.version, 'x', sizeof ServerState.version);
              got = ServerVersion();
              ServerDisconnect();
              return 0;
            }),
            0);
  ASSERT_FALSE(got.empty());
  EXPECT_LE(got.size(), 129u);
  EXPECT_EQ(got, std::string(got.size(), 'V'));
}

// The header, the calibration record in file order and the primitives, with
// the header's byte sum over them.
TEST_F(ServerLink, JobDataFromMemoryWithCalibrationInFileOrder) {
  Install(ServerSettings());
  std::vector<uint16_t> rec = testsupport::KcfRecordWords(0);
  const std::vector<uint16_t> before = rec;
  KCFTableSet(rec.data(), int(rec.size() * 2));
  JobParams.BalR = 120;
  JobParams.Film = 7;
  ServerJobSet({1, 777, 0, 0, 0, 0});
  Bytes prims(5000);
  for (size_t i = 0; i < prims.size(); ++i) prims[i] = uint8_t(i * 7 + 3);
  ASSERT_EQ(Page(2, prims), 0);

  const sim::ServerRecord &got = Recorder().serverRecord();
  uint32_t saved[kSavedParamWords];
  SaveParams(saved);
  EXPECT_EQ(got.HeaderWord(0), 0x101u);
  EXPECT_EQ(got.HeaderWord(1), 2u);
  EXPECT_EQ(got.HeaderWord(2), 1u);
  for (int i = 0; i < kSavedParamWords; ++i) EXPECT_EQ(got.HeaderWord(3 + i), saved[i]) << i;
  EXPECT_EQ(got.HeaderWord(25), rec.size() * 2);
  EXPECT_EQ(got.HeaderWord(26), 0x2000001u);
  EXPECT_EQ(got.HeaderWord(27), 0u);
  EXPECT_EQ(got.HeaderWord(28), 777u);
  EXPECT_EQ(got.HeaderWord(29), 0u);
  EXPECT_EQ(got.HeaderWord(30), std::accumulate(prims.begin(), prims.end(), uint32_t(0)));
  EXPECT_EQ(got.HeaderWord(31), prims.size());
  EXPECT_EQ(got.Primitives(), prims);
  // File order is big-endian words; the job keeps its record in host order.
  const Bytes kcf = got.Calibration();
  ASSERT_EQ(kcf.size(), rec.size() * 2);
  for (size_t i = 0; i < KCFW_Raw; ++i) EXPECT_EQ(kcf[2 * i] << 8 | kcf[2 * i + 1], before[i]) << i;
  EXPECT_EQ(rec, before);
  // The server's phases: start, data, table, one copy's rasters, polls.
  EXPECT_EQ(got.phases, (std::vector<int>{100, 1, 2, 3, 4}));
}

TEST_F(ServerLink, PrimitivesLeftInTheFileGoWithTheFilesSum) {
  Install(ServerSettings());
  Bytes file(300 + 3000);
  for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 13);
  testsupport::WriteFileBytes(root_ / "job.bkl", file.data(), file.size());
  FileId id = 0;
  ASSERT_EQ(InFrame([&] {
              id = FileOpen((root_ / "job.bkl").c_str(), 0, 0);
              return 0;
            }),
            0);
  ServerJobSet({0, 0, id, 300, 0x12345678, 3000});
  ASSERT_EQ(Page(1, {}), 0);
  const sim::ServerRecord &got = Recorder().serverRecord();
  EXPECT_EQ(got.HeaderWord(30), 0x12345678u);
  EXPECT_EQ(got.HeaderWord(31), 3000u);
  EXPECT_EQ(got.Primitives(), Bytes(file.begin() + 300, file.end()));
  // A file shorter than its header says is a read error.
  ServerJobSet({0, 0, id, 300, 0, 3001});
  sim::SimulatorUninstall();
  Install(ServerSettings());
  EXPECT_EQ(Page(1, {}), kErrRead);
}

// Line records of a scripted table, wrapped as the strip of a PackBits TIFF
// and read back by libtiff's tiffcp: the source rows.
TEST_F(ServerLink, LineRecordsReadByLibtiffGiveTheSourceRows) {
  const int n = 300, rows = 40;
  UseRows(n, rows);
  Table t(1, 100, rows - 1, 0, 1, {1, 0, 0, 0});
  t.Request(Rec(n, rows, 0, 0)).End();
  Install(ServerSettings(t.b));
  ASSERT_EQ(Page(), 0);
  const Bytes data = Rasters();
  ASSERT_FALSE(data.empty());

  // Raw records become PackBits literal runs; packed ones stay as they are.
  Bytes strip;
  int count = 0;
  for (size_t at = 0; at + 2 <= data.size(); ++count) {
    const int c = int16_t(data[at] << 8 | data[at + 1]);
    at += 2;
    if (c >= 0) {
      strip.insert(strip.end(), data.begin() + long(at), data.begin() + long(at) + c);
      at += size_t(c);
    } else {
      for (int left = -c; left > 0;) {
        const int k = std::min(left, 128);
        strip.push_back(uint8_t(k - 1));
        strip.insert(strip.end(), data.begin() + long(at), data.begin() + long(at) + k);
        at += size_t(k);
        left -= k;
      }
    }
  }
  ASSERT_EQ(count, rows);
  testsupport::TiffWriter w(false);
  const uint32_t at = w.AddData(strip);
  w.Long(256, n);
  w.Long(257, rows);
  w.Short(258, 8);
  w.Short(259, 32773);
  w.Short(262, 1);
  w.Long(273, at);
  w.Short(277, 1);
  w.Long(278, rows);
  w.Long(279, uint32_t(strip.size()));
  const Bytes tiff = w.Bytes();
  const std::string packed = root_ / "lines.tif", plain = root_ / "plain.tif";
  testsupport::WriteFileBytes(packed, tiff.data(), tiff.size());
  ASSERT_EQ(testsupport::RunProgram({"/usr/bin/tiffcp", "-c", "none", packed, plain}), 0);
  const testsupport::RgbImage img = testsupport::ImageToRgb(plain, n, rows);
  ASSERT_EQ(img.width, n);
  for (int y = 0; y < rows; ++y) {
    const Bytes want = RowOf(y, n);
    for (int x = 0; x < n; ++x) ASSERT_EQ(img.Pixel(x, y)[0], want[x]) << x << "," << y;
  }
}

// Bands walk from the top line down, the last cut at the lowest line; each
// band ends with a flush.
std::vector<Bytes> g_bands(1);
void BandWrite(const void *p, int n) {
  const auto *b = static_cast<const uint8_t *>(p);
  g_bands.back().insert(g_bands.back().end(), b, b + n);
}
void BandFlush() { g_bands.emplace_back(); }

TEST_F(ServerLink, BandsFromTheTopLineDownToTheLowest) {
  const struct {
    int bandHeight, top, lowest;
    std::vector<std::pair<int, int>> bands;  // top and bottom line of each
  } cases[] = {
      {100, 499, 0, {{499, 400}, {399, 300}, {299, 200}, {199, 100}, {99, 0}}},
      // A top line one above a whole number of bands leaves a band of one line.
      {100, 500, 0, {{500, 401}, {400, 301}, {300, 201}, {200, 101}, {100, 1}, {0, 0}}},
      {100, 7, 7, {{7, 7}}},
      {64, 130, 10, {{130, 67}, {66, 10}}},
  };
  const int n = 16, rows = 501;
  UseRows(n, rows);
  for (const auto &c : cases) {
    for (bool turned : {false, true}) {
      // One destination line a source row: every line of a band is a record.
      // Rows stored the other way up get a band entry a band.
      Rec r(n, rows, 0, 0);
      if (turned) {
        PrimWr16(r.b, R::RYMin, rows - 1);
        PrimWr16(r.b, R::RYMax, 0);
      }
      Table t(1, c.bandHeight, c.top, c.lowest, 1, {2, 0, 0, 0});
      t.Request(r).End();
      Bytes table = t.b;
      std::fill(work_.begin(), work_.end(), 0xA5);
      char *ptr = reinterpret_cast<char *>(work_.data());
      int len = int(work_.size());
      RLInit(&ptr, &len, n);
      g_bands.assign(1, {});
      ASSERT_EQ(InFrame([&] {
                  if (ServerParseRequests(table.data(), int(table.size()), reinterpret_cast<uint8_t *>(ptr),
                                          reinterpret_cast<uint8_t *>(ptr) + len) < 0)
                    return 1;
                  ServerSendRasters(BandWrite, BandFlush);
                  return 0;
                }),
                0);
      ASSERT_EQ(g_bands.size(), c.bands.size() + 1) << c.top;
      for (size_t k = 0; k < c.bands.size(); ++k) {
        const auto got = LineRecords(g_bands[k], n);
        const auto [hi, lo] = c.bands[k];
        ASSERT_EQ(got.size(), size_t(hi - lo + 1)) << c.top << " band " << k;
        // Rows stored top first: line y holds source row rows-1-y, sent from
        // the band's top down; turned, line y holds row y, sent upwards.
        for (int y = hi; y >= lo; --y) {
          if (turned)
            EXPECT_EQ(got[size_t(y - lo)], RowOf(y, n)) << c.top << " turned line " << y;
          else
            EXPECT_EQ(got[size_t(hi - y)], RowOf(rows - 1 - y, n)) << c.top << " line " << y;
        }
      }
    }
  }
}

// Rows stored the other way up are banded with an entry a band; every band
// then reads from where its rows start, in any order of requests.
TEST_F(ServerLink, BandEntriesPositionEachBandOfAPackedRaster) {
  const int n = 40, rows = 300;
  Bytes data;
  for (int y = 0; y < rows; ++y) {
    const Bytes row = RowOf(y, n);
    Bytes packed(size_t(PackBitsMaxPacked(n)));
    const uint8_t *s = row.data();
    uint8_t *d = packed.data();
    PackBitsEncode(&s, &d, n);
    data.push_back(uint8_t(d - packed.data()));
    data.insert(data.end(), packed.data(), d);
  }
  UseRaster(data);
  Rec up(n, rows, 0, 0, 0);
  PrimWr16(up.b, R::RowBytes, n);
  PrimWr16(up.b, R::RYMin, rows - 1);
  PrimWr16(up.b, R::RYMax, 0);
  Table t(1, 50, rows - 1, 0, 2, {1, 3, 0, 0});
  t.Request(up).Request(Rec(n, 20, 100, 0, 0)).End();
  Install(ServerSettings(t.b));
  ASSERT_EQ(Page(), 0);
  const auto got = LineRecords(Rasters(), n);
  // Two passes, six bands: the turned raster's 50 lines a band, and the
  // plain one in the band holding lines 100-119.
  ASSERT_EQ(got.size(), size_t(2 * (rows + 20)));
  size_t at = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (int hi = rows - 1; hi >= 0; hi -= 50) {
      // The turned raster walks its band from the bottom line up.
      for (int y = hi - 49; y <= hi; ++y) ASSERT_EQ(got[at++], RowOf(y, n)) << pass << " " << y;
      if (hi == 149) {
        for (int y = 119; y >= 100; --y) ASSERT_EQ(got[at++], RowOf(119 - y, n)) << y;
      }
    }
}

TEST_F(ServerLink, PassesPlanesAndMasks) {
  // A direct-colour raster: 32-bit pixels, planes red, green, blue.
  const int w = 8, rows = 3;
  Bytes data;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < w; ++x) data.insert(data.end(), {0, uint8_t(10 + x + y), uint8_t(100 + x), uint8_t(200 + y)});
  UseRaster(data);
  Rec rgb(w * 4, rows, 0, 0);
  rgb.b[R::BitsPerPixel] = 32;
  PrimWr16(rgb.b, R::RXMax, w - 1);
  PrimWr16(rgb.b, R::PixelType, 16);
  PrimWr16(rgb.b, R::CmpCount, 3);
  PrimWr16(rgb.b, R::PackType, 1);
  auto plane = [&](int p, int y) {
    Bytes row(w);
    for (int x = 0; x < w; ++x) row[x] = data[size_t((y * w + x) * 4 + 1 + p)];
    return row;
  };
  const struct {
    std::array<int8_t, 4> colours;
    int passes;
    uint8_t mask;
    std::vector<int> planes;  // planes sent, in order
  } cases[] = {
      {{1, 2, 3, 0}, 3, 0, {0, 1, 2}}, {{-1, 0, 0, 0}, 1, 0, {0, 1, 2}}, {{-2, 0, 0, 0}, 1, 2, {0, 2}},
      {{0, 7, 3, 0}, 3, 4, {1, 1}},    {{3, 0, 0, 0}, 0, 0, {}},
  };
  for (const auto &c : cases) {
    Table t(1, 10, rows - 1, 0, c.passes, c.colours);
    t.Request(rgb, c.mask).End();
    Install(ServerSettings(t.b));
    ASSERT_EQ(Page(), 0);
    const auto got = LineRecords(Rasters(), w);
    ASSERT_EQ(got.size(), c.planes.size() * rows) << int(c.colours[0]);
    for (size_t i = 0; i < c.planes.size(); ++i)
      for (int k = 0; k < rows; ++k) EXPECT_EQ(got[i * rows + size_t(k)], plane(c.planes[i], k)) << i;
    sim::SimulatorUninstall();
  }
}

TEST_F(ServerLink, FewBytesInTheFirstPassEndAnAllRawTable) {
  const int n = 20, rows = 4;
  UseRows(n, rows);
  const struct {
    uint32_t threshold;
    uint8_t mask;
    size_t passes;
  } cases[] = {{1000, 0, 1}, {10, 0, 3}, {1000, 4, 2}};
  for (const auto &c : cases) {
    Table t(1, 10, rows - 1, 0, 3, {1, 2, 3, 0}, c.threshold);
    t.Request(Rec(n, rows, 0, 0), c.mask).End();
    Install(ServerSettings(t.b));
    ASSERT_EQ(Page(), 0);
    EXPECT_EQ(LineRecords(Rasters(), n).size(), c.passes * rows) << c.threshold;
    sim::SimulatorUninstall();
  }
}

TEST_F(ServerLink, KindTwoSendsTheRawDataOnceWhateverThePassCount) {
  Bytes raw(5000);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 29 + 1);
  UseRaster(raw);
  for (int passes : {0, 1, 4}) {
    Table t(2, 0, 0, 0, passes, {1, 2, 3, -1});
    Install(ServerSettings(t.b));
    ASSERT_EQ(Page(), 0) << passes;
    EXPECT_EQ(Rasters(), raw) << passes;
    sim::SimulatorUninstall();
  }
}

// Where the input stream's buffer lay while the copies went out: in the
// page's work window (the read block) or not.
const uint8_t *g_workLo = nullptr, *g_workHi = nullptr;
bool g_blockLent = false;
bool InWork(const uint8_t *p) { return p >= g_workLo && p < g_workHi; }
int NoteStreamBuffer(int code, int value) {
  if (code == kStatusSending) g_blockLent = InWork(StreamBuffer);
  return RecordStatus(code, value);
}

// The raster file is read in blocks from the page's window when the window
// has room for them, and through the stream's own buffer when not: the lines
// are the same bytes either way, for rows shorter and longer than the
// stream's own buffer, packed rows and a scrambled file; and the stream has
// its own buffer back when the page ends, well or with an error.
TEST_F(ServerLink, ReadBlockGivesTheSameLines) {
  const struct {
    const char *what;
    int n, packType, mode;
  } cases[] = {
      {"unpacked rows", 300, 1, 0},
      {"rows longer than the stream's buffer", 20000, 1, 0},
      {"packed rows", 200, 0, 0},
      {"scrambled file", 300, 1, kStreamScrambled},
  };
  const int rows = 60;
  for (const auto &c : cases) {
    Bytes data;
    for (int y = 0; y < rows; ++y) {
      const Bytes row = RowOf(y, c.n);
      if (c.packType == 1) {
        data.insert(data.end(), row.begin(), row.end());
        continue;
      }
      Bytes packed(size_t(PackBitsMaxPacked(c.n)));
      const uint8_t *src = row.data();
      uint8_t *d = packed.data();
      PackBitsEncode(&src, &d, c.n);
      data.push_back(uint8_t(d - packed.data()));
      data.insert(data.end(), packed.data(), d);
    }
    if (c.mode == kStreamScrambled)
      for (size_t i = 0; i < data.size(); ++i) data[i] ^= StreamDescrambleTable[i & 0xFF];
    UseRaster(data);
    for (auto &f : JobRasterFiles) f.mode = uint8_t(c.mode);
    Table t(1, 25, rows - 1, 0, 2, {1, 3, 0, 0});
    t.Request(Rec(c.n, rows, 0, 0, c.packType)).End();
    // The raster-line buffers, the table and the chunk buffer, and less than
    // the stream's own buffer behind them.
    const int tight = 5 * c.n + c.n / 64 + 1000 + 2048 + 8192;
    std::vector<Bytes> sent;
    for (int workBytes : {1 << 20, tight}) {
      Install(ServerSettings(t.b));
      work_.assign(size_t(workBytes), 0);
      g_workLo = work_.data();
      g_workHi = work_.data() + work_.size();
      g_blockLent = false;
      ASSERT_EQ(InFrame([&] {
                  ServerConnect();
                  ServerPageOut(0, 1, 1, RecordProgress, NoteStreamBuffer, prims_.data(), int(prims_.size()),
                                work_.data(), int(work_.size()));
                  ServerDisconnect();
                  return 0;
                }),
                0)
          << c.what << " " << workBytes;
      EXPECT_EQ(g_blockLent, workBytes > tight) << c.what;
      EXPECT_FALSE(InWork(StreamBuffer)) << c.what;
      sent.push_back(Rasters());
      sim::SimulatorUninstall();
    }
    EXPECT_TRUE(sent[0] == sent[1]) << c.what;
    const auto got = LineRecords(sent[0], c.n);
    ASSERT_EQ(got.size(), size_t(2 * rows)) << c.what;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], RowOf(int(i % rows), c.n)) << c.what << " line record " << i;
  }

  // A server error while the rasters go out gives the stream its buffer back.
  UseRows(300, rows);
  Table t(1, 25, rows - 1, 0, 1, {1, 0, 0, 0});
  t.Request(Rec(300, rows, 0, 0)).End();
  sim::RecorderSettings r = ServerSettings(t.b);
  r.server.steps = {{}, {}, {}, {0, 1}, {-3, 42 | 1 << 16}};
  Install(r);
  work_.assign(1 << 20, 0);
  g_workLo = work_.data();
  g_workHi = work_.data() + work_.size();
  EXPECT_EQ(InFrame([&] {
              ServerConnect();
              ServerPageOut(0, 1, 1, RecordProgress, NoteStreamBuffer, prims_.data(), int(prims_.size()), work_.data(),
                            int(work_.size()));
              return 0;
            }),
            kErrServerFlag | 42);
  EXPECT_TRUE(g_blockLent);
  EXPECT_FALSE(InWork(StreamBuffer));
}

// What the server answers that cannot be served ends the page with a clear
// error, and never reads outside the table or the files.
TEST_F(ServerLink, FaultTable) {
  const int n = 16, rows = 8;
  UseRows(n, rows);
  Rec ok(n, rows, 0, 0);
  Rec notRaster = ok;
  notRaster.b[R::Kind] = PrimKindColor;
  Rec farOffset(n, rows, 0, uint32_t(n * rows));
  Rec noFile = ok;
  PrimWr16(noFile.b, R::RefNum, 3);
  Rec badFormat = ok;
  PrimWr16(badFormat.b, R::PackType, 4);
  PrimWr16(badFormat.b, R::CmpSize, 5);
  auto table = [&](int kind, int bandHeight, int passes, std::vector<Rec> recs, bool end) {
    Table t(kind, bandHeight, rows - 1, 0, passes, {1, 0, 0, 0});
    for (const Rec &r : recs) t.Request(r);
    if (end) t.End();
    return t.b;
  };
  Bytes cutRecord = table(1, 10, 1, {ok}, true);
  cutRecord.resize(cutRecord.size() - 1);
  struct Case {
    const char *what;
    Bytes table;
    std::vector<sim::ServerStep> steps;
    int code;
  };
  const Case cases[] = {
      {"served", table(1, 10, 1, {ok}, true), {}, 0},
      {"band height 0", table(1, 0, 1, {ok}, true), {}, kErrTooComplex},
      {"band height negative", table(1, -100, 1, {ok}, true), {}, kErrTooComplex},
      {"kind 3", table(3, 10, 1, {ok}, true), {}, kErrTooComplex},
      {"kind 0", table(0, 10, 1, {}, true), {}, kErrTooComplex},
      {"five passes", table(1, 10, 5, {ok}, true), {}, kErrTooComplex},
      {"records end before the end record", table(1, 10, 1, {ok}, false), {}, kErrTooComplex},
      {"a record cut short", cutRecord, {}, kErrTooComplex},
      {"head only", Bytes(table(1, 10, 1, {}, false)), {}, kErrTooComplex},
      {"shorter than its head", Bytes(12, 0), {}, kErrTooComplex},
      {"not a raster record", table(1, 10, 1, {notRaster}, true), {}, kErrTooComplex},
      {"rows beyond the raster data", table(1, 10, 1, {farOffset}, true), {}, kErrTooComplex},
      {"a file the job has not", table(1, 10, 1, {noFile}, true), {}, kErrTooComplex},
      {"a row format the reader cannot take", table(1, 10, 1, {badFormat}, true), {}, kErrTooComplex},
      {"negative status at the job data", table(1, 10, 1, {ok}, true), {{0, 0}, {-24, 0}}, kErrServerFlag | 24},
      {"message number at the job data", table(1, 10, 1, {ok}, true), {{0, 0}, {8, 0}}, kErrServerFlag | 8},
      {"negative status at the table", table(1, 10, 1, {ok}, true), {{0, 0}, {0, 0}, {-5, 0}}, kErrServerFlag | 5},
      {"negative status at the rasters", table(1, 10, 1, {ok}, true), {{}, {}, {}, {-9, 1}}, kErrServerFlag | 9},
      {"negative status polled",
       table(1, 10, 1, {ok}, true),
       {{}, {}, {}, {0, 1}, {-3, 42 | 1 << 16}},
       kErrServerFlag | 42},
      {"negative status without a number",
       table(1, 10, 1, {ok}, true),
       {{}, {}, {}, {0, 1}, {-7, 0}},
       kErrServerFlag | 7},
  };
  for (const Case &c : cases) {
    sim::RecorderSettings r = ServerSettings(c.table);
    r.server.steps = c.steps;
    Install(r);
    EXPECT_EQ(Page(), c.code) << c.what;
    EXPECT_FALSE(ServerState.connected) << c.what;
    sim::SimulatorUninstall();
  }
}

TEST_F(ServerLink, RefusedBeforeTheJobData) {
  const struct {
    const char *what;
    std::string version;
    uint32_t memory;
    int code;
  } cases[] = {
      {"no server program answers the interface kind", "", 4u << 20, kErrNoDeviceRaster},
      {"too little memory for the job", kServerExpectedVersion, 128 + 5000, kErrServerFlag | kErrNoRasterMemory},
      {"just enough memory", kServerExpectedVersion, 128 + 5000 + 1, 0},
  };
  for (const auto &c : cases) {
    sim::RecorderSettings r = ServerSettings();
    r.serverVersion = c.version;
    r.memory = c.memory;
    Install(r);
    EXPECT_EQ(Page(1, Bytes(5001, 1)), c.code) << c.what;
    if (c.code) {
      EXPECT_TRUE(Recorder().serverRecord().job.empty()) << c.what;
    }
    sim::SimulatorUninstall();
  }
}

// A status of 100 or more means a copy is on film, not that it is done: the
// page waits for the server to finish every copy, the last one too, and an
// error the server meets on the last copy ends the job with that error.
TEST_F(ServerLink, CopiesAreDoneWhenTheServerHasFinishedThem) {
  const int n = 8, rows = 2;
  UseRows(n, rows);
  Table t(1, 10, rows - 1, 0, 1, {1, 0, 0, 0});
  t.Request(Rec(n, rows, 0, 0)).End();
  const sim::ServerStep start[3] = {{0, 0}, {0, 0}, {0, 0}};
  struct Case {
    const char *what;
    int copies;
    std::vector<sim::ServerStep> steps;  // behind the three of the job's start
    int code;
    std::vector<int> phases;  // behind 100, 1, 2
    int waits;
    std::vector<std::array<int, 3>> progress;
  };
  const Case cases[] = {
      {"one copy exposing, then done", 1, {{0, 1}, {105, 0}, {105, 0}, {0, 1 << 16}}, 0, {3, 4, 4, 4}, 2, {{0, 1, 1}}},
      {"three copies, a data request each",
       3,
       {{0, 1}, {100, 0}, {0, 1 << 16}, {0, 1}, {100, 1 << 16}, {0, 2 << 16}, {0, 1}, {100, 2 << 16}, {0, 3 << 16}},
       0,
       {3, 4, 4, 3, 4, 4, 3, 4, 4},
       3,
       {{0, 3, 1}, {0, 3, 2}, {0, 3, 3}}},
      {"a server that counts no copies",
       2,
       {{0, 1}, {0, 0}, {0, 1}, {0, 0}},
       0,
       {3, 4, 3, 4},
       0,
       {{0, 2, 1}, {0, 2, 2}}},
      {"a server whose count stands still still moves on",
       2,
       {{0, 1}, {0, 1 << 16}, {0, 1}, {0, 1 << 16}},
       0,
       {3, 4, 3, 4},
       0,
       {{0, 2, 1}, {0, 2, 2}}},
      {"keeping the data for every copy",
       2,
       {{0, 1}, {100, 0}, {0, 1 << 16}, {0, 0}, {100, 1 << 16}, {0, 2 << 16}},
       0,
       {3, 4, 4, 3, 4, 4},
       2,
       {{0, 2, 1}, {0, 2, 2}}},
      {"an error while the last copy is on film",
       2,
       {{0, 1}, {0, 1 << 16}, {0, 1}, {110, 1 << 16}, {-30, 30 | 1 << 16}},
       kErrServerFlag | 30,
       {3, 4, 3, 4, 4},
       1,
       {{0, 2, 1}, {0, 2, 1}}},
  };
  for (const Case &c : cases) {
    sim::RecorderSettings r = ServerSettings(t.b);
    r.server.steps.assign(start, start + 3);
    r.server.steps.insert(r.server.steps.end(), c.steps.begin(), c.steps.end());
    // Behind the script the ideal server answers every copy done.
    Install(r);
    g_waits = 0;
    g_progress.clear();
    g_status.clear();
    EXPECT_EQ(Page(c.copies), c.code) << c.what;
    std::vector<int> want = {100, 1, 2};
    want.insert(want.end(), c.phases.begin(), c.phases.end());
    EXPECT_EQ(Recorder().serverRecord().phases, want) << c.what;
    EXPECT_EQ(g_waits, c.waits) << c.what;
    EXPECT_EQ(g_progress, c.progress) << c.what;
    size_t rasterCopies = 0;
    for (int p : c.phases) rasterCopies += p == 3;
    EXPECT_EQ(Recorder().serverRecord().rasters.size(), rasterCopies) << c.what;
    sim::SimulatorUninstall();
  }
  // While the server exposes the status says so, with the copies done.
  bool exposing = false;
  for (auto [code, value] : g_status) exposing = exposing || (code == kStatusWaitCopy && value == 1);
  EXPECT_TRUE(exposing);
}

// On the interface card the server program is downloaded when its version is
// older than the expected one.
TEST_F(ServerLink, OlderServerProgramIsDownloadedOnTheCard) {
  const std::string good = devtest::MakeProgram(root_, "server16.enc", {"--version", kServerExpectedVersion});
  const std::string old = devtest::MakeProgram(root_, "server14.enc", {"--version", "BKL     01.14"});
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(old.empty());
  const struct {
    const char *what;
    bool card;
    const char *version;
    std::string program;
    int code;
    const char *after;  // the server's version afterwards
  } cases[] = {
      {"equal: no download", true, "BKL     01.17", good, 0, "BKL     01.17"},
      {"older: downloaded", true, "BKL     01.15", good, 0, kServerExpectedVersion},
      {"still older after the download", true, "BKL     01.15", old, kErrProgramVersion, "BKL     01.14"},
      {"no such program", true, "BKL     01.15", (root_ / "none.enc"), kErrNoProgramFile, "BKL     01.15"},
      {"over SCSI nothing is downloaded", false, "BKL     01.15", good, 0, "BKL     01.15"},
  };
  for (const auto &c : cases) {
    sim::RecorderSettings r = ServerSettings();
    r.serverVersion = c.version;
    Install(r, c.card);
    std::string program = c.program;
    JobState.serverProgram = program.data();
    EXPECT_EQ(Page(), c.code) << c.what;
    EXPECT_EQ(Recorder().softwareVersion(), c.after) << c.what;
    bool downloading = false;
    for (auto [code, value] : g_status) downloading = downloading || code == kStatusDownloading;
    EXPECT_EQ(downloading, std::string(c.after) != c.version || c.code == kErrNoProgramFile) << c.what;
    g_status.clear();
    JobState.serverProgram = nullptr;
    sim::SimulatorUninstall();
  }
}

}  // namespace
