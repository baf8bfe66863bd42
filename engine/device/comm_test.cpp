/*
 * A console program that tries out the connection to a film recorder: options become an OptionsT,
 * then a port descriptor, then an open channel on which one numbered test runs. The tests that
 * drive the device bracket their work with Control1 and Control2, the latter sent by ChanClose for
 * an exposure. Tests 1 to 4 loop with no exit of their own and end when a call inside them leaves
 * through the ErrorFrame in CommTestMain. Usage and fatal errors travel as a CommExit, caught
 * inside that frame.
 */
#include "device/comm_test.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/engine_error.h"
#include "core/host_interface.h"
#include "core/option_parser.h"
#include "device/channel.h"
#include "device/diagnostics.h"
#include "device/link_transport.h"
#include "device/port_select.h"

namespace {

// Echoes per pass; the pattern test sends seven for each, 700 in all.
constexpr int kEchoes = 100;
constexpr int kVersionPolls = 1000;
// Compared as a whole string, so the run of blanks counts too.
constexpr char kExpectedVersion[] = "BKL     00.04";

// The defaults named in these lines repeat those in OptionsT and must change with them.
const char *const kUsage[] = {
    "  1    communications test using 00 and FF\n",
    "  2    communications test using many patterns\n",
    "  3    communications performance test\n",
    "  4    communications test reading MIPS prog version\n",
    "  5    film recorder exposure - non RLE\n",
    "  6    film recorder exposure - RLE encoded\n",
    "  7    FR capabilities\n",
    "Options:\n",
    "  -c2             device connected through a Corvad II/IV\n",
    "  -rc             device connected through a RISC Corvad (default)\n",
    "  -par port       parallel port address (1-65535)\n",
    "  -p1 .. -p5      parallel port 0x3BC, 0x378, 0x278 (default), 0x358, 0x258\n",
    "  -ser port       serial port address (1-65535)\n",
    "  -s1, -s2        serial port 0x3F8, 0x2F8\n",
    "  -film filmid    film type 1-255 (default 1): films 1-8, plus 16 for fine colour,\n",
    "                  32 for soft contrast, 128 for extra fine colour\n",
    "  -2k, -4k, -8k   resolution 2048 (default), 4096 or 8192\n",
};

// A usage error or a fatal message ends the program with its code.
struct CommExit {
  // 1 from Usage, 2 from Fatal.
  int code;
};

// Declared apart from its definition to carry the attribute, which lets the compiler check
// arguments against the format.
void Out(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Out(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  // Flushed each time so that progress shows at once even when the output goes to a pipe or file.
  std::fflush(stdout);
}

// A null error prints the program's title instead, as when it is started without arguments.
[[noreturn]] void Usage(const char *program, const char *error) {
  if (error)
    Out("Error: %s.\n", error);
  else
    Out("Kestrelvision Communications Tests - Version 3.1\n");
  Out("Usage: %s [testnum] [options]\n", program);
  for (const char *line : kUsage) Out("%s", line);
  // Every usage error ends with a non-zero code, so that a script sees it.
  throw CommExit{1};
}

[[noreturn]] void Fatal(const char *text) {
  Out("%s.\n", text);
  throw CommExit{2};
}

struct OptionsT {
  bool linkInterface = false;  // -c2
  bool serial = false;
  int port = 0x278;
  int film = 1;
  // 0, 1 or 2 for 2048, 4096 or 8192; Exposure uses it as a shift and as a table index.
  int resIndex = 0;
  int test = 0;
};

// The Arg helpers get argc and argv by address; the last check relies on recognised options having
// been taken out, leaving the program name and the test number.
OptionsT ReadOptions(int argc, char **argv) {
  const char *program = argc > 0 && argv[0] ? argv[0] : "commtest";
  if (argc <= 1) Usage(program, nullptr);
  OptionsT o;
  int f = 0;
  const int c2 = ArgFlag(&argc, &argv, "-c2", &f), rc = ArgFlag(&argc, &argv, "-rc", &f);
  if (c2 && rc) Usage(program, "Only one type of Corvad can be selected");
  o.linkInterface = c2 != 0;

  struct Fixed {
    const char *name;
    int port;
    bool serial;
  };
  static const Fixed kFixed[] = {{"-p1", 0x3BC, false}, {"-p2", 0x378, false}, {"-p3", 0x278, false},
                                 {"-p4", 0x358, false}, {"-p5", 0x258, false}, {"-s1", 0x3F8, true},
                                 {"-s2", 0x2F8, true}};
  int ports = 0;
  for (const Fixed &x : kFixed) {
    if (ArgFlag(&argc, &argv, x.name, &f)) {
      ++ports;
      o.port = x.port;
      o.serial = x.serial;
    }
  }
  for (const char *name : {"-par", "-ser"}) {
    int v = 0;
    const int r = ArgInt(&argc, &argv, name, &v);
    // Zero means the option wasn't given, so the default port or an earlier choice stands.
    if (r == 0) continue;
    if (r < 0 || v < 1 || v > 65535) Usage(program, "Port number is out of range");
    ++ports;
    o.port = v;
    // The second character tells "-ser" from "-par".
    o.serial = name[1] == 's';
  }
  // Counted over both loops, so "-p1 -ser 1016" is refused as well.
  if (ports > 1) Usage(program, "Only one type of port can be selected");

  int film = 1;
  const int rf = ArgInt(&argc, &argv, "-film", &film);
  if (rf < 0 || (rf > 0 && (film < 1 || film > 255))) Usage(program, "Film type is out of range");
  o.film = film;

  int resolutions = 0;
  const char *const kRes[] = {"-2k", "-4k", "-8k"};
  for (int i = 0; i < 3; ++i) {
    if (ArgFlag(&argc, &argv, kRes[i], &f)) {
      ++resolutions;
      o.resIndex = i;
    }
  }
  if (resolutions > 1) Usage(program, "Only one resolution can be selected");

  if (argc != 2 || !argv[1] || argv[1][0] == '-') Usage(program, "Unknown option or no test requested");
  char *end = nullptr;
  const long test = std::strtol(argv[1], &end, 10);
  // *end catches trailing characters: "3x" converts to 3 but leaves "x". Test 10 is accepted here
  // and answered in Run with a message.
  if (!*argv[1] || *end || !((test >= 1 && test <= 7) || test == 10)) Usage(program, "Unknown test number");
  o.test = static_cast<int>(test);
  return o;
}

// The link selection gets the low 12 bits, so 0x11F8 becomes 0x1F8. The other branch passes all 16
// bits, because the top nibble of a port id names the port kind.
void SelectPort(PortDescT *d, const OptionsT &o) {
  if (o.linkInterface)
    PortSelectParSer(d, o.serial ? 1 : 0, static_cast<uint16_t>(o.port & 0xFFF));
  else
    PortSelect(d, 0, static_cast<uint16_t>(o.port));
}

// Reads the text a second time, since ChanConnect keeps its copy to itself.
void ShowIdentification(ChannelT *ch) {
  char id[200];
  ChanReadString(ch, id, sizeof id);
  if (ch->error) {
    char text[80];
    std::snprintf(text, sizeof text, "Can't read the identification. SCSIErr=%d", ch->error);
    Fatal(text);
  }
  // The printable part, as the device sent it.
  std::string shown;
  // Bounded by the array as well, because a text that fills it has no zero behind it.
  for (int i = 0; i < static_cast<int>(sizeof id) && id[i]; ++i)
    if (id[i] >= ' ' && id[i] < 127) shown += id[i];
  Out("%s\n", shown.c_str());
}

// Echo reports with the test program's own words.
void ReportLength(int expected, int got) { Out("Expected %d bytes got %d.\n", expected, got); }
void ReportByte(int index, int expected, int got) { Out("[%d] expect %x got %x.\n", index, expected, got); }

void EchoTest(ChannelT *ch, bool patterns) {
  static const DiagEchoReportT report{ReportLength, ReportByte};
  std::vector<uint8_t> data(0x800);
  int errors = 0;
  for (int pass = 1;; ++pass) {
    // Printed before the echoes, so the count covers the earlier passes. It counts failed echoes,
    // not wrong bytes.
    Out("Pass %d. Errs = %d\n", pass, errors);
    ch->Control1(ch, 3);
    for (int e = 0; e < kEchoes; ++e) {
      if (!patterns) {
        // The mask gives 0 to 2047, which fits the 0x800 bytes of data; change the two together.
        const int n = DiagRandom() & 0x7FF;
        // Even positions get FF and odd ones 00.
        for (int i = 0; i < n; ++i) data[i] = (i & 1) ? 0x00 : 0xFF;
        if (!DiagEcho(ch, data.data(), n, &report)) ++errors;
        continue;
      }
      for (int k = 0; k < 7; ++k) {
        const int n = DiagRandom() & 0x7FF;
        DiagFillPattern(k, data.data(), n);
        if (!DiagEcho(ch, data.data(), n, &report)) ++errors;
      }
    }
    // Sent before CheckAbort, so that a stop between passes comes after the pass's control bracket
    // is closed.
    ch->Control2(ch, 0);
    CheckAbort(1);
  }
}

void SpeedTest(ChannelT *ch) {
  for (int pass = 1;; ++pass) {
    Out("Pass %d.\n", pass);
    ch->Control1(ch, 3);
    Out("Average transfer rate is %d kilobytes/second.\n", DiagSpeedRun(ch));
    ch->Control2(ch, 0);
    CheckAbort(1);
  }
}

void VersionTest(ChannelT *ch) {
  for (int pass = 1;; ++pass) {
    Out("Pass %d.\n", pass);
    ch->Control1(ch, 2);
    for (int i = 0; i < kVersionPolls; ++i) {
      // One byte more than the 129 asked for, leaving room for the closing zero.
      char text[130] = {};
      const int n = ChanReadBlock(ch, kQueryServerBanner, text, 129);
      text[std::max(0, std::min(n, 129))] = 0;
      // An empty answer differs from the expected text too and prints a blank line.
      if (std::strcmp(text, kExpectedVersion) != 0) Out("%s\n", text);
      PollPoint();
    }
    ch->Control2(ch, 0);
    CheckAbort(1);
  }
}

int Exposure(ChannelT *ch, const OptionsT &o, bool compressed) {
  const auto started = std::chrono::steady_clock::now();
  ch->Control1(ch, 1);
  // The two -1 values leave out raster format and exposure time; a compressed exposure sends its
  // raster format in each pass below.
  const int r = FRSetupBasic(ch, o.film, o.resIndex, 1, 100, 100, 100, -1, -1);
  if (r != 1) {
    Out("Can't start the image. FRStart Error=%d.\n", r);
    return 1;
  }
  // Two thirds of each width, rounded: 4096 * 2 / 3 = 2730.67 gives 2731.
  static const int kHeights[3] = {1365, 2731, 5461};
  const int width = 2048 << o.resIndex, height = kHeights[o.resIndex];
  // The compressed form: a big-endian count of minus the line's bytes, then
  // the raw bytes.
  const int head = compressed ? 2 : 0;
  std::vector<uint8_t> line(head + width);
  if (compressed) {
    // For 2048 the count is -2048, 0xF800, stored as F8 00. It is written once, since the clearing
    // in the loop starts behind it.
    line[0] = static_cast<uint8_t>(static_cast<uint16_t>(-width) >> 8);
    line[1] = static_cast<uint8_t>(-width);
  }
  for (int pass = 0; pass < 3; ++pass) {
    if (compressed) ChanCommand(ch, kCmdRasterFormat, 1);
    ChanCommand(ch, kCmdColourPass, pass);
    if (compressed) ChanCommand(ch, kCmdPassMarker, 0);
    for (int i = 0; i < height; ++i) {
      std::fill(line.begin() + head, line.end(), 0);
      // Draws a diagonal two pixels wide: row 10 sets pixels 10 and 11. The second test keeps the
      // right-hand pixel inside the line.
      if (i < width) line[head + i] = 0xFF;
      if (i + 1 < width) line[head + i + 1] = 0xFF;
      // The result isn't looked at here: an error stays in ch->error, further transfers do
      // nothing, and FREndAndClose reports it.
      ChanWriteBlock(ch, line.data(), static_cast<uint16_t>(line.size()));
      PollPoint();
    }
    if (compressed) ChanCommand(ch, kCmdPassBoundary, 0);
  }
  int err = 0, recErr = 0, recWarn = 0;
  if (FREndAndClose(ch, &err, &recErr, &recWarn))
    Out("Image exposed successfully.\n");
  else
    Out("Image exposure failed. SCSIErr=%d FRErr=%d FRWarn=%d\n", err, recErr, recWarn);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  Out("Time in seconds to complete exposure: %d\n", static_cast<int>(seconds.count()));
  return 0;
}

void Capabilities(ChannelT *ch) {
  ch->Control1(ch, 2);
  uint8_t block[129];
  const long count = ChanReadBlock(ch, kQueryRecorderError, block, sizeof block);
  Out("E=%d\n", ch->error);
  Out("V=%ld=%lx\n", count, count);
  // The capability shows in the answer's size, exactly 4 data bytes, not in its value.
  Out("Downloaded RIP capability: %spresent.\n", ch->error == 0 && count == 4 ? "" : "not ");
  ch->Control2(ch, 0);
  ch->Control1(ch, 3);
  const long host = ChanQuery(ch, kQueryHostRaster);
  Out("E=%d\n", ch->error);
  Out("V=%ld=%lx\n", host, host);
  // Bit 0 counts only without an error, so a host value of 3 passes and 2 doesn't.
  Out("WinCorvad host rasterizer capability: %spresent.\n", ch->error == 0 && (host & 1) ? "" : "not ");
  ch->Control2(ch, 0);
  ChanClose(ch);
}

// Static storage starts it zeroed, so error is 0 and fastMode stays off unless ChanConnect turns
// it on.
ChannelT CommChannel;

int Run(int argc, char **argv) {
  const OptionsT o = ReadOptions(argc, argv);
  DiagSeed(TickNow() & 0xFFFF);
  PortDescT d{};
  SelectPort(&d, o);
  // Any non-zero result goes on, including 2 for the older printer protocol.
  if (!ChanConnect(&CommChannel, &d)) Fatal("Can't establish communications");
  ChannelT *ch = &CommChannel;
  if (o.test != 6 && o.test != 7) ShowIdentification(ch);
  switch (o.test) {
    case 1: EchoTest(ch, false); break;
    case 2: EchoTest(ch, true); break;
    case 3: SpeedTest(ch); break;
    case 4: VersionTest(ch); break;
    case 5: return Exposure(ch, o, false);
    case 6: return Exposure(ch, o, true);
    case 7: Capabilities(ch); break;
    case 10: Out("Can't do this test.\n"); break;
    default: break;
  }
  return 0;
}

}  // namespace

// The CommExit is caught inside the lambda, so it never has to cross ErrorFrame, and its code
// comes out through the captured variable. The lambda's own 0 means no engine error.
int CommTestMain(int argc, char **argv) {
  int code = 0;
  const int r = ErrorFrame([&] {
    try {
      code = Run(argc, argv);
    } catch (const CommExit &e) {
      code = e.code;
    }
    return 0;
  });
  // A stop is the normal way out of the endless tests, so it ends with code 0.
  if (r == kErrStopped) {
    Out("Stopped.\n");
    return 0;
  }
  if (r != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "Engine error %d", r);
    Out("%s.\n", text);
    return 2;
  }
  return code;
}
