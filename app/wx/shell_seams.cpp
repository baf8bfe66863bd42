#include "shell_seams.h"

#include "platform/program_start.h"

ShellSeams &Seams() {
  static ShellSeams seams = [] {
    ShellSeams s;
    s.openAddress = [](const std::string &address) { platform::StartProgram("/usr/bin/xdg-open", {address}, false); };
    return s;
  }();
  return seams;
}
