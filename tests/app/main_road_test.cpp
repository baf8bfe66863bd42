// The main road without a window, on the real engine and the simulated film
// recorder the engine library brings: files written into a queue's drop box
// become jobs, are exposed, logged and removed; plus the single-instance lock
// and a queue file that survives a kill while it is saved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "app_fixture.h"
#include "engine_argv.h"
#include "engine_session.h"
#include "platform/message_service.h"
#include "simulator/default_simulator.h"

using namespace apptest;
namespace fs = std::filesystem;

namespace {

// The calibration table of model 14 (letter O), from the tool that the
// README's main road uses: rising curves, so that frames keep the colours of
// their pictures apart from the job's gamma.
void WriteCalibration(const std::string &base) {
  fs::create_directories(base + "/kcf");
  ASSERT_EQ(Python({WINCORVAD_SOURCE_DIR "/tools/make_calibration.py", base + "/kcf/O35EOF.KCF"}), "");
}

class MainRoad : public ::testing::Test {
 protected:
  // Makes a queue of model 14 at 2K (quick to expose) with its calibration
  // table, edits its defaults further, leaves the program and gives the
  // queue's drop box.
  template <class Edit>
  std::string QuickQueue(Edit edit) {
    AppHarness h(true);
    EXPECT_TRUE(h.Start());
    CWinCorvdDoc *doc = h.NewQueue(14);
    if (!doc) {
      ADD_FAILURE() << "no queue";
      return {};
    }
    WriteCalibration(h.App().baseFolder);
    EditAllDefaults(*doc, [&](CSettings &s) {
      s.m_nResolution = 0;
      edit(s);
    });
    std::string box = doc->m_strDropBox;
    h.App().ExitInstance();
    return box;
  }

  TempRoot root_;
};

}  // namespace

