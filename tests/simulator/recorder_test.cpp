// The simulated film recorder: its answers, its frames and PNG files, its
// settings file and its link registers.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "platform/port_io.h"
#include "sim_fixture.h"
#include "simulator/png_writer.h"
#include "simulator/simulator.h"

namespace {

using Bytes = std::vector<uint8_t>;

using simtest::ReadFileBytes;
using simtest::RunProgram;
using simtest::TempRoot;

// Block-level helpers.
uint8_t Write(sim::FilmRecorder &r, uint8_t kind, const Bytes &data) {
  const uint8_t cdb[6] = {0x0A, 0, 0, uint8_t(data.size() >> 8), uint8_t(data.size()), kind};
  return r.Execute(cdb, data.data(), uint32_t(data.size()), nullptr, 0, nullptr);
}
Bytes Cmd(int code, int32_t v) {
  return {uint8_t(code), uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}
Bytes Read(sim::FilmRecorder &r, int mode, int alloc) {
  const uint8_t cdb[6] = {0x12, 0, 0, 0, uint8_t(alloc), uint8_t(mode << 6)};
  Bytes in(size_t(alloc), 0xEE);
  uint32_t done = 0;
  EXPECT_EQ(r.Execute(cdb, nullptr, 0, in.data(), uint32_t(in.size()), &done), 0);
  EXPECT_EQ(done, uint32_t(alloc));
  return in;
}
int32_t Query(sim::FilmRecorder &r, int32_t item) {
  Write(r, 0, Cmd(31, item));
  Bytes a = Read(r, r.settings().personality == sim::Personality::kPrinter ? 3 : 0, 9);
  return int32_t(uint32_t(a[5]) << 24 | uint32_t(a[6]) << 16 | uint32_t(a[7]) << 8 | a[8]);
}
uint8_t Ready(sim::FilmRecorder &r) {
  const uint8_t cdb[6] = {0, 0, 0, 0, 0, 0};
  return r.Execute(cdb, nullptr, 0, nullptr, 0, nullptr);
}

// Starts a raw or packed exposure at 2K.
void StartExposure(sim::FilmRecorder &r, bool packed) {
  Write(r, 0x80, {1, 0, 0, 0, 1});
  Write(r, 0, Cmd(0, 0));
  Write(r, 0, Cmd(3, 0));
  if (packed) Write(r, 0, Cmd(32, 1));
  ASSERT_EQ(Query(r, 0), 1);
  Write(r, 0, Cmd(5, 0));
  ASSERT_TRUE(r.exposing());
}

TEST(Recorder, IdentificationOfEachPersonality) {
  sim::FilmRecorder maker;
  maker.settings().firmware = "04.11";
  Bytes id = Read(maker, 1, 200);
  EXPECT_EQ(id[4], 200);  // 200 bytes of identification, 195 of them fit
  std::string text(id.begin() + 5, id.end());
  EXPECT_EQ(text.substr(0, 13), "Kestrelvision");
  EXPECT_EQ(text.substr(0, 16), "Kestrelvision KF");
  EXPECT_EQ(text.substr(20, 5), "04.11");
  EXPECT_EQ(text.substr(37, 37), "Copyright Kestrelvision Imaging Corp.");

  sim::FilmRecorder printer;
  printer.settings().personality = sim::Personality::kPrinter;
  Bytes b = Read(printer, 1, 200);
  std::string banner(b.begin() + 5, b.begin() + 5 + 154);
  EXPECT_EQ(banner.size(), 154u);
  EXPECT_EQ(banner.substr(0, 13), "KESTRELVISION");
  EXPECT_EQ(banner.substr(152), "\r\n");
  EXPECT_EQ(b[5 + 154], 0);
  // The printer answers queries in its own read mode only.
  Write(printer, 0, Cmd(31, 36));
  EXPECT_EQ(Read(printer, 0, 9)[4], 0);
  Write(printer, 0, Cmd(31, 36));
  Bytes a = Read(printer, 3, 9);
  EXPECT_EQ(a[4], 4);
  EXPECT_EQ(a[7] << 8 | a[8], 1002);

  sim::FilmRecorder other;
  other.settings().personality = sim::Personality::kUnknown;
  Bytes u = Read(other, 1, 40);
  EXPECT_NE(std::string(u.begin() + 5, u.begin() + 18), "Kestrelvision");
}

TEST(Recorder, AnswersArePeekedByHeadersAndUsedByReads) {
  sim::FilmRecorder r;
  Bytes block = {31, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int i = 0; i < 600; ++i) block.push_back(uint8_t(i * 3));
  Write(r, 0, block);
  // A header read tells the count and takes nothing.
  for (int k = 0; k < 3; ++k) {
    Bytes h = Read(r, 0, 5);
    EXPECT_EQ(h[4], 250);
  }
  Bytes got;
  for (;;) {
    Bytes h = Read(r, 0, 5);
    if (h[4] == 0) break;
    Bytes a = Read(r, 0, 255);
    ASSERT_LE(a[4], 250);
    got.insert(got.end(), a.begin() + 5, a.begin() + 5 + std::min<int>(a[4], 250));
  }
  EXPECT_EQ(got, Bytes(block.begin() + 5, block.end()));
  // Padding behind a short answer is zero.
  Write(r, 0, Cmd(31, 36));
  Bytes q = Read(r, 0, 20);
  EXPECT_EQ(q[4], 4);
  for (int i = 9; i < 20; ++i) EXPECT_EQ(q[i], 0);
}

TEST(Recorder, StatusReportsFreeBufferAndDrains) {
  sim::FilmRecorder r;
  r.settings().bufferSize = 40000;
  r.settings().drainPerPoll = 10000;
  StartExposure(r, false);
  Write(r, 0, Cmd(8, 0));
  Write(r, 0x40, Bytes(30000, 1));
  EXPECT_EQ(r.bufferFill(), 30000u);
  // Each status read drains first, then reports.
  Bytes s = Read(r, 2, 9);
  EXPECT_EQ(s[4], 4);
  EXPECT_EQ(s[6] << 16 | s[7] << 8 | s[8], 20000);
  EXPECT_EQ(s[5], 1);  // exposing
  // Not ready while a 16 KB write would not fit: 20000 + 16384 > 40000... after one drain it fits.
  EXPECT_EQ(Ready(r), 0);
  EXPECT_EQ(r.bufferFill(), 10000u);
  Write(r, 0x40, Bytes(35000, 1));
  EXPECT_EQ(r.overruns(), 1);
  EXPECT_EQ(Query(r, 1), 21);
  r.settings().busyWrites = 1;
  EXPECT_EQ(Write(r, 0, Cmd(4, 1)), 8);
  EXPECT_EQ(Write(r, 0, Cmd(4, 1)), 0);
  r.settings().notReadyTests = 2;
  EXPECT_EQ(Ready(r), 2);
  EXPECT_EQ(Ready(r), 2);
  EXPECT_EQ(Ready(r), 0);
}

// The same packed pass cut into pieces at every kind of place (inside a
// count, inside a record, one byte at a time) gives the same frame.
TEST(Recorder, JoinsAPassHoweverItWasCut) {
  const int W = 2048, lines = 12;
  std::mt19937 rng(3);
  Bytes stream;
  std::vector<Bytes> rows;
  for (int y = 0; y < lines; ++y) {
    Bytes row(W);
    for (int x = 0; x < W; ++x) row[x] = uint8_t(y % 3 == 0 ? rng() : (x / 64 + y));
    if (y == 5) row = rows.back();
    rows.push_back(row);
    if (y == 5) {
      stream.insert(stream.end(), {0, 0});  // repeat
    } else if (y % 3 == 0) {
      int16_t c = int16_t(-W);
      stream.insert(stream.end(), {uint8_t(uint16_t(c) >> 8), uint8_t(c)});
      stream.insert(stream.end(), row.begin(), row.end());
    } else {
      // Hand-made PackBits: runs of 64 as repeat packets.
      Bytes p;
      for (int x = 0; x < W; x += 64) p.insert(p.end(), {uint8_t(-63), row[x]});
      stream.insert(stream.end(), {uint8_t(p.size() >> 8), uint8_t(p.size())});
      stream.insert(stream.end(), p.begin(), p.end());
    }
  }
  std::vector<std::vector<size_t>> cuttings = {{stream.size()}, {1, 1, 1, 2, 3, 5, 8, 13, 7000}, {}};
  for (size_t i = 0; i < stream.size(); ++i) cuttings[2].push_back(1 + rng() % 5);
  Bytes first;
  for (auto &cuts : cuttings) {
    sim::FilmRecorder r;
    r.settings().writePng = false;
    r.settings().keepFrames = true;
    StartExposure(r, true);
    Write(r, 0, Cmd(8, 1));
    size_t at = 0, k = 0;
    while (at < stream.size()) {
      size_t n = std::min(stream.size() - at, k < cuts.size() ? cuts[k++] : size_t(4096));
      Write(r, 0x40, Bytes(stream.begin() + at, stream.begin() + at + n));
      at += n;
    }
    Write(r, 0, Cmd(6, 0));
    ASSERT_EQ(r.frames().size(), 1u);
    const sim::Frame &f = r.frames()[0];
    EXPECT_EQ(f.linesReceived[1], uint64_t(lines));
    for (int y = 0; y < lines; ++y)
      for (int x = 0; x < W; ++x) ASSERT_EQ(f.rgb[(size_t(y) * W + x) * 3 + 1], rows[y][x]) << y << "," << x;
    if (first.empty())
      first = f.rgb;
    else
      EXPECT_TRUE(first == f.rgb);
  }
}

// PackBits records of every kind of packet sequence against a plain
// byte-by-byte unpacking: repeats of one byte back to back, of different
// bytes, split by a -128 no-op, literals between them, runs and literals
// running past the line's end, a repeat header with its byte missing.
TEST(Recorder, UnpacksPackedRecordsLikeAPlainUnpacker) {
  const int W = 2048;
  auto plain = [W](const Bytes &p) {
    Bytes line;
    for (size_t i = 0; i < p.size() && line.size() < size_t(W);) {
      const int h = int8_t(p[i++]);
      if (h >= 0) {
        for (int k = 0; k <= h && i < p.size(); ++k) line.push_back(p[i++]);
      } else if (h != -128 && i < p.size()) {
        for (int k = 0; k < 1 - h; ++k) line.push_back(p[i]);
        ++i;
      }
    }
    line.resize(W, 0);  // cut at the width, the rest of the line cleared
    return line;
  };
  auto repeats = [](int n, uint8_t v, int each = 128) {
    Bytes p;
    for (; n > 0; n -= each) p.insert(p.end(), {uint8_t(1 - std::min(n, each)), v});
    return p;
  };
  auto join = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes &x : parts) b.insert(b.end(), x.begin(), x.end());
    return b;
  };
  const std::vector<Bytes> records = {
      repeats(W, 7),                               // one byte over the whole line
      join({repeats(1000, 3), repeats(1048, 4)}),  // two runs meeting
      join({repeats(300, 9, 100), {0x80}, repeats(300, 9), {2, 1, 2, 3}, repeats(500, 9)}),
      join({repeats(W + 700, 5)}),                                  // past the line's end
      join({repeats(W - 3, 6), {4, 10, 11, 12, 13, 14}}),           // a literal past the end
      join({repeats(500, 8), {uint8_t(-127)}}),                     // the last repeat's byte missing
      join({repeats(128, 2), repeats(129, 2, 1), repeats(60, 1)}),  // 1-byte repeats, then a short line
      join({repeats(256, 0), {0x80, 0x80}, repeats(256, 0), repeats(256, 1)}),
  };
  sim::FilmRecorder r;
  r.settings().writePng = false;
  r.settings().keepFrames = true;
  StartExposure(r, true);
  Write(r, 0, Cmd(8, 1));
  Bytes stream;
  for (const Bytes &p : records) {
    stream.insert(stream.end(), {uint8_t(p.size() >> 8), uint8_t(p.size())});
    stream.insert(stream.end(), p.begin(), p.end());
  }
  for (size_t at = 0; at < stream.size(); at += 4096)
    Write(r, 0x40, Bytes(stream.begin() + long(at), stream.begin() + long(std::min(stream.size(), at + 4096))));
  Write(r, 0, Cmd(6, 0));
  ASSERT_EQ(r.frames().size(), 1u);
  const sim::Frame &f = r.frames()[0];
  ASSERT_EQ(f.linesReceived[1], records.size());
  for (size_t y = 0; y < records.size(); ++y) {
    const Bytes want = plain(records[y]);
    for (int x = 0; x < W; ++x) ASSERT_EQ(f.rgb[(y * W + size_t(x)) * 3 + 1], want[size_t(x)]) << y << "," << x;
  }
}

