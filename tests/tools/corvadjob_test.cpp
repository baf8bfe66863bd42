// corvadjob as a user meets it: asked for help, or given nothing, it says how
// to use it; a job that fails is printed with the engine's text for its code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using testsupport::RunProgram;

struct Outcome {
  int status = -1;
  std::string out, err;
};

Outcome Corvadjob(const testsupport::TempRoot &root, const std::vector<std::string> &args) {
  std::vector<std::string> argv = {CORVADJOB_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome r;
  r.status = RunProgram(argv, &r.out, &r.err, {"WINCORVAD_ROOT=" + root.Path().string()});
  return r;
}

TEST(Corvadjob, HelpOrNoArgumentsPrintTheUsageAndRunNoJob) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool onStdout;
  };
  const Case cases[] = {
      {{}, 1, false},
      {{"-h"}, 0, true},
      {{"--help"}, 0, true},
      {{"-kl", "--help"}, 0, true},
  };
  for (const Case &c : cases) {
    testsupport::TempRoot root;
    const Outcome r = Corvadjob(root, c.args);
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.back());
    EXPECT_EQ(r.status, c.status);
    const std::string &usage = c.onStdout ? r.out : r.err;
    for (const char *part :
         {"usage: corvadjob", "-kl", "-hp", "-bk", "-ra -rav", "-umem", "-ry", "-aa", "simulator.ini"})
      EXPECT_NE(usage.find(part), std::string::npos) << part << " missing from:\n" << usage;
    // The simulated recorder's system root is the one in force.
    EXPECT_NE(usage.find(root.Path().string()), std::string::npos) << usage;
    EXPECT_EQ(r.out.find("result:"), std::string::npos) << r.out;
  }
}

// The texts are the language library's own (resources/texts.txt).
TEST(Corvadjob, AFailedJobPrintsTheEnginesTextBesideItsCode) {
  testsupport::TempRoot root;
  const std::string notAPicture = testsupport::WriteFile((root.Path() / "x.tif").string(), "not a picture");
  const std::string missing = (root.Path() / "missing.kl").string();
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"-kl", "-f", missing}, "result: 11 (0xB) Unable to open image file.\n"},
      {{"-ra", "-rav", "2", "-f", notAPicture}, "result: 28 (0x1C) Incompatible file type.\n"},
      {{"-kl", "-umem", "-3000000", "-f", missing},
       "result: 32769 (0x8001) Not enough memory for rasterizer to work.\n"},
  };
  for (const Case &c : cases) {
    const Outcome r = Corvadjob(root, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }
}

}  // namespace
