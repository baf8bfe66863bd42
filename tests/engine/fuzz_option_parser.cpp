// Fuzz target: the option parsers and the job driver's option phases over
// arbitrary argument vectors (words separated by NUL bytes).
#include <cstdint>
#include <string>
#include <vector>

#include "core/arena.h"
#include "core/file_table.h"
#include "core/host_interface.h"
#include "core/job/job_driver.h"
#include "core/job_params.h"
#include "core/option_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> words(1);
  // Input "a\0b" gives the words "a" and "b"; empty input still gives one empty word. Starting the
  // 64th word ends the loop, so that word stays empty.
  for (size_t i = 0; i < size && words.size() < 64; ++i) {
    if (data[i] == 0)
      words.emplace_back();
    else
      words.back() += char(data[i]);
  }
  std::vector<char *> ptrs;
  // The pointers reach into the strings' own buffers, so words must not grow or change after this.
  for (std::string &w : words) ptrs.push_back(w.data());
  ptrs.push_back(nullptr);
  int argc = int(words.size());
  char **argv = ptrs.data();
  JobState = JobStateT{};
  JobParamsReset();
  ErrorFrame([&] {
    uint8_t bytes[36];
    ArgByteList(&argc, &argv, "-pens", bytes, 36);
    int v;
    ArgInt(&argc, &argv, "-nc", &v);
    char *s;
    ArgString(&argc, &argv, "-f", &s);
    if (argc > 0 && argv[0]) StrToNum(argv[0], &v, 16, 0);
    DevOptions(&argc, &argv);
    PortOptions(&argc, &argv);
    return 0;
  });
  // Parsing may shrink the argument count but never raise it above the words supplied.
  if (argc < 0 || argc > int(words.size())) __builtin_trap();
  // Cleanup stands outside the ErrorFrame callback, so an error that cuts parsing short doesn't
  // skip it.
  FileCloseAll();
  RIPSpaceFree();
  CleanupList(kCleanupClear, nullptr);
  return 0;
}