TEST_F(MainRoad, DroppedFilesAreExposedLoggedAndRemoved) {
  const std::string samples = root_.File("samples");
  fs::create_directories(samples);
  ASSERT_EQ(Python({WINCORVAD_SOURCE_DIR "/tools/make_samples.py", samples}), "");

  AppHarness h(true);
  ASSERT_TRUE(h.Start());
  CWinCorvdDoc *doc = h.NewQueue(14);
  ASSERT_NE(doc, nullptr);
  WriteCalibration(h.App().baseFolder);
  doc->SetLogging(true);
  EditAllDefaults(*doc, [](CSettings &s) { s.m_nResolution = 0; });  // 2K keeps it quick

  struct Drop {
    std::string from, name;
    bool quadrants;
    const char *size = "size 4096 ";  // pages at the resolution their header asks for
  } drops[] = {
      {samples + "/quad.tif", "QUAD.TIF", true, "size 2048 "},
      {samples + "/quad.tga", "QUAD.TGA", true, "size 2048 "},
      {samples + "/quad.psd", "QUAD.PSD", true, "size 2048 "},
      {samples + "/quad.jpg", "QUAD.JPG", true, "size 2048 "},
      {WINCORVAD_SOURCE_DIR "/tools/samples/page.bkl", "PAGE.BKL", false},
      {WINCORVAD_SOURCE_DIR "/tools/samples/text.kl", "TEXT.KL", false, "size 2048 "},
  };
  int frame = 0;
  std::map<int, int> transfer;  // picture value -> frame value
  for (const Drop &d : drops) {
    // Written under a ".XXX" name and renamed when complete, as the printer does.
    const std::string part = doc->m_strDropBox + "/" + d.name.substr(0, d.name.size() - 3) + "XXX";
    fs::copy_file(d.from, part);
    fs::rename(part, doc->m_strDropBox + "/" + d.name);
    ASSERT_TRUE(h.Pump(60000,
                       [&] {
                         return doc->Jobs().empty() && !doc->m_runner.Running() && doc->State() == kQueueIdle &&
                                fs::exists(doc->m_strDropBox + "/" + d.name) == false;
                       }))
        << d.name << ": " << (doc->Jobs().empty() ? "" : doc->Jobs()[0].m_strMessage);
    char png[64];
    std::snprintf(png, sizeof png, "/film/frame%04d.png", ++frame);
    ASSERT_TRUE(fs::exists(root_.Path().string() + png)) << d.name;
    const std::string out =
        Python({WINCORVAD_SOURCE_DIR "/tests/app/check_frame.py", root_.Path().string() + png, "300", "200"});
    // Pictures and KL at the queue's 2K; the BKL page at the resolution its header asks for.
    EXPECT_NE(out.find(d.size), std::string::npos) << d.name << "\n" << out;
    if (d.quadrants) {
      // The engine's colour tables (gamma, calibration curves) change the
      // values, one transfer for every pass: each input value must come out
      // as one output value, the same in every channel, quadrant and file,
      // and in the order of the inputs.
      const char *p = std::strstr(out.c_str(), "\n0 ");
      ASSERT_NE(p, nullptr) << out;
      for (int k = 0; k < 4; ++k) {
        int q, rgb[3];
        ASSERT_EQ(std::sscanf(p + 1, "%d %d %d %d", &q, &rgb[0], &rgb[1], &rgb[2]), 4) << out;
        const int want[4][3] = {{220, 30, 30}, {30, 200, 30}, {30, 30, 210}, {235, 235, 235}};
        for (int c = 0; c < 3; ++c) {
          auto [it, fresh] = transfer.emplace(want[q][c], rgb[c]);
          // JPEG's lossy colours move a little.
          if (!fresh) {
            EXPECT_NEAR(rgb[c], it->second, 6) << d.name << " quadrant " << q << " channel " << c;
          }
        }
        p = std::strchr(p + 1, '\n');
      }
    } else {
      EXPECT_EQ(out.find("colours 1\n"), std::string::npos) << "the page frame is not blank\n" << out;
      int dark = 0;
      const char *at = std::strstr(out.c_str(), "dark ");
      ASSERT_NE(at, nullptr) << out;
      EXPECT_GT(std::sscanf(at, "dark %d", &dark), 0);
      EXPECT_GT(dark, 1000) << d.name << ": the page's drawing or text is on the frame\n" << out;
    }
  }
  int previous = -1;
  for (const auto &[in, out] : transfer) {
    EXPECT_GT(out, previous) << "the transfer keeps the order of the values (" << in << ")";
    previous = out;
  }
  // Nothing left in the drop box but its BKL folder.
  for (const auto &e : fs::directory_iterator(doc->m_strDropBox)) EXPECT_TRUE(e.is_directory()) << e.path();
  const std::string log = ReadFile(doc->LogPath());
  for (const Drop &d : drops) EXPECT_NE(log.find("job started:  " + d.name), std::string::npos) << log;
  size_t done = 0;
  for (size_t at = 0; (at = log.find("job done", at)) != std::string::npos; ++at) ++done;
  EXPECT_EQ(done, std::size(drops)) << log;
  ASSERT_TRUE(doc->Save());
  const std::string decoded = Python({WINCORVAD_SOURCE_DIR "/tests/app/queue_file_decode.py", doc->m_strPath});
  EXPECT_NE(decoded.find("jobs4 0 jobs 0"), std::string::npos) << decoded;
}

