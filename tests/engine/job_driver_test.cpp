// The job driver's option phases, device selection and the trace device,
// run phase by phase on the engine's internals.
#include "core/job/job_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/debug_console.h"
#include "core/file_table.h"
#include "core/job_params.h"
#include "core/job_state.h"
#include "device/film_recorder.h"
#include "device/preview_device.h"
#include "device/server_link.h"
#include "device/trace_device.h"
#include "support/test_host.h"

namespace {

using Words = std::vector<std::string>;

// The phases work on process-wide engine state, so the fixture resets it before a test and gives
// back files and arena after it. Table tests call SetUp() again for each row, because options
// taken by one row would otherwise still hold in the next.
class JobDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    JobState = JobStateT{};
    // Set after the wipe, since assigning a fresh JobStateT replaces the whole placement record.
    JobState.place.scale = 100;
    JobParamsReset();
    CleanupList(kCleanupClear, nullptr);
    JobFileNode.handler = nullptr;
    ReaderNode.handler = nullptr;
  }
  void TearDown() override {
    // The list is emptied before the files and the arena go, so no entry is left that could refer
    // to something already released.
    CleanupList(kCleanupClear, nullptr);
    FileCloseAll();
    RIPSpaceFree();
  }
  // Runs one phase on the words; answers its result code and leaves the
  // words nobody took in left_.
  int Phase(PhaseFn fn, const Words &words) {
    // The word storage has to live until left_ is filled: argv still points into it after the
    // phase returns.
    testsupport::ArgVector v(words);
    // The phase gets the addresses of these two and changes them as it takes words, so afterwards
    // argv and argc span just the words it left.
    int argc = v.argc();
    char **argv = v.argv();
    // A raised error comes back as the frame's value, so a plain result and a raised code are read
    // the same way.
    int r = ErrorFrame([&] { return fn(&argc, &argv); });
    left_.assign(argv, argv + argc);
    return r;
  }
  Words left_;
  testsupport::TempDir dir_;
};

// Rows pair options that compete. "-prtr 5" counts only after "-p" has chosen a printer, and a
// negative number leaves printer 0. "-rx" wins over both "-ry" and "-r", yet a "-r" beside it
// stays among the words while a beaten "-ry" is taken. For the film recorder a thickness of 3
// becomes 2 at resolution 1, stays 3 at 2 and 4, and becomes 6 at 3.
TEST_F(JobDriver, DeviceOptionsTable) {
  struct Case {
    Words in;
    int device, resolution, lineThickness;
    Words left;
  };
  const Case cases[] = {
      {{"-p"}, 0, 1, 0, {}},
      {{"-p", "-d"}, -2, 1, 0, {}},
      {{"-fr", "-d"}, -1, 1, 0, {}},
      {{"-prtr", "5"}, -1, 1, 0, {}},
      {{"-p", "-prtr", "5"}, 5, 1, 0, {}},
      {{"-p", "-prtr", "-3"}, 0, 1, 0, {}},
      {{"-d", "-prtr", "5"}, -1, 1, 0, {}},
      {{"-rawf", "out.raw"}, -2, 1, 0, {}},
      {{"-ry", "-r"}, -1, 2, 0, {}},
      {{"-ry", "-rx"}, -1, 3, 0, {}},
      {{"-rx", "-r"}, -1, 3, 0, {"-r"}},
      {{"-ry"}, -1, 4, 0, {}},
      {{"-lth", "3"}, -1, 1, 2, {}},
      {{"-lth", "3", "-r"}, -1, 2, 3, {}},
      {{"-lth", "3", "-rx"}, -1, 3, 6, {}},
      {{"-lth", "3", "-ry"}, -1, 4, 3, {}},
      {{"-lth", "3", "-p"}, 0, 1, 3, {}},  // scaled only for the film recorder
      {{"-nc", "2", "-f", "x"}, -1, 1, 0, {"-nc", "2", "-f", "x"}},
  };
  for (const Case &c : cases) {
    SetUp();
    ASSERT_EQ(Phase(DevOptions, c.in), 0) << c.in[0];
    // Many rows start with the same word, so the number of words is printed too, to tell them
    // apart.
    EXPECT_EQ(JobParams.PrtrN, c.device) << c.in[0] << " " << c.in.size();
    EXPECT_EQ(JobParams.Resolution, c.resolution) << c.in[0];
    EXPECT_EQ(JobParams.LineThickness, c.lineThickness) << c.in[0];
    // Words that belong to later phases, such as "-nc" and "-f", must come through in their old
    // order.
    EXPECT_EQ(left_, c.left) << c.in[0];
  }
}

