// The KL lexer and dictionary: snippets to token streams (a table), encoded
// point lists made by an encoder of the test's own, the dictionary's
// answers, and the error reports in their exact form with the reading going
// on after each error.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "kl_fixture.h"

namespace {

using klfixture::Encoder;
using klfixture::KLTest;

std::string Describe(int r, const KLTokenT &t) {
  if (r < 1) return "err " + std::to_string(-r);
  switch (t.kind) {
    case KLTokCommand: return std::string("cmd ") + KLCommandNames[t.value];
    case KLTokParam: return std::string("par ") + KLParamNames[t.value];
    case KLTokInt: return "int " + std::to_string(t.value);
    case KLTokText: {
      std::string s = std::string("text ") + t.text;
      HeapFree(t.text);
      return s;
    }
    case KLTokPoints: {
      PointNodeT *first = PointListReverse(t.points);
      std::string s = "pts";
      for (PointNodeT *p = first; p; p = p->next) s += " " + std::to_string(p->x) + "," + std::to_string(p->y);
      PointListFree(first);
      return s;
    }
  }
  return "?";
}

class KLLex : public ::testing::Test, public KLTest {
 protected:
  std::vector<std::string> Tokens(const std::string &src, bool skip = false) {
    Input(src);
    KLSkipFlag = skip;
    std::vector<std::string> out;
    try {
      for (;;) {
        KLTokenT t{};
        const int r = KLNextToken(&t);
        out.push_back(Describe(r, t));
      }
    } catch (const InputEndSignal &) {
    }
    // The input's end reads as an EKL command.
    if (!out.empty() && out.back() == "cmd EKL") out.pop_back();
    return out;
  }
};

struct TokenCase {
  const char *src;
  std::vector<std::string> want;
};

TEST_F(KLLex, SnippetsToTokens) {
  const TokenCase cases[] = {
      {"!LIN C:100,0,0 V:10.20;30 40",
       {"cmd LIN", "par C", "int 100", "int 0", "int 0", "par V", "int 10", "int 20", "int 30", "int 40"}},
      // Mnemonics in any case, a fourth letter ignored; too short is unknown.
      {"!lin !LINE !Li !lINEs", {"cmd LIN", "cmd LIN", "err 9", "cmd LIN"}},
      {"!DKL !dkl", {"cmd DKL", "cmd DKL"}},
      {"c: cec: ab: foo", {"par C", "par CEC", "err 8", "err 4"}},
      {"32767 -32768 +5 32768 -32769 + -", {"int 32767", "int -32768", "int 5", "err 7", "err 7", "err 7", "err 7"}},
      {"{a comment} 5 {no end\n6", {"int 5", "err 10", "int 6"}},
      {"\"a\"\"b\" \"\"", {"text a\"b", "text "}},
      {"\"x\ny", {"err 11", "err 4"}},
      // Bytes fold to 7 bits; DEL and NUL are dropped.
      {"\xC1: 1\x7F"
       "2",
       {"par A", "int 12"}},
      {"# ? @ 7", {"err 6", "err 6", "err 6", "int 7"}},
  };
  for (const TokenCase &c : cases) EXPECT_EQ(Tokens(c.src), c.want) << c.src;
  EXPECT_EQ(Tokens(std::string("1\0"
                               "2",
                               3)),
            std::vector<std::string>{"int 12"});
}

TEST_F(KLLex, EncodedPointLists) {
  {
    Encoder e;  // default widths 12, 6, 12, 6
    e.Put(0, 1);
    e.Put(0, 2), e.Field(100, 12), e.Field(-200, 12);
    e.Put(1, 2), e.Field(5, 6), e.Field(-7, 6);
    EXPECT_EQ(Tokens(e.Done()), (std::vector<std::string>{"pts 100,-200 105,-207"}));
  }
  std::string second;
  {
    Encoder e;  // new widths 8, 4, 8, 4; then all relative until "+"
    e.Put(1, 1);
    e.Put(7, 4), e.Put(3, 4), e.Put(7, 4), e.Put(3, 4);
    e.Put(0, 2), e.Field(10, 8), e.Field(20, 8);
    e.Put(3, 2), e.Field(1, 4), e.Field(1, 4), e.Field(2, 4), e.Field(-3, 4);
    e.Flush();
    e.text += "+";
    e.Put(0, 2), e.Field(-5, 8), e.Field(6, 8);
    second = e.Done();
    EXPECT_EQ(Tokens(second), (std::vector<std::string>{"pts 10,20 11,21 13,18 -5,6"}));
    EXPECT_EQ(KLEncWidths[0], 8);
    EXPECT_EQ(KLEncWidths[1], 4);
  }
  {
    Encoder e;  // widths kept from the list before
    e.Put(0, 1);
    e.Put(0, 2), e.Field(-100, 8), e.Field(127, 8);
    EXPECT_EQ(Tokens(e.Done()), (std::vector<std::string>{"pts -100,127"}));
  }
  KLEncWidths[0] = 12, KLEncWidths[1] = 6, KLEncWidths[2] = 12, KLEncWidths[3] = 6;
  {
    Encoder e;  // a relative point first
    e.Put(0, 1);
    e.Put(1, 2), e.Field(1, 6), e.Field(1, 6);
    EXPECT_EQ(Tokens(e.Done() + " 5"), (std::vector<std::string>{"err 37", "int 5"}));
  }
  {
    Encoder e;  // relative width above the absolute one
    e.Put(1, 1);
    e.Put(3, 4), e.Put(5, 4), e.Put(7, 4), e.Put(3, 4);
    e.Put(0, 2), e.Field(1, 4), e.Field(1, 8);
    EXPECT_EQ(Tokens(e.Done() + " 5"), (std::vector<std::string>{"err 42", "int 5"}));
  }
  {
    Encoder e;  // 16-bit widths: 32767 and one more
    e.Put(1, 1);
    e.Put(15, 4), e.Put(3, 4), e.Put(15, 4), e.Put(3, 4);
    e.Put(0, 2), e.Field(32767, 16), e.Field(0, 16);
    e.Put(1, 2), e.Field(1, 4), e.Field(0, 4);
    EXPECT_EQ(Tokens(e.Done() + " 5"), (std::vector<std::string>{"err 36", "int 5"}));
  }
  KLEncWidths[0] = 12, KLEncWidths[1] = 6, KLEncWidths[2] = 12, KLEncWidths[3] = 6;
  EXPECT_EQ(Tokens("'AAA+AA' 5"), (std::vector<std::string>{"err 38", "int 5"}));
  EXPECT_EQ(Tokens("'AA#"), (std::vector<std::string>{"err 39", "err 6"}));
}

// With the echo on, a decoded list is shown in reading order, five points
// a group.
// The input comes in blocks of 1 KB: every token read the same wherever a
// block ends in it, with blanks before it moving it across the boundary.
TEST_F(KLLex, TokensAcrossInputBlocks) {
  EXPECT_EQ(Interpret("!DEF M:\"red\" \"C:100,0,0\""), "");
  const std::string tail =
      "!lin C:12345,7 red 32768 -17 \"a\"\"b\" x\xC1z 9\x7F"
      "8 {c} 'AAAAA' !DKL\r\n5";
  const std::vector<std::string> want = {"cmd LIN", "par C",           "int 12345", "int 7",   "par C",     "int 100",
                                         "int 0",   "int 0",           "err 7",     "int -17", "text a\"b", "err 4",
                                         "int 98",  "pts -2048,-2048", "cmd DKL",   "int 5"};
  EXPECT_EQ(Tokens(tail), want);
  for (size_t pad = kCharReaderBufferSize - tail.size() - 2; pad <= size_t(kCharReaderBufferSize); ++pad)
    EXPECT_EQ(Tokens(std::string(pad, ' ') + tail), want) << pad;
}

TEST_F(KLLex, EchoOfEncodedLists) {
  Encoder e;
  e.Put(0, 1);
  for (int i = 1; i <= 6; ++i) e.Put(0, 2), e.Field(i, 12), e.Field(-i, 12);
  EXPECT_EQ(Interpret("!UNM " + e.Done() + " !MUT " + e.Done()),
            "\n{ 1,-1 2,-2 3,-3 4,-4 5,-5 }\n{ 6,-6 }\n\n>>> Error #13 at line #1 after !UNM.<<<\n"
            "\n>>> Error #13 at line #1 after !MUT.<<<\n");
}

TEST_F(KLLex, Dictionary) {
  const char *v = nullptr;
  EXPECT_EQ(KLDictGet("!LIN", &v), 1);
  EXPECT_EQ(uint8_t(v[0]), 127);
  EXPECT_EQ(v[1], 6);
  EXPECT_EQ(KLDictGet("CEM:", &v), 1);
  EXPECT_EQ(v[1], 64 + 27);
  EXPECT_EQ(KLDictGet("lin", &v), -26);
  EXPECT_EQ(KLDictGet("", &v), -5);
  EXPECT_EQ(KLDictRemove("nothing"), -3);
  EXPECT_EQ(KLDictRemove(""), -5);
  EXPECT_EQ(KLDictDefine(KLHeapString("red", 3), KLHeapString("C:100,0,0", 9)), 1);
  EXPECT_EQ(KLDictDefine(KLHeapString("red", 3), KLHeapString("C:90,0,0", 8)), 1);
  EXPECT_EQ(KLDictGet("red", &v), 1);
  EXPECT_STREQ(v, "C:90,0,0");
  // A macro expands into the tokens of its value; its name is exact.
  EXPECT_EQ(Tokens("red Red"), (std::vector<std::string>{"par C", "int 90", "int 0", "int 0", "err 4"}));
  EXPECT_EQ(KLDictRemove("red"), 1);
  EXPECT_EQ(KLDictGet("red", &v), -26);
  int count = 0;
  static int *counter;
  counter = &count;
  EXPECT_EQ(KLDictWalk([](const char *, const char *, int) { return ++*counter, 1; }), 1);
  EXPECT_EQ(count, 23 + 35);
}

// Many names, more than the lookup keeps at hand, defined, looked up,
// redefined, removed and defined again in turns, against a map of the
// test's own; removing names inside a walk is forgotten by later lookups.
TEST_F(KLLex, DictionaryOfManyNamesAgreesWithAMap) {
  std::map<std::string, std::string> want;
  std::mt19937 rng(12);
  auto check = [&](const std::string &name) {
    const char *v = nullptr;
    const auto it = want.find(name);
    if (it == want.end()) {
      ASSERT_EQ(KLDictGet(name.c_str(), &v), -26) << name;
    } else {
      ASSERT_EQ(KLDictGet(name.c_str(), &v), 1) << name;
      ASSERT_STREQ(v, it->second.c_str()) << name;
    }
  };
  for (int round = 0; round < 20000; ++round) {
    const std::string name = "m" + std::to_string(rng() % 1500);
    switch (rng() % 4) {
      case 0:
      case 1: {
        const std::string value = "V:" + std::to_string(round);
        ASSERT_EQ(
            KLDictDefine(KLHeapString(name.c_str(), int(name.size())), KLHeapString(value.c_str(), int(value.size()))),
            1);
        want[name] = value;
        break;
      }
      case 2: ASSERT_EQ(KLDictRemove(name.c_str()), want.erase(name) ? 1 : -3) << name; break;
      default: check(name); break;
    }
    check(name);
  }
  // Every name with an odd number goes in one walk.
  static std::map<std::string, std::string> *walked;
  walked = &want;
  ASSERT_EQ(KLDictWalk([](const char *name, const char *, int) {
              const std::string n = name;
              if (n[0] != 'm' || std::stoi(n.substr(1)) % 2 == 0) return 1;
              walked->erase(n);
              return 2;
            }),
            1);
  for (int k = 0; k < 1500; ++k) check("m" + std::to_string(k));
  const char *v = nullptr;
  EXPECT_EQ(KLDictGet("!LIN", &v), 1);
  EXPECT_EQ(v[1], 6);
}

// Error reports: exact text, line numbers, the command and keyword in force,
// and the reading goes on after each.
TEST_F(KLLex, ErrorReportsAndRecovery) {
  const std::string out = Interpret(
      "!POL C:0,0,100\n"
      "  V:1 2 3 C:0,0,100\n"             // 23, the list is dropped
      "!LIN Q 7 C:100,0,0 V:0 0 9 9\r\n"  // 4 for the word, 14 for the integer
      "!MUT C:1,2,3\r"                    // 13: MUT reads no parameters
      "!LIN C:0,200,0 PR:300\n"           // 24 and 47
      "!PIE A:0,7201 F:3\n"               // 20 and 21
      "!POL V:0 0 10 0 10 10 Z:\n"        // 8
      "!TXT \"hello\"\n"                  // 14: a text without its keyword
      "!SEN T:\"\\777\"\n"                // 7: no escape above \377
      "!DEF M:\"!INI\" \"X\"\n"           // 44
      "!ini\n"
      "!VIE R:0 5 !EKL\n");  // 46, on line 2 after INI
  EXPECT_EQ(out,
            "\n>>> Error #23 at line #2 after !POL, parameter V:.<<<\n"
            "\n>>> Error #4 at line #3 after !LIN.<<<\n"
            "\n>>> Error #14 at line #3 after !LIN.<<<\n"
            "\n>>> Error #13 at line #4 after !MUT.<<<\n"
            "\n>>> Error #24 at line #5 after !LIN, parameter C:.<<<\n"
            "\n>>> Error #47 at line #5 after !LIN, parameter PR:.<<<\n"
            "\n>>> Error #20 at line #6 after !PIE, parameter A:.<<<\n"
            "\n>>> Error #21 at line #6 after !PIE, parameter F:.<<<\n"
            "\n>>> Error #8 at line #7 after !POL, parameter V:.<<<\n"
            "\n>>> Error #14 at line #8 after !TXT.<<<\n"
            "\n>>> Error #7 at line #9 after !SEN, parameter T:.<<<\n"
            "\n>>> Error #44 at line #10 after !DEF, parameter M:.<<<\n"
            "\n>>> Error #46 at line #2 after !VIE, parameter R:.<<<\n");
  // The LIN after the errors still drew its line in red.
  bool red = false;
  for (const std::string &r : Records()) red = red || r == "color 255 0 0";
  EXPECT_TRUE(red);
}

TEST_F(KLLex, MacroUsedInsideItself) {
  EXPECT_EQ(Interpret("!DEF M:\"loop\" \"loop 5\""), "");
  EXPECT_EQ(Tokens("loop"), (std::vector<std::string>{"err 1", "int 5"}));
  EXPECT_EQ(KLExpansionDepth(), 0);
}

// A chain of macros each naming the next, the last one a number: as deep as
// the expansion frames reach it reads; one level deeper is refused as the
// heap running out of frames is (error 0), and reading goes on.
TEST_F(KLLex, MacroNestingDeeperThanTheFramesIsError0) {
  char chain = 'a';  // each case its own names
  auto name = [&](int i) { return std::string("m") + chain + char('a' + i % 26) + char('a' + i / 26); };
  struct Case {
    int depth;
    std::vector<std::string> want;
  } const cases[] = {
      {1, {"int 5", "int 7"}},
      {kKLMaxExpansionDepth, {"int 5", "int 7"}},
      {kKLMaxExpansionDepth + 1, {"err 0", "int 7"}},
      {kKLMaxExpansionDepth + 30, {"err 0", "int 7"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.depth);
    ++chain;
    std::string defs = "!DEF";
    for (int i = 0; i < c.depth; ++i)
      defs += " M:\"" + name(i) + "\" \"" + (i + 1 < c.depth ? name(i + 1) : std::string("5")) + "\"";
    EXPECT_EQ(Interpret(defs), "");
    EXPECT_EQ(Tokens(name(0) + " 7"), c.want);
    EXPECT_EQ(KLExpansionDepth(), 0);
  }
}

TEST_F(KLLex, SkipToEKLAndOverlongInput) {
  // A text is bounded by the heap alone: 20,000 bytes read whole, with a
  // doubled quote kept as one.  A word beyond its bound is an unknown word.
  const std::string big(20000, 'a');
  EXPECT_EQ(Tokens("\"" + big + "\"\"b\" 5"), (std::vector<std::string>{"text " + big + "\"b", "int 5"}));
  EXPECT_EQ(HeapCheck(), 1);
  const std::string longWord(kKLMaxWordLength * 3, 'q');
  EXPECT_EQ(Tokens(longWord + " 5"), (std::vector<std::string>{"err 4", "int 5"}));
  EXPECT_EQ(Tokens("junk !ek !Ekl5", true), (std::vector<std::string>{"int 5"}));
  EXPECT_EQ(KLSkipFlag, 0);
}

}  // namespace
