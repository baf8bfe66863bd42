// The queue list without a window: columns and their stored values, row
// texts, the row rebuild, and the actions on jobs (hold toggle, delete,
// settings edit, drag reorder, move to top, preview) including the ones
// that meet a running job or a running preview.
#include "queue_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "app_fixture.h"
#include "app_strings.h"
#include "app_utils.h"
#include "file_import.h"
#include "library_startup.h"
#include "platform/message_service.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

std::string Tga(int w, int h) { return Targa(w, h, 0x40, 0x40, 0x40); }

// Records what the rebuild writes.
struct RecordingList : RowWriter {
  std::vector<std::pair<int, std::array<std::string, kColumns>>> rows;
  int writes = 0;
  void InsertRow(int row, int id) override { rows.insert(rows.begin() + row, {id, {}}); }
  void DeleteRow(int row) override { rows.erase(rows.begin() + row); }
  void SetText(int row, int column, const std::string &text) override {
    rows[size_t(row)].second[size_t(column)] = text;
    ++writes;
  }
  void SetJobId(int row, int id) override { rows[size_t(row)].first = id; }
};

class QueueList : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeEngine::Get().Reset();
    doc_ = h_.StoppedQueue();
    ASSERT_NE(doc_, nullptr);
  }
  void TearDown() override { FakeEngine::Get().Release(); }
  // Jobs named J1..Jn, ids 1..n, Targa files outside the drop box.
  void AddJobs(int n) {
    fs::create_directories(root_.File("files"));
    int showOnce = 0;
    for (int i = 1; i <= n; ++i) {
      const std::string path = root_.File("files/J" + std::to_string(i) + ".TGA");
      WriteFile(path, Tga(4, 4));
      doc_->AddJobs({doc_->MakeJob(kFileTypeTarga, "J" + std::to_string(i), path, showOnce)});
    }
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const CJob &j : doc_->Jobs()) names.push_back(j.m_strName);
    return names;
  }
  std::vector<int> Ids() {
    std::vector<int> ids;
    for (const CJob &j : doc_->Jobs()) ids.push_back(j.m_nId);
    return ids;
  }
  // A job as the test sets it up.
  CJob &Job(int id) {
    for (CJob &j : QueueDocAccess::Jobs(*doc_))
      if (j.m_nId == id) return j;
    throw std::out_of_range("no job " + std::to_string(id));
  }
  TempRoot root_;
  AppHarness h_;
  CWinCorvdDoc *doc_ = nullptr;
};

}  // namespace

TEST(Columns, ANewQueueShowsItsDefaultColumnsMeasuredFromTheirTexts) {
  TempRoot root;
  ASSERT_TRUE(CreateDynLinkLibraryEx());
  int32_t values[kColumns];
  std::fill(std::begin(values), std::end(values), -1);
  PrepareColumnValues(values, [](const std::string &s) { return int(s.size()) * 12; });
  std::vector<int> shown;
  for (int c = 0; c < kColumns; ++c)
    if (ShownWidth(values[c]) > 0) shown.push_back(c);
  EXPECT_EQ(shown, (std::vector<int>{0, 1, 3, 5, 6, 7}));  // Job, Type, Status, Res, Film type, Copies
  // The wider of "WW" + sample and "WW" + header.
  EXPECT_EQ(values[0], int32_t(std::string("WWXXXXXXXX.XXX").size() * 12));
  EXPECT_EQ(values[3], int32_t(std::string("WWWaiting").size() * 12));
  EXPECT_EQ(values[8], int32_t(std::string("WWr100/b100/g100").size() * 12) | kColumnHidden);
  EXPECT_EQ(values[12], int32_t(std::string("WWAspect").size() * 12) | kColumnHidden);
  // The film type's sample is wider than 300 pixels: shown 300 wide.
  EXPECT_EQ(ShownWidth(values[6]), kMaxColumnWidth);
}