TEST_F(JobDriver, RenderingParameters) {
  ASSERT_EQ(Phase(DevOptions, {"-its", "50",    "-ht", "9",      "-aa", "2",   "-expt", "40", "-balR", "80", "-balG",
                               "90",   "-balB", "110", "-gamma", "300", "-bw", "-film", "7",  "-Psz",  "5"}),
            0);
  // The percentage is scaled to 255: 50 * 255 / 100 = 127.5, cut to 127.
  EXPECT_EQ(GetParam(kParamIts), 127);
  EXPECT_EQ(GetParam(kParamHalfT), 0);  // outside 0..8
  EXPECT_EQ(GetParam(kParamAA), 2);
  EXPECT_EQ(GetParam(kParamExpT), 40);
  EXPECT_EQ(GetParam(kParamBalR), 80);
  EXPECT_EQ(GetParam(kParamBalG), 90);
  EXPECT_EQ(GetParam(kParamBalB), 110);
  EXPECT_EQ(GetParam(kParamGamma), 300);
  EXPECT_EQ(GetParam(kParamBW), 1);
  EXPECT_EQ(GetParam(kParamFilm), 7);
  // The value 5 is 4 + 1, so the parameters for bits 0 and 2 both read 1.
  EXPECT_EQ(GetParam(kParamPsiz0), 1);
  EXPECT_EQ(GetParam(kParamPsiz2), 1);
  SetUp();
  ASSERT_EQ(Phase(DevOptions, {"-its", "-50", "-ht", "8"}), 0);
  EXPECT_EQ(GetParam(kParamIts), -127);  // truncated toward zero
  EXPECT_EQ(GetParam(kParamHalfT), 8);
  // This second set of words has no "-balR", so the default of 100 from the reset shows through.
  EXPECT_EQ(GetParam(kParamBalR), 100);
}

// The port value and kind the job hands to the port selection.
TEST_F(JobDriver, PortOptionsTable) {
  struct Case {
    Words in;
    int sub, value;
    Words left;
  };
  // A serial choice wins and leaves "-par" unread. Numbers outside the 16-bit port range, and 0,
  // are taken from the words but not used: "-ser 70000" falls through to "-p1", and "-par 70000"
  // to the default 0x278. Between "-p1" and "-p3" the latter wins.
  const Case cases[] = {
      {{"-s2", "-par", "888"}, 1, 0x2F8, {"-par", "888"}},
      {{"-s1"}, 1, 0x3F8, {}},
      {{"-ser", "1016"}, 1, 1016, {}},
      {{"-ser", "70000", "-p1"}, 0, 0x3BC, {}},
      {{"-par", "70000"}, 0, 0x278, {}},
      {{"-par", "0"}, 0, 0x278, {}},
      {{"-par", "4200"}, 0, 4200, {}},
      {{"-par", "888", "-p2"}, 0, 0x378, {}},
      {{"-p1", "-p3"}, 0, 0x278, {}},
      {{}, 0, 0x278, {}},
  };
  for (const Case &c : cases) {
    SetUp();
    Phase(PortOptions, c.in);
    EXPECT_EQ(JobState.portSubKind, c.sub) << c.in.size();
    EXPECT_EQ(JobState.portValue, c.value) << c.in.size();
    EXPECT_EQ(left_, c.left);
  }
  SetUp();
  Phase(PortOptions, {"-bklout", "-c24"});
  EXPECT_EQ(JobState.serverOut, 1);
  EXPECT_EQ(JobState.c24, 1);
  EXPECT_TRUE(left_.empty());
}

// Walks the order of choice by changing one field at a time: the trace flag beats the printer
// number, and the server flag beats the preview number -2. Later steps build on the state the
// earlier ones left.
TEST_F(JobDriver, DeviceSelection) {
  JobState.trace = 1;
  JobParams.PrtrN = 5;
  // The lambda answers 0 itself, so any other value from the frame is a code raised inside
  // DeviceSelect.
  EXPECT_EQ(ErrorFrame([] {
              DeviceSelect();
              return 0;
            }),
            0);
  EXPECT_EQ(CurrentDevice, &TraceDevice);
  // The description comes from the registry whatever device is current.
  EXPECT_EQ(ErrorFrame([] {
              DeviceParamsGet();
              return 0;
            }),
            0x8024);
  // With the trace flag off, the same printer number 5 now has to be found by the selection
  // itself, which raises the code the description lookup gave above.
  JobState.trace = 0;
  EXPECT_EQ(ErrorFrame([] {
              DeviceSelect();
              return 0;
            }),
            0x8024);
  JobParams.PrtrN = -1;
  EXPECT_EQ(ErrorFrame([] {
              DeviceSelect();
              return 0;
            }),
            0);
  EXPECT_EQ(CurrentDevice, &FilmRecorderDevice);
  JobParams.PrtrN = -2;
  ErrorFrame([] {
    DeviceSelect();
    return 0;
  });
  EXPECT_EQ(CurrentDevice, &PreviewDevice);
  JobState.serverOut = 1;
  ErrorFrame([] {
    DeviceSelect();
    return 0;
  });
  EXPECT_EQ(CurrentDevice, &ServerDevice);
}

