// The dense page of 100,000 random filled pentagons (tools/gen_pentagons.py)
// in its BKL, PostScript and KL forms, made once per benchmark run, and
// Ghostscript rendering its PostScript form at the 16K frame's pixel size.
#pragma once
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/raster_fixtures.h"

namespace pentagons {

struct Page {
  std::filesystem::path dir;
  bool ok = false;
  // level: the anti-aliasing level written into the BKL form.
  Page(const std::string &tag, int level) {
    dir = std::filesystem::temp_directory_path() / ("wincorvad-" + tag + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    ok = rasterfix::RunTool({"/usr/bin/python3", std::string(WINCORVAD_SOURCE_DIR) + "/tools/gen_pentagons.py",
                             dir.string(), "--count", "100000", "--level", std::to_string(level)}) == 0;
  }
  ~Page() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Seconds Ghostscript takes for the page at 16384 x 10923, with its extra
// options; negative when it failed.
inline double GhostscriptSeconds(const Page &p, const std::vector<std::string> &extra) {
  std::vector<std::string> args = {"/usr/bin/gs",   "-q",  "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=ppmraw",
                                   "-g16384x10923", "-r72"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"-sOutputFile=/dev/null", (p.dir / "pentagons.ps").string()});
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = rasterfix::RunTool(args);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return rc == 0 ? s : -1;
}

}  // namespace pentagons