TEST(Columns, ShownExtrasAreHiddenAgainNextTimeWhileHiddenDefaultsStayHidden) {
  int32_t values[kColumns];
  std::fill(std::begin(values), std::end(values), 50);
  PrepareColumnValues(values, [](const std::string &) { return 0; });
  int widths[kColumns];
  for (int c = 0; c < kColumns; ++c) widths[c] = ShownWidth(values[c]);
  // Show Gamma (9), hide Res (5); the user widens Job to 400 pixels.
  StoreColumnValues(values, widths);
  ToggleColumnValue(values, 9);
  ToggleColumnValue(values, 5);
  widths[0] = 400;
  for (int c = 1; c < kColumns; ++c) widths[c] = ShownWidth(values[c]);
  StoreColumnValues(values, widths);
  EXPECT_EQ(values[9], 50);
  EXPECT_EQ(values[5], 50 | kColumnHidden);
  EXPECT_EQ(values[0], 400);
  EXPECT_EQ(ShownWidth(values[0]), 300);
  // The next window of the queue.
  PrepareColumnValues(values, [](const std::string &) { return 0; });
  EXPECT_EQ(ShownWidth(values[9]), 0);
  EXPECT_EQ(ShownWidth(values[5]), 0);
  EXPECT_EQ(values[5] & 0x7FFF, 50);
  EXPECT_EQ(ShownWidth(values[3]), 50);
}

TEST(Columns, CellsMapToTheirOptionsAndTogglesToTheirColumns) {
  const std::map<int, int> expected = {{5, 0},   {6, 1},   {7, 2},   {8, 5},   {9, 6},   {10, 4},  {11, 7},
                                       {12, 9},  {13, 8},  {14, 3},  {15, 20}, {16, 19}, {17, 21}, {18, 22},
                                       {19, 23}, {20, 24}, {1, 255}, {2, 255}, {4, 255}};
  for (auto [column, option] : expected) EXPECT_EQ(OptionOfColumn(column), option) << column;
  EXPECT_EQ(ColumnOfToggle(32815), 9);
  EXPECT_EQ(ColumnOfToggle(57480), 20);
  EXPECT_EQ(ColumnOfToggle(32772), -1);
}

TEST(Columns, HitTestWalksTheWidthsFromTheLabelEdge) {
  int widths[kColumns] = {100, 40, 0, 60};
  for (int c = 4; c < kColumns; ++c) widths[c] = 10;
  struct Case {
    int x, column;
  } cases[] = {{0, -1}, {99, -1}, {100, 1}, {139, 1}, {140, 3}, {199, 3}, {200, 4}, {209, 4}, {369, 20}, {370, -1}};
  for (const Case &c : cases) EXPECT_EQ(HitColumn(widths, c.x), c.column) << c.x;
}

TEST_F(QueueList, RowsAreRebuiltByJobIdAndOnlyChangedTextsAreWritten) {
  AddJobs(4);
  h_.App().profile.jobNumbers = 1;
  QueueRows rows;
  RecordingList list;
  EXPECT_EQ(rows.Rebuild(doc_->Jobs(), true, list), 4 * kColumns);
  ASSERT_EQ(list.rows.size(), 4u);
  EXPECT_EQ(list.rows[0].second[0], "1 - J1");
  EXPECT_EQ(list.rows[3].second[0], "4 - J4");
  EXPECT_EQ(list.rows[1].second[kColumnStatus], LoadAppString(kStrWaiting));
  EXPECT_EQ(list.rows[1].second[kColumnCopies], "0/1");
  EXPECT_EQ(list.rows[1].second[kColumnType], Job(2).TypeName());
  EXPECT_EQ(rows.Rebuild(doc_->Jobs(), true, list), 0);

  Job(3).m_nStatus = kJobHold;
  EXPECT_EQ(rows.Rebuild(doc_->Jobs(), true, list), 1);
  EXPECT_EQ(list.rows[2].second[kColumnStatus], LoadAppString(kStrHold));

  // A job removed: its row goes and the numbers of the rows after it change.
  doc_->RemoveJobs({2}, false);
  rows.Rebuild(doc_->Jobs(), true, list);
  ASSERT_EQ(list.rows.size(), 3u);
  EXPECT_EQ(list.rows[1].first, 3);
  EXPECT_EQ(list.rows[1].second[0], "2 - J3");
  EXPECT_EQ(list.rows[2].second[0], "3 - J4");
  // Jobs to the end and the head.
  AddJobs(1);
  rows.Rebuild(doc_->Jobs(), true, list);
  EXPECT_EQ(list.rows.back().first, 5);
  ASSERT_TRUE(MoveToTop(*doc_, {5}));
  rows.Rebuild(doc_->Jobs(), false, list);
  std::vector<int> shownIds;
  for (auto &r : list.rows) shownIds.push_back(r.first);
  EXPECT_EQ(shownIds, Ids());
  EXPECT_EQ(list.rows[0].second[0], "J1");
  EXPECT_EQ(rows.Count(), 4);
}

