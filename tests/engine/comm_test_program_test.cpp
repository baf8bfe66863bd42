// The communications test program (tools/commtest) run as a process against
// the simulated recorder it carries: usage errors, the two test exposures of
// a diagonal line as ImageMagick reads the frame, the capability report, and
// an endless test stopped with Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "device_fixture.h"

using devtest::TempRoot;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;

namespace {

const std::string kTool = std::string(WINCORVAD_BUILD_DIR) + "/tools/commtest";

int RunCommTest(std::vector<std::string> args, std::string *out) {
  args.insert(args.begin(), kTool);
  return RunProgram(args, out);
}

TEST(CommTestProgram, UsageErrorsExitNonZero) {
  TempRoot root;
  struct Case {
    std::vector<std::string> args;
    const char *error;  // null: the bare usage
  } cases[] = {
      {{}, nullptr},
      {{"-c2", "-rc", "1"}, "Only one type of Corvad can be selected"},
      {{"-par", "888", "-ser", "1016", "1"}, "Only one type of port can be selected"},
      {{"-p1", "-p2", "1"}, "Only one type of port can be selected"},
      {{"-par", "0", "1"}, "Port number is out of range"},
      {{"-ser", "65536", "1"}, "Port number is out of range"},
      {{"1", "-par"}, "Port number is out of range"},
      {{"-film", "256", "5"}, "Film type is out of range"},
      {{"-2k", "-4k", "5"}, "Only one resolution can be selected"},
      {{"-4k", "-8k", "5"}, "Only one resolution can be selected"},
      {{"-x", "1"}, "Unknown option or no test requested"},
      {{"-p2"}, "Unknown option or no test requested"},
      {{"1", "2"}, "Unknown option or no test requested"},
      {{"8"}, "Unknown test number"},
      {{"1x"}, "Unknown test number"},
  };
  for (const Case &c : cases) {
    std::string out;
    EXPECT_EQ(RunCommTest(c.args, &out), 1) << out;
    if (c.error) {
      EXPECT_EQ(out.rfind("Error: " + std::string(c.error) + ".\n", 0), 0u) << out;
    } else {
      EXPECT_EQ(out.rfind("Kestrelvision Communications Tests - Version 3.1\n", 0), 0u) << out;
    }
    EXPECT_NE(out.find("Usage: " + kTool + " [testnum] [options]\n"), std::string::npos);
  }
}

// Every test connects first: with no device it ends before doing anything;
// test 10 shows the identification and then says it cannot run.
TEST(CommTestProgram, EveryTestConnectsFirst) {
  TempRoot root;
  const char *kNoDevice = "Can't establish communications.\n";
  for (const char *test : {"1", "2", "3", "4", "5", "6", "7", "10"}) {
    SCOPED_TRACE(test);
    std::string out;
    EXPECT_EQ(RunCommTest({"-par", "4103", test}, &out), 2);
    EXPECT_EQ(out, kNoDevice);
  }
  std::string out;
  EXPECT_EQ(RunCommTest({"10"}, &out), 0);
  EXPECT_EQ(out.rfind("Kestrelvision KF", 0), 0u) << out;
  const size_t line = out.find('\n');
  ASSERT_NE(line, std::string::npos);
  EXPECT_EQ(out.substr(line + 1), "Can't do this test.\n");
}

// Test 5 and 6 expose a 2048 x 1365 frame whose line i is white at x = i and
// i + 1 (mirror 1: the first line is the top).
TEST(CommTestProgram, ExposuresGiveTheDiagonalLine) {
  for (const char *test : {"5", "6"}) {
    TempRoot root;
    std::string out;
    ASSERT_EQ(RunCommTest({test}, &out), 0) << out;
    EXPECT_NE(out.find("Image exposed successfully.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Time in seconds to complete exposure: "), std::string::npos);
    // Test 5 shows the identification, test 6 does not.
    EXPECT_EQ(out.find("Kestrelvision KFPRO") != std::string::npos, std::string(test) == "5") << out;
    const std::string png = root / "film/frame0001.png";
    const std::string raw = root / "frame.gray";
    ASSERT_EQ(RunProgram({"/usr/bin/convert", png, "-depth", "8", "-colorspace", "gray", "gray:" + raw}), 0);
    const auto px = ReadFileBytes(raw);
    ASSERT_EQ(px.size(), size_t(2048) * 1365);
    size_t wrong = 0;
    for (int y = 0; y < 1365; ++y)
      for (int x = 0; x < 2048; ++x) wrong += px[size_t(y) * 2048 + x] != ((x == y || x == y + 1) ? 255 : 0);
    EXPECT_EQ(wrong, 0u) << test;
  }
}

TEST(CommTestProgram, CapabilitiesOverCardAndLink) {
  TempRoot root;
  std::string out;
  ASSERT_EQ(RunCommTest({"7"}, &out), 0);
  EXPECT_EQ(out,
            "E=0\nV=0=0\nDownloaded RIP capability: not present.\n"
            "E=0\nV=1=1\nWinCorvad host rasterizer capability: present.\n");
  // Over the link to a Corvad II/IV whose interface runs a server and does
  // not rasterize host lines.
  {
    std::ofstream ini(root / "simulator.ini");
    ini << "[recorder]\nhost_raster = 0\nserver_version = BKL     01.16\n";
  }
  ASSERT_EQ(RunCommTest({"-c2", "-p2", "7"}, &out), 0);
  EXPECT_EQ(out,
            "E=0\nV=4=4\nDownloaded RIP capability: present.\n"
            "E=0\nV=0=0\nWinCorvad host rasterizer capability: not present.\n");
}

// Test 1 runs until Ctrl-C; the program then stops after its current step.
TEST(CommTestProgram, EndlessTestStopsOnCtrlC) {
  TempRoot root;
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    execl(kTool.c_str(), kTool.c_str(), "1", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(pipefd[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  bool signalled = false;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) {
    text.append(buf, size_t(n));
    if (!signalled && text.find("Pass 3. Errs = 0\n") != std::string::npos) {
      kill(pid, SIGINT);
      signalled = true;
    }
  }
  close(pipefd[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(signalled) << text;
  EXPECT_NE(text.find("Stopped.\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Errs = 1"), std::string::npos) << text;
}

}  // namespace
