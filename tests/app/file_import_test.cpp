// Files the user adds, drops or pastes: pictures made by ImageMagick, Pillow
// and libtiff become jobs of the right types in name order; links stand for
// their targets; the type prompt's answers; unreadable files; the add
// dialog's folder.
#include "file_import.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "app_fixture.h"
#include "app_strings.h"
#include "app_utils.h"
#include "library_startup.h"
#include "platform/message_service.h"
#include "support/run_program.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

// Answers from a list and records what it was asked.
struct ScriptedPrompt : FileTypePrompt {
  // Used up from the front, one per question; the type goes to the caller even with a skip or an
  // abort.
  std::vector<std::pair<int, int>> answers;  // answer, type
  std::vector<std::string> asked;
  int Ask(int *type, const std::string &name) override {
    // Noted before the answer is chosen, so a question beyond the end of the list is recorded too.
    asked.push_back(name);
    // An unexpected question aborts the import, so a test that gives no answers also shows that
    // nothing needed asking.
    if (answers.empty()) return kAbort;
    auto [answer, t] = answers.front();
    answers.erase(answers.begin());
    *type = t;
    return answer;
  }
};

// Gives each test a stopped queue, whose jobs stay as the import left them, and an empty folder
// for the pictures. root_ is declared before h_, so it is constructed first and destroyed last.
class FileImport : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_ = h_.StoppedQueue();
    ASSERT_NE(doc_, nullptr);
    dir_ = root_.File("pictures");
    fs::create_directories(dir_);
  }
  // Keeps the queue's own order, so comparing the result checks sorting as well as detection.
  std::vector<std::pair<std::string, int>> NamesAndTypes() {
    std::vector<std::pair<std::string, int>> out;
    for (const CJob &j : doc_->Jobs()) out.push_back({j.m_strName, j.m_nFileType});
    return out;
  }
  TempRoot root_;
  AppHarness h_;
  CWinCorvdDoc *doc_ = nullptr;
  std::string dir_;
};

}  // namespace

TEST_F(FileImport, PicturesOfEveryMakerBecomeJobsOfTheirTypesInNameOrder) {
  const std::string d = dir_ + "/";
  // The commands run in this order, and tiffcp must stay behind the first one because it reads
  // b_magick.tif. Five files from convert, four from Pillow and one from tiffcp make the ten jobs
  // expected below. The letter prefixes fix the name order.
  const std::vector<std::vector<std::string>> makers = {
      {"/usr/bin/convert", "-size", "40x30", "gradient:red-blue", d + "b_magick.tif"},
      {"/usr/bin/convert", "-seed", "1", "-size", "40x30", "plasma:fractal", d + "a_magick.tga"},
      {"/usr/bin/convert", "-size", "40x30", "xc:green", d + "c_magick.bmp"},
      {"/usr/bin/convert", "-size", "40x30", "xc:orange", d + "d_magick.pcx"},
      {"/usr/bin/convert", "-size", "40x30", "gradient:white-black", d + "e_magick.psd"},
      {"/usr/bin/python3", "-c",
       "import sys\nfrom PIL import Image\nim = Image.new('RGB', (32, 24), (10, 200, 30))\n"
       "for name in ('f_pil.jpg', 'g_pil.tif', 'h_pil.tga', 'i_pil.bmp'): im.save(sys.argv[1] + name)\n",
       d},
      {"/usr/bin/tiffcp", "-c", "lzw", d + "b_magick.tif", d + "j_tiffcp.tif"},
  };
  for (const auto &argv : makers) ASSERT_EQ(testsupport::RunProgram(argv), 0) << argv[0] << " " << argv.back();
  std::vector<std::string> paths;
  for (auto &e : fs::directory_iterator(dir_)) paths.push_back(e.path().string());
  // A directory is listed in no particular order. Shuffling makes it plain that the sorted result
  // must come from the import and not from the order of the paths.
  std::shuffle(paths.begin(), paths.end(), std::mt19937(7));
  ScriptedPrompt prompt;
  EXPECT_EQ(ImportDroppedFiles(*doc_, paths, prompt), 10);
  // No question means that all ten types were detected from the files.
  EXPECT_TRUE(prompt.asked.empty());
  EXPECT_EQ(NamesAndTypes(), (std::vector<std::pair<std::string, int>>{{"a_magick.tga", kFileTypeTarga},
                                                                       {"b_magick.tif", kFileTypeTIFF},
                                                                       {"c_magick.bmp", kFileTypeBMP},
                                                                       {"d_magick.pcx", kFileTypePCX},
                                                                       {"e_magick.psd", kFileTypePSD},
                                                                       {"f_pil.jpg", kFileTypeJPEG},
                                                                       {"g_pil.tif", kFileTypeTIFF},
                                                                       {"h_pil.tga", kFileTypeTarga},
                                                                       {"i_pil.bmp", kFileTypeBMP},
                                                                       {"j_tiffcp.tif", kFileTypeTIFF}}));
  // The jobs refer to the user's files where they lie and never own them.
  for (const CJob &j : doc_->Jobs()) {
    EXPECT_EQ(j.m_bOwnsFiles, 0);
    EXPECT_EQ(j.m_strFile, d + j.m_strName);
  }
  // The second argument asks for the files to be removed as well, yet a job with m_bOwnsFiles 0
  // must leave its file where it is. The first job is a_magick.tga by name order.
  doc_->RemoveJobs({doc_->Jobs()[0].m_nId}, true);
  EXPECT_TRUE(fs::exists(d + "a_magick.tga"));
}

