// Plot programs for the HPGL tests and benchmark (see the header).
#include "support/plot_tools.h"

#include <zlib.h>

#include "support/run_program.h"

namespace testsupport {

// gzopen also reads files that are not compressed, passing their bytes through, so one loop serves
// both kinds.
std::string ReadMaybeGz(const std::string &path) {
  std::string out;
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  gzclose(f);
  return out;
}

bool RunQuiet(const std::vector<std::string> &argv, const std::string &output) {
  // The name is compared as text. Any other output is collected in memory and written only after
  // the program exits with 0, and a failed write also answers false.
  const bool toFile = output != "/dev/null";
  std::string out;
  if (testsupport::RunProgram(argv, toFile ? &out : nullptr) != 0) return false;
  return !toFile || testsupport::WriteFileBytes(output, out.data(), out.size());
}

bool RunHp2xx(const std::vector<std::string> &args) {
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), "/usr/bin/hp2xx");
  return RunQuiet(argv);
}

}  // namespace testsupport