TEST_F(QueueList, TheStatusCellTogglesBetweenHoldAndWaitingFromTheStart) {
  AddJobs(3);
  Job(1).m_nStatus = kJobFailed;
  Job(1).m_nCopiesDone = 1;
  Job(1).m_nTime = 500;
  Job(2).m_nStatus = kJobDone;
  Job(3).m_nStatus = kJobPrinting;
  doc_->m_runner.SetStatus("Out of film", false);
  ToggleHold(*doc_, {1, 2, 3});
  EXPECT_EQ(Job(1).m_nStatus, kJobWaiting);
  EXPECT_EQ(Job(1).m_nCopiesDone, 0);
  EXPECT_EQ(Job(1).m_nTime, 0);
  EXPECT_EQ(Job(2).m_nStatus, kJobWaiting);
  EXPECT_EQ(Job(3).m_nStatus, kJobPrinting);
  EXPECT_EQ(doc_->m_runner.GetStatusText(), LoadAppString(kStrNoMessage));
  ToggleHold(*doc_, {1, 2, 3});
  EXPECT_EQ(Job(1).m_nStatus, kJobHold);
  EXPECT_EQ(Job(2).m_nStatus, kJobHold);
  EXPECT_EQ(Job(3).m_nStatus, kJobPrinting);
}

TEST_F(QueueList, DeleteKeepsThePrintingJobAndSaysSoOnce) {
  AddJobs(3);
  Job(2).m_nStatus = kJobPrinting;
  platform::MessageScript script;
  EXPECT_EQ(DeleteJobs(*doc_, {1, 2, 3}), 1);
  EXPECT_EQ(Names(), std::vector<std::string>{"J2"});
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_EQ(script.Shown()[0].text, LoadAppString(kMsgActiveJobKept));
  // The user's files stay: these jobs do not own them.
  EXPECT_TRUE(fs::exists(root_.File("files/J1.TGA")));
}

TEST_F(QueueList, DraggingRowsThreeAndFourAboveRowOneKeepsIdsAscending) {
  AddJobs(6);
  ASSERT_TRUE(DropSelected(*doc_, {3, 4}, 0));
  EXPECT_EQ(Names(), (std::vector<std::string>{"J3", "J4", "J1", "J2", "J5", "J6"}));
  const std::vector<int> ids = Ids();
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(ids, (std::vector<int>{3, 4, 5, 6, 7, 8}));
  // Below the last row; then into the middle.
  ASSERT_TRUE(DropSelected(*doc_, {Ids()[0]}, 6));
  EXPECT_EQ(Names(), (std::vector<std::string>{"J4", "J1", "J2", "J5", "J6", "J3"}));
  ASSERT_TRUE(DropSelected(*doc_, {Ids()[5]}, 2));
  EXPECT_EQ(Names(), (std::vector<std::string>{"J4", "J1", "J3", "J2", "J5", "J6"}));
  const std::vector<int> after = Ids();
  EXPECT_TRUE(std::adjacent_find(after.begin(), after.end(), std::greater_equal<int>()) == after.end());
}

