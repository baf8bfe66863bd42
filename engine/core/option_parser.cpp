/*
 * Finds named options in a caller's argument vector and converts the word behind them. The readers
 * that take a value look up the name with ArgFind, check the value word, and only then shorten the
 * vector with ArgRemove, so a failed read leaves the words in place. StrToNum works on a plain
 * string, apart from the vector.
 */
#include "core/option_parser.h"

#include <cstring>

int ArgFind(int *argc, char ***argv, const char *name) {
  if (!argc || !argv || *argc < 1 || !*argv || !name) return -1;
  for (int i = 0; i < *argc; ++i) {
    const char *w = (*argv)[i];
    if (w && std::strcmp(w, name) == 0) return i;
  }
  return -1;
}

void ArgRemove(int *argc, char ***argv, int i) {
  if (i < 0 || i >= *argc) return;
  char **v = *argv;
  // Only pointers move down; the slot behind the new count keeps its old one.
  for (int k = i; k + 1 < *argc; ++k) v[k] = v[k + 1];
  --*argc;
}

int ArgFlag(int *argc, char ***argv, const char *name, int *flag) {
  int i = ArgFind(argc, argv, name);
  if (i < 0) return 0;
  *flag = 1;
  ArgRemove(argc, argv, i);
  return 1;
}

// An optional sign, then decimal digits up to the end of the word (a sign
// alone or an empty word reads as 0).  Digits accumulate in 32 bits and wrap.
static bool ParseSignedDecimal(const char *w, int *out) {
  bool neg = false;
  if (*w == '+' || *w == '-') neg = *w++ == '-';
  uint32_t v = 0;
  for (; *w; ++w) {
    if (*w < '0' || *w > '9') return false;
    v = v * 10u + uint32_t(*w - '0');
  }
  *out = int(neg ? 0u - v : v);
  return true;
}

int ArgInt(int *argc, char ***argv, const char *name, int *value) {
  int i = ArgFind(argc, argv, name);
  if (i < 0) return 0;
  if (i + 1 >= *argc || !(*argv)[i + 1]) return -1;
  // A local takes the parse, so *value keeps its default when the word is bad.
  int v;
  if (!ParseSignedDecimal((*argv)[i + 1], &v)) return -1;
  *value = v;
  // The value goes first, since removing the name would shift it down to i.
  ArgRemove(argc, argv, i + 1);
  ArgRemove(argc, argv, i);
  return 1;
}

int ArgByteList(int *argc, char ***argv, const char *name, uint8_t *out, int max) {
  int i = ArgFind(argc, argv, name);
  if (i < 0) return 0;
  if (i + 1 >= *argc || !(*argv)[i + 1]) return -1;
  const char *w = (*argv)[i + 1];
  int count = 0;
  for (;;) {
    // Tested before each store: a list longer than max answers -1 with out already filled.
    if (count >= max) return -1;
    bool neg = false;
    if (*w == '+' || *w == '-') neg = *w++ == '-';
    uint32_t v = 0;
    while (*w >= '0' && *w <= '9') v = v * 10u + uint32_t(*w++ - '0');
    // Keeps the low eight bits, so 300 stores 44 and -1 stores 255; an empty item, as in "1,,2",
    // stores 0.
    out[count++] = uint8_t(neg ? 0u - v : v);
    if (*w == 0) break;
    if (*w != ',' && *w != '/' && *w != ' ') return -1;
    ++w;
  }
  ArgRemove(argc, argv, i + 1);
  ArgRemove(argc, argv, i);
  return count;
}

int ArgString(int *argc, char ***argv, const char *name, char **value) {
  int i = ArgFind(argc, argv, name);
  if (i < 0) return 0;
  if (i + 1 >= *argc || !(*argv)[i + 1]) return -1;
  *value = (*argv)[i + 1];
  ArgRemove(argc, argv, i + 1);
  ArgRemove(argc, argv, i);
  return 1;
}

const char *StrToNum(const char *s, int *out, int base, int add) {
  uint32_t v = 0;
  for (;; ++s) {
    int d;
    char c = *s;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else
      break;
    // With base 16 and add 1, "1Fg" stops at g and stores 31 + 1 = 32.
    if (d >= base) break;
    v = v * uint32_t(base) + uint32_t(d);
  }
  *out = int(v + uint32_t(add));
  return s;
}
