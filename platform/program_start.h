// Starting other programs: always by path with an argument vector, never
// through a shell, so no text of the arguments can become a command.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct ProgramResult {
  bool started = false;  // the program was found and began to run
  int error = 0;         // errno of the failed start
  int exitCode = -1;     // when waited for: its exit status, or 128 + signal
};

// Where a started program's standard output and error go: this process's
// own, or nowhere (a helper whose complaints mean nothing to the user).
enum class ProgramOutput { kShared, kDiscarded };

// Runs path with args (argv[0] is path itself).  With wait the call returns
// when the program ends; without, the program runs on on its own (it is no
// child of this process and leaves nothing to reap).  handOn: a descriptor
// of this process the program gets open under the same number (every other
// one is closed on exec), so that an argument "/proc/self/fd/<handOn>"
// names to it the very file open here.
ProgramResult StartProgram(const std::string &path, const std::vector<std::string> &args, bool wait,
                           ProgramOutput output = ProgramOutput::kShared, int handOn = -1);

// Takes StartProgram's calls in place of the system (tests record the
// argument vectors here; where the output goes is the system's concern); empty: programs start for real.  Answers the
// starter before.  Set it while no other thread starts programs.
using ProgramStarter =
    std::function<ProgramResult(const std::string &path, const std::vector<std::string> &args, bool wait)>;
ProgramStarter SetProgramStarter(ProgramStarter starter);

}  // namespace platform
