// The tables of the language library, generated at build time from the text
// table, the dialog and menu scripts and the pictures (language_gen.py).
// Both tables are sorted: strings by id, resources by type, then id.
#pragma once
#include <cstddef>

struct LanguageStringEntry {
  unsigned id;
  const char *text;  // UTF-8
};

struct LanguageResourceEntry {
  unsigned type;
  unsigned id;
  const unsigned char *data;
  std::size_t size;
};

extern const LanguageStringEntry kLanguageStrings[];
extern const std::size_t kLanguageStringCount;
extern const LanguageResourceEntry kLanguageResources[];
extern const std::size_t kLanguageResourceCount;