// Program records are data blocks by their code, whatever their length: a
// four-byte record looks like a command on the wire and still counts.
TEST(Recorder, DownloadedProgramChecksum) {
  sim::FilmRecorder r;
  Write(r, 0x80, {1, 0, 0, 0, 2});
  Write(r, 0, {200, 1, 2, 3});
  Write(r, 0, {239, 200, 100});
  Write(r, 0, {192, 4, 5, 6, 7});
  Write(r, 0, {9, 50, 50});  // no program record
  EXPECT_EQ(Query(r, 94), 1 + 2 + 3 + 200 + 100 + 4 + 5 + 6 + 7);
  EXPECT_EQ(Query(r, 94), 0);  // each file is verified on its own
  Write(r, 0, {251, 0, 0, 0, 32, 'v', '2', '.', '1'});
  EXPECT_EQ(r.softwareVersion(), "v2.1");
  Write(r, 0, {200, 9, 9});
  Write(r, 0, Cmd(251, 254));
  EXPECT_EQ(Query(r, 94), 0);
  EXPECT_EQ(Query(r, 90), 0);
}

// Query 96 (interface kind, processor type) and query 1 under the server
// service: the recorder's interface answers them only with a server program;
// the debugger always answers the kind.
TEST(Recorder, ServerItemsNeedAServer) {
  struct Case {
    sim::Personality who;
    std::string server;
    size_t want;  // answer bytes under the server service
  } cases[] = {{sim::Personality::kMaker, "", 0},
               {sim::Personality::kMaker, "BKL     01.16", 4},
               {sim::Personality::kDebugger, "", 4}};
  for (const Case &c : cases) {
    sim::RecorderSettings st;
    st.personality = c.who;
    st.serverVersion = c.server;
    st.processor = 1;
    sim::FilmRecorder r(st);
    EXPECT_EQ(Query(r, 96), 1);  // no service
    Write(r, 0x80, {1, 0, 0, 0, 2});
    for (int item : {96, 1}) {
      Write(r, 0, Cmd(31, item));
      EXPECT_EQ(Read(r, 0, 40)[4], c.want) << item << " " << c.server;
    }
    EXPECT_EQ(Query(r, 95), int32_t(4u << 20));  // the interface's own memory answers
  }
}

