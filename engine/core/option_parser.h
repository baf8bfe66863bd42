// The argument-vector option parser.  Every option name is compared for
// exact equality with whole words; the first match counts; a match and its
// value word are taken out of the vector, so a later phase never sees them.
// argv[0] is an ordinary option word (no program name).
#pragma once
#include <cstdint>

// 1 found (flag = 1, word removed), 0 absent.
int ArgFlag(int *argc, char ***argv, const char *name, int *flag);
// 1 found and valid, 0 absent, -1 present but unusable (nothing removed).
int ArgInt(int *argc, char ***argv, const char *name, int *value);
// Number of bytes stored, 0 absent, -1 unusable.
int ArgByteList(int *argc, char ***argv, const char *name, uint8_t *out, int max);
// 1 (value points into the vector's word), 0 absent, -1 no following word.
int ArgString(int *argc, char ***argv, const char *name, char **value);
// Index of the first word equal to name, or -1.
int ArgFind(int *argc, char ***argv, const char *name);
void ArgRemove(int *argc, char ***argv, int i);
// Accumulates digits of the base and stores value + add; answers the first
// character that is no digit of the base.
const char *StrToNum(const char *s, int *out, int base, int add);
