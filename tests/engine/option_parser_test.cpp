// The argument-vector option parser and the job parameter block.
#include "core/option_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/job_params.h"
#include "support/test_host.h"

namespace {

using Words = std::vector<std::string>;

// Copies the words still in the vector, so a test can compare what is left after a parser call has
// changed argc and argv through their pointers.
Words Remaining(int argc, char **argv) { return Words(argv, argv + argc); }

TEST(OptionParser, ArgIntCases) {
  struct Case {
    Words in;
    int result;
    int value;
    Words left;
  };
  // The starting value 77 must survive each result of 0 or -1, which shows that the output is
  // written only on success. In the wrapping case 4294967297 is 2^32 + 1, so 1 is left.
  const Case cases[] = {
      {{"-nc", "+3", "x"}, 1, 3, {"x"}},
      {{"a", "-nc", "-12"}, 1, -12, {"a"}},
      {{"-nc"}, -1, 77, {"-nc"}},  // last word: unusable, left in place
      {{"-nc", "3x", "b"}, -1, 77, {"-nc", "3x", "b"}},
      {{"-nc", "-"}, 1, 0, {}},                        // a sign alone reads as 0
      {{"-nc", ""}, 1, 0, {}},                         // so does an empty word
      {{"-ncx", "4"}, 0, 77, {"-ncx", "4"}},           // whole-word comparison
      {{"-nc", "1", "-nc", "2"}, 1, 1, {"-nc", "2"}},  // the first match counts
      {{"-nc", "4294967297"}, 1, 1, {}},               // 32-bit accumulation wraps
      {{}, 0, 77, {}},
  };
  for (const Case &c : cases) {
    testsupport::ArgVector v(c.in);
    int argc = v.argc();
    char **argv = v.argv();
    int value = 77;
    EXPECT_EQ(ArgInt(&argc, &argv, "-nc", &value), c.result) << c.in.size();
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(Remaining(argc, argv), c.left);
  }
}

TEST(OptionParser, ArgByteListCases) {
  // A result of 0 or more is the number of bytes stored; -1 is a failure, which can still leave
  // the bytes read before it in the output, as {1, 2} when max is 2.
  struct Case {
    std::string word;
    int max;
    int result;
    std::vector<uint8_t> stored;
  };
  // Values are cut to their low byte: -1 gives 255 and 300 gives 300 - 256 = 44. An empty field
  // counts as a 0, so "5,,7" stores three bytes.
  const Case cases[] = {
      {"1,2/3 4", 36, 4, {1, 2, 3, 4}}, {"1,2/3 4", 2, -1, {1, 2}}, {"-1,300", 36, 2, {255, 44}},
      {"5,,7", 36, 3, {5, 0, 7}},       {"9;1", 36, -1, {9}},       {"", 36, 1, {0}},
  };
  for (const Case &c : cases) {
    testsupport::ArgVector v({"-pens", c.word, "tail"});
    int argc = v.argc();
    char **argv = v.argv();
    // Larger than the highest max of 36, so a filler byte follows the stored ones in every case
    // and shows a write too far.
    uint8_t out[40];
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(ArgByteList(&argc, &argv, "-pens", out, c.max), c.result) << c.word;
    for (size_t i = 0; i < c.stored.size(); ++i) EXPECT_EQ(out[i], c.stored[i]) << c.word << i;
    EXPECT_EQ(out[c.stored.size()], 0xEE) << c.word;
    // Success takes out the option and its list, leaving "tail"; failure leaves all three words.
    EXPECT_EQ(argc, c.result >= 0 ? 1 : 3) << c.word;
  }
}

TEST(OptionParser, FlagStringFindRemove) {
  testsupport::ArgVector v({"-p", "-rawf", "out.raw", "-d", "-f"});
  int argc = v.argc();
  char **argv = v.argv();
  int flag = 0;
  EXPECT_EQ(ArgFlag(&argc, &argv, "-x", &flag), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(ArgFlag(&argc, &argv, "-d", &flag), 1);
  EXPECT_EQ(flag, 1);
  char *value = nullptr;
  EXPECT_EQ(ArgString(&argc, &argv, "-rawf", &value), 1);
  EXPECT_STREQ(value, "out.raw");
  // The earlier calls took out "-d", then "-rawf" with its value, so "-f" is now the last word.
  EXPECT_EQ(ArgString(&argc, &argv, "-f", &value), -1);  // no following word
  EXPECT_EQ(Remaining(argc, argv), (Words{"-p", "-f"}));
  EXPECT_EQ(ArgFind(&argc, &argv, "-f"), 1);
  ArgRemove(&argc, &argv, 0);
  EXPECT_EQ(Remaining(argc, argv), (Words{"-f"}));
  int zero = 0;
  EXPECT_EQ(ArgFind(&zero, &argv, "-f"), -1);
}

// The result points at the first character that is not a digit of the base, and the last argument
// is added to the number: "129" in base 2 stops at the 2, giving 1 - 5 = -4.
TEST(OptionParser, StrToNum) {
  int v = 0;
  const char *s = "1aZ!";
  EXPECT_EQ(StrToNum(s, &v, 36, 0), s + 3);
  EXPECT_EQ(v, 1 * 36 * 36 + 10 * 36 + 35);
  s = "ff9g";
  EXPECT_EQ(StrToNum(s, &v, 16, 1), s + 3);
  EXPECT_EQ(v, 0xFF9 + 1);
  s = "129";
  EXPECT_EQ(StrToNum(s, &v, 2, -5), s + 1);
  EXPECT_EQ(v, 1 - 5);
}

TEST(JobParams, SaveRestoreAndGetParam) {
  JobParamsReset();
  EXPECT_EQ(GetParam(kParamBalR), 100);
  EXPECT_EQ(GetParam(kParamResolution), 1);
  EXPECT_EQ(GetParam(kParamCop), 0);
  EXPECT_EQ(GetParam(10), 0);
  uint32_t in[kSavedParamWords];
  // A different value in each word makes a swapped or shifted field show up.
  for (int i = 0; i < kSavedParamWords; ++i) in[i] = 1000 + uint32_t(i);
  in[4] = 5;             // Psiz bits 0 and 2
  in[13] = 0x1FF;        // RPres keeps its low byte
  in[14] = 0xFFFF8000u;  // MaxR is 16 bits, sign-extended when saved
  RestoreParams(in);
  EXPECT_EQ(GetParam(kParamPatF), 1001);
  EXPECT_EQ(GetParam(kParamCop), 1002);
  EXPECT_EQ(GetParam(kParamBW), 1003);
  EXPECT_EQ(GetParam(kParamPsiz0), 1);
  EXPECT_EQ(GetParam(kParamPsiz1), 0);
  EXPECT_EQ(GetParam(kParamPsiz2), 1);
  EXPECT_EQ(GetParam(kParamAA), 1005);
  EXPECT_EQ(GetParam(kParamPrtrN), 1006);
  EXPECT_EQ(GetParam(kParamHalfT), 1007);
  EXPECT_EQ(GetParam(kParamFilm), 1008);
  EXPECT_EQ(GetParam(kParamBalB), 1011);
  EXPECT_EQ(GetParam(kParamIts), 1012);
  EXPECT_EQ(GetParam(kParamExpT), 1015);
  EXPECT_EQ(GetParam(kParamGamma), 1016);
  uint32_t out[kSavedParamWords];
  SaveParams(out);
  // Word 0 went in as 1000 but is saved as 0, as are the words from 17 on.
  EXPECT_EQ(out[0], 0u);
  for (int i = 1; i <= 12; ++i) EXPECT_EQ(out[i], in[i]) << i;
  EXPECT_EQ(out[13], 0xFFu);
  EXPECT_EQ(out[14], 0xFFFF8000u);
  EXPECT_EQ(out[15], in[15]);
  EXPECT_EQ(out[16], in[16]);
  for (int i = 17; i < kSavedParamWords; ++i) EXPECT_EQ(out[i], 0u) << i;
  // Pens are read from index 50 up, so Pens[39] is 89 and 90 is already past them.
  JobParams.Pens[0] = 1;
  JobParams.Pens[39] = 200;
  EXPECT_EQ(GetParam(50), 1);
  EXPECT_EQ(GetParam(89), 200);
  EXPECT_EQ(GetParam(90), 0);
}

}  // namespace