// Names that compare equal (case is no difference) go in the opposite order
// of the list they came in: the last one pasted first.
TEST_F(FileImport, AmongEqualNamesTheLastOneGivenGoesFirst) {
  // The explicit length 18 is needed because the literal holds null bytes; without it the string
  // would end at the first one and be empty.
  const std::string tga = std::string("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x18\0", 18) + "xyz";
  std::vector<std::string> paths;
  // Three of these names are equal but for case. They come in as d1, d2, d3 and must leave as d3,
  // d2, d1, while b.tga sorts behind them although it was given before d3/A.TGA.
  for (const char *p : {"d1/A.tga", "d2/a.tga", "d1/b.tga", "d3/A.TGA"}) {
    fs::create_directories(fs::path(dir_ + "/" + p).parent_path());
    WriteFile(dir_ + "/" + p, tga);
    paths.push_back(dir_ + "/" + p);
  }
  ScriptedPrompt prompt;
  EXPECT_EQ(ImportDroppedFiles(*doc_, paths, prompt), 4);
  std::vector<std::string> files;
  // Strips the folder and its slash, keeping the d1 to d3 part that tells the equal names apart.
  for (const CJob &j : doc_->Jobs()) files.push_back(j.m_strFile.substr(dir_.size() + 1));
  EXPECT_EQ(files, (std::vector<std::string>{"d3/A.TGA", "d2/a.tga", "d1/A.tga", "d1/b.tga"}));
}

TEST_F(FileImport, ALinkIsAddedUnderItsTargetsName) {
  const std::string bkl = WINCORVAD_SOURCE_DIR "/tools/samples/page.bkl";
  // The link's own name has no extension and differs from the target's, so a job that took either
  // its name or its path from the link would show.
  fs::create_symlink(bkl, dir_ + "/shortcut to page");
  ScriptedPrompt prompt;
  EXPECT_EQ(ImportDroppedFiles(*doc_, {dir_ + "/shortcut to page"}, prompt), 1);
  ASSERT_EQ(doc_->Jobs().size(), 1u);
  EXPECT_EQ(doc_->Jobs()[0].m_strName, "page.bkl");
  EXPECT_EQ(doc_->Jobs()[0].m_strFile, bkl);
  EXPECT_EQ(doc_->Jobs()[0].m_nFileType, kFileTypeBKL);
}

