// The generator of the language library stops the build on a malformed text
// table, dialog script or menu script (a translation must not slip a broken
// entry in) and writes well-formed input through exactly.
#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// Runs the generator on three small inputs, a text table, a dialog script and a menu script,
// written to a temporary folder. Generate hands back the exit status, the error output and the
// generated source. One test passes all three good inputs and looks for their entries in the
// source; the other swaps in one broken input at a time and expects a failure with a message. In
// this table the backslashes before the inner quotes and the n reach the generator as written,
// while the last two bytes of the second text are one UTF-8 letter.
const char *kTexts = "# comment\n101\t\"A \\\"quoted\\\" text\\n\"\n102\t\"caf\xC3\xA9\"\n";
// The spin names edit 1063, declared on the line before it, as its buddy; the refused cases below
// break rules that this script keeps.
const char *kDialogs =
    "dialog 104 100 50 \"Caption\"\n"
    "  default 1 1 30 40 16 \"OK\"\n"
    "  edit 1063 1 1 30 14\n"
    "  spin 1113 35 1 30 16 buddy=1063\n"
    "  combo 1007 1 16 60 16 sorted items \"a\" \"b\"\n"
    "end\n";
// One input holds three kinds of block, and both the accelerators and the toolbar use number 101,
// so a number need only be unique within its kind.
const char *kMenus =
    "menu 103\n  item 33000 \"Info\"\n"
    "accelerators 101\n  Ctrl+A 57642\n"
    "toolbar 101 16 15 bitmap=101\n  32831\n  separator\n";

struct GeneratorRun {
  int status;
  std::string output;  // the generated source
  std::string errors;
};

// Writes the inputs, runs the generator and reads the result into strings before the temporary
// folder goes out of scope.
GeneratorRun Generate(const std::string &texts, const std::string &dialogs, const std::string &menus) {
  const testsupport::TempDir dir("language-gen");
  GeneratorRun run;
  // PYTHON and GENERATOR come from the build as macros. The arguments are the text table, the
  // dialogs, the menus and last the file to write.
  run.status = testsupport::RunProgram({PYTHON, GENERATOR, testsupport::WriteFile(dir / "texts.txt", texts),
                                        testsupport::WriteFile(dir / "dialogs.txt", dialogs),
                                        testsupport::WriteFile(dir / "menus.txt", menus), dir / "out.cpp"},
                                       nullptr, &run.errors);
  run.output = testsupport::ReadFile(dir / "out.cpp");
  return run;
}

}  // namespace

TEST(LanguageGenerator, WritesWellFormedInput) {
  GeneratorRun run = Generate(kTexts, kDialogs, kMenus);
  // Stops here on failure, showing the generator's own message, since the searches below would say
  // nothing about a failed run.
  ASSERT_EQ(run.status, 0) << run.errors;
  // Texts as C literals: quotes, line feeds and UTF-8 bytes escaped in octal.
  EXPECT_NE(run.output.find("{101, \"A \\042quoted\\042 text\\012\"}"), std::string::npos) << run.output;
  // The bytes C3 and A9 are 303 and 251 in octal. An octal escape in C ends after three digits at
  // the latest, so a digit that follows in the text cannot be drawn into it.
  EXPECT_NE(run.output.find("{102, \"caf\\303\\251\"}"), std::string::npos);
  EXPECT_NE(run.output.find("{5, 104, kResource5_104"), std::string::npos);
  EXPECT_NE(run.output.find("{9, 101, kResource9_101"), std::string::npos);
}

// Each case breaks one line of otherwise good input.
TEST(LanguageGenerator, RefusesMalformedInput) {
  struct Case {
    // The rows pass the good constants for the two inputs they do not break, so a refusal can only
    // come from the third. For example, 70000 is above 65535, the largest number sixteen bits
    // hold, and buddy=6 names a text, not an edit.
    const char *what, *texts, *dialogs, *menus;
  } cases[] = {
      {"blank instead of tab", "101 \"A\"\n", kDialogs, kMenus},
      {"unknown escape", "101\t\"A\\q\"\n", kDialogs, kMenus},
      {"bare quote inside", "101\t\"A\"B\"\n", kDialogs, kMenus},
      {"ids out of order", "102\t\"a\"\n101\t\"b\"\n", kDialogs, kMenus},
      {"id twice", "101\t\"a\"\n101\t\"b\"\n", kDialogs, kMenus},
      {"id too large", "70000\t\"a\"\n", kDialogs, kMenus},
      {"no quotes", "101\tA\n", kDialogs, kMenus},
      {"unknown control", kTexts, "dialog 1 10 10 \"c\"\n  slider 5 1 1 1 1\nend\n", kMenus},
      {"spin without buddy", kTexts, "dialog 1 10 10 \"c\"\n  spin 5 1 1 1 1\nend\n", kMenus},
      {"spin on a non-edit", kTexts, "dialog 1 10 10 \"c\"\n  text 6 1 1 1 1\n  spin 5 1 1 1 1 buddy=6\nend\n", kMenus},
      {"items on a button", kTexts, "dialog 1 10 10 \"c\"\n  button 5 1 1 1 1 \"b\" items \"x\"\nend\n", kMenus},
      {"text on an edit", kTexts, "dialog 1 10 10 \"c\"\n  edit 5 1 1 1 1 \"x\"\nend\n", kMenus},
      {"no end", kTexts, "dialog 1 10 10 \"c\"\n  edit 5 1 1 1 1\n", kMenus},
      {"control id twice", kTexts, "dialog 1 10 10 \"c\"\n  edit 5 1 1 1 1\n  edit 5 1 1 1 1\nend\n", kMenus},
      {"page without caption", kTexts, "page 1 10 10\nend\n", kMenus},
      {"picture without bitmap", kTexts, "dialog 1 10 10 \"c\"\n  picture -1 1 1 - -\nend\n", kMenus},
      {"unknown modifier", kTexts, kDialogs, "accelerators 101\n  Hyper+A 1\n"},
      {"unknown key", kTexts, kDialogs, "accelerators 101\n  Ctrl+Tab 1\n"},
      {"toolbar word", kTexts, kDialogs, "toolbar 101 16 15 bitmap=101\n  preview\n"},
      {"item on a menu bar", kTexts, kDialogs, "menubar 101\n  item 5 \"x\"\n"},
      {"indentation", kTexts, kDialogs, "menu 103\n   item 5 \"x\"\n"},
      {"menu twice", kTexts, kDialogs, "menu 103\n  item 5 \"x\"\nmenu 103\n  item 6 \"y\"\n"},
  };
  for (const Case &c : cases) {
    GeneratorRun run = Generate(c.texts, c.dialogs, c.menus);
    EXPECT_NE(run.status, 0) << c.what;
    // A nonzero status alone could also mean that the interpreter did not start; the prefix shows
    // that the generator itself turned the input down.
    EXPECT_NE(run.errors.find("language_gen:"), std::string::npos) << c.what << ": " << run.errors;
  }
}