TEST_F(QueueList, MoveToTopGivesIdsBelowTheFirst) {
  AddJobs(5);
  for (CJob &j : QueueDocAccess::Jobs(*doc_)) j.m_nId += 9;  // ids 10..14
  ASSERT_TRUE(MoveToTop(*doc_, {11, 14}));
  EXPECT_EQ(Names(), (std::vector<std::string>{"J2", "J5", "J1", "J3", "J4"}));
  EXPECT_EQ(Ids(), (std::vector<int>{7, 8, 10, 12, 13}));
}

TEST_F(QueueList, MovesAreRefusedWhileTheQueueIsBusy) {
  AddJobs(3);
  platform::MessageScript script;
  for (int state : {kQueueExposing, kQueueWaitingForOther, kQueueWaitingForMore}) {
    doc_->m_nState = state;
    EXPECT_FALSE(DropSelected(*doc_, {3}, 0));
    EXPECT_FALSE(MoveToTop(*doc_, {3}));
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"J1", "J2", "J3"}));
  ASSERT_EQ(script.Shown().size(), 6u);
  EXPECT_EQ(script.Shown()[0].text, LoadAppString(kMsgQueueBusy));
}

TEST_F(QueueList, CopiesEditedOnThreeJobsLeaveThePrintingOneAlone) {
  AddJobs(3);
  Job(3).m_nStatus = kJobPrinting;
  Job(2).m_settings.m_nGamma = 300;
  int option = -1;
  ASSERT_TRUE(EditJobSettings(*doc_, {1, 2, 3}, kOptCopies,
                              [&](CSettings &edited, const CSettings &, int opt, const std::string &title) {
                                option = opt;
                                EXPECT_EQ(title, LoadAppString(kStrSetJobOptions));
                                edited.m_nCopies = 3;
                                return true;
                              }));
  EXPECT_EQ(option, kOptCopies);
  EXPECT_EQ(Job(1).m_settings.m_nCopies, 3);
  EXPECT_EQ(Job(2).m_settings.m_nCopies, 3);
  EXPECT_EQ(Job(3).m_settings.m_nCopies, 1);
  // Only what changed is copied: the second job keeps its own gamma.
  EXPECT_EQ(Job(2).m_settings.m_nGamma, 300);
}

TEST_F(QueueList, JobsDeletedWhileTheSheetIsOpenAreLookedUpAgain) {
  AddJobs(3);
  ASSERT_TRUE(EditJobSettings(*doc_, {1, 2, 3}, kOptCopies, [&](CSettings &edited, const CSettings &, int, auto &) {
    // Events run inside the modal sheet: a job goes meanwhile.
    doc_->RemoveJobs({2}, false);
    edited.m_nCopies = 5;
    return true;
  }));
  EXPECT_EQ(Names(), (std::vector<std::string>{"J1", "J3"}));
  EXPECT_EQ(Job(1).m_settings.m_nCopies, 5);
  EXPECT_EQ(Job(3).m_settings.m_nCopies, 5);
  // Cancel changes nothing; an option that does not apply opens no sheet.
  EXPECT_FALSE(EditJobSettings(*doc_, {1}, kOptCopies, [](CSettings &e, auto &, int, auto &) {
    e.m_nCopies = 9;
    return false;
  }));
  EXPECT_EQ(Job(1).m_settings.m_nCopies, 5);
  bool opened = false;
  EXPECT_FALSE(EditJobSettings(*doc_, {1}, kNoOption, [&](CSettings &, auto &, int, auto &) { return opened = true; }));
  EXPECT_FALSE(opened);
}

