// The engine's argument vector per file type and for the values whose
// encoding matters (copies left, 16-bit background, aspect, film bits).
#include "engine_argv.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace {

// Builds the baseline job that each test starts from, altering only the values it examines. One
// copy with none done, resolution 1 and film 3 yield the plain words of the expected vectors, so a
// new default here shifts the strings in OrderPerFileType and PreviewVector too.
CJob Job(int type) {
  CJob j;
  j.m_nFileType = type;
  j.m_strFile = "/q/JOB.X~";
  CSettings &s = j.m_settings;
  s.m_nResolution = 1;
  s.m_nFilm = 3;
  s.m_nCopies = 1;
  s.m_nRed = 100, s.m_nGreen = 90, s.m_nBlue = 80;
  s.m_nGamma = 256;
  s.m_nAntiAlias = 0;
  s.m_nExposure = 0;
  s.m_nScale = 100;
  s.m_dAspect = 1.0;
  s.m_dwBackground = 0;
  s.m_nCropping = 0;
  s.m_nLineThickness = 2;
  s.m_nPlotter = 1;
  for (uint32_t &p : s.m_dwPens) p = 0;
  s.m_dwPens[1] = 0xFF8000;  // red 0, green 128, blue 255 -> 0, 50, 100 percent
  return j;
}

// Joins the words with single spaces so that a whole vector compares as one string. Word
// boundaries are lost, which is why the test of odd file names looks at the vector itself.
std::string Joined(const std::vector<std::string> &v) {
  std::string s;
  for (const std::string &w : v) s += (s.empty() ? "" : " ") + w;
  return s;
}

// The default port 0x1004 appears in the vector as decimal 4100, and the 2048 as "-umem -2048". A
// failed build is reported by EXPECT_TRUE, since ASSERT cannot be used in a function that returns
// a value.
std::vector<std::string> Argv(const CJob &j, uint16_t port = 0x1004) {
  std::vector<std::string> argv;
  EXPECT_TRUE(BuildEngineArgv(j, CPortAddress(port, "p"), "/base", 2048, &argv, nullptr));
  return argv;
}

}  // namespace

TEST(EngineArgv, OrderPerFileType) {
  const std::string common = "-r -balR 100 -balG 90 -balB 80 -bred 0 -bgrn 0 -bblu 0 -gamma 256 -aa 0 -expt 0";
  const std::string tail = "-scale 100 -parh 10000 -parw 10000 -film 3 -umem -2048";
  // Each pen is its index followed by red, green and blue in percent. Red lies in the low byte, so
  // pen 1 with 0xFF8000 gives 1,0,50,100, where 128 of 255 is cut to 50.
  const std::string pens = "-pens 0,0,0,0,1,0,50,100,2,0,0,0,3,0,0,0,4,0,0,0,5,0,0,0,6,0,0,0,7,0,0,0";
  struct Case {
    int type;
    std::string kind;
    std::string extra;  // between the common part and the tail
  } cases[] = {
      {kFileTypePSD, "-ra -rav 6", ""},
      {kFileTypeTIFF, "-ra -rav 6", ""},
      {kFileTypeTarga, "-ra -rav 6", ""},
      {kFileTypeHPGL, "-hp", pens + " -hpm 4 -lth 2"},
      {kFileTypeBKL, "-bk", ""},
      {kFileTypePKL, "-bk", ""},
      {kFileTypeKL, "-kl", "-lth 2"},
      {kFileTypeDicomed, "-ra -rav 4", ""},
      {kFileTypeBKLTarga, "-bk", ""},
      {kFileTypeJPEG, "-ra -rav 6", ""},
      {kFileTypeMetafile, "-ra -rav 3", ""},
      {kFileTypePCX, "-ra -rav 6", ""},
      {kFileTypeBMP, "-ra -rav 6", ""},
      {kFileTypePNG, "-ra -rav 3", ""},
      {kFileTypeBKLCompressed, "-bk", ""},
  };
  for (const Case &c : cases) {
    const std::string want =
        "-par 4100 -fr -f /q/JOB.X~ " + c.kind + " " + common + " " + (c.extra.empty() ? "" : c.extra + " ") + tail;
    EXPECT_EQ(Joined(Argv(Job(c.type))), want) << c.type;
  }
}

