// The printer driver's entry, DoSettingsDialog, called from a C program that
// has no wx application and loads libWCLib.so at run time.  The blocks it
// writes are read back by a Python struct decoder.
#include <array>
#include <cstring>
#include <filesystem>

#include "../kcf_cache_fixture.h"
#include "window_support.h"

namespace {

using settingstest::KcfTable;
using settingstest::ReadFile;
using settingstest::RunPython;
using settingstest::TempRoot;
using settingstest::WriteFile;
using settingstest::WriteKcf;

void Put(std::string &b, int at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[size_t(at + i)] = char(uint8_t(uint32_t(v) >> (8 * i)));
}

// A block as a driver keeps it: A4 portrait, a calibration file named in
// lower case, the caller's 50 bytes counting down, a stale result.
std::string SampleBlock() {
  std::string b(334, '\0');
  Put(b, 0, 334);
  Put(b, 4, 14);
  for (int i = 0; i < 50; ++i) b[size_t(8 + i)] = char(200 - i);
  const std::pair<int, int32_t> fields[] = {{58, 0x00336699}, {62, 110}, {66, 90},   {70, 100}, {74, 3},
                                            {78, 12},         {82, 0},   {286, 300}, {290, 2},  {294, 1},
                                            {298, 1},         {302, 75}, {306, 6},   {310, 1},  {314, 210},
                                            {318, 297},       {322, 1},  {326, 1},   {330, 7}};
  for (auto [at, v] : fields) Put(b, at, v);
  std::memcpy(&b[86], "o35eof.kcf", 10);
  std::memcpy(&b[186], "Vela 6 Ektachrome", 17);
  return b;
}

class DriverHost : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    const std::string base = root_.File("KNDATA");
    fs::create_directories(base + "/kcf");
    fs::copy_file(LANGUAGE_PATH, base + "/libLanguage.so");
    WriteKcf(base + "/kcf/O35EOF.KCF", KcfTable("Vela 6 Ektachrome", {0, 1, 2}));
  }

  // Runs the host; answers what DoSettingsDialog answered (-1 when the
  // host failed) and leaves the block it wrote in `out`.
  int Host(const std::string &action, const std::string &block, std::string &out) {
    const std::string in = root_.File("block.in"), written = root_.File("block.out");
    WriteFile(in, block);
    const std::string driver = action == "none" ? "-" : SHEET_DRIVER_PATH;
    std::string answer, err;
    const int status = testsupport::RunProgram({HOST_PATH, WCLIB_PATH, driver, action, in, written}, &answer, &err,
                                               {"ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(status, 0) << action << ": " << err;
    out = ReadFile(written);
    return answer.empty() ? -1 : atoi(answer.c_str());
  }

  TempRoot root_;
};

TEST_F(DriverHost, ABlockOfAnotherSizeIsRefused) {
  std::string block = SampleBlock();
  block.resize(333);
  Put(block, 0, 333);
  std::string out;
  EXPECT_EQ(Host("none", block, out), 2);
  EXPECT_EQ(out, block);
  // An unknown model type is refused the same way.
  block = SampleBlock();
  Put(block, 4, 15);
  EXPECT_EQ(Host("none", block, out), 2);
  EXPECT_EQ(out, block);
}

TEST_F(DriverHost, OkWritesTheValuesBack) {
  const std::string block = SampleBlock();
  std::string out;
  ASSERT_EQ(Host("ok", block, out), 1);
  ASSERT_EQ(out.size(), 334u);
  // The size, the model type and the caller's bytes are untouched.
  EXPECT_EQ(out.substr(0, 58), block.substr(0, 58));
  const std::string script =
      "import struct, sys\n"
      "b = open(sys.argv[1], \"rb\").read()\n"
      "f = struct.unpack(\"<ii50s7i100s100s11ii\", b)\n"
      "s = lambda x: x.split(bytes(1))[0].decode()\n"
      "print(f[0], f[1], list(f[3:10]), s(f[10]), s(f[11]), list(f[12:23]), f[23])\n";
  // The calibration file as the folder spells it; every value as it came.
  EXPECT_EQ(RunPython(script, root_.File("block.out")),
            "334 14 [3368601, 110, 90, 100, 3, 12, 0] O35EOF.KCF Vela 6 Ektachrome "
            "[300, 2, 1, 1, 75, 6, 1, 210, 297, 1, 1] 1\n");
}

TEST_F(DriverHost, CancelWritesOnlyTheResult) {
  const std::string block = SampleBlock();
  std::string out;
  ASSERT_EQ(Host("cancel", block, out), 0);
  ASSERT_EQ(out.size(), 334u);
  EXPECT_EQ(out.substr(0, 330), block.substr(0, 330));
  EXPECT_EQ(out.substr(330), std::string(4, '\0'));
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