TEST(ChangedSettings, OnlyChangedValuesThatApplyAreCopied) {
  TempRoot root;
  ASSERT_TRUE(CreateDynLinkLibraryEx());
  CSettings reference;
  reference.SetDefault(14, kFileTypeTarga);
  CSettings edited = reference, target = reference;
  target.m_nScale = 80;
  edited.m_nRed = 120;
  edited.m_nPlotter = reference.m_nPlotter + 1;  // plotter emulation: HPGL only
  edited.m_dwPens[2] = 0x123456;                 // pens: HPGL only
  edited.m_strRasterPath = "/tmp/out";
  ApplyChangedSettings(target, edited, reference, kFileTypeTarga, 14);
  EXPECT_EQ(target.m_nRed, 120);
  EXPECT_EQ(target.m_nGreen, reference.m_nGreen);
  EXPECT_EQ(target.m_nScale, 80);
  EXPECT_EQ(target.m_nPlotter, reference.m_nPlotter);
  EXPECT_EQ(target.m_dwPens[2], reference.m_dwPens[2]);
  EXPECT_EQ(target.m_strRasterPath, "/tmp/out");
  CSettings hpgl = reference;
  ApplyChangedSettings(hpgl, edited, reference, kFileTypeHPGL, 14);
  EXPECT_EQ(hpgl.m_nPlotter, edited.m_nPlotter);
  EXPECT_EQ(hpgl.m_dwPens[2], 0x123456u);
}

// A viewer that writes the arguments it got, one a line, to out, and what
// it reads from the file its last argument names to out + ".file".
void RecordingViewer(const std::string &viewer, const std::string &out) {
  WriteFile(viewer, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + out +
                        "'\nfor a in \"$@\"; do last=\"$a\"; done\ncat \"$last\" > '" + out + ".file'\n");
  chmod(viewer.c_str(), 0755);
  ViewerProgram() = viewer;
}