// A recorder that refuses the exposure fails the job with the engine's
// "Device not ready."; the queue's log keeps the reason the recorder gave.
TEST_F(MainRoad, TheLogKeepsTheReasonTheRecorderRefusedAnExposure) {
  struct Case {
    std::string what, settings;
    bool filmIsAFile;
    std::string reason;
  } cases[] = {
      {"film folder that cannot be written", "", true, "did not store the frame: cannot"},
      {"recorder not ready", "[recorder]\nready = 0\n", false, "is not ready"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    if (!c.settings.empty()) WriteFile(root.File("simulator.ini"), c.settings);
    ASSERT_TRUE(sim::ReloadDefaultSimulator());
    if (c.filmIsAFile) WriteFile(root.File("film"), "not a folder");
    AppHarness h(true);
    ASSERT_TRUE(h.Start());
    CWinCorvdDoc *doc = h.NewQueue(14);
    ASSERT_NE(doc, nullptr);
    WriteCalibration(h.App().baseFolder);
    doc->SetLogging(true);
    EditAllDefaults(*doc, [](CSettings &s) { s.m_nResolution = 0; });
    WriteFile(doc->m_strDropBox + "/R.TGA", Targa(32, 24, 10, 200, 30));
    ASSERT_TRUE(h.Pump(60000, [&] {
      return !doc->Jobs().empty() && doc->Jobs()[0].m_nStatus == kJobFailed && !doc->m_runner.Running();
    }));
    EXPECT_EQ(doc->Jobs()[0].m_strMessage, "Error 7: Device not ready.");
    const std::string log = ReadFile(doc->LogPath());
    EXPECT_NE(log.find("Error 7: Device not ready. (the film recorder " + c.reason), std::string::npos) << log;
    h.App().ExitInstance();
  }
  ASSERT_TRUE(sim::ReloadDefaultSimulator());
}

TEST_F(MainRoad, ASecondProgramOnTheSameSystemRootIsRefused) {
  AppHarness first;
  ASSERT_TRUE(first.Start());
  platform::MessageScript script;
  AppHarness second;
  EXPECT_FALSE(second.Start());
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_EQ(script.Shown()[0].text, "Only one instance of WinCorvad32 allowed");
}

TEST_F(MainRoad, AKillWhileTheQueueIsSavedLosesNoJob) {
  std::string path;
  {
    AppHarness h;
    ASSERT_TRUE(h.Start());
    CWinCorvdDoc *doc = h.NewQueue();
    ASSERT_NE(doc, nullptr);
    for (int i = 0; i < 200; ++i) {
      CJob j;
      j.m_strName = "job " + std::to_string(i);
      j.m_strFile = "/nowhere/" + std::to_string(i);
      doc->AddJobs({j});
    }
    ASSERT_TRUE(doc->Save());
    path = doc->m_strPath;
  }
  for (int round = 0; round < 12; ++round) {
    const pid_t child = fork();
    if (child == 0) {
      // Saves again and again until it is killed.
      AppHarness h;
      if (!h.Start()) _exit(2);
      for (CWinCorvdDoc *d : h.App().Queues()) {
        d->m_runner.Stop(false);
        for (;;) d->Save();
      }
      _exit(3);
    }
    usleep(useconds_t(20000 + round * 13000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    const std::string decoded = Python({WINCORVAD_SOURCE_DIR "/tests/app/queue_file_decode.py", path});
    EXPECT_NE(decoded.find("jobs4 200 jobs 200"), std::string::npos) << "round " << round << "\n" << decoded;
  }
}

// tools/wcqueue killed at several moments while it takes and exposes the
// files of its drop box, then run until the box is empty: every file is
// exposed, once plus at most the one frame a kill may repeat (each frame is
// told from the others by its colour), and no taken ("~") file is left
// behind.
TEST_F(MainRoad, KilledAndStartedAgainTheQueueExposesEveryDroppedFileOnce) {
  const std::string box = QuickQueue([](CSettings &) {});
  ASSERT_FALSE(box.empty());
  const uint8_t colours[][3] = {{220, 30, 30},  {30, 220, 30},  {30, 30, 220},   {220, 220, 30},
                                {30, 220, 220}, {220, 30, 220}, {128, 128, 128}, {250, 250, 250}};
  const int n = int(std::size(colours));
  for (int i = 0; i < n; ++i) {
    // Delivered as a printer delivers: written under another name, renamed.
    const std::string name = "F" + std::to_string(i) + ".TGA";
    WriteFile(box + "/" + name + ".part", Targa(16, 12, colours[i][0], colours[i][1], colours[i][2]));
    fs::rename(box + "/" + name + ".part", box + "/" + name);
  }
  const std::string program = WCQUEUE_PROGRAM;
  for (int killAfterMs : {150, 400, 800, 1300, 2000}) {
    const pid_t child = fork();
    if (child == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1), dup2(null, 2);
      execl(program.c_str(), program.c_str(), "--timeout", "60", static_cast<char *>(nullptr));
      _exit(127);
    }
    ASSERT_GT(child, 0);
    usleep(useconds_t(killAfterMs) * 1000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "killed after " << killAfterMs << " ms, exit " << WEXITSTATUS(status);
  }
  std::string out, err;
  EXPECT_EQ(testsupport::RunProgram({program, "--until-empty", "--timeout", "120"}, &out, &err), 0) << out << err;

  std::vector<std::string> taken;
  for (const auto &e : fs::directory_iterator(box))
    if (e.path().filename().string().back() == '~') taken.push_back(e.path().filename().string());
  EXPECT_TRUE(taken.empty()) << taken.front();
  // The centre pixel of every frame, matched to the nearest colour dropped.
  const std::string film = root_.File("film");
  std::vector<std::string> args = {"-c",
                                   "import sys\n"
                                   "from PIL import Image\n"
                                   "for p in sys.argv[1:]:\n"
                                   "    im = Image.open(p).convert('RGB')\n"
                                   "    print('%d %d %d' % im.getpixel((im.width // 2, im.height // 2)))\n"};
  for (const auto &e : fs::directory_iterator(film))
    if (e.path().filename().string().rfind("frame", 0) == 0 && e.path().extension() == ".png")
      args.push_back(e.path().string());
  const std::string centres = Python(args);
  std::istringstream pixels(centres);
  std::vector<int> exposed(size_t(n), 0);
  int r, g, b, frames = 0;
  while (pixels >> r >> g >> b) {
    ++frames;
    int best = 0, bestDistance = 1 << 30;
    for (int i = 0; i < n; ++i) {
      const int d = (r - colours[i][0]) * (r - colours[i][0]) + (g - colours[i][1]) * (g - colours[i][1]) +
                    (b - colours[i][2]) * (b - colours[i][2]);
      if (d < bestDistance) best = i, bestDistance = d;
    }
    exposed[size_t(best)] += 1;
  }
  // Every file is exposed; a kill that lands after the recorder stored a
  // frame and before the engine's answer was counted exposes that frame once
  // more (the recorder's answers carry no frame count), so each kill may add
  // one frame and no more.
  const int kills = 5;  // the moments above
  EXPECT_GE(frames, n) << centres << out << err;
  EXPECT_LE(frames, n + kills) << centres << out << err;
  for (int i = 0; i < n; ++i) {
    EXPECT_GE(exposed[size_t(i)], 1) << "file " << i << " never exposed\n" << centres;
    EXPECT_LE(exposed[size_t(i)], 2) << "file " << i << " exposed more than once again\n" << centres;
  }
}

// A job of three copies whose program is killed right after the recorder
// stored the second frame (the simulated recorder's test hook), then started
// again: the copies counted before the kill are not exposed again.  The
// frame stored but not yet answered is the one the recorder protocol cannot
// tell from a spoiled one: it may come again, nothing more.
TEST_F(MainRoad, AJobKilledBetweenItsCopiesExposesOnlyTheMissingOnesAgain) {
  const std::string box = QuickQueue([](CSettings &s) { s.m_nCopies = 3; });
  ASSERT_FALSE(box.empty());
  WriteFile(box + "/COPIES.TGA.part", Targa(16, 12, 200, 40, 40));
  fs::rename(box + "/COPIES.TGA.part", box + "/COPIES.TGA");
  const std::string program = WCQUEUE_PROGRAM;
  std::string out, err;
  EXPECT_EQ(testsupport::RunProgram({program, "--until-empty", "--timeout", "120"}, &out, &err,
                                    {"WINCORVAD_SIM_EXIT_AFTER_FRAME=2"}),
            86)
      << "the hook ends the program after the second frame\n"
      << out << err;
  auto frames = [&] {
    int n = 0;
    for (const auto &e : fs::directory_iterator(root_.File("film")))
      if (e.path().filename().string().rfind("frame", 0) == 0 && e.path().extension() == ".png") ++n;
    return n;
  };
  ASSERT_EQ(frames(), 2);
  EXPECT_EQ(testsupport::RunProgram({program, "--until-empty", "--timeout", "120"}, &out, &err), 0) << out << err;
  EXPECT_GE(frames(), 3) << out << err;
  EXPECT_LE(frames(), 3 + 1) << out << err;
  // Done and removed with its file, as finished drop-box jobs are.
  std::set<std::string> left;
  for (const auto &e : fs::directory_iterator(box)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"BKL"}) << out;
}

namespace {

// What the engine tells a call that nobody watches.
struct QuietEvents : EngineEvents {
  void OnPass(int) override {}
  void OnProgress(int) override {}
  bool OnCopies(int, int) override { return false; }
  PreviewReceiver *OnPreview(int, int) override { return nullptr; }
};

// Lengths of the runs of equal pixels along the middle row ("across") and
// the middle column ("down") of the picture in each frame: the part that
// differs from the frame's corner, its background.
const char *kRunsScript =
    "import sys\n"
    "from PIL import Image, ImageChops\n"
    "for p in sys.argv[1:]:\n"
    "    im = Image.open(p).convert('RGB')\n"
    "    l, t, r, b = ImageChops.difference(im, Image.new('RGB', im.size, im.getpixel((0, 0)))).getbbox()\n"
    "    def runs(px):\n"
    "        out = []\n"
    "        for v in px:\n"
    "            if out and v == out[-1][0]:\n"
    "                out[-1][1] += 1\n"
    "            else:\n"
    "                out.append([v, 1])\n"
    "        return ' '.join(str(n) for _, n in out)\n"
    "    print('across', runs([im.getpixel((x, (t + b) // 2)) for x in range(l, r)]))\n"
    "    print('down', runs([im.getpixel(((l + r) // 2, y)) for y in range(t, b)]))\n";

// The frames in the film folder, in the order they were numbered (a
// process's recorder goes on numbering from where its last frame was).
std::vector<std::string> FramesIn(const std::string &film) {
  std::vector<std::string> frames;
  for (const auto &e : fs::directory_iterator(film))
    if (e.path().filename().string().rfind("frame", 0) == 0 && e.path().extension() == ".png")
      frames.push_back(e.path().string());
  std::sort(frames.begin(), frames.end());
  return frames;
}

std::vector<int> Runs(std::istream &in, const std::string &name) {
  std::string line, word;
  std::getline(in, line);
  std::istringstream words(line);
  std::vector<int> lengths;
  if (!(words >> word) || word != name) return lengths;
  for (int n; words >> n;) lengths.push_back(n);
  return lengths;
}

}  // namespace

// A picture of 17 x 13 cells, one pixel each and each its own colour, on
// film at 4K through the engine's own TIFF reader and through the queue
// (wcqueue, whose engine takes libPixa's lines): each frame shows all 17
// cells across and 13 down, each as wide and as high as its share of the
// placed picture, give or take a pixel.
TEST_F(MainRoad, EveryCellOfASmallPictureIsOnTheFilmOnBothRoads) {
  const std::string tiff = root_.File("cells.tif");
  ASSERT_EQ(Python({"-c",
                    "import sys\n"
                    "from PIL import Image\n"
                    "im = Image.new('RGB', (17, 13))\n"
                    "im.putdata([(10 + 14 * (i % 17), 10 + 19 * (i // 17), 128) for i in range(17 * 13)])\n"
                    "im.save(sys.argv[1])\n",
                    tiff}),
            "");
  std::string box;
  {
    AppHarness h(true);
    ASSERT_TRUE(h.Start());
    CWinCorvdDoc *doc = h.NewQueue(14);
    ASSERT_NE(doc, nullptr);
    WriteCalibration(h.App().baseFolder);
    EditAllDefaults(*doc, [](CSettings &s) {
      s.m_nResolution = 1;  // 4K
      s.m_nRotation = 0;
      s.m_nInterpolation = 0;
    });
    // The engine's own road: the queue's words for the file, the engine
    // reading the TIFF itself.
    int showOnce = 0;
    const CJob job = doc->MakeJob(kFileTypeTIFF, "cells.tif", tiff, showOnce);
    std::vector<std::string> words;
    std::string error;
    ASSERT_TRUE(BuildEngineArgv(job, doc->Port(), h.App().baseFolder, 2048, &words, &error)) << error;
    const auto rav = std::find(words.begin(), words.end(), "-rav");
    ASSERT_TRUE(rav != words.end() && rav + 1 != words.end());
    rav[1] = "1";
    CEngineSession session(h.App().engine);
    QuietEvents events;
    EXPECT_EQ(session.Run(words, events, nullptr, false), 0);
    box = doc->m_strDropBox;
    h.App().ExitInstance();
  }
  fs::copy_file(tiff, box + "/CELLS.XXX");
  fs::rename(box + "/CELLS.XXX", box + "/CELLS.TIF");
  std::string out, err;
  ASSERT_EQ(testsupport::RunProgram({WCQUEUE_PROGRAM, "--until-empty", "--timeout", "120"}, &out, &err), 0)
      << out << err;

  const std::vector<std::string> frames = FramesIn(root_.File("film"));
  ASSERT_EQ(frames.size(), 2u);
  const std::string runs = Python({"-c", kRunsScript, frames[0], frames[1]});
  std::istringstream in(runs);
  // The queue's frame is sampled from the picture and then fitted to the
  // film's active area by the engine: a cell may gain or lose a pixel twice.
  for (const auto &[road, slack] : {std::pair{"the engine's own", 1}, std::pair{"the queue's", 2}}) {
    for (const auto &[axis, cells] : {std::pair{"across", 17}, std::pair{"down", 13}}) {
      const std::vector<int> lengths = Runs(in, axis);
      ASSERT_EQ(int(lengths.size()), cells) << road << " road, " << axis << "\n" << runs;
      const auto [shortest, longest] = std::minmax_element(lengths.begin(), lengths.end());
      EXPECT_LE(*longest - *shortest, slack) << road << " road, " << axis << "\n" << runs;
      EXPECT_GT(*shortest, 100) << road << " road, " << axis << "\n" << runs;
    }
  }
}

// A job's colour balance reaches the recorder in its set-up (command 41 for
// red) and shows on the film: the same picture exposed with the balance
// 100/100/100 and with 50/100/150 has, pixel for pixel, half the red light
// and one and a half times the blue (up to full light), the green as it was.
TEST_F(MainRoad, AJobsColourBalanceShowsInItsFrame) {
  const std::string picture = root_.File("gradient.tga");
  ASSERT_EQ(Python({"-c",
                    "import sys\n"
                    "from PIL import Image\n"
                    "im = Image.new('RGB', (64, 48))\n"
                    "im.putdata([(4 * (i % 64), 5 * (i // 64), 255 - 3 * (i % 64)) for i in range(64 * 48)])\n"
                    "im.save(sys.argv[1])\n",
                    picture}),
            "");
  AppHarness h(true);
  ASSERT_TRUE(h.Start());
  CWinCorvdDoc *doc = h.NewQueue(14);
  ASSERT_NE(doc, nullptr);
  WriteCalibration(h.App().baseFolder);
  const int balances[2][3] = {{100, 100, 100}, {50, 100, 150}};
  for (int k = 0; k < 2; ++k) {
    EditAllDefaults(*doc, [&](CSettings &s) {
      s.m_nResolution = 0;
      s.m_nRed = balances[k][0], s.m_nGreen = balances[k][1], s.m_nBlue = balances[k][2];
    });
    const std::string name = "B" + std::to_string(k) + ".TGA";
    fs::copy_file(picture, doc->m_strDropBox + "/B" + std::to_string(k) + ".XXX");
    fs::rename(doc->m_strDropBox + "/B" + std::to_string(k) + ".XXX", doc->m_strDropBox + "/" + name);
    ASSERT_TRUE(h.Pump(60000,
                       [&] {
                         return doc->Jobs().empty() && !doc->m_runner.Running() && doc->State() == kQueueIdle &&
                                !fs::exists(doc->m_strDropBox + "/" + name);
                       }))
        << name << ": " << (doc->Jobs().empty() ? "" : doc->Jobs()[0].m_strMessage);
  }
  const std::vector<std::string> frames = FramesIn(root_.File("film"));
  ASSERT_EQ(frames.size(), 2u);
  const std::string transcript = ReadFile(frames[1].substr(0, frames[1].size() - 3) + "txt");
  for (const char *command : {"command 41 50\n", "command 42 100\n", "command 43 150\n"})
    EXPECT_NE(transcript.find(command), std::string::npos) << command << transcript;
  // Per colour: the pixels that differ from the first frame's scaled by the
  // percent, and how many values the colour takes (the picture is there).
  const std::string compare = Python({"-c",
                                      "import sys\n"
                                      "from PIL import Image, ImageChops\n"
                                      "a = Image.open(sys.argv[1]).convert('RGB').split()\n"
                                      "b = Image.open(sys.argv[2]).convert('RGB').split()\n"
                                      "for c, pct in enumerate(int(v) for v in sys.argv[3:6]):\n"
                                      "    want = a[c].point(lambda v: min(255, (v * pct + 50) // 100))\n"
                                      "    diff = ImageChops.difference(want, b[c]).histogram()\n"
                                      "    print(sum(diff[1:]), len(a[c].getcolors()))\n",
                                      frames[0], frames[1], "50", "100", "150"});
  std::istringstream in(compare);
  for (int c = 0; c < 3; ++c) {
    int differing = -1, values = 0;
    in >> differing >> values;
    EXPECT_EQ(differing, 0) << "colour " << c << "\n" << compare;
    EXPECT_GT(values, 40) << "colour " << c << "\n" << compare;
  }
}