TEST_F(FileImport, ThePromptSkipsGivesTypesAndAborts) {
  WriteFile(dir_ + "/a.tga", std::string("\0\0\2\0\0\0\0\0\0\0\0\0\4\0\4\0\x18\0", 18) + std::string(48, 'x'));
  WriteFile(dir_ + "/b.dat", std::string(100, '\x01'));
  WriteFile(dir_ + "/c.dat", std::string(100, '\x02'));
  WriteFile(dir_ + "/d.dat", std::string(100, '\x03'));
  // Given out of name order, to tell the order of the questions from the order of the jobs.
  const std::vector<std::string> paths = {dir_ + "/d.dat", dir_ + "/a.tga", dir_ + "/c.dat", dir_ + "/b.dat"};
  {
    ScriptedPrompt prompt;
    prompt.answers = {
        {FileTypePrompt::kOk, kFileTypeKL}, {FileTypePrompt::kSkip, 0}, {FileTypePrompt::kOk, kFileTypeHPGL}};
    // Questions come in the order given, d, c, b, with a.tga detected in between without one. d
    // becomes KL, c is skipped and b becomes HPGL, so three jobs are added, and only then does
    // name order put a before b before d.
    EXPECT_EQ(ImportDroppedFiles(*doc_, paths, prompt), 3);
    EXPECT_EQ(prompt.asked, (std::vector<std::string>{"d.dat", "c.dat", "b.dat"}));
    EXPECT_EQ(NamesAndTypes(), (std::vector<std::pair<std::string, int>>{
                                   {"a.tga", kFileTypeTarga}, {"b.dat", kFileTypeHPGL}, {"d.dat", kFileTypeKL}}));
  }
  {
    // An abort in a drop adds none of it; the add command keeps what came before.
    ScriptedPrompt prompt;
    // d.dat gets its type, a.tga is detected, and the abort falls on c.dat. The three jobs in the
    // queue are those of the block before.
    prompt.answers = {{FileTypePrompt::kOk, kFileTypeKL}, {FileTypePrompt::kAbort, 0}};
    EXPECT_EQ(ImportDroppedFiles(*doc_, paths, prompt), 0);
    EXPECT_EQ(doc_->Jobs().size(), 3u);
    ScriptedPrompt again;
    again.answers = {{FileTypePrompt::kOk, kFileTypeKL}, {FileTypePrompt::kAbort, 0}};
    // The -1 asks for detection and the 1 is the number of copies. The jobs made before the abort
    // come back in the order given, d.dat before a.tga, not sorted by name.
    const ImportResult r = MakeImportJobs(*doc_, paths, -1, 1, again);
    EXPECT_TRUE(r.aborted);
    ASSERT_EQ(r.jobs.size(), 2u);
    EXPECT_EQ(r.jobs[0].m_strName, "d.dat");
    EXPECT_EQ(r.jobs[1].m_strName, "a.tga");
  }
}

TEST_F(FileImport, AChosenTypeSkipsDetectionAndCopiesApply) {
  WriteFile(dir_ + "/notes.txt", "PAGE\n");
  ScriptedPrompt prompt;
  // The prompt has no answers, so a question here would both be recorded and abort the import.
  const ImportResult r = MakeImportJobs(*doc_, {dir_ + "/notes.txt"}, kFileTypeKL, 3, prompt);
  ASSERT_EQ(r.jobs.size(), 1u);
  EXPECT_EQ(r.jobs[0].m_nFileType, kFileTypeKL);
  EXPECT_EQ(r.jobs[0].m_settings.m_nCopies, 3);
  EXPECT_TRUE(prompt.asked.empty());
}

TEST_F(FileImport, UnreadableFilesAreReportedOneByOneAndTheRestAdded) {
  WriteFile(dir_ + "/ok.tga", std::string("\0\0\2\0\0\0\0\0\0\0\0\0\4\0\4\0\x18\0", 18) + std::string(48, 'x'));
  platform::MessageScript script;
  ScriptedPrompt prompt;
  // The readable file lies between two missing ones, which shows that a failure does not end the
  // loop. The result counts the jobs added, not the paths given.
  EXPECT_EQ(ImportDroppedFiles(*doc_, {dir_ + "/gone1", dir_ + "/ok.tga", dir_ + "/gone2"}, prompt), 1);
  ASSERT_EQ(script.Shown().size(), 2u);
  EXPECT_EQ(script.Shown()[0].text, "Error opening file " + dir_ + "/gone1");
  EXPECT_EQ(script.Shown()[1].text, "Error opening file " + dir_ + "/gone2");
}

