// KL name lookup and reading of whole pages.
//
// The built-in names' index answers for every name of the two tables, and
// for names close to them, what a plain search of the tables answers; the
// dictionary finds each built-in entry through it while names are removed
// and made again.  Then a page written by hand that uses every way of
// naming a command or keyword (letter case, a fourth letter, macros,
// redefined commands and keywords, names given back, errors), and a long
// generated page of commands in mixed case, both read onto the primitives
// list; the list's bytes, the console output and the page outputs are those
// the reader gave before its name lookup and expansion were made faster.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kl_fixture.h"

namespace {

using klfixture::KLTest;

// The straightforward search: each table in turn, name by name.
int ReferenceBuiltin(const std::string &name) {
  for (int k = 0; k < kKLCommandCount; ++k)
    if (name == std::string("!") + KLCommandNames[k]) return k;
  for (int k = 0; k < kKLParamCount; ++k)
    if (name == std::string(KLParamNames[k]) + ":") return kKLCommandCount + k;
  return -1;
}

std::string BuiltinName(int k) {
  return k < kKLCommandCount ? std::string("!") + KLCommandNames[k]
                             : std::string(KLParamNames[k - kKLCommandCount]) + ":";
}

// Every built-in name and, around each, the names one edit away that a
// reader may meet: letter case, the prefix or suffix missing or doubled, a
// letter more or less or changed, and the neighbours in byte order.
std::vector<std::string> NamesAndNearMisses() {
  std::set<std::string> names = {
      "",      "!",     ":",    "!!",    "::",    "!:",  "\x7f", "\x7f\x06", "\xc9\xce\xc9", "!INI ", " !INI",
      "!INIT", "CEMM:", "HLL:", "!DKLX", "ABCDE", "A:B", "!A",   "Z:"};
  for (int k = 0; k < kKLBuiltinCount; ++k) {
    const std::string n = BuiltinName(k);
    names.insert(n);
    std::string lower = n;
    for (char &c : lower) c = char(std::tolower(uint8_t(c)));
    names.insert(lower);
    names.insert(n.substr(1));
    names.insert(n.substr(0, n.size() - 1));
    names.insert(n + n.back());
    names.insert(n.front() + n);
    names.insert(n + "X");
    for (size_t i = 0; i < n.size(); ++i)
      for (int d : {-1, 1, 128}) {
        std::string m = n;
        m[i] = char(uint8_t(m[i]) + d);
        if (m[i]) names.insert(m);
      }
  }
  return {names.begin(), names.end()};
}

TEST(KLNames, IndexAgreesWithAPlainSearchOfTheTables) {
  int found = 0;
  for (const std::string &name : NamesAndNearMisses()) {
    const int want = ReferenceBuiltin(name);
    EXPECT_EQ(KLBuiltinName(name.c_str()), want) << '"' << name << '"';
    found += want >= 0;
  }
  // Each built-in name once, each at its own place.
  EXPECT_EQ(found, kKLBuiltinCount);
  for (int k = 0; k < kKLBuiltinCount; ++k) EXPECT_EQ(KLBuiltinName(BuiltinName(k).c_str()), k) << BuiltinName(k);
}

class KLBuiltinEntries : public ::testing::Test, public KLTest {
 protected:
  // The value's pre-coded byte of built-in k: the command code or 64 plus
  // the keyword index.
  static int Code(int k) { return k < kKLCommandCount ? k + 1 : kKLParamBase + k - kKLCommandCount; }
  static void ExpectPlain(int k) {
    const char *v = nullptr;
    ASSERT_EQ(KLDictGet(BuiltinName(k).c_str(), &v), 1) << BuiltinName(k);
    EXPECT_EQ(uint8_t(v[0]), kKLPreCoded) << BuiltinName(k);
    EXPECT_EQ(uint8_t(v[1]), Code(k)) << BuiltinName(k);
    EXPECT_EQ(v[2], 0) << BuiltinName(k);
  }
};

// Each built-in name removed, looked up, made again with a value of its
// own, and the whole dictionary emptied and filled again as INI does it.
TEST_F(KLBuiltinEntries, FoundWhileNamesComeAndGo) {
  for (int k = 0; k < kKLBuiltinCount; ++k) ExpectPlain(k);
  for (int k = 0; k < kKLBuiltinCount; k += 2) ASSERT_EQ(KLDictRemove(BuiltinName(k).c_str()), 1) << k;
  const char *v = nullptr;
  for (int k = 0; k < kKLBuiltinCount; ++k) {
    const std::string n = BuiltinName(k);
    if (k % 2) {
      ExpectPlain(k);
      continue;
    }
    EXPECT_EQ(KLDictGet(n.c_str(), &v), -26) << n;
    EXPECT_EQ(KLExpand(n.c_str()), -4) << n;
    EXPECT_EQ(KLDictRemove(n.c_str()), -3) << n;
    const std::string value = "V:" + std::to_string(k);
    ASSERT_EQ(KLDictDefine(KLHeapString(n.c_str(), int(n.size())), KLHeapString(value.c_str(), int(value.size()))), 1);
  }
  for (int k = 0; k < kKLBuiltinCount; k += 2) {
    ASSERT_EQ(KLDictGet(BuiltinName(k).c_str(), &v), 1);
    EXPECT_STREQ(v, ("V:" + std::to_string(k)).c_str());
  }
  ASSERT_EQ(KLDictWalk([](const char *, const char *, int) { return 2; }), 1);
  for (int k = 0; k < kKLBuiltinCount; ++k) EXPECT_EQ(KLDictGet(BuiltinName(k).c_str(), &v), -26) << k;
  ASSERT_EQ(KLDictInit(), 1);
  for (int k = 0; k < kKLBuiltinCount; ++k) ExpectPlain(k);
}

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