TEST(Recorder, ColourTableAndSinglePass) {
  sim::FilmRecorder r;
  r.settings().writePng = false;
  r.settings().keepFrames = true;
  StartExposure(r, false);
  Bytes packet = {40, 0, 1};
  for (int i = 0; i < 256; ++i) packet.insert(packet.end(), {uint8_t(255 - i), 0x80});
  Write(r, 0, packet);
  Write(r, 0, Cmd(8, 3));  // single pass: all three colours
  Bytes line(2048);
  for (int x = 0; x < 2048; ++x) line[x] = uint8_t(x);
  Write(r, 0x40, line);
  Write(r, 0, Cmd(9, 0));
  Write(r, 0, {40, 0, 0});  // table off
  Write(r, 0, Cmd(8, 2));
  Write(r, 0x40, line);
  Write(r, 0, Cmd(6, 0));
  const sim::Frame &f = r.frames().at(0);
  for (int x = 0; x < 300; ++x) {
    EXPECT_EQ(f.rgb[x * 3 + 0], uint8_t(255 - uint8_t(x)));
    EXPECT_EQ(f.rgb[x * 3 + 1], uint8_t(255 - uint8_t(x)));
    EXPECT_EQ(f.rgb[x * 3 + 2], uint8_t(x));  // the blue pass came after: untabled
  }
}