TEST_F(FileImport, TheAddFolderIsRememberedWithItsTrailingSlash) {
  // Nothing stored yet: the user's home folder.
  const char *saved = std::getenv("HOME");
  // Copied at once, because setenv may invalidate the pointer that getenv returned. Afterwards the
  // pointer serves only to tell an unset HOME from an empty one.
  const std::string home = saved ? saved : "";
  setenv("HOME", dir_.c_str(), 1);
  EXPECT_EQ(AddFilesFolder(), dir_ + "/");
  setenv("HOME", (dir_ + "/").c_str(), 1);
  // A slash that is already there must not be doubled.
  EXPECT_EQ(AddFilesFolder(), dir_ + "/");
  // No HOME: the user database's folder.
  const passwd *pw = getpwuid(getuid());
  const std::string database = pw ? pw->pw_dir : "";
  EXPECT_NE(database, "");
  unsetenv("HOME");
  // back() on an empty string is undefined, so a user without a database entry fails the check
  // above but skips this one.
  if (!database.empty()) {
    EXPECT_EQ(AddFilesFolder(), database.back() == '/' ? database : database + "/");
  }
  // HOME belongs to the whole process, so it is put back for later tests. The checks since it was
  // changed are EXPECTs, which do not leave the test early and skip this.
  if (saved)
    setenv("HOME", home.c_str(), 1);
  else
    unsetenv("HOME");
  // From here on a stored folder answers instead of HOME. The root folder stays "/" and does not
  // become "//".
  StoreAddFilesFolder("/");
  EXPECT_EQ(AddFilesFolder(), "/");
  StoreAddFilesFolder(dir_);
  EXPECT_EQ(AddFilesFolder(), dir_ + "/");
  StoreAddFilesFolder(dir_ + "/");
  EXPECT_EQ(AddFilesFolder(), dir_ + "/");
}

TEST(FileImportTexts, ThePromptAndTheDialogListTheirTypesInOrder) {
  TempRoot root;
  ASSERT_TRUE(CreateDynLinkLibraryEx());
  std::vector<std::string> texts;
  std::vector<int> types;
  for (const FileTypeChoice &c : PromptTypeChoices()) texts.push_back(c.text), types.push_back(c.type);
  EXPECT_EQ(texts, (std::vector<std::string>{"BKL", "KL", "TIFF", "TARGA", "HPGL", "PSD", "Dicomed Tile Format"}));
  // Runs parallel to the texts above: BKL is type 4, KL is 6, TIFF is 1. The prompt's order is
  // therefore not that of the type numbers, and a position in the list must not be used as a type.
  EXPECT_EQ(types, (std::vector<int>{4, 6, 1, 2, 3, 0, 7}));
  EXPECT_EQ(PromptText("x.dat"), "Could not auto detect file type of file x.dat. Please select file type manually.");
  types.clear();
  for (const FileTypeChoice &c : AddFilesTypeChoices()) types.push_back(c.type);
  // The dialog's list begins with -1, the value that makes MakeImportJobs detect the type, and
  // then rises by number.
  EXPECT_EQ(types, (std::vector<int>{-1, 0, 1, 2, 3, 4, 6, 7}));
  EXPECT_EQ(AddFilesTypeChoices()[0].text, "Autodetect");
  const std::string filter = AddFilesFilter();
  // The filter is made of pairs of description and pattern parted by bars. The first 20 characters
  // are the whole "All files" pair with its closing bar, while the last pattern has no bar after
  // it.
  EXPECT_EQ(filter.substr(0, 20), "All files (*.*)|*.*|");
  EXPECT_NE(filter.find("JPEG files (*.JPG;*.JPE)|*.JPG;*.JPE|"), std::string::npos);
  EXPECT_EQ(filter.substr(filter.size() - 6), "|*.TIL");
}