TEST_F(JobDriver, TextInitWithoutFileRaisesOpenError) {
  RIPSpaceInit(0);
  // The options are read before the open is tried, so the copy count is already stored when the
  // missing name ends the phase with 11.
  EXPECT_EQ(Phase(KLInit, {"-nc", "4", "-vref", "1"}), 11);
  EXPECT_EQ(JobParams.Cop, 4);
  EXPECT_TRUE(left_.empty());
  EXPECT_EQ(FileOpenCount(), 0);

  SetUp();
  RIPSpaceInit(0);
  EXPECT_EQ(Phase(HPInit, {"-pens", "1,2,3,4,5", "-hpm", "3", "-nc", "2"}), 11);
  EXPECT_EQ(JobParams.HPModel, 3);
  EXPECT_EQ(JobParams.Cop, 2);
  // Layout from parameter 50: two lead bytes, the number of groups, the pen values, a closing 0.
  // Five values make 5 / 4 = 1 whole group, so the 0 goes to offset 3 + 4 = 7, where the fifth
  // value stood.
  const uint8_t pens[8] = {1, 0x40, 1, 1, 2, 3, 4, 0};  // fifth value overwritten by 0
  for (int i = 0; i < 8; ++i) EXPECT_EQ(GetParam(50 + i), pens[i]) << i;

  // A full pen list of nine groups keeps its terminator inside the block.
  SetUp();
  RIPSpaceInit(0);
  std::string list;
  for (int i = 1; i <= 36; ++i) list += std::to_string(i) + (i < 36 ? "," : "");
  EXPECT_EQ(Phase(HPInit, {"-pens", list}), 11);
  // 36 values make 36 / 4 = 9 groups. The count is at 50 + 2, the last value at 50 + 3 + 35 = 88
  // and the closing 0 at 89, so the block takes 40 bytes.
  EXPECT_EQ(GetParam(52), 9);
  EXPECT_EQ(GetParam(88), 36);
  EXPECT_EQ(GetParam(89), 0);

  // A tiny arena has no room for the input buffer.
  SetUp();
  // A negative size is a count of KB, so this arena holds 1 KB. The result is 0x8001 and not the
  // 11 of a failed open, so the buffer is asked for before the file.
  RIPSpaceInit(-1);
  EXPECT_EQ(Phase(KLInit, {"-f", "whatever"}), 0x8001);
}

TEST_F(JobDriver, RasterInitChecksSourceBeforeOpening) {
  std::string path = dir_.File("image.tga");
  // The file exists, so the 28 expected below can come only from the "-rav" value and not from a
  // failed open.
  std::ofstream(path) << "x";
  for (const char *rav : {"7", "-1"}) {
    SetUp();
    RIPSpaceInit(0);
    EXPECT_EQ(Phase(RAInit, {"-rav", rav, "-f", path}), 28) << rav;
    EXPECT_EQ(FileOpenCount(), 0);
  }
  SetUp();
  RIPSpaceInit(0);
  // The value 3 passes the source check, and the phase gets as far as the open, which fails with
  // 11.
  EXPECT_EQ(Phase(RAInit, {"-rav", "3", "-f", dir_.File("missing")}), 11);
  EXPECT_EQ(FileOpenCount(), 0);
  SetUp();
  RIPSpaceInit(0);
  EXPECT_EQ(Phase(RAInit, {"-rav", "0"}), 11);  // no "-f": the empty name fails
}

TEST_F(JobDriver, OutputOptionRefusals) {
  EXPECT_EQ(Phase(RasterOutOptions, {"-bklfile"}), 28);
  SetUp();
  JobState.printerMode = 1;
  EXPECT_EQ(Phase(RasterOutOptions, {}), 0x8024);
  SetUp();
  JobState.contentKind = 1;
  RIPSpaceInit(0);
  // No "-f" is given, yet the result is 12 and not the 11 of a failed open: the content kind is
  // refused first.
  EXPECT_EQ(Phase(BKInit, {}), 12);
}