// Waits up to ms for the viewer's two files; false when it did not run.
bool ViewerRan(const std::string &out, int ms = 5000) {
  for (int i = 0; i < ms / 20 && !fs::exists(out + ".file"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(out + ".file");
}

TEST_F(QueueList, TheViewerGetsTheFrameAndTheFileAsSeparateArguments) {
  const std::string viewer = root_.File("viewer.sh"), out = root_.File("viewer.out");
  RecordingViewer(viewer, out);
  fs::create_directories(root_.File("odd dir"));
  const std::string file = root_.File("odd dir/a \"quoted\" name; -rf.tga");
  WriteFile(file, Tga(6, 4));
  int showOnce = 0;
  CJob job = doc_->MakeJob(kFileTypeTarga, "odd", file, showOnce);
  job.m_settings.m_nInterpolation = 1;
  job.m_settings.m_dwBackground = 0x00102030;
  doc_->AddJobs({job});
  ASSERT_TRUE(LaunchPreview(*doc_, doc_->LargestJobId()));
  ASSERT_TRUE(ViewerRan(out));
  const platform::Size size = job.PixelResolution();
  // The file comes as the descriptor the viewer inherits, named as its own.
  const std::string options =
      "/x:" + std::to_string(size.cx) + "\n/y:" + std::to_string(size.cy) + "\n/r:" + std::to_string(job.Rotation()) +
      "\n/i:1\n/c:" + std::to_string(job.m_settings.m_nCropping) + "\n/b:1056816\n/proc/self/fd/";
  const std::string args = ReadFile(out);
  EXPECT_EQ(args.substr(0, options.size()), options) << args;
  EXPECT_EQ(ReadFile(out + ".file"), Tga(6, 4));
  ViewerProgram().clear();
}

// Pictures taken from a drop box carry the queue's names ("p.ti~"), which
// tell no type: the job's own type routes them to the viewer, which reads
// the file taken through the descriptor.  A name that now holds another
// file starts nothing.
TEST_F(QueueList, TakenPicturesGoToTheViewerWhichReadsTheFileTaken) {
  const std::string viewer = root_.File("viewer.sh"), out = root_.File("viewer.out");
  RecordingViewer(viewer, out);
  fs::create_directories(root_.File("box"));
  const std::string tiff = root_.File("box/p.ti~"), tga = root_.File("box/q.tg~");
  std::string said;
  ASSERT_EQ(testsupport::RunProgram({"/usr/bin/convert", "-size", "6x4", "xc:red", "tiff:" + tiff}, &said, &said), 0)
      << said;
  WriteFile(tga, Tga(6, 4));
  struct Case {
    const char *what;
    int type;
    std::string file;
  };
  for (const Case &c : {Case{"TIFF", kFileTypeTIFF, tiff}, Case{"Targa", kFileTypeTarga, tga}}) {
    SCOPED_TRACE(c.what);
    fs::remove(out), fs::remove(out + ".file");
    int showOnce = 0;
    CJob job = doc_->MakeJob(c.type, c.file.substr(c.file.rfind('/') + 1), c.file, showOnce);
    job.m_bOwnsFiles = true;
    struct stat st;
    ASSERT_EQ(stat(c.file.c_str(), &st), 0);
    job.m_fileId = IdentityOf(st);
    const int id = doc_->AddJobs({job}).at(0);
    EXPECT_EQ(PreviewRouteOf(*doc_->JobCopy(id)), PreviewRoute::kViewer);
    platform::MessageScript script;
    ASSERT_TRUE(LaunchPreview(*doc_, id));
    EXPECT_TRUE(script.Shown().empty());
    ASSERT_TRUE(ViewerRan(out));
    EXPECT_EQ(ReadFile(out + ".file"), ReadFile(c.file));
    // Another file under the taken name: no viewer, no word.
    fs::remove(out), fs::remove(out + ".file");
    const std::string taken = ReadFile(c.file);
    WriteFile(c.file + ".new", "another file");
    fs::rename(c.file + ".new", c.file);
    EXPECT_FALSE(LaunchPreview(*doc_, id));
    EXPECT_FALSE(ViewerRan(out, 300));
    EXPECT_TRUE(script.Shown().empty());
    WriteFile(c.file, taken);
  }
  ViewerProgram().clear();
}

TEST_F(QueueList, PreviewRoutesByTheJobsType) {
  fs::create_directories(root_.File("p"));
  WriteFile(root_.File("p/a.tga"), Tga(4, 4));
  WriteFile(root_.File("p/page.kl"), "%!KL\nPAGE\n");
  WriteFile(root_.File("p/x.bin"), std::string(64, '\x07'));
  CJob tga, kl, other, gone;
  tga.m_strFile = root_.File("p/a.tga");
  tga.m_nFileType = kFileTypeTarga;
  kl.m_strFile = WINCORVAD_SOURCE_DIR "/tools/samples/page.bkl";
  kl.m_nFileType = kFileTypeBKL;
  other.m_strFile = root_.File("p/x.bin");
  other.m_nFileType = kFileTypeMetafile;
  gone.m_strFile = root_.File("p/none");
  EXPECT_EQ(PreviewRouteOf(tga), PreviewRoute::kViewer);
  EXPECT_EQ(PreviewRouteOf(kl), PreviewRoute::kEngine);
  EXPECT_EQ(PreviewRouteOf(other), PreviewRoute::kNone);
  EXPECT_EQ(PreviewRouteOf(gone), PreviewRoute::kUnreadable);
  const int id = doc_->AddJobs({other}).at(0);
  platform::MessageScript script;
  EXPECT_FALSE(LaunchPreview(*doc_, id));
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_EQ(script.Shown()[0].text, LoadAppString(kMsgNoPreview));
}

// A preview holds the engine without touching the queue's state: a scan,
// Delete, a drag or Move to top meanwhile neither starts the run under it
// nor frees the job it reads.
TEST_F(QueueList, APreviewIsLeftAloneByScansDeletesAndMoves) {
  AddJobs(3);
  doc_->m_nState = kQueueIdle;
  h_.App().profile.autoStart = 1;
  std::atomic<bool> inEngine{false};
  FakeEngine::Get().Push([&](FakeEngine &e) {
    inEngine = true;
    e.WaitForRelease();
    return 0;
  });
  Job(2).m_nFileType = kFileTypeBKL;
  Job(2).m_strFile = WINCORVAD_SOURCE_DIR "/tools/samples/page.bkl";
  ASSERT_TRUE(doc_->m_preview.Start(2, CQueueRunner::kPreview, 1));
  ASSERT_TRUE(h_.Pump(5000, [&] { return inEngine.load(); }));
  h_.Scan();
  EXPECT_FALSE(doc_->m_runner.Running());
  EXPECT_EQ(doc_->State(), kQueueIdle);
  platform::MessageScript script;
  EXPECT_EQ(DeleteJobs(*doc_, {2}), 1);
  EXPECT_TRUE(doc_->JobCopy(2).has_value());
  EXPECT_TRUE(DropSelected(*doc_, {3}, 0));
  EXPECT_TRUE(MoveToTop(*doc_, {1}));
  // Files dropped meanwhile join the queue and wait for the engine.
  WriteFile(root_.File("files/late.tga"), Tga(4, 4));
  struct NoPrompt : FileTypePrompt {
    int Ask(int *, const std::string &) override { return kAbort; }
  } prompt;
  EXPECT_EQ(ImportDroppedFiles(*doc_, {root_.File("files/late.tga")}, prompt), 1);
  EXPECT_FALSE(doc_->m_runner.Running());
  FakeEngine::Get().Release();
  ASSERT_TRUE(h_.Pump(5000, [&] { return !doc_->m_preview.Running(); }));
  doc_->m_preview.Join();
  EXPECT_EQ(FakeEngine::Get().Calls().size(), 1u);
}

// Deleting and moving while the runner exposes a job: the job stays, the
// moves are refused, and nothing the runner holds is freed.
TEST_F(QueueList, DeletesAndMovesDuringARunLeaveTheRunnersJob) {
  AddJobs(3);
  std::atomic<bool> inEngine{false};
  FakeEngine::Get().Push([&](FakeEngine &e) {
    inEngine = true;
    e.WaitForRelease();
    return 0;
  });
  h_.App().profile.autoStart = 1;
  doc_->m_nState = kQueueIdle;
  doc_->StartIfIdle();
  ASSERT_TRUE(h_.Pump(5000, [&] { return inEngine.load(); }));
  platform::MessageScript script;
  std::vector<int> all = Ids();
  EXPECT_EQ(DeleteJobs(*doc_, all), 1);
  WriteFile(root_.File("files/late.tga"), Tga(4, 4));
  struct NoPrompt : FileTypePrompt {
    int Ask(int *, const std::string &) override { return kAbort; }
  } prompt;
  EXPECT_EQ(ImportDroppedFiles(*doc_, {root_.File("files/late.tga")}, prompt), 1);
  EXPECT_TRUE(DeleteJobs(*doc_, {doc_->LargestJobId()}) == 0);
  EXPECT_FALSE(DropSelected(*doc_, Ids(), 0));
  EXPECT_FALSE(MoveToTop(*doc_, Ids()));
  ASSERT_EQ(doc_->Jobs().size(), 1u);
  EXPECT_EQ(doc_->Jobs()[0].m_nStatus, kJobPrinting);
  FakeEngine::Get().Release();
  ASSERT_TRUE(h_.Pump(10000, [&] { return !doc_->m_runner.Running(); }));
}

TEST_F(QueueList, ADeletedQueueTakesItsFoldersAndQueueFileOnlyWhenStopped) {
  AddJobs(1);
  WriteFile(doc_->m_strDropBox + "/waiting.tga", Tga(4, 4));
  const std::string folder = doc_->m_strQueueFolder, path = doc_->m_strPath;
  ASSERT_TRUE(fs::exists(path));
  doc_->m_nState = kQueueIdle;
  EXPECT_FALSE(doc_->RemoveQueue());
  EXPECT_TRUE(fs::exists(folder + "/waiting.tga"));
  doc_->m_nState = kQueueStopped;
  EXPECT_TRUE(doc_->RemoveQueue());
  // The print file was never the queue's: it stays, and so does its folder.
  EXPECT_TRUE(fs::exists(folder + "/waiting.tga"));
  EXPECT_FALSE(fs::exists(folder + "/BKL"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(root_.File("files/J1.TGA")));  // a user's file stays
  h_.App().CloseQueue(doc_);
  EXPECT_TRUE(h_.App().Queues().empty());
}
