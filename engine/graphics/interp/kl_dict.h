// KL input at the character level and the name dictionary.
//
// Every reader takes its characters through one hook, which is in turn the
// input filter, the push-back reader (one character) or the macro reader that
// plays a dictionary value as input.  Commands and keywords are dictionary
// entries too: "!LIN" expands to {127, 6} and "C:" to {127, 64}, which the
// lexer turns into tokens, so that a redefined command or keyword (a value
// with text behind the two bytes) brings its own parameters along.
#pragma once
#include <cstdint>

inline constexpr int kKLCommandCount = 23;
inline constexpr int kKLParamCount = 35;
inline constexpr uint8_t kKLPreCoded = 127;
inline constexpr int kKLParamBase = 64;  // dictionary code of keyword 0
// Macro expansions nest at most this deep; a deeper one is refused as the
// heap running out of expansion frames is (error 0).
inline constexpr int kKLMaxExpansionDepth = 64;

// Mnemonics in command-code order and keywords in index order.
extern const char *const KLCommandNames[kKLCommandCount];
extern const char *const KLParamNames[kKLParamCount];

// The built-in names as the dictionary keeps them, "!" and a mnemonic or a
// keyword and ":", found through an index of the two tables above made once
// (a hash with a slot for each name): the command index (0..22),
// kKLCommandCount plus the keyword index, or -1 for any other name.  Names
// are compared byte for byte.
inline constexpr int kKLBuiltinCount = kKLCommandCount + kKLParamCount;
int KLBuiltinName(const char *name);

// Flags (one byte each).
extern uint8_t KLSkipFlag, KLSavedSkip, KLEchoMuted;
extern int16_t KLDKLCode;
extern int32_t KLLineCounter;

// The raw bytes below the skip scanner come a block at a time: the source
// points at the next bytes and answers how many there are (at least 1), or
// unwinds at the end of input.  The job's character reader; tests give their
// own.
typedef int (*KLBlockFn)(const uint8_t **data);
extern KLBlockFn KLByteSource;
// The bytes of the current block not read yet.
extern const uint8_t *KLInPos, *KLInEnd;

// Character level.
typedef int (*KLCharFn)();
extern KLCharFn KLCharHook;
int KLFilterChar();
// Most characters are printable bytes of the input read through the filter
// with no skipping: those are taken here; every other read goes through the
// hook.
inline int KLGetChar() {
  if (KLCharHook == KLFilterChar && !KLSkipFlag && KLInPos < KLInEnd) {
    const int c = *KLInPos;
    if (c >= 32 && c <= 126) {
      ++KLInPos;
      return c;
    }
  }
  return KLCharHook();
}
void KLPushBack(int c);

// Set-up.
int KLNamesInit();
void KLInputInit();
int KLDictInit();

// Dictionary: 1 done, 0 heap exhausted, negative a KL error code.  Define
// and remove take and free heap strings (KLHeapString).
int KLDictDefine(char *name, char *value);
int KLDictRemove(const char *name);
int KLDictGet(const char *name, const char **value);
typedef int (*KLWalkFn)(const char *name, const char *value, int free);
int KLDictWalk(KLWalkFn fn);
int KLExpand(const char *name);
// KLExpand, and when the value begins with a pre-coded name, its two bytes
// are read too and *code is the second one (else -1): the lexer makes the
// token at once instead of reading the bytes back through the hook.
int KLExpandPreCoded(const char *name, int *code);
// The number of expansions in progress.
int KLExpansionDepth();

// A heap copy of n bytes of s, NUL-terminated.
char *KLHeapString(const char *s, int n);