TEST_F(JobDriver, MultmainEarlyResults) {
  // multmain takes the count and the words by value and leaves nothing to inspect, so Phase() does
  // not fit here.
  auto run = [&](const Words &w) {
    testsupport::ArgVector v(w);
    return ErrorFrame([&] { return multmain(v.argc(), v.argv()); });
  };
  EXPECT_EQ(run({}), 28);            // no input kind
  EXPECT_EQ(RIPSpaceBase, nullptr);  // the arena went with the cleanup list
  EXPECT_EQ(run({"-debug", "-pi", "-f", "x"}), 28);
  // "-bk" wins over "-kl": the BKL file is opened first, and is missing.
  EXPECT_EQ(run({"-kl", "-bk", "-f", dir_.File("none.bkl")}), 11);
  EXPECT_EQ(FileOpenCount(), 0);
  // Read as KB like RIPSpaceInit's negative sizes, this asks for 2^21 * 1024 = 2^31 bytes, one
  // more than a signed 32-bit number holds. It must end in the out-of-room code, not wrap to a
  // small or negative size.
  EXPECT_EQ(run({"-umem", "-2097152", "-kl"}), 0x8001);
  EXPECT_EQ(CleanupList(kCleanupClear, nullptr), 0);
}

TEST_F(JobDriver, TraceDevicePrintsEachSlot) {
  // The capture has to stand before the first slot is called, since the whole text is compared at
  // the end.
  ConsoleCapture cap;
  uint32_t flags = 0;
  int copies = 2, repeat = 0, transfer = 0;
  uint8_t lines[3][8];
  // Cleared so that the 1 checked after CFR2StPass is known to come from the trace device's own
  // calls.
  NativeDevice = 0;
  EXPECT_EQ(TraceDevice.ICFRInit(&flags), 1);
  EXPECT_EQ(TraceDevice.CFRInit(), 1);
  EXPECT_EQ(TraceDevice.CFRHRst(), 1);
  EXPECT_EQ(TraceDevice.CFRStartUp(), 1);
  // This slot prints nothing: the expected text goes straight from CFRStartUp to the first CFRSh.
  TraceDevice.CFRPrepare(0);
  // The first argument picks the word printed: 1 is Open, 0 is Close and -1 is Continue. Opening
  // sets repeat and leaves the copy count alone.
  TraceDevice.CFRSh(1, 2, &copies, nullptr, 0, &repeat);
  EXPECT_EQ(repeat, 1);
  EXPECT_EQ(copies, 2);
  TraceDevice.CFR2StPass(2, 3);
  EXPECT_EQ(NativeDevice, 1);
  TraceDevice.CFRSlice(lines[0], -8, 8, 3, &transfer, lines[1], lines[2]);
  TraceDevice.CFREndPass(3);
  // The count is printed before it is lowered: this line shows 2, copies is then 1, and the
  // Continue line below shows 1.
  TraceDevice.CFRSh(0, 2, &copies, nullptr, 0, &repeat);
  EXPECT_EQ(copies, 1);
  TraceDevice.CFRSh(-1, 2, &copies, nullptr, 0, &repeat);
  EXPECT_EQ(TraceDevice.CFRShutDown(), 1);
  // Rebuilds the device's address format: the low 32 bits as two hex halves, so 0x12345678 gives
  // "1234:5678". On a 64-bit host the upper half of the pointer is dropped on both sides.
  auto addr = [](const void *p) {
    char b[16];
    uint32_t v = uint32_t(reinterpret_cast<uintptr_t>(p));
    std::snprintf(b, sizeof b, "%04X:%04X", v >> 16, v & 0xFFFF);
    return std::string(b);
  };
  std::string expected =
      "ICFRInit.\nCFRInit.\nCFRHRst.\nCFRStartUp.\n"
      "CFRSh. Open. Copies = 2\n"
      "CFR2StPass F4K=2 col=3\n"
      "CFRSlice pRast=0x" +
      addr(lines[0]) + " DeltaBPL=-8 ActiveBPL=8 NLines=3 pRast2=0x" + addr(lines[1]) + " pRast3=0x" + addr(lines[2]) +
      "\n"
      "CFREndPass.\n"
      "CFRSh. Close. Copies = 2\n"
      "CFRSh. Continue. Copies = 1\n"
      "CFRShutDown.\n";
  EXPECT_EQ(cap.Text(), expected);
}

}  // namespace
