// Metafiles cannot be imaged here: the reader refuses every one with a clear
// format error instead of a source of no size or a blank frame.
#include <gtest/gtest.h>

#include <memory>

#include "detect.h"
#include "support/fixtures.h"

using namespace testsupport;

namespace {

int RefusalCode(const std::string &path) {
  try {
    std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(path, kFileTypeMetafile));
    return src ? 0 : -1;
  } catch (const CGSourceException &e) {
    EXPECT_STREQ("CEMFSource", e.m_strModule.c_str());
    return e.m_nCode;
  }
}

}  // namespace

TEST(EMFSource, RefusesEveryMetafile) {
  TempDir dir;
  // An enhanced metafile's header record: type 1, size 88, bounds, frame,
  // the signature " EMF" at 40, version, size, records, handles.
  Bytes emf(108, 0);
  emf[0] = 1, emf[4] = 88;
  emf[40] = ' ', emf[41] = 'E', emf[42] = 'M', emf[43] = 'F';
  emf[46] = 1;
  emf[48] = 108;
  WriteFile(dir.File("a.emf"), emf);
  CDetect detect(dir.File("a.emf").c_str(), 0);
  int type = -1;
  ASSERT_TRUE(detect.GetFileType(type));
  ASSERT_EQ(kFileTypeMetafile, type);
  EXPECT_EQ(3, RefusalCode(dir.File("a.emf")));

  // A placeable metafile: key, handle, bounds, units, reserved, checksum,
  // then the 18-byte metafile header.
  Bytes wmf(22 + 18 + 6, 0);
  wmf[0] = 0xD7, wmf[1] = 0xCD, wmf[2] = 0xC6, wmf[3] = 0x9A;
  wmf[22] = 1, wmf[24] = 9, wmf[26] = 3;
  WriteFile(dir.File("b.wmf"), wmf);
  EXPECT_EQ(3, RefusalCode(dir.File("b.wmf")));

  // Files that only start like one.
  WriteFile(dir.File("c.emf"), Bytes{1, 0, 0, 0, 9, 9});
  EXPECT_EQ(2, RefusalCode(dir.File("c.emf")));
  WriteFile(dir.File("d.emf"), Bytes{});
  EXPECT_EQ(2, RefusalCode(dir.File("d.emf")));
}