TEST(EngineArgv, ValuesThatAreEncoded) {
  CJob j = Job(kFileTypePKL);
  j.m_strSecondFile = "/q/JOB.RKL";
  j.m_settings.m_nCopies = 3;
  j.m_nCopiesDone = 1;
  // Each 8-bit part is widened to 16 bits by a factor of 257: 128 becomes 32896 and 255 becomes
  // 65535.
  j.m_settings.m_dwBackground = 0xFF8000;  // red 0, green 128, blue 255
  // The aspect goes into the height alone, in ten-thousandths: 1.25 gives -parh 12500 while -parw
  // stays 10000.
  j.m_settings.m_dAspect = 1.25;
  j.m_settings.m_nFilm = 3;
  j.m_settings.m_nContrast = 1;
  j.m_settings.m_nColorMode = 2;
  j.m_settings.m_nCropping = 1;
  j.m_settings.m_nResolution = 3;
  const std::string got = Joined(Argv(j, 0x33F8));
  EXPECT_NE(got.find("-par 13304 -fr -f /q/JOB.X~ -rf /q/JOB.RKL -bk -ry "), std::string::npos) << got;
  EXPECT_NE(got.find("-bred 0 -bgrn 32896 -bblu 65535"), std::string::npos) << got;
  // Three copies less the one already done leave 2.
  EXPECT_NE(got.find("-nc 2 -crop"), std::string::npos) << got;
  EXPECT_NE(got.find("-parh 12500 -parw 10000 -film 163 "), std::string::npos) << got;

  // The same job goes on, so its second file, background and cropping still apply. With a single
  // copy left, -nc has to vanish altogether.
  j.m_settings.m_nCopies = 1;
  j.m_nCopiesDone = 0;
  j.m_settings.m_nFilm = 0;
  j.m_settings.m_strKCFFile = "O35EOF.KCF";
  j.m_settings.m_bRasterToFile = 1;
  j.m_settings.m_strRasterPath = "/out/frame.raw";
  j.m_settings.m_nResolution = 0;
  const std::string second = Joined(Argv(j));
  EXPECT_EQ(second.find("-nc"), std::string::npos) << second;
  // Output to a raster file puts -rawf and its path where -fr stood.
  EXPECT_NE(second.find("-par 4100 -rawf /out/frame.raw -f "), std::string::npos) << second;
  EXPECT_NE(second.find("-bk -balR"), std::string::npos) << "index 0 adds no resolution: " << second;
  EXPECT_NE(second.find("-kcf /base/kcf/O35EOF.KCF -umem -2048"), std::string::npos) << second;
}

TEST(EngineArgv, FileNamesStayOneWordWhateverTheyHold) {
  // Names that look like options, or hold spaces, quotes and a semicolon, must arrive unaltered as
  // the one word after -f.
  for (const std::string name : {"-f", "-rav", "a b \"c\" 'd'.tif", "x;rm -rf y"}) {
    CJob j = Job(kFileTypeTIFF);
    j.m_strFile = name;
    const auto argv = Argv(j);
    ASSERT_GE(argv.size(), 5u);
    EXPECT_EQ(argv[3], "-f");
    EXPECT_EQ(argv[4], name);
    EXPECT_EQ(argv[5], "-ra");
  }
  // A path of 601 characters must make the build return false and fill in the error text.
  CJob j = Job(kFileTypeTIFF);
  j.m_strFile = "/" + std::string(600, 'a');
  std::vector<std::string> argv;
  std::string error;
  EXPECT_FALSE(BuildEngineArgv(j, CPortAddress(), "/base", 2048, &argv, &error));
  EXPECT_NE(error.find("too long"), std::string::npos);
}

// The preview vector carries no port, colour balance, gamma or -umem words, and its output goes to
// the literal "[full]".
TEST(EngineArgv, PreviewVector) {
  CJob j = Job(kFileTypeBKL);
  j.m_settings.m_nCropping = 1;
  std::vector<std::string> argv;
  ASSERT_TRUE(BuildPreviewArgv(j, "/base", &argv, nullptr));
  EXPECT_EQ(Joined(argv), "-rawf [full] -f /q/JOB.X~ -bk -r -bred 0 -bgrn 0 -bblu 0 -aa 0 -crop -scale 100 -film 3");
}
