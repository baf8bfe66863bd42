// The pen block that the job driver and the header tool both pack from
// "-pens" values: whole groups of four behind the present flag, the marker
// and the group count, then a 0.
#include "core/job_params.h"

#include <gtest/gtest.h>

#include <numeric>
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

}  // namespace
