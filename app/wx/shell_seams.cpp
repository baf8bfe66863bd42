/*
 * Holds the one table of shell hooks, built at the first Seams() call with only openAddress
 * filled.
 */
#include "shell_seams.h"

#include "queue_list.h"

void OpenWithDesktop(const std::string &address) { OpenForUser(address, {kOpenerProgram}); }

ShellSeams &Seams() {
  static ShellSeams seams = [] {
    ShellSeams s;
    s.openAddress = OpenWithDesktop;
    return s;
  }();
  return seams;
}