// The light of each colour follows the set-up: the balance (41-43), or the
// intensity of an extended set-up (80-82), in percent, times the repetitions
// (83-85), after the colour table and up to full light; a new set-up starts
// from 100 % again and the minimum exposure time changes no pixel.
TEST(Recorder, TheSetUpGivesEachColourItsLight) {
  struct Case {
    const char *what;
    std::vector<std::pair<int, int32_t>> setup;  // commands after command 0
    bool table, singlePass;
    int percent[3];
  };
  const Case cases[] = {
      {"nothing set", {}, false, false, {100, 100, 100}},
      {"balance", {{41, 50}, {42, 100}, {43, 150}}, false, false, {50, 100, 150}},
      {"balance after the colour table", {{41, 50}, {42, 100}, {43, 150}}, true, false, {50, 100, 150}},
      {"balance of a single pass", {{41, 25}, {42, 400}, {43, 100}}, false, true, {25, 400, 100}},
      {"extended intensities and repetitions",
       {{80, 200}, {83, 1}, {81, 30}, {84, 2}, {82, 77}, {85, 0}},
       false,
       false,
       {200, 60, 0}},
      {"intensity over balance", {{41, 50}, {80, 120}}, false, false, {120, 100, 100}},
      {"a new set-up starts afresh", {{41, 50}, {81, 10}, {85, 3}, {0, 0}}, false, false, {100, 100, 100}},
      {"minimum exposure time", {{33, 600}}, false, false, {100, 100, 100}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sim::FilmRecorder r;
    r.settings().writePng = false;
    r.settings().keepFrames = true;
    Write(r, 0x80, {1, 0, 0, 0, 1});
    Write(r, 0, Cmd(0, 0));
    Write(r, 0, Cmd(3, 0));
    for (auto [code, value] : c.setup) Write(r, 0, Cmd(code, value));
    ASSERT_EQ(Query(r, 0), 1);
    Write(r, 0, Cmd(5, 0));
    ASSERT_TRUE(r.exposing());
    if (c.table) {
      Bytes packet = {40, 0, 1};
      for (int i = 0; i < 256; ++i) packet.insert(packet.end(), {uint8_t(255 - i), 0x80});
      Write(r, 0, packet);
    }
    Bytes line(2048);
    for (int x = 0; x < 2048; ++x) line[x] = uint8_t(x);
    for (int pass = 0; pass < (c.singlePass ? 1 : 3); ++pass) {
      Write(r, 0, Cmd(8, c.singlePass ? 3 : pass));
      Write(r, 0x40, line);
      Write(r, 0, Cmd(9, 0));
    }
    Write(r, 0, Cmd(6, 0));
    const sim::Frame &f = r.frames().at(0);
    for (int x = 0; x < 256; ++x)
      for (int k = 0; k < 3; ++k) {
        const int sent = c.table ? 255 - x : x;
        ASSERT_EQ(f.rgb[size_t(x * 3 + k)], std::min(255, (sent * c.percent[k] + 50) / 100)) << x << " colour " << k;
      }
  }
}

// Recorders with pass markers (capability bit 6) get a marker after each
// selection and the pass boundary at each pass end.
TEST(Recorder, PassMarkersLeaveThePassOpen) {
  sim::FilmRecorder r;
  r.settings().writePng = false;
  r.settings().keepFrames = true;
  StartExposure(r, false);
  Write(r, 0, Cmd(255, 0));
  Bytes line(2048, 0x33);
  for (int c = 0; c < 3; ++c) {
    Write(r, 0, {40, 0, 0});
    Write(r, 0, Cmd(8, c));
    Write(r, 0, Cmd(255, 0));
    Write(r, 0x40, line);
    Write(r, 0x40, line);
    Write(r, 0, Cmd(9, 0));
  }
  Write(r, 0, Cmd(6, 0));
  const sim::Frame &f = r.frames().at(0);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(f.linesReceived[c], 2u);
  EXPECT_EQ(f.rgb[2048 * 3 + 5], 0x33);
  EXPECT_EQ(f.rgb[2 * 2048 * 3 + 5], 0);
}

TEST(Recorder, FilmRunsOutAndAbandonKeepsNoFrame) {
  TempRoot root;
  sim::FilmRecorder r;
  r.settings().filmCount = 2;
  StartExposure(r, false);
  Write(r, 0x80, {3, 0, 0, 0, 0});  // abandon
  EXPECT_FALSE(r.exposing());
  EXPECT_TRUE(r.frames().empty());
  StartExposure(r, false);
  Write(r, 0, Cmd(6, 0));
  EXPECT_EQ(Query(r, 4), 0);
  StartExposure(r, false);
  Write(r, 0, Cmd(6, 0));
  EXPECT_EQ(Query(r, 0), 2);  // out of film
  EXPECT_EQ(Query(r, 4), -307);
  EXPECT_EQ(Query(r, 4), 0);  // the queued error was taken
  ASSERT_EQ(r.frames().size(), 2u);
  // Frames go to "film" under the system root, numbered, with transcripts.
  EXPECT_EQ(r.frames()[0].pngPath, root / "film/frame0001.png");
  EXPECT_EQ(r.frames()[1].pngPath, root / "film/frame0002.png");
  EXPECT_TRUE(std::filesystem::exists(root / "film/frame0002.txt"));
  std::string out;
  ASSERT_EQ(RunProgram({"/usr/bin/identify", root / "film/frame0002.png"}, &out), 0);
  EXPECT_NE(out.find("PNG 2048x1365"), std::string::npos) << out;
  // Data outside an exposure is dropped and noted.
  Write(r, 0x40, Bytes(100, 9));
  const auto &t = r.transcript();
  EXPECT_NE(std::find(t.begin(), t.end(), "data outside a pass dropped"), t.end());
  EXPECT_EQ(r.frames().size(), 2u);
}

// Runs fn in a child process that is stopped after `seconds`: fn's answer
// is the child's exit status; -1 when it was killed (a hang) or crashed.
int InChild(const std::function<int()> &fn, int seconds = 20) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(unsigned(seconds));
    _exit(fn());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string &dir) {
  std::vector<std::string> v;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec)) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// Exposes one frame at 2K with film type `value` whose first line is all
// `value` (one pass for all colours); answers query 1 after the end.
// beforeEnd runs just before the end of the exposure, where the frame is
// stored.
int32_t ExposeFrame(sim::FilmRecorder &r, int value, const std::function<void()> &beforeEnd = nullptr) {
  Write(r, 0x80, {1, 0, 0, 0, 1});
  Write(r, 0, Cmd(0, 0));
  Write(r, 0, Cmd(4, value));
  Write(r, 0, Cmd(3, 0));
  Write(r, 0, Cmd(7, 1));
  if (Query(r, 0) != 1) return -1;
  Write(r, 0, Cmd(5, 0));
  Write(r, 0, Cmd(8, 3));
  Write(r, 0x40, Bytes(2048, uint8_t(value)));
  if (beforeEnd) beforeEnd();
  Write(r, 0, Cmd(6, 0));
  return Query(r, 1);
}

// The mirror mode says where the lines go: with 1 the first line received
// is the film's top row, with 0 its bottom row.  The kept pixels and the PNG
// file (as ImageMagick reads it) both show the film.
TEST(Recorder, MirrorModeSetsWhereTheFirstLineGoes) {
  TempRoot root;
  const int W = 2048, H = 1365, sent = 40;
  for (int mirror : {1, 0}) {
    SCOPED_TRACE("mirror " + std::to_string(mirror));
    sim::FilmRecorder r;
    r.settings().keepFrames = true;
    r.settings().bufferSize = 1 << 20;
    Write(r, 0x80, {1, 0, 0, 0, 1});
    Write(r, 0, Cmd(0, 0));
    Write(r, 0, Cmd(3, 0));
    Write(r, 0, Cmd(7, mirror));
    ASSERT_EQ(Query(r, 0), 1);
    Write(r, 0, Cmd(5, 0));
    Write(r, 0, Cmd(8, 3));
    // Line k carries k + 1 in its first 300 pixels; the lines not sent stay 0.
    for (int k = 0; k < sent; ++k) {
      Bytes line(W, 0);
      std::fill(line.begin(), line.begin() + 300, uint8_t(k + 1));
      Write(r, 0x40, line);
    }
    Write(r, 0, Cmd(6, 0));
    EXPECT_EQ(Query(r, 1), 0);
    const sim::Frame &f = r.frames().at(0);
    EXPECT_EQ(f.mirror, mirror);
    ASSERT_EQ(f.rgb.size(), size_t(W) * H * 3);
    for (int y = 0; y < H; ++y) {
      const int k = mirror ? y : H - 1 - y;  // the line received that lies at row y
      ASSERT_EQ(f.rgb[size_t(y) * W * 3 + 3 * 299 + 1], k < sent ? k + 1 : 0) << "row " << y;
      ASSERT_EQ(f.rgb[size_t(y) * W * 3 + 3 * 300], 0) << "row " << y;
    }
    ASSERT_FALSE(f.pngPath.empty());
    const std::string raw = root / "decode.rgb";
    ASSERT_EQ(RunProgram({"/usr/bin/convert", f.pngPath, "-depth", "8", "rgb:" + raw}), 0);
    EXPECT_TRUE(ReadFileBytes(raw) == f.rgb);
  }
}

