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

// Character level.
typedef int (*KLCharFn)();
extern KLCharFn KLCharHook;
inline int KLGetChar() { return KLCharHook(); }
void KLPushBack(int c);
int KLFilterChar();
// The raw byte source below the skip scanner: the job's character reader,
// which unwinds at the end of input.  Tests give their own.
extern KLCharFn KLByteSource;

// Flags (one byte each).
extern uint8_t KLSkipFlag, KLSavedSkip, KLEchoMuted;
extern int16_t KLDKLCode;
extern int32_t KLLineCounter;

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
// The number of expansions in progress.
int KLExpansionDepth();

// A heap copy of n bytes of s, NUL-terminated.
char *KLHeapString(const char *s, int n);
