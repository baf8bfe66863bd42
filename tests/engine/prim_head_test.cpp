// The job header's layout as every layer reads it: named words read from the
// bytes of a file written by the test's own BKL writer.
#include "core/prim_head.h"

#include <gtest/gtest.h>

#include "support/bkl_fixture.h"

namespace {

TEST(PrimHead, NamedWordsReadBackWhatTheWriterPutThere) {
  testsupport::BklParts parts = testsupport::BklDefault(JobRaster);
  parts.header[PH_N] = 3;
  parts.header[PH_Res] = 4;
  parts.header[PH_Rotation] = 0x01020304;
  parts.header[PH_Gamma] = 0xFFFFFF80;  // a top byte set: read unsigned, all four bytes
  parts.kcf.assign(20, 7);
  parts.block.assign(32, 1);
  parts.raster.assign(5, 9);
  const std::vector<uint8_t> file = testsupport::BklFile(parts);
  ASSERT_GE(file.size(), size_t(PrimHeadBytes));

  struct Case {
    PrimHeadWord word;
    uint32_t value;
  };
  for (const Case &c : {Case{PH_Version, PrimHeadVersion}, Case{PH_N, 3}, Case{PH_Res, 4}, Case{PH_Gamma, 0xFFFFFF80},
                        Case{PH_KCF, 20}, Case{PH_DoLang, parts.header[PH_DoLang]}, Case{PH_Rotation, 0x01020304},
                        Case{PH_Raster, 5}, Case{PH_Prims, 32}}) {
    SCOPED_TRACE(int(c.word));
    EXPECT_EQ(PrimHeadGet(file.data(), c.word), c.value);
  }
  // Every word agrees with the independent decoding of the writer's file.
  const auto words = testsupport::BklHeaderWords(file);
  for (int w = 0; w < PrimHeadWords; ++w) EXPECT_EQ(PrimHeadGet(file.data(), PrimHeadWord(w)), words[w]) << w;
  EXPECT_EQ(parts.header[PH_DoLang] & 0xFF, uint32_t(JobRaster));
}

}  // namespace