// A frame that cannot be written was not kept: the end of the exposure
// answers recorder error 24, nothing is left in the folder, and the frame
// tells why.
TEST(FrameFiles, FrameNotWrittenIsAnError) {
  struct Case {
    const char *what;
    std::function<void(const TempRoot &)> spoil;
    bool child;  // run in a child: as a user without write permission, or with a file size limit
    std::function<void()> inChild;
  };
  const Case cases[] = {
      {"film is a plain file", [](const TempRoot &root) { std::ofstream(root / "film") << "not a folder"; }, false,
       nullptr},
      {"read-only root", [](const TempRoot &root) { chmod(root.Path().c_str(), 0555); }, true,
       [] {
         // Root reads every mode: become nobody first.
         if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
         prctl(PR_SET_DUMPABLE, 1);
       }},
      {"full root", [](const TempRoot &root) { std::filesystem::create_directories(root / "film"); }, true,
       [] {
         // Writes beyond 1 KB fail as on a full disk.
         signal(SIGXFSZ, SIG_IGN);
         rlimit lim{1024, 1024};
         if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(91);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    c.spoil(root);
    const auto before = Names(root.Path().string());
    const auto filmBefore = Names(root / "film");
    auto expose = [&] {
      sim::FilmRecorder r;
      if (ExposeFrame(r, 7) != 24) return 1;
      if (r.frames().size() != 1 || !r.frames()[0].pngPath.empty()) return 2;
      if (r.frames()[0].fault.empty()) return 3;
      // The next frame fails the same way; the recorder stays usable.
      if (ExposeFrame(r, 8) != 24 || r.frames().size() != 2) return 4;
      return 0;
    };
    if (c.child) {
      EXPECT_EQ(InChild([&] {
                  c.inChild();
                  return expose();
                }),
                0);
    } else {
      EXPECT_EQ(expose(), 0);
    }
    chmod(root.Path().c_str(), 0755);
    EXPECT_EQ(Names(root.Path().string()), before);
    EXPECT_EQ(Names(root / "film"), filmBefore);
  }
}

// Names planted in the folder are never replaced nor followed: a symbolic
// link at a frame's or a transcript's name, a dangling one, an old
// transcript; the frame takes the first number whose two names are free.
TEST(FrameFiles, PlantedNamesAreNeverReplacedNorFollowed) {
  TempRoot root;
  const std::string film = root / "film", victim = root / "victim", elsewhere = root / "made-through-link";
  std::filesystem::create_directories(film);
  std::ofstream(victim) << "keep";
  std::filesystem::create_symlink(victim, film + "/frame0001.png");
  std::filesystem::create_symlink(victim, film + "/frame0002.txt");
  std::filesystem::create_symlink(elsewhere, film + "/frame0003.png");
  std::ofstream(film + "/frame0004.txt") << "old transcript";
  const auto planted = Names(film);

  sim::FilmRecorder r;
  ASSERT_EQ(ExposeFrame(r, 5), 0);
  ASSERT_EQ(ExposeFrame(r, 6), 0);
  EXPECT_EQ(r.frames()[0].pngPath, film + "/frame0005.png");
  EXPECT_EQ(r.frames()[1].pngPath, film + "/frame0006.png");
  std::vector<std::string> want = planted;
  for (const char *n : {"frame0005.png", "frame0005.txt", "frame0006.png", "frame0006.txt"}) want.push_back(n);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(film), want);
  const auto v = ReadFileBytes(victim);
  EXPECT_EQ(std::string(v.begin(), v.end()), "keep");
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  EXPECT_TRUE(std::filesystem::is_symlink(film + "/frame0001.png"));
  const auto old = ReadFileBytes(film + "/frame0004.txt");
  EXPECT_EQ(std::string(old.begin(), old.end()), "old transcript");
  const auto t = ReadFileBytes(film + "/frame0005.txt");
  EXPECT_NE(std::string(t.begin(), t.end()).find("command 4 5\n"), std::string::npos);
}

// A process killed between writing a frame and publishing it leaves its
// temporaries; the next recorder that starts on the folder (or is given the
// folder later) takes away those of processes that no longer run, and
// nothing else.
TEST(FrameFiles, AKilledRunsTemporariesGoWhenARecorderStarts) {
  TempRoot root;
  const std::string film = root / "film", later = root / "later";
  std::filesystem::create_directories(film);
  std::filesystem::create_directories(later);
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const pid_t running = fork();
  if (running == 0) {
    alarm(60);
    pause();
    _exit(0);
  }
  const std::string g = std::to_string(gone), r = std::to_string(running), me = std::to_string(getpid());
  const std::string victim = root / "victim";
  std::ofstream(victim) << "keep";
  struct Planted {
    std::string name;
    bool stays;
  } planted[] = {
      {".frame-" + g + "-0.png", false}, {".frame-" + g + "-17.txt", false},
      {".frame-" + r + "-3.png", true},  {".frame-" + me + "-4.png", true},
      {".frame-" + g + "-x.png", true},  {".frame-" + g + "-5.png.bak", true},
      {".frame--5.png", true},           {"frame-" + g + "-6.png", true},
      {".frame-" + g + "-8.txt/", true},  // a folder of that name
      {".frame-" + g + "-9.png@", true},  // a link of that name
  };
  auto plant = [&](const std::string &dir) {
    for (const Planted &p : planted) {
      if (p.name.back() == '/') {
        std::filesystem::create_directories(dir + "/" + p.name);
      } else if (p.name.back() == '@') {
        std::filesystem::create_symlink(victim, dir + "/" + p.name.substr(0, p.name.size() - 1));
      } else {
        std::ofstream(dir + "/" + p.name) << "part";
      }
    }
  };
  auto stays = [&](const std::string &dir) {
    std::vector<std::string> want;
    for (const Planted &p : planted) {
      std::string name = p.name;
      if (name.back() == '/' || name.back() == '@') name.pop_back();
      if (p.stays) want.push_back(name);
    }
    std::sort(want.begin(), want.end());
    std::vector<std::string> left;
    for (const std::string &n : Names(dir))
      if (!n.starts_with("frame0")) left.push_back(n);
    EXPECT_EQ(left, want) << dir;
  };
  plant(film);
  plant(later);
  {
    sim::FilmRecorder first;
    stays(film);
    first.settings().outputDir = later;
    ASSERT_EQ(ExposeFrame(first, 7), 0);
    stays(later);
  }
  const auto v = ReadFileBytes(victim);
  EXPECT_EQ(std::string(v.begin(), v.end()), "keep");
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
}

// Writers sharing one system root, two processes and two recorders in this
// process, ending each exposure at the same moment: every frame gets a
// number of its own, its PNG and its transcript are the same writer's, and no
// temporary file is left.
TEST(FrameFiles, WritersOnOneRootNeverShareANumber) {
  TempRoot root;
  constexpr int kWriters = 4, kFrames = 4;
  // A barrier the processes share: all writers store each frame at once.
  void *shared = mmap(nullptr, sizeof(pthread_barrier_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto *barrier = static_cast<pthread_barrier_t *>(shared);
  pthread_barrierattr_t attr;
  pthread_barrierattr_init(&attr);
  pthread_barrierattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  ASSERT_EQ(pthread_barrier_init(barrier, &attr, kWriters), 0);
  auto writer = [barrier](int w) {
    sim::FilmRecorder r;
    int bad = 0;
    for (int j = 0; j < kFrames; ++j)
      bad += ExposeFrame(r, 1 + w * 50 + j, [barrier] { pthread_barrier_wait(barrier); }) != 0;
    return bad;
  };
  std::vector<pid_t> children;
  for (int w = 0; w < 2; ++w) {
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(60);
      _exit(writer(w));
    }
    children.push_back(pid);
  }
  int threadBad[2] = {0, 0};
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) threads[t] = std::thread([&, t] { threadBad[t] = writer(2 + t); });
  for (auto &t : threads) t.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(threadBad[0] + threadBad[1], 0);
  pthread_barrier_destroy(barrier);
  munmap(shared, sizeof(pthread_barrier_t));

  // frame0001 .. frame0016, each a PNG and a transcript, nothing else.
  const std::string film = root / "film";
  std::vector<std::string> want;
  for (int n = 1; n <= kWriters * kFrames; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "frame%04d", n);
    want.push_back(std::string(name) + ".png");
    want.push_back(std::string(name) + ".txt");
  }
  std::sort(want.begin(), want.end());
  ASSERT_EQ(Names(film), want);
  // Pillow gives each PNG's first pixel; the transcript names the film type
  // the same writer sent with it.
  std::vector<std::string> args = {"/usr/bin/python3", "-c",
                                   "import sys\nfrom PIL import Image\n"
                                   "for p in sys.argv[1:]: print(Image.open(p).getpixel((0, 0))[0])"};
  for (const std::string &n : want)
    if (n.ends_with(".png")) args.push_back(film + "/" + n);
  std::string out;
  ASSERT_EQ(RunProgram(args, &out), 0);
  std::istringstream pixels(out);
  std::set<int> seen;
  for (int n = 1; n <= kWriters * kFrames; ++n) {
    int v = -1;
    pixels >> v;
    char name[48];
    std::snprintf(name, sizeof name, "/frame%04d.txt", n);
    const auto t = ReadFileBytes(film + name);
    EXPECT_NE(std::string(t.begin(), t.end()).find("command 4 " + std::to_string(v) + "\n"), std::string::npos) << name;
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), size_t(kWriters * kFrames));
}

