// calibration_films: the calibration tables a fresh system root needs, one
// line each: the file name a model's settings default to, the resolution
// mask of the models that read it, and a title.  Read from the model table,
// so that the tables made at build time (make_calibration.py --films) follow
// it.
#include <cstdio>
#include <map>
#include <string>

#include "model_table.h"

int main() {
  struct Table {
    int mask = 0;
    std::string title;
    bool titleOfListed = false;
  };
  std::map<std::string, Table> tables;
  for (int model = 0; model < kRecorderModelCount; ++model) {
    const std::string file = DefaultCalibrationFile(model);
    if (file.empty()) continue;
    Table &t = tables[file];
    t.mask |= ResolutionMaskOf(model);
    // Models that share a letter share its tables: a listed one names them.
    const RecorderModel &m = RecorderModelTable[model];
    if (t.title.empty() || (m.listed && !t.titleOfListed)) {
      t.title = std::string(m.displayName) + " 35mm (simulated recorder)";
      t.titleOfListed = m.listed != 0;
    }
  }
  for (const auto &[file, t] : tables) std::printf("%s\t%d\t%s\n", file.c_str(), t.mask, t.title.c_str());
  return 0;
}
