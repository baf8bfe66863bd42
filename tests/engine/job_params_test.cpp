// What the job driver and the header tool share: the pen block they both
// pack from "-pens" values (whole groups of four behind the present flag,
// the marker and the group count, then a 0), and the parse of the options
// that set parameters as they stand.
#include "core/job_params.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

TEST(JobPensPack, WholeGroupsBehindTheMarkerAndAZero) {
  std::vector<uint8_t> values(kPenValuesMax);
  std::iota(values.begin(), values.end(), uint8_t(10));
  struct Case {
    int count;
    int groups;  // -1: nothing packed
  } cases[] = {{0, -1}, {-3, -1}, {1, 0}, {3, 0}, {4, 1}, {7, 1}, {8, 2}, {35, 8}, {36, 9}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    JobParamsReset();
    std::fill(std::begin(JobParams.Pens), std::end(JobParams.Pens), uint8_t(0xEE));
    const int bytes = JobPensPack(values.data(), c.count);
    std::vector<uint8_t> want(kPenBlockSize, 0xEE);
    if (c.groups >= 0) {
      want[0] = 1;
      want[1] = 0x40;
      want[2] = uint8_t(c.groups);
      for (int i = 0; i < 4 * c.groups; ++i) want[size_t(3 + i)] = values[size_t(i)];
      want[size_t(3 + 4 * c.groups)] = 0;
    }
    EXPECT_EQ(bytes, c.groups < 0 ? 0 : 4 + 4 * c.groups);
    EXPECT_EQ(std::vector<uint8_t>(JobParams.Pens, JobParams.Pens + kPenBlockSize), want);
  }
}

// Each option group takes exactly its own options out of the vector and
// leaves the others (and the parameters of absent options) alone.
TEST(JobOptions, EachGroupTakesItsOwnOptions) {
  struct Case {
    bool printer;
    std::vector<std::string> args;
    JobParamsT want;  // from the defaults
    std::vector<std::string> left;
  };
  auto with = [](auto set) {
    JobParamsReset();
    set(JobParams);
    return JobParams;
  };
  const Case cases[] = {
      {true,
       {"-ht", "5", "-bw", "-Psz", "3", "-its", "50", "-gamma", "300"},
       with([](JobParamsT &p) { p.HalfT = 5, p.BW = 1, p.Psiz = 3, p.Its = 127; }),
       {"-gamma", "300"}},
      {true, {"-ht", "9"}, with([](JobParamsT &) {}), {}},
      {true, {"-ht", "-1", "-its", "100"}, with([](JobParamsT &p) { p.Its = 255; }), {}},
      {false,
       {"-expt", "7", "-film", "2", "-balR", "90", "-balG", "80", "-balB", "70", "-gamma", "300", "-ht", "5"},
       with([](JobParamsT &p) { p.ExpT = 7, p.Film = 2, p.BalR = 90, p.BalG = 80, p.BalB = 70, p.Gamma = 300; }),
       {"-ht", "5"}},
      {false, {"-gamma", "x", "-bw"}, with([](JobParamsT &) {}), {"-gamma", "x", "-bw"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    JobParamsReset();
    std::vector<std::string> words = c.args;
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    int argc = int(argv.size());
    char **av = argv.data();
    if (c.printer)
      JobPrinterOptions(&argc, &av);
    else
      JobFilmOptions(&argc, &av);
    EXPECT_EQ(std::vector<std::string>(av, av + argc), c.left);
    const JobParamsT &p = JobParams;
    EXPECT_EQ(p.HalfT, c.want.HalfT);
    EXPECT_EQ(p.BW, c.want.BW);
    EXPECT_EQ(p.Psiz, c.want.Psiz);
    EXPECT_EQ(p.Its, c.want.Its);
    EXPECT_EQ(p.ExpT, c.want.ExpT);
    EXPECT_EQ(p.Film, c.want.Film);
    EXPECT_EQ(p.BalR, c.want.BalR);
    EXPECT_EQ(p.BalG, c.want.BalG);
    EXPECT_EQ(p.BalB, c.want.BalB);
    EXPECT_EQ(p.Gamma, c.want.Gamma);
  }
}

}  // namespace