// PNG files of odd sizes, grey and colour, read back by Pillow.
TEST(Png, PillowReadsWhatWeWrite) {
  TempRoot root;
  for (int channels : {1, 3}) {
    for (auto [w, h] : {std::pair{1, 1}, std::pair{17, 5}, std::pair{700, 300}}) {
      std::mt19937 rng(w * 7 + h + channels);
      Bytes img(size_t(w) * h * channels);
      for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i % 97 < 40 ? rng() : i / 3);
      const std::string png = root / "t.png", raw = root / "t.raw";
      ASSERT_TRUE(sim::PngWrite(png, w, h, channels, [&](int y) { return img.data() + size_t(y) * w * channels; }));
      ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c",
                            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nim.load()\n"
                            "open(sys.argv[2], 'wb').write(im.tobytes())\nprint(im.mode, im.size[0], im.size[1])",
                            png, raw},
                           nullptr),
                0);
      std::ifstream in(raw, std::ios::binary);
      Bytes back((std::istreambuf_iterator<char>(in)), {});
      EXPECT_TRUE(back == img) << w << "x" << h << " channels " << channels;
    }
  }
  EXPECT_FALSE(sim::PngWrite(root / "no/such/dir/x.png", 4, 4, 3, [](int) -> const uint8_t * { return nullptr; }));
}

