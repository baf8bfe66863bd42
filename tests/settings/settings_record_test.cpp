// The job settings record: its archive against an independent decoder, the
// string length forms, older records, damaged archives, the option rules,
// texts and defaults, and the film and model tables.
#include "settings_record.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

#include "model_table.h"
#include "platform/archive.h"
#include "settings_fixture.h"

using settingstest::ReadFile;
using settingstest::TempRoot;
using settingstest::WithLanguage;

namespace {

// Serialize serves both directions and is therefore not const, although storing is meant to leave
// the record as it is. The archive is closed before the file so that its buffered bytes are
// written, and both before the file is read back.
std::string Store(const CSettings &s, const std::string &path, int version) {
  platform::File f(path, platform::File::modeCreate | platform::File::modeWrite);
  platform::Archive ar(f, platform::Archive::store);
  const_cast<CSettings &>(s).Serialize(ar, version);
  ar.Close();
  f.Close();
  return ReadFile(path);
}

// Exceptions from Serialize pass through to the caller, and the record keeps what was read before
// them. The damage test relies on both. The archive is declared after the file and so is destroyed
// before it.
void Load(CSettings &s, const std::string &path, int version) {
  platform::File f(path, platform::File::modeRead);
  platform::Archive ar(f, platform::Archive::load);
  s.Serialize(ar, version);
}

// The bytes are taken as unsigned char because a negative char would be widened with leading ones:
// C3 would print as ffffffc3 and be cut to "ff" by the three-byte buffer.
std::string Hex(const std::string &s) {
  std::string out;
  char b[3];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// Runs the Python decoder and answers its fields.
std::map<std::string, std::string> Decode(const std::string &path, int version) {
  std::map<std::string, std::string> out;
  std::string text;
  const int status = testsupport::RunProgram(
      {"/usr/bin/python3", std::string(WINCORVAD_SOURCE_DIR) + "/tests/settings/settings_archive_decode.py", path,
       std::to_string(version)},
      &text);
  // The exit status is kept among the fields, so a test can tell a failed decoder from a wrong
  // value.
  out["status"] = std::to_string(status);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Only the first "=" splits a line, and lines without one are skipped. The strings arrive as
    // hex digits, so a line break or "=" in a film title cannot upset this.
    size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// A record for the archive tests, with values outside the usual ranges, such as a scale of -7,
// because the archive has to carry whatever it is given. The paper members are left at their
// defaults.
CSettings Distinct() {
  CSettings s;
  s.m_nModelType = 13;
  s.m_nResolution = 2;
  s.m_nFilm = -1;
  s.m_nCopies = 999;
  s.m_nAntiAlias = 2;
  s.m_nExposure = 3600;
  s.m_nRed = 25;
  s.m_nGreen = 400;
  s.m_nBlue = 123;
  s.m_nGamma = 0x1A5;
  // One third has no exact binary form, so a detour through float or decimal text would likely
  // show in its bits.
  s.m_dAspect = 1.0 / 3.0;
  s.m_nCropping = 1;
  s.m_nScale = -7;
  s.m_dwBackground = 0x00FFEEDD;
  // Each pen differs and has its top bit set, which would show a signed reading. Pen 2, for
  // example, is 0x80020406.
  for (int i = 0; i < 8; ++i) s.m_dwPens[i] = 0x80000000u + uint32_t(i) * 0x010203;
  s.m_nLineThickness = 12;
  s.m_nPlotter = 6;
  s.m_nColorMode = 2;
  s.m_nContrast = 1;
  s.m_nCompression = 1;
  s.m_nRotation = 4;
  s.m_nInterpolation = 1;
  s.m_strKCFFile = "L35EOF.KCF";
  s.m_strFilmTitle = "Titel \xC3\xA4 with = and \n";
  s.m_bRasterToFile = -5;
  s.m_strRasterPath = "/tmp/dump/raster.tga";
  return s;
}

}  // namespace

TEST(SettingsArchive, VersionSixRoundTripsAndDecodesIndependently) {
  TempRoot root;
  CSettings s = Distinct();
  std::string first = Store(s, root.File("a.bin"), 6);
  CSettings back;
  Load(back, root.File("a.bin"), 6);
  // Equal bytes after loading and storing again cover all the stored fields at once. A mistake
  // made alike in both directions would pass here, which is why the Python decoder reads the file
  // as well.
  EXPECT_EQ(Store(back, root.File("b.bin"), 6), first);
  // The bit patterns are compared, so even a difference in the last digit counts.
  EXPECT_EQ(std::bit_cast<uint64_t>(back.m_dAspect), std::bit_cast<uint64_t>(s.m_dAspect));

  auto d = Decode(root.File("a.bin"), 6);
  ASSERT_EQ(d["status"], "0");
  std::map<std::string, long long> ints = {{"model", 13},
                                           {"resolution", 2},
                                           {"film", -1},
                                           {"copies", 999},
                                           {"antialias", 2},
                                           {"exposure", 3600},
                                           {"red", 25},
                                           {"green", 400},
                                           {"blue", 123},
                                           {"gamma", 0x1A5},
                                           {"cropping", 1},
                                           {"scale", -7},
                                           {"background", 0x00FFEEDD},
                                           {"thickness", 12},
                                           {"plotter", 6},
                                           {"raster_to_file", -5},
                                           {"color_mode", 2},
                                           {"contrast", 1},
                                           {"compression", 1},
                                           {"rotation", 4},
                                           {"interpolation", 1}};
  // A field the decoder did not print is created empty by the map's index, so it fails the
  // comparison under its own name.
  for (auto &[name, v] : ints) EXPECT_EQ(d[name], std::to_string(v)) << name;
  // The decoder counts the pens from 1, the record from 0.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(d["pen" + std::to_string(i + 1)], std::to_string(s.m_dwPens[i]));
  char bits[20];
  std::snprintf(bits, sizeof bits, "%016llx", (unsigned long long)std::bit_cast<uint64_t>(1.0 / 3.0));
  EXPECT_EQ(d["aspect_bits"], bits);
  EXPECT_EQ(d["kcf_file"], Hex(s.m_strKCFFile));
  EXPECT_EQ(d["film_title"], Hex(s.m_strFilmTitle));
  EXPECT_EQ(d["raster_path"], Hex(s.m_strRasterPath));
  // The decoder must use up the file exactly, so surplus bytes at the end would be noticed.
  EXPECT_EQ(d["consumed"], d["size"]);
  // The fixed part ends at 100, where the first string begins.
  EXPECT_EQ(uint8_t(first[100]), s.m_strKCFFile.size());
}

TEST(SettingsArchive, StringLengthForms) {
  TempRoot root;
  struct Case {
    size_t length;
    std::string prefix;  // the length's bytes as stored
  };
  // The cases lie on both sides of each change of form. 254 still fits one byte; from 255 on, FF
  // is followed by 16 bits, low byte first; from 65534 on, FF FF FF is followed by 32 bits. 65534
  // cannot use the 16-bit form because FF FE FF marks wide text. 70000 is 0x11170 and so ends in
  // 70 11 01 00.
  const Case cases[] = {
      {0, "\x00"},
      {254, "\xFE"},
      {255, std::string("\xFF\xFF\x00", 3)},
      {65533, "\xFF\xFD\xFF"},
      {65534, std::string("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7)},
      {65535, std::string("\xFF\xFF\xFF\xFF\xFF\x00\x00", 7)},
      {70000, std::string("\xFF\xFF\xFF\x70\x11\x01\x00", 7)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    CSettings s;
    s.m_strKCFFile = std::string(c.length, 'k');
    std::string bytes = Store(s, root.File("s.bin"), 6);
    // The length is checked first because substr throws when its start lies beyond the end.
    ASSERT_GT(bytes.size(), 100 + c.prefix.size());
    EXPECT_EQ(bytes.substr(100, c.prefix.size()), c.prefix);
    CSettings back;
    Load(back, root.File("s.bin"), 6);
    EXPECT_EQ(back.m_strKCFFile, s.m_strKCFFile);
    // The decoder checks the prefix independently: if it misread the length, the string or the
    // consumed size would differ.
    auto d = Decode(root.File("s.bin"), 6);
    EXPECT_EQ(d["kcf_file"], Hex(s.m_strKCFFile));
    EXPECT_EQ(d["consumed"], d["size"]);
  }
}

TEST(SettingsArchive, VersionFourLeavesTheLaterFieldsAlone) {
  TempRoot root;
  CSettings s = Distinct();
  std::string v4 = Store(s, root.File("v4.bin"), 4);
  std::string v6 = Store(s, root.File("v6.bin"), 6);
  // The 20 bytes are five fields of four bytes: color mode, contrast, compression, rotation and
  // interpolation. They come last, so the version 4 archive is the exact beginning of the version
  // 6 one.
  EXPECT_EQ(v6.size(), v4.size() + 20);
  EXPECT_EQ(v6.substr(0, v4.size()), v4);
  auto d = Decode(root.File("v4.bin"), 4);
  EXPECT_EQ(d["consumed"], d["size"]);
  // The field is looked up with count because the index operator would create it.
  EXPECT_EQ(d.count("color_mode"), 0u);

  CSettings back;
  Load(back, root.File("v4.bin"), 4);
  EXPECT_EQ(back.m_nModelType, 13);
  EXPECT_EQ(back.m_strRasterPath, s.m_strRasterPath);
  // Loading version 4 must not touch the later fields, so they are compared with those of a newly
  // made record and not with zero.
  CSettings fresh;
  EXPECT_EQ(back.m_nColorMode, fresh.m_nColorMode);
  EXPECT_EQ(back.m_nContrast, fresh.m_nContrast);
  EXPECT_EQ(back.m_nCompression, fresh.m_nCompression);
  EXPECT_EQ(back.m_nRotation, fresh.m_nRotation);
  EXPECT_EQ(back.m_nInterpolation, fresh.m_nInterpolation);
}

TEST(SettingsArchive, ShortOrDamagedArchivesFailCleanly) {
  TempRoot root;
  std::string whole = Store(Distinct(), root.File("w.bin"), 6);
  // Each cut from the empty file up to one byte short is tried, so no field or string may accept a
  // missing tail.
  for (size_t n = 0; n < whole.size(); ++n) {
    settingstest::WriteFile(root.File("cut.bin"), whole.substr(0, n));
    CSettings s;
    EXPECT_THROW(Load(s, root.File("cut.bin"), 6), platform::ArchiveException) << n;
  }
  // A string that claims more than the file holds, and the wide-text marker.
  std::string lying = whole.substr(0, 100) + std::string("\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 7) + "abc";
  // The prefix announces 0x7FFFFFFF bytes and only three follow. The exception must be the
  // archive's own, so a failed attempt to allocate that much would not pass.
  settingstest::WriteFile(root.File("lie.bin"), lying);
  CSettings s;
  EXPECT_THROW(Load(s, root.File("lie.bin"), 6), platform::ArchiveException);
  EXPECT_EQ(s.m_nModelType, 13);  // the values read so far stay
  // FF FE FF introduces wide text, here of length 1. The record reads byte strings only and has to
  // refuse it.
  settingstest::WriteFile(root.File("wide.bin"), whole.substr(0, 100) + std::string("\xFF\xFE\xFF\x01", 4));
  EXPECT_THROW(Load(s, root.File("wide.bin"), 6), platform::ArchiveException);
}

TEST(SettingsRecord, DefaultsAndCopies) {
  CSettings s;
  EXPECT_EQ(s.m_nModelType, -1);
  EXPECT_EQ(s.m_nResolution, 1);
  EXPECT_EQ(s.m_nGamma, 128);
  EXPECT_EQ(s.m_dAspect, 1.0);
  // Colors hold red in the low byte, so 0xFF9898 is a light blue, R152/G152/B255.
  EXPECT_EQ(s.m_dwPens[3], 0xFF9898u);
  EXPECT_EQ(s.m_dwPens[7], 0xFF7F7Fu);
  // Only the last 11 characters are compared, the length of "/raster.tga", since the folder before
  // them is not fixed by this test.
  EXPECT_EQ(s.m_strRasterPath.substr(s.m_strRasterPath.size() - 11), "/raster.tga");
  EXPECT_EQ(s.m_nPaperIndex, 0);
  EXPECT_EQ(s.m_nPaperWidth, 1100);

  CSettings a = Distinct();
  a.m_nPaperIndex = 8;
  a.m_nPaperWidth = 321;
  CSettings copy(a);
  EXPECT_EQ(copy.m_strFilmTitle, a.m_strFilmTitle);
  EXPECT_EQ(copy.m_dwPens[5], a.m_dwPens[5]);
  EXPECT_EQ(copy.m_nPaperIndex, 0);  // a copy starts with the paper defaults
  CSettings b;
  // With 321 in the source and 777 in the target, the check below can tell a copied width from a
  // kept one, and both from the default of 1100.
  b.m_nPaperWidth = 777;
  CSettings &r = (b = a);
  EXPECT_EQ(&r, &b);
  EXPECT_EQ(b.m_nRotation, 4);
  EXPECT_EQ(b.m_nPaperWidth, 777);  // an assignment keeps its own
}

TEST(SettingsRules, OptionAvailable) {
  struct Case {
    int option, kind, model;
    bool available;
  };
  // Most rows use model 7 because the outcome there hangs on option and kind. The model is varied
  // for options 21 and 22, which are available for models 0 to 2 and refused for 3, 14 and the
  // numbers outside the table. The last row shows that an unknown option counts as available.
  const Case cases[] = {
      {0, 5, 7, false},   {2, 5, 7, false},                       // PKL: nothing
      {1, 15, 7, true},   {0, 15, 7, false},  {2, 15, 7, false},  // film only
      {0, 0, 7, true},    {0, 4, 7, false},   {0, 16, 7, true},   {1, 4, 7, true},   {2, 12, 7, true},
      {4, 3, 7, true},    {5, 16, 7, true},   {6, 14, 7, true},   {3, 3, 7, true},   {3, 4, 7, true},
      {3, 6, 7, true},    {3, 0, 7, false},   {3, 16, 7, false},  {7, 0, 7, true},   {7, 3, 7, false},
      {7, 8, 7, false},   {7, 14, 7, false},  {7, 16, 7, false},  {7, 13, 7, true},  {9, 4, 7, false},
      {9, 12, 7, true},   {8, 4, 7, true},    {8, 16, 7, true},   {8, 3, 7, false},  {8, 6, 7, false},
      {8, 8, 7, false},   {8, 14, 7, false},  {10, 4, 7, false},  {10, 6, 7, false}, {10, 3, 7, true},
      {10, 16, 7, true},  {11, 3, 7, true},   {11, 6, 7, false},  {20, 3, 7, true},  {20, 0, 7, false},
      {12, 0, 7, true},   {18, 16, 7, true},  {19, 3, 7, true},   {19, 6, 7, true},  {19, 4, 7, false},
      {21, 0, 0, true},   {21, 0, 2, true},   {22, 4, 1, true},   {21, 0, 3, false}, {22, 0, 14, false},
      {21, 0, -1, false}, {21, 0, 15, false}, {23, 0, 7, true},   {23, 12, 7, true}, {23, 3, 7, false},
      {23, 10, 7, false}, {24, 9, 7, true},   {24, 14, 7, false}, {25, 0, 7, true},  {99, 3, -1, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CSettings::OptionAvailable(c.option, c.kind, c.model), c.available)
        << "option " << c.option << " kind " << c.kind << " model " << c.model;
}

TEST(SettingsRules, GetTextWithTheLanguageTexts) {
  // The texts come from the current language library, so it has to be in place before GetText is
  // called.
  WithLanguage lang;
  CSettings s;
  // Model 1 has the options 21 and 22, so their texts can be checked. The case that switches to
  // model 7 gets "n/a" for the same setting.
  s.m_nModelType = 1;
  struct Case {
    std::function<void(CSettings &)> set;
    int option, kind;
    const char *text;
  };
  auto none = [](CSettings &) {};
  // An option the kind does not have gives "n/a" whatever its value, and so does a resolution
  // number without a text. A film title goes before the film number. The default gamma of 128
  // shows as 0.500, a fraction of 256. Options 11 to 18 are pens 0 to 7.
  const Case cases[] = {
      {none, 2, 5, "X"},
      {none, 0, 4, "n/a"},
      {none, 25, 0, "<illegal option>"},
      {none, 6, 0, "0.500"},
      {none, 4, 0, "fastest"},
      {[](CSettings &c) { c.m_nExposure = 12; }, 4, 0, "12 s"},
      {[](CSettings &c) { c.m_nResolution = 3; }, 0, 0, "16K"},
      {[](CSettings &c) { c.m_nResolution = 7; }, 0, 0, "n/a"},
      {[](CSettings &c) { c.m_nFilm = -1; }, 1, 0, "<film unknown to this system>"},
      {[](CSettings &c) { c.m_strFilmTitle = "Vela slides"; }, 1, 0, "Vela slides"},
      {[](CSettings &c) { c.m_nCopies = 17; }, 2, 0, "17"},
      {[](CSettings &c) { c.m_nAntiAlias = 2; }, 3, 3, "Anti aliasing level 2"},
      {none, 3, 3, "No anti aliasing"},
      {[](CSettings &c) { c.m_nRed = 90, c.m_nGreen = 100, c.m_nBlue = 250; }, 5, 0, "90%:100%:250%"},
      {[](CSettings &c) { c.m_nCropping = 1; }, 7, 0, "Fill frame"},
      {none, 7, 0, "Best fit"},
      {[](CSettings &c) { c.m_nScale = 75; }, 8, 0, "75%"},
      {[](CSettings &c) { c.m_dAspect = 1.5; }, 9, 0, "1.500"},
      {[](CSettings &c) { c.m_dwBackground = 0x00332211; }, 10, 0, "R17/G34/B51"},
      {none, 11, 3, "R0/G0/B0"},
      {none, 13, 3, "R0/G255/B0"},
      {none, 18, 0, "R127/G127/B255"},
      {none, 19, 3, "Default line thickness"},
      {[](CSettings &c) { c.m_nLineThickness = 3; }, 19, 6, "3 pixels"},
      {[](CSettings &c) { c.m_nPlotter = 5; }, 20, 3, "IBM 7371"},
      {[](CSettings &c) { c.m_nColorMode = 2; }, 21, 0, "Extra"},
      {[](CSettings &c) { c.m_nContrast = 1; }, 22, 0, "Soft"},
      {[](CSettings &c) { c.m_nModelType = 7; }, 22, 0, "n/a"},
      {[](CSettings &c) { c.m_nRotation = 2; }, 23, 0, "90 degrees CCW"},
      {[](CSettings &c) { c.m_nRotation = 1; }, 23, 3, "n/a"},
      {[](CSettings &c) { c.m_nInterpolation = 1; }, 24, 12, "on"},
      {none, 24, 12, "off"},
  };
  for (const Case &c : cases) {
    // Each case changes a copy, so no setting carries over into the next.
    CSettings t = s;
    c.set(t);
    EXPECT_EQ(t.GetText(c.option, c.kind), c.text) << "option " << c.option << " kind " << c.kind;
  }
  // The top byte is ignored and red is the lowest: 0x56 is 86, 0x34 is 52 and 0x12 is 18.
  EXPECT_EQ(CSettings::formatColor(0xFF123456), "R86/G52/B18");
}

TEST(SettingsRules, SetDefaultPerModelAndKind) {
  // The test has a root of its own, so no calibration file from elsewhere can supply a film title.
  TempRoot root;
  WithLanguage lang;
  // The file name begins with the model's letter from the model table, D for model 7. Kind 3 gets
  // a white background and no rotation.
  CSettings hpgl;
  hpgl.m_nFilm = 4;
  hpgl.SetDefault(7, 3);
  EXPECT_EQ(hpgl.m_nModelType, 7);
  EXPECT_EQ(hpgl.m_strKCFFile, "D35EOF.KCF");
  EXPECT_EQ(hpgl.m_strFilmTitle, "no KCF");  // not in the calibration cache
  EXPECT_EQ(hpgl.m_nFilm, 4);                // kept
  EXPECT_EQ(hpgl.m_nRotation, 0);
  EXPECT_EQ(hpgl.m_dwBackground, 0xFFFFFFu);

  // Model 0 with kind 0 takes the film's name in place of a calibration file name, for the file
  // and the title alike. The background is black and the rotation 1.
  CSettings psd;
  psd.SetDefault(0, 0);
  EXPECT_EQ(psd.m_nFilm, 2);
  EXPECT_EQ(psd.m_strKCFFile, "Polachrome");
  EXPECT_EQ(psd.m_strFilmTitle, "Polachrome");
  EXPECT_EQ(psd.m_nRotation, 1);
  EXPECT_EQ(psd.m_dwBackground, 0u);

  CSettings vela6;
  vela6.SetDefault(14, 12);
  EXPECT_EQ(vela6.m_strKCFFile, "O35EOF.KCF");
  EXPECT_EQ(vela6.m_nRotation, 1);
  CSettings b;
  b.SetDefault(10, 6);  // the unlisted "b" row reads the letter of its older model
  EXPECT_EQ(b.m_strKCFFile, "D35EOF.KCF");
  EXPECT_EQ(b.m_nRotation, 0);
}

TEST(FilmTable, ListsNamesAndMasks) {
  WithLanguage lang;
  // The list starts with a foreign entry to show that GetFilmList adds to it, so a caller who
  // wants only the films must clear it first.
  std::vector<int> list = {42};
  CFilm::GetFilmList(3, list);
  EXPECT_EQ(list, (std::vector<int>{42, 2}));  // appended, not replaced
  list.clear();
  // A model outside the table still gets a list, films 2 to 5.
  CFilm::GetFilmList(-1, list);
  EXPECT_EQ(list, (std::vector<int>{2, 3, 4, 5}));
  list.clear();
  CFilm::GetFilmList(1, list);
  EXPECT_EQ(list, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_FALSE(CFilm::IsFilmValid(9, 0));
  // The film comes first and the model second, while GetFilmList takes the model first. Read the
  // other way round, this pair would be valid, since model 1 lists film 5.
  EXPECT_FALSE(CFilm::IsFilmValid(1, 5));
  EXPECT_TRUE(CFilm::IsFilmValid(5, 13));
  EXPECT_EQ(CFilm::GetFilmName(1), "Ektachrome 100");
  EXPECT_EQ(CFilm::GetFilmName(9), "120/220 Ektachrome 100");
  EXPECT_EQ(CFilm::GetFilmName(0), "Unknown film type");
  EXPECT_EQ(CFilm::GetFilmName(10), "Unknown film type");
  // The name must match in case as well. No match gives 0, which GetFilmName in turn calls an
  // unknown film type.
  EXPECT_EQ(CFilm::GetFilmFromName("polachrome"), 0);
  EXPECT_EQ(CFilm::GetFilmFromName("Polachrome"), 2);
  EXPECT_EQ(CFilm::GetFilmFromName("8x10 Ektachrome 100"), 8);
  // The masks grow by one bit at a time, 3, 7 and 15. Numbers outside the table, such as -1 and
  // 15, get the smallest.
  const std::pair<int, int> masks[] = {{8, 7}, {11, 7}, {12, 7}, {13, 7}, {14, 15}, {0, 3}, {7, 3}, {-1, 3}, {15, 3}};
  for (auto [model, mask] : masks) EXPECT_EQ(CFilm::GetResolution(model, 3), mask) << model;
}

TEST(ModelTable, RowsAsPublished) {
  ASSERT_NE(RecorderModelOf(14), nullptr);
  EXPECT_EQ(RecorderModelOf(15), nullptr);
  EXPECT_EQ(RecorderModelOf(-1), nullptr);
  // Joining the rows into one text checks their order and number together with their contents.
  // Each code adds a space, hence the one at the end of the expected text.
  std::string letters, codes;
  for (const RecorderModel &m : RecorderModelTable) {
    letters += m.letter;
    codes += std::string(m.code) + " ";
  }
  EXPECT_EQ(letters, "ABCEJFKDGHDIGLO");
  EXPECT_EQ(codes, "KFR8 KFR11 KFRG CKFR CKFRG KFRQ Q17 VL2 VL3 VL2DA VL2DB VL3DA VL3DB VL5 VL6 ");
  // The unlisted rows share id and letter with the models 7 and 8.
  EXPECT_EQ(RecorderModelTable[10].calibrationId, RecorderModelTable[7].calibrationId);
  EXPECT_EQ(RecorderModelTable[12].calibrationId, RecorderModelTable[8].calibrationId);
  EXPECT_EQ(RecorderModelTable[10].listed + RecorderModelTable[12].listed, 0);
  EXPECT_EQ(RecorderModelTable[14].modelId, 1014);
  EXPECT_STREQ(RecorderModelTable[2].fullName, "Kestrelvision KFR GOLD");
  EXPECT_STREQ(PlotterName(0), "HP 7440A");
  // The plotter names end at 6, and the next number gives a null pointer that callers must check.
  EXPECT_EQ(PlotterName(7), nullptr);
}
