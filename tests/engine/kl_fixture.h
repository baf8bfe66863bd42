// A KL interpreter in the test's own process: a small heap and primitives
// list, a 2001 x 1301 device, the KL set-up of a job, and input from a string
// that ends like the job's character reader does.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/char_reader.h"
#include "core/debug_console.h"
#include "core/job/job_driver.h"
#include "core/job_params.h"
#include "core/small_heap.h"
#include "graphics/interp/kl_commands.h"
#include "graphics/interp/kl_dict.h"
#include "graphics/interp/kl_lex.h"
#include "graphics/page_geometry.h"
#include "graphics/prim_list.h"
#include "graphics/transforms.h"
#include "support/kl_memory.h"
#include "support/prim_text.h"

namespace klfixture {

inline std::string Source;

struct PageOutCall {
  int copies, resolution;
};
inline std::vector<PageOutCall> PageOuts;

// Encoder of the test's own: fields least significant bit first, six bits a
// digit.
struct Encoder {
  std::vector<int> bits;
  std::string text = "'";
  void Put(uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bits.push_back(int(v >> i & 1));
  }
  void Field(int v, int w) { Put(uint32_t(v + (1 << (w - 1))), w); }
  void Flush() {
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789()";
    while (bits.size() % 6) bits.push_back(0);
    for (size_t i = 0; i < bits.size(); i += 6) {
      int v = 0;
      for (int k = 0; k < 6; ++k) v |= bits[i + size_t(k)] << k;
      text += alphabet[v];
    }
    bits.clear();
  }
  std::string Done() {
    Flush();
    return text + "'";
  }
};

class KLTest {
 public:
  KLTest() {
    PrimInit(prims_.data(), int(prims_.size()));
    JobParams.BW = 0;
    JobParams.LineThickness = 0;
    JobParams.Cop = 2;
    JobParams.Resolution = 1;
    testsupport::DeviceGeometry(2001, 1301, 10000, 6500);
    PageOuts.clear();
    KLHooks = {};
    KLHooks.pageOut = [](int copies, int resolution) {
      PageOuts.push_back({copies, resolution});
      return 1;
    };
    testsupport::KLMemoryStart(heap_.data(), int(heap_.size()), nullptr, 0);
  }
  ~KLTest() { testsupport::KLMemoryEnd(); }

  void Input(const std::string &s) {
    Source = s;
    testsupport::KLMemoryInput(reinterpret_cast<const uint8_t *>(Source.data()), Source.size());
  }
  // Interprets the text to its end; answers the console output (reports,
  // with CR written as LF).
  std::string Interpret(const std::string &s) {
    Input(s);
    console_.Clear();
    testsupport::KLMemoryRun();
    return console_.Text();
  }
  std::vector<std::string> Records() { return testsupport::PrimRecordsText(PrimBase(), PrimTop()); }

  ConsoleCapture console_;
  std::vector<uint8_t> heap_ = std::vector<uint8_t>(60000);
  std::vector<uint8_t> prims_ = std::vector<uint8_t>(1 << 18);
};

}  // namespace klfixture