TEST(Settings, FileUnderTheSystemRoot) {
  TempRoot root;
  EXPECT_EQ(sim::ConfigPath(), root / "simulator.ini");
  {
    std::ofstream ini(sim::ConfigPath());
    ini << "; the recorder\n[Recorder]\npersonality = printer   ; older protocol\nfirmware = "
           "04.10\ntype=1011\ncapabilities=0x1055\n"
           "film=3 ; frames\nbuffer=20000\ndrain=5000\nready=0\nwrite_png=0\noutput="
        << (root / "out") << "\n"
        << "colour_table = 7\nbogus = 1\nbuffer = 100\n"
        << "[scsi]\nadapter=2\nbus=1\ntarget=20\n[parallel]\nbase=0x278\n[serial]\nbase=0x2F8\n[link]\ndelay=4\n";
  }
  sim::SimulatorConfig cfg;
  std::string err;
  ASSERT_TRUE(sim::LoadConfig(sim::ConfigPath(), &cfg, &err));
  EXPECT_EQ(cfg.recorder.personality, sim::Personality::kPrinter);
  EXPECT_EQ(cfg.recorder.firmware, "04.10");
  EXPECT_EQ(cfg.recorder.recorderType, 1011);
  EXPECT_EQ(cfg.recorder.capabilities, 0x1055u);
  EXPECT_EQ(cfg.recorder.filmCount, 3);
  EXPECT_EQ(cfg.recorder.bufferSize, 20000u);  // "100" was refused
  EXPECT_EQ(cfg.recorder.drainPerPoll, 5000u);
  EXPECT_EQ(cfg.recorder.ready, 0);
  EXPECT_FALSE(cfg.recorder.writePng);
  EXPECT_EQ(cfg.recorder.outputDir, root / "out");
  EXPECT_EQ(cfg.recorder.colourTable, 1);  // 7 refused
  EXPECT_NE(err.find("unknown key recorder.bogus"), std::string::npos);
  EXPECT_NE(err.find("bad value for recorder.colour_table"), std::string::npos);
  EXPECT_NE(err.find("bad value for recorder.buffer"), std::string::npos);

  sim::Simulator &s = sim::SimulatorInstall();
  EXPECT_EQ(s.ScsiPortId(), 0x1234);
  EXPECT_EQ(s.ParallelPortId(), 0x2278);
  EXPECT_EQ(s.SerialPortId(), 0x32F8);
  EXPECT_EQ(s.parallel().delay, 4);
  // The ports answer at their addresses: the parallel status register shows idle.
  EXPECT_EQ(platform::PortIn8(0x279) & 0x80, 0x80);
  EXPECT_EQ(platform::PortIn8(0x2FD) & 0x20, 0x20);
  sim::SimulatorUninstall();
  EXPECT_EQ(platform::PortIn8(0x279), 0xFF);

  // Without the file the defaults hold.
  std::filesystem::remove(sim::ConfigPath());
  sim::SimulatorConfig def;
  EXPECT_TRUE(sim::LoadConfig(sim::ConfigPath(), &def, nullptr));
  EXPECT_EQ(def.target, 4);
  EXPECT_EQ(def.parallelBase, 0x378);
}

// A settings file that is no regular file is refused at once with its
// reason, never waited on nor read without end (a FIFO with no writer, a
// link to /dev/zero, a folder); a line longer than the bound is reported and
// passed by without being kept, and the lines after it count.
TEST(Settings, OnlyRegularFilesAndBoundedLines) {
  TempRoot root;
  const std::string ini = sim::ConfigPath();
  struct Case {
    const char *what;
    std::function<void()> make;
  };
  const Case refused[] = {
      {"fifo", [&] { ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0); }},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", ini); }},
      {"folder", [&] { std::filesystem::create_directory(ini); }},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(ini);
    c.make();
    // In a child stopped after 10 seconds: a hang fails the case.
    EXPECT_EQ(InChild(
                  [&] {
                    sim::SimulatorConfig cfg;
                    std::string err;
                    if (sim::LoadConfig(ini, &cfg, &err)) return 1;
                    return err == ini + ": not a regular file\n" ? 0 : 2;
                  },
                  10),
              0);
  }
  std::filesystem::remove(ini);
  std::ofstream(ini) << "[recorder]\nfilm = 12" << std::string(200000, '3') << "\ntype = 1011\n";
  sim::SimulatorConfig cfg;
  std::string err;
  ASSERT_TRUE(sim::LoadConfig(ini, &cfg, &err));
  EXPECT_EQ(err, ini + ":2: line too long\n");
  EXPECT_EQ(cfg.recorder.filmCount, sim::RecorderSettings{}.filmCount);
  EXPECT_EQ(cfg.recorder.recorderType, 1011);
}

// The settings block of README.md is a valid file that states the defaults.
TEST(Settings, ReadmeExampleHoldsTheDefaults) {
  TempRoot root;
  std::ifstream readme(std::string(WINCORVAD_SOURCE_DIR) + "/README.md");
  std::string line, block;
  bool inSection = false, inBlock = false;
  while (std::getline(readme, line)) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## The simulated film recorder";
    if (!inSection) continue;
    if (line == "    [recorder]") inBlock = true;
    if (inBlock && !line.empty() && line.rfind("    ", 0) != 0) break;
    if (inBlock) block += (line.size() > 4 ? line.substr(4) : std::string()) + "\n";
  }
  ASSERT_NE(block.find("[serial]"), std::string::npos);
  {
    std::ofstream ini(sim::ConfigPath());
    ini << block;
  }
  sim::SimulatorConfig cfg, def;
  std::string err;
  ASSERT_TRUE(sim::LoadConfig(sim::ConfigPath(), &cfg, &err));
  EXPECT_EQ(err, "");
  EXPECT_EQ(cfg.recorder.firmware, def.recorder.firmware);
  EXPECT_EQ(cfg.recorder.recorderType, def.recorder.recorderType);
  EXPECT_EQ(cfg.recorder.capabilities, def.recorder.capabilities);
  EXPECT_EQ(cfg.recorder.filmCount, def.recorder.filmCount);
  EXPECT_EQ(cfg.recorder.bufferSize, def.recorder.bufferSize);
  EXPECT_EQ(cfg.recorder.drainPerPoll, def.recorder.drainPerPoll);
  EXPECT_EQ(cfg.recorder.outputDir, "");
  EXPECT_EQ(cfg.target, def.target);
  EXPECT_EQ(cfg.parallelBase, def.parallelBase);
  EXPECT_EQ(cfg.serialBase, def.serialBase);
}

