// KL reading of whole pages: a page written by hand that uses every way of
// naming a command or keyword (letter case, a fourth letter, macros,
// redefined commands and keywords, names given back, errors), and a long
// generated page of commands in mixed case, both read onto the primitives
// list; the list's bytes, the console output and the page outputs are those
// the reader gave before its name lookup and expansion were made faster.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kl_fixture.h"

namespace {

using klfixture::KLTest;

uint64_t Fnv1a(const void *data, size_t n, uint64_t h = 14695981039346656037ull) {
  const auto *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

class KLReading : public ::testing::Test, public KLTest {
 protected:
  KLReading() { prims_.resize(4 << 20); }
  // Reads the page from a fresh primitives list; answers the list's bytes,
  // the console output and the page outputs, hashed together, and the
  // console output alone for a readable failure.
  uint64_t ReadPage(const std::string &page, std::string *console) {
    PrimInit(prims_.data(), int(prims_.size()));
    *console = Interpret(page);
    uint64_t h = Fnv1a(PrimBase(), size_t(PrimTop() - PrimBase()));
    h = Fnv1a(console->data(), console->size(), h);
    for (const klfixture::PageOutCall &p : klfixture::PageOuts) h = Fnv1a(&p, sizeof p, h);
    return h;
  }
};

// Every naming rule of the reader on one page.
const char *const kHandPage =
    "{ names in every form }\r\n"
    "!res !Era c:90,90,100\r"
    "!VIEW V:500,9500,500,6000\n"
    "!win X:0,10000 Y:0,6500\r\n"
    "!POL C:10,20,30 EC:100,0,0 V:100 100 900 100 500 900\n"
    "!pol h:120,50,50 ec:0,0,0 v:1000,1000 2000,1000 1500,2000\n"
    "!PoLyGoN M:200,50,50 V:3000 3000 3500 3000 3500 3500 3000 3500\n"
    "!DEF M:\"red\" \"C:100,0,0\" M:\"box\" \"!POL red V:4000 4000 4500 4000 4500 4500\"\n"
    "!LIN red V:0 0 10000 6500 box !LIN C:0,100,0 V:0 6500 10000 0\n"
    "!DEF M:\"!lin\" \"C:0,0,100 PR:30\" !LIN V:100 5000 9000 5000 !line V:100 5100 9000 5100 C:50,50,0\n"
    "!DEF M:\"v:\" \"6000 100 6500 600 6000 600\" !POL V: !POL C:0,50,50 V:\n"
    "!DEF U:\"!LIN\" U:\"V:\" !LIN V:200 200 300 300 !POL V:7000 100 7500 600 7000 600\n"
    "!DEF M:\"mac\" \"mac 5\" !LIN V:mac 1 2 3\n"
    "!DEF M:\"!INI\" \"X\" M:\"!res\" \"\" U:\"!nope\" U:\"gone\"\n"
    "!DEF M:\"half\" \"12\" !LIN V:half3 4 5\n"
    "!DEF M:\"c:\" \"100,0,0\" !POL C: V:100 100 200 100 200 200 !DEF U:\"C:\"\n"
    "!XYZ !LIN ZZ: 5 Q:6 word V:1 1 2 2\n"
    "!LIN C:1,2 V:3\n"
    "!POL V:'AAAA' V:1 2 3 4 5 6 !ENC V:10,5,9,4 !POL V:'BCDEFGHIJKLMNOPQR'\n"
    "!UNM !POL V:'QRSTUVWX' !MUT\n"
    "!PIE C:100,100,0 O:5000,3000 R:400 A:0,2700 F:36 !PIE RY:200 R:300 O:2000,5000\n"
    "!TXT T:\"Hello\" O:1000,6000 HT:300 !TXT C:0,0,100 V:65 66 67 O:1000,5500\n"
    "!TEX T:\"HI\" F:\"GOTH10M\" R:1 !TEX T:\"x\" F:\"NOPE\"\n"
    "!SEN T:\"(XMIN),(YMAX)(NFONTS)(FONT:3)\\015\" N:66 !DKL !dkl\n"
    "{ bytes out of range: folded or dropped }\xC1\x7F\x01"
    "!LIN V:9 9 99 99 "
    "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq 7\n"
    "!DEF M:\"reset\" \"!INI\" reset\n"
    "!COP N:2 !PRI !ini !LIN V:0 0 5000 5000 !EKL !LIN V:1 1 2 2 !PRI";

TEST_F(KLReading, HandWrittenPageReadsAsBefore) {
  std::string console;
  const uint64_t h = ReadPage(kHandPage, &console);
  EXPECT_EQ(console,
            "\n>>> Error #40 at line #3 after !WIN, parameter X:.<<<\n"
            "\n>>> Error #40 at line #4 after !WIN, parameter Y:.<<<\n"
            "\n>>> Error #1 at line #12 after !LIN, parameter V:.<<<\n"
            "\n>>> Error #44 at line #13 after !DEF, parameter M:.<<<\n"
            "\n>>> Error #44 at line #13 after !DEF, parameter M:.<<<\n"
            "\n>>> Error #25 at line #13 after !DEF, parameter U:.<<<\n"
            "\n>>> Error #3 at line #13 after !DEF, parameter U:.<<<\n"
            "\n>>> Error #9 at line #16 after !DEF, parameter U:.<<<\n"
            "\n>>> Error #8 at line #16 after !LIN.<<<\n"
            "\n>>> Error #14 at line #16 after !LIN.<<<\n"
            "\n>>> Error #8 at line #16 after !LIN.<<<\n"
            "\n>>> Error #4 at line #16 after !LIN.<<<\n"
            "\n>>> Error #15 at line #17 after !LIN, parameter C:.<<<\n"
            "\n>>> Error #23 at line #18 after !LIN, parameter V:.<<<\n"
            "\n>>> Error #42 at line #18 after !POL, parameter V:.<<<\n"
            "\n{ -374,-151 -370,-149 }\n"
            "\n>>> Error #23 at line #21 after !TXT, parameter V:.<<<\n"
            "\n>>> Error #31 at line #23 after !TEX.<<<\n"
            "0,650010!COMP14M\n"
            "B\n"
            ">>> Error #4 at line #24 after !DKL.<<<\n"
            "\n>>> Error #4 at line #24 after !LIN, parameter V:.<<<\n"
            "\n>>> Error #23 at line #25 after !LIN, parameter V:.<<<\n"
            "\n>>> Error #17 at line #25 after !INI.<<<\n");
  EXPECT_EQ(h, 0xc3a37b31b4cb6decu) << std::hex << h;
}

// A long page of the commands and keywords the reader meets most, in random
// letter case, with macros among them.
std::string GeneratedPage() {
  uint32_t s = 12345;
  auto next = [&](uint32_t n) {
    s = s * 1103515245u + 12345u;
    return (s >> 8) % n;
  };
  auto cased = [&](const char *w) {
    std::string o;
    for (const char *c = w; *c; ++c) o += char(next(2) && *c >= 'A' && *c <= 'Z' ? *c + 32 : *c);
    return o;
  };
  std::string page = "!DEF M:\"grey\" \"C:50,50,50\" M:\"tri\" \"V:0 0 100 0 50 80\"\n";
  char buf[160];
  for (int i = 0; i < 3000; ++i) {
    const int x = int(next(9800)), y = int(next(6300));
    switch (next(6)) {
      case 0:
      case 1:
        std::snprintf(buf, sizeof buf, "%s %s%d,%d,%d %s%d,%d %d,%d %d,%d %d,%d\n", cased("!POL").c_str(),
                      cased("C:").c_str(), int(next(101)), int(next(101)), int(next(101)), cased("V:").c_str(), x, y,
                      x + int(next(150)), y, x + 70, y + int(next(150)), x, y + 90);
        break;
      case 2:
        std::snprintf(buf, sizeof buf, "%s %s %s%d %d %d %d\n", cased("!LINE").c_str(), next(2) ? "grey" : "",
                      cased("V:").c_str(), x, y, x + int(next(300)), y + int(next(300)));
        break;
      case 3: std::snprintf(buf, sizeof buf, "!pol %s:%d,100,100 tri\n", next(2) ? "H" : "h", int(next(360))); break;
      case 4:
        std::snprintf(buf, sizeof buf, "%s %s%d,%d %s%d\n", cased("!PIE").c_str(), cased("O:").c_str(), x, y,
                      cased("R:").c_str(), int(next(200)) + 1);
        break;
      default:
        std::snprintf(buf, sizeof buf, "%s %s%d,%d,%d %s%d %d %d %d\n", cased("!LIN").c_str(), cased("C:").c_str(),
                      int(next(101)), 0, 0, cased("V:").c_str(), x, y, x + 10, y + 10);
        break;
    }
    page += buf;
  }
  return page + "!PRI\n";
}

TEST_F(KLReading, GeneratedPageReadsAsBefore) {
  std::string console;
  const uint64_t h = ReadPage(GeneratedPage(), &console);
  EXPECT_EQ(console, "");
  EXPECT_EQ(h, 0x1d0b9290e06c5adcu) << std::hex << h;
}

}  // namespace