// The link registers as the host's handshake drives them.
TEST(Link, HandshakeCarriesBlocksAndAnswers) {
  sim::FilmRecorder r;
  sim::LinkPort port(&r, false, 0x378);
  platform::PortAttach(0x378, 4, &port);
  uint8_t phase = 0;
  auto send = [&](uint8_t b) {
    ASSERT_EQ(platform::PortIn8(0x37B) >> 7, phase);
    platform::PortOut8(0x37B, b);
    phase ^= 1;
  };
  auto receive = [&](int bytes) {
    Bytes out;
    for (int i = 0; i < bytes; ++i) {
      uint8_t lo = platform::PortIn8(0x37B);
      EXPECT_TRUE((lo & 0x40) && (lo >> 7) == phase);
      platform::PortOut8(0x37B, lo);
      phase ^= 1;
      uint8_t hi = platform::PortIn8(0x37B);
      EXPECT_TRUE((hi & 0x40) && (hi >> 7) == phase);
      platform::PortOut8(0x37B, hi);
      phase ^= 1;
      out.push_back(uint8_t((lo & 15) | (hi & 15) << 4));
    }
    return out;
  };
  // Synchronise: sync byte and strobe; the phase starts at 0.
  send(0x12);  // a stray byte, forgotten by the sync
  platform::PortOut8(0x378, 0xA5);
  platform::PortOut8(0x37A, 0x0D);
  platform::PortOut8(0x37A, 0x0C);
  EXPECT_EQ(port.syncs, 1);
  phase = 0;
  for (uint8_t b : {0x0A, 0, 0, 0, 5, 0x00}) send(b);
  for (uint8_t b : {31, 0, 0, 0, 36}) send(b);
  for (uint8_t b : {0x12, 0, 0, 0, 9, 0}) send(b);
  Bytes a = receive(9);
  EXPECT_EQ(a[4], 4);
  EXPECT_EQ(a[7] << 8 | a[8], 1002);
  // Nothing waits any more.
  EXPECT_EQ(platform::PortIn8(0x37B) & 0x40, 0);
  platform::PortAttach(0x378, 4, nullptr);
}

}  // namespace

namespace {

sim::RecorderSettings ServerSettings() {
  sim::RecorderSettings st;
  st.personality = sim::Personality::kServer;
  st.firmware = "04.20";
  st.serverVersion = "BKL     01.16";
  st.memory = 0x123456;
  return st;
}

Bytes Be32Bytes(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

}  // namespace

TEST(Server, BannerAndServiceItems) {
  sim::FilmRecorder r(ServerSettings());
  const Bytes id = Read(r, 1, 90);
  EXPECT_EQ(std::string(id.begin() + 5, id.begin() + 5 + 25), "Kestrelvision KFR/R 04.20");
  Write(r, 0x80, {1, 0, 0, 0, 2});
  Write(r, 0, Cmd(31, 96));
  EXPECT_EQ(Read(r, 0, 40)[4], 4);
  Write(r, 0, Cmd(31, 93));
  const Bytes v = Read(r, 0, 40);
  EXPECT_EQ(std::string(v.begin() + 5, v.begin() + 5 + v[4]), "BKL     01.16");
  // The status read reports the server's memory, not the exposure buffer.
  const Bytes st = Read(r, 2, 9);
  EXPECT_EQ(st[6] << 16 | st[7] << 8 | st[8], 0x123456);
  // Outside the server service the phases are not the server's.
  Write(r, 0x80, {1, 0, 0, 0, 1});
  Write(r, 0, Cmd(249, 100));
  EXPECT_TRUE(r.serverRecord().phases.empty());
}

TEST(Server, ScriptedAnswersAndTheRecord) {
  sim::RecorderSettings st = ServerSettings();
  st.server.requests.resize(300);
  for (size_t i = 0; i < st.server.requests.size(); ++i) st.server.requests[i] = uint8_t(i * 7);
  st.server.steps = {{0, 0}, {0, 0}, {0, 0}, {0, 5}, {105, 0}, {-3, 42 | 1 << 16}};
  sim::FilmRecorder r(st);
  Write(r, 0x80, {1, 0, 0, 0, 2});
  Write(r, 0, Cmd(249, 100));
  Write(r, 0, Cmd(249, 1));
  // Header: copies 3 (word 1), calibration 6 bytes (word 25), primitives 4 (word 31).
  Bytes header(128, 0);
  auto put = [&](int w, uint32_t v) {
    const Bytes b = Be32Bytes(v);
    std::copy(b.begin(), b.end(), header.begin() + 4 * w);
  };
  put(0, 0x101);
  put(1, 3);
  put(25, 6);
  put(31, 4);
  Write(r, 0x40, header);
  Write(r, 0x40, {1, 2, 3, 4, 5, 6});
  Write(r, 0x40, {9, 8, 7, 6, 0xEE});  // one byte more than announced
  Write(r, 0, Cmd(249, 2));
  EXPECT_EQ(Query(r, 81), 300);  // phase 2: the table's size, whatever the script says
  Write(r, 0, Cmd(31, 83));
  Bytes table;
  for (int i = 0; i < 3 && table.size() < 300; ++i) {
    const Bytes part = Read(r, 0, 255);
    table.insert(table.end(), part.begin() + 5, part.begin() + 5 + std::min<int>(part[4], 250));
  }
  EXPECT_EQ(table, st.server.requests);
  Write(r, 0, Cmd(249, 3));
  EXPECT_EQ(Query(r, 80), 0);
  EXPECT_EQ(Query(r, 81), 5);
  Write(r, 0x40, {0, 2, 0xAA, 0xBB});
  Write(r, 0, Cmd(249, 4));
  EXPECT_EQ(Query(r, 80), 105);
  Write(r, 0, Cmd(249, 4));
  EXPECT_EQ(Query(r, 80), -3);
  EXPECT_EQ(Query(r, 81), 42 | 1 << 16);
  // Script used up: an ideal server has every copy done.
  Write(r, 0, Cmd(249, 4));
  EXPECT_EQ(Query(r, 80), 0);
  EXPECT_EQ(Query(r, 81), 3 << 16);

  const sim::ServerRecord &rec = r.serverRecord();
  EXPECT_EQ(rec.phases, (std::vector<int>{100, 1, 2, 3, 4, 4, 4}));
  EXPECT_EQ(rec.Header(), header);
  EXPECT_EQ(rec.Calibration(), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(rec.Primitives(), (Bytes{9, 8, 7, 6}));
  ASSERT_EQ(rec.rasters.size(), 1u);
  EXPECT_EQ(rec.rasters[0], (Bytes{0, 2, 0xAA, 0xBB}));
}

TEST(Server, NoProgramNoServer) {
  sim::RecorderSettings st = ServerSettings();
  st.serverVersion.clear();
  sim::FilmRecorder r(st);
  Write(r, 0x80, {1, 0, 0, 0, 2});
  Write(r, 0, Cmd(31, 96));
  EXPECT_EQ(Read(r, 0, 40)[4], 0);
  Write(r, 0, Cmd(249, 100));
  EXPECT_TRUE(r.serverRecord().phases.empty());
}
