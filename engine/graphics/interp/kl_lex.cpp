// KL lexer: fourteen character classes, each with a handler that answers 2
// (nothing yet, read on), 1 (a token was made) or a KL error (0 or below).
#include "graphics/interp/kl_lex.h"

#include <cstdio>
#include <cstring>

#include "core/debug_console.h"
#include "core/engine_error.h"
#include "core/hooks.h"
#include "core/small_heap.h"
#include "graphics/interp/kl_dict.h"

KLTokenT KLToken = {};
int KLTokenState = 2;
int KLCurrentCommand = -1, KLCurrentParam = -1;
int16_t KLEncWidths[4] = {12, 6, 12, 6};

namespace {

typedef int (*ClassFn)(int c, KLTokenT *t);

// Classes: 0 separator, 1 comment, 2 command, 3 word, 4 digits, 5 "+", 6 "-",
// 7 text, 8 pre-coded name, 9 illegal, 10 CR, 11 LF, 12 encoded list, 13 "?".
constexpr uint8_t ClassOf(int c) {
  if (c == '\r') return 10;
  if (c == '\n') return 11;
  if (c < 32) return 0;
  if (c == 127) return 8;
  if (c == ' ' || c == ',' || c == '.' || c == ';') return 0;
  if (c == '{') return 1;
  if (c == '!') return 2;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return 3;
  if (c >= '0' && c <= '9') return 4;
  if (c == '+') return 5;
  if (c == '-') return 6;
  if (c == '"') return 7;
  if (c == '\'') return 12;
  if (c == '?') return 13;
  return 9;
}

struct ClassTableT {
  uint8_t c[128];
  constexpr ClassTableT() : c() {
    for (int i = 0; i < 128; ++i) c[i] = ClassOf(i);
  }
};
constexpr ClassTableT KLClassTable;

// 6-bit digits of encoded point lists; 90 marks a non-digit.
struct EncAlphabetT {
  uint8_t v[128];
  constexpr EncAlphabetT() : v() {
    for (int i = 0; i < 128; ++i) {
      v[i] = 90;
      if (i >= 'A' && i <= 'Z') v[i] = uint8_t(i - 'A');
      if (i >= 'a' && i <= 'z') v[i] = uint8_t(26 + i - 'a');
      if (i >= '0' && i <= '9') v[i] = uint8_t(52 + i - '0');
    }
    v['('] = 62;
    v[')'] = 63;
    v['+'] = 64;
    v['\''] = 65;
  }
};
constexpr EncAlphabetT KLEncAlphabet;

bool IsLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsControl(int c) { return c < 32 || c == 127; }

int Separator(int, KLTokenT *) { return 2; }
int Illegal(int, KLTokenT *) { return -6; }

int Comment(int, KLTokenT *) {
  for (;;) {
    const int c = KLGetChar();
    if (c == '}') return 2;
    if (IsControl(c)) {
      KLPushBack(c);
      return -10;
    }
  }
}

int Expanded(int r, int code, KLTokenT *t);

int CommandName(int, KLTokenT *t) {
  char name[5] = {'!', 0, 0, 0, 0};
  int n = 0, c;
  while (IsLetter(c = KLGetChar())) {
    if (n < 3) name[1 + n++] = char(c >= 'a' ? c - 32 : c);
  }
  KLPushBack(c);
  if (std::strcmp(name + 1, "DKL") == 0) {
    if (KLDKLCode < 0) InternalError(74);
    t->kind = KLTokCommand;
    t->value = int16_t(KLDKLCode - 1);
    return 1;
  }
  int code;
  const int r = KLExpandPreCoded(name, &code);
  return r == -4 ? -9 : Expanded(r, code, t);
}

int Word(int c, KLTokenT *t) {
  char word[kKLMaxWordLength + 2];
  int n = 0;
  bool tooLong = false;
  do {
    if (n < kKLMaxWordLength)
      word[n++] = char(c);
    else
      tooLong = true;
  } while (IsLetter(c = KLGetChar()));
  const bool keyword = c == ':';
  if (keyword) {
    for (int i = 0; i < n; ++i)
      if (word[i] >= 'a') word[i] = char(word[i] - 32);
    word[n++] = ':';
  } else {
    KLPushBack(c);
  }
  word[n] = 0;
  int code = -1;
  const int r = tooLong ? -4 : KLExpandPreCoded(word, &code);
  if (r == -4) return keyword ? -8 : -4;
  return Expanded(r, code, t);
}

// Digits after the first: at most 32767 (32768 with a minus sign).  A number
// that passes it is error 7 and the rest of its digits is read with it, so
// that no stray number is left behind.
int Digits(int c, int limit, int32_t *value) {
  int32_t v = 0;
  bool over = false;
  auto take = [&](int digit) {
    if (!over) {
      v = v * 10 + (digit - '0');
      if (v > limit) over = true;
    }
  };
  while (IsDigit(c)) {
    take(c);
    // The digits that follow in the input's current block are read here at
    // once, as KLGetChar would read them one by one.  A printable byte after
    // them is left in the block: the filter gives it to the next read just as
    // the push-back slot would give it back.
    if (KLCharHook == KLFilterChar && !KLSkipFlag) {
      const uint8_t *p = KLInPos, *end = KLInEnd;
      for (; p < end && IsDigit(*p); ++p) take(*p);
      KLInPos = p;
      if (p < end && *p >= 32 && *p <= 126) {
        *value = v;
        return over ? -7 : 1;
      }
    }
    c = KLGetChar();
  }
  KLPushBack(c);
  *value = v;
  return over ? -7 : 1;
}

int Unsigned(int c, KLTokenT *t) {
  int32_t v;
  const int r = Digits(c, 32767, &v);
  if (r < 1) return r;
  t->kind = KLTokInt;
  t->value = int16_t(v);
  return 1;
}

int Plus(int, KLTokenT *t) {
  const int c = KLGetChar();
  if (!IsDigit(c)) {
    KLPushBack(c);
    return -7;
  }
  return Unsigned(c, t);
}

int Minus(int, KLTokenT *t) {
  const int c = KLGetChar();
  if (!IsDigit(c)) {
    KLPushBack(c);
    return -7;
  }
  int32_t v;
  const int r = Digits(c, 32768, &v);
  if (r < 1) return r;
  t->kind = KLTokInt;
  t->value = int16_t(-v);
  return 1;
}

// A text grows in the heap as it is read, so that only the heap bounds it:
// in steps that the block behind it can usually give in place.
int Text(int, KLTokenT *t) {
  char *s = nullptr;
  int n = 0, room = 0;
  bool full = false;
  for (;;) {
    int c = KLGetChar();
    if (c == '"') {
      c = KLGetChar();
      if (c != '"') {
        KLPushBack(c);
        break;
      }
    } else if (IsControl(c)) {
      KLPushBack(c);
      HeapFreeChecked(s);
      return -11;
    }
    if (full) continue;
    if (n + 1 >= room) {
      const int grown = room ? room + 256 : 32;
      char *g = static_cast<char *>(HeapRealloc(s, grown));
      if (!g) {
        HeapFreeChecked(s);
        s = nullptr;
        full = true;
        continue;
      }
      s = g;
      room = grown;
    }
    s[n++] = char(c);
  }
  if (full) return 0;
  if (!s) {
    s = static_cast<char *>(HeapAlloc(1));
    if (!s) return 0;
  } else {
    s = static_cast<char *>(HeapRealloc(s, n + 1));  // gives back the spare room
  }
  s[n] = 0;
  t->kind = KLTokText;
  t->text = s;
  return 1;
}

// The token of a pre-coded name's second byte b.
int PreCodedToken(int b, KLTokenT *t) {
  if (b >= kKLParamBase && b < kKLParamBase + kKLParamCount) {
    t->kind = KLTokParam;
    t->value = int16_t(b - kKLParamBase);
    return 1;
  }
  if (b >= 1 && b <= kKLCommandCount) {
    t->kind = KLTokCommand;
    t->value = int16_t(b - 1);
    return 1;
  }
  KLPushBack(b);
  return -6;
}

int PreCoded(int, KLTokenT *t) { return PreCodedToken(KLGetChar(), t); }

// A name expanded: a value that begins with a pre-coded name gives its token
// here, as reading the two bytes back would; anything else is read on.
int Expanded(int r, int code, KLTokenT *t) {
  if (r != 1) return r;
  return code >= 0 ? PreCodedToken(code, t) : 2;
}

int CarriageReturn(int, KLTokenT *) {
  ++KLLineCounter;
  const int c = KLGetChar();
  if (c != '\n') KLPushBack(c);
  return 2;
}

int LineFeed(int, KLTokenT *) {
  ++KLLineCounter;
  return 2;
}

// Encoded point lists: 6-bit digits, bits taken least significant first.
struct EncReaderT {
  uint64_t bits = 0;
  int count = 0;
  int mode = 0;        // 0 a code before each point, 2 all absolute, 3 all relative
  bool ended = false;  // the closing apostrophe was read
  bool plus = false;   // a "+" ended the mode
  int error = 1;

  // Answers false at the list's end or an error.
  bool Need(int n) {
    while (count < n) {
      const int c = KLGetChar();
      if (c == '\'') {
        ended = true;
        return false;
      }
      if (c == '+') {
        if (mode >= 2) {
          plus = true;
          bits = 0;
          count = 0;
          mode = 0;
          return false;
        }
        error = -38;
        return false;
      }
      const uint8_t v = c < 128 ? KLEncAlphabet.v[c] : 90;
      if (v >= 64) {
        KLPushBack(c);
        error = -39;
        return false;
      }
      bits |= uint64_t(v) << count;
      count += 6;
    }
    return true;
  }
  uint32_t Take(int n) {
    const uint32_t v = uint32_t(bits & ((1u << n) - 1));
    bits >>= n;
    count -= n;
    return v;
  }
  int32_t Field(int w) { return int32_t(Take(w)) - (1 << (w - 1)); }
};

// Discards the rest of a bad list: up to the closing apostrophe, or up to a
// character that is no digit and no "+" (left for the next token).
void EncSkip() {
  for (;;) {
    const int c = KLGetChar();
    if (c == '\'') return;
    if (c != '+' && (c >= 128 || KLEncAlphabet.v[c] >= 64)) {
      KLPushBack(c);
      return;
    }
  }
}

int EncodedList(int, KLTokenT *t) {
  EncReaderT r;
  PointNodeT *head = nullptr, *tail = nullptr;
  int32_t x = 0, y = 0;
  auto fail = [&](int code) {
    PointListFree(head);
    if (!r.ended && code != -39) EncSkip();
    return code;
  };
  if (!r.Need(6)) return r.ended ? 2 : fail(r.error);
  if (r.Take(1)) {
    if (!r.Need(16)) return r.ended ? 2 : fail(r.error);
    int16_t w[4];
    for (int16_t &v : w) v = int16_t(r.Take(4) + 1);
    if (w[1] > w[0] || w[3] > w[2]) return fail(-42);
    std::memcpy(KLEncWidths, w, sizeof w);
  }
  const int16_t *w = KLEncWidths;
  bool relative = false;
  for (;;) {
    int op;
    if (r.mode == 0) {
      if (!r.Need(2)) {
        if (r.ended) break;
        return fail(r.error);
      }
      op = int(r.Take(2));
      if (op >= 2) {
        r.mode = op;
        continue;
      }
    } else {
      op = r.mode == 3 ? 1 : 0;
    }
    relative = op == 1;
    const int wx = relative ? w[1] : w[0], wy = relative ? w[3] : w[2];
    if (!r.Need(wx + wy)) {
      if (r.ended) break;
      if (r.plus) {
        r.plus = false;
        continue;
      }
      return fail(r.error);
    }
    const int32_t fx = r.Field(wx), fy = r.Field(wy);
    if (relative && !head) return fail(-37);
    const int32_t nx = relative ? x + fx : fx, ny = relative ? y + fy : fy;
    if (nx < -32768 || nx > 32767 || ny < -32768 || ny > 32767) return fail(-36);
    auto *n = static_cast<PointNodeT *>(HeapAlloc(sizeof(PointNodeT)));
    if (!n) return fail(0);
    *n = {head, int16_t(nx), int16_t(ny)};
    if (!head) tail = n;
    head = n;
    x = nx;
    y = ny;
  }
  if (!head) return 2;  // an empty list is no token
  if (!KLEchoMuted) KLEchoPoints(head);
  t->kind = KLTokPoints;
  t->points = head;
  t->tail = tail;
  return 1;
}

const ClassFn KLClassHandlers[14] = {Separator, Comment,  CommandName, Word,           Unsigned, Plus,        Minus,
                                     Text,      PreCoded, Illegal,     CarriageReturn, LineFeed, EncodedList, Illegal};

void FreeTokenData(KLTokenT &t) {
  if (t.kind == KLTokText) HeapFree(t.text);
  if (t.kind == KLTokPoints) PointListFree(t.points);
  t.text = nullptr;
  t.points = t.tail = nullptr;
}

// Reads tokens until a command (or a parameter, with params), which is put
// back; everything else is dropped.
void Skip(bool params) {
  for (;;) {
    if (KLPeekToken() < 1) continue;
    if (KLToken.kind == KLTokCommand || (params && KLToken.kind == KLTokParam)) {
      KLUnreadToken();
      return;
    }
    FreeTokenData(KLToken);
  }
}

}  // namespace

void KLLexReset() {
  KLTokenState = 2;
  KLCurrentCommand = KLCurrentParam = -1;
}

int KLNextToken(KLTokenT *token) {
  token->text = nullptr;
  token->points = token->tail = nullptr;
  for (;;) {
    const int c = KLGetChar();
    if (c & 0x80) InternalError(12);
    const uint8_t k = KLClassTable.c[c];
    if (k == 0) continue;  // a separator: read on
    // Numbers are most of a page's tokens: their handler is called directly.
    const int r = k == 4 ? Unsigned(c, token) : KLClassHandlers[k](c, token);
    if (r != 2) return r;
  }
}

int KLPeekToken() {
  if (KLTokenState == 0) {
    KLTokenState = 1;
    return 1;
  }
  for (;;) {
    const int r = KLNextToken(&KLToken);
    if (r == 1) {
      KLTokenState = 1;
      return 1;
    }
    KLReportError(r);
    if (r != -4) {
      KLTokenState = 2;
      return r;
    }
  }
}

void KLUnreadToken() {
  if (KLTokenState != 1) {
    KLTokenState = 2;
    InternalError(10);
  }
  KLTokenState = 0;
}

int KLNextCommand() {
  for (;;) {
    if (KLPeekToken() < 1) continue;
    if (KLToken.kind == KLTokCommand) break;
    KLUnreadToken();
    KLReportError(-13);
    KLSkipToCommand();
  }
  KLCurrentCommand = KLToken.value;
  KLCurrentParam = -1;
  return KLToken.value;
}

int KLNextParam() {
  for (;;) {
    if (KLPeekToken() < 1) continue;
    if (KLToken.kind == KLTokParam) {
      KLCurrentParam = KLToken.value;
      return KLToken.value;
    }
    KLUnreadToken();
    if (KLToken.kind == KLTokCommand) {
      KLCurrentParam = -1;
      return -1;
    }
    KLReportError(-14);
    KLSkipToParamOrCommand();
  }
}

int KLReadInt(int16_t *out) {
  if (KLPeekToken() < 1) {
    KLSkipToParamOrCommand();
    return -1;
  }
  if (KLToken.kind == KLTokInt) {
    *out = KLToken.value;
    return 1;
  }
  KLUnreadToken();
  KLFailSkipParam(-15);
  return -1;
}

int KLReadText(char **out) {
  if (KLPeekToken() < 1) {
    KLSkipToParamOrCommand();
    return -1;
  }
  if (KLToken.kind == KLTokText) {
    *out = KLToken.text;
    KLToken.text = nullptr;
    return 1;
  }
  KLUnreadToken();
  KLFailSkipParam(-16);
  return -1;
}

PointNodeT *KLReadPoints(PointNodeT *old) {
  PointListFree(old);
  PointNodeT *list = nullptr;
  auto fail = [&](int code) -> PointNodeT * {
    PointListFree(list);
    if (code < 1)
      KLFailSkipParam(code);
    else
      KLSkipToParamOrCommand();
    return nullptr;
  };
  for (;;) {
    if (KLPeekToken() < 1) return fail(1);
    if (KLToken.kind == KLTokInt) {
      const int16_t x = KLToken.value;
      if (KLPeekToken() < 1) return fail(1);
      if (KLToken.kind != KLTokInt) {
        KLUnreadToken();
        return fail(-23);
      }
      auto *n = static_cast<PointNodeT *>(HeapAlloc(sizeof(PointNodeT)));
      if (!n) return fail(0);
      *n = {list, x, KLToken.value};
      list = n;
    } else if (KLToken.kind == KLTokPoints) {
      KLToken.tail->next = list;
      list = KLToken.points;
      KLToken.points = KLToken.tail = nullptr;
    } else {
      KLUnreadToken();
      return list;
    }
  }
}

void KLUnexpectedParam() { KLFailSkipParam(-12); }

void KLFailSkipParam(int code) {
  if (code >= 1) return;
  KLReportError(code);
  KLSkipToParamOrCommand();
}

void KLFailSkipCommand(int code) {
  if (code >= 1) return;
  KLReportError(code);
  KLSkipToCommand();
}

void KLSkipToParamOrCommand() { Skip(true); }
void KLSkipToCommand() { Skip(false); }

void KLReportError(int code) {
  HookError(code);
  char buf[160];
  int n = std::snprintf(buf, sizeof buf, "\r>>> Error #%d at line #%d", -code, int(KLLineCounter));
  if (KLCurrentCommand >= 0 && KLCurrentCommand < kKLCommandCount) {
    n += std::snprintf(buf + n, sizeof buf - size_t(n), " after !%s", KLCommandNames[KLCurrentCommand]);
    if (KLCurrentParam >= 0 && KLCurrentParam < kKLParamCount)
      n += std::snprintf(buf + n, sizeof buf - size_t(n), ", parameter %s:", KLParamNames[KLCurrentParam]);
  }
  std::snprintf(buf + n, sizeof buf - size_t(n), ".<<<\r");
  TracePrint(buf);
}

void KLEcho(const char *text) {
  if (!KLEchoMuted) TracePrint(text);
}

void KLEchoInt(int value) {
  if (!KLEchoMuted) TracePrintDec(value);
}

void KLEchoPoints(const PointNodeT *list) {
  if (KLEchoMuted) return;
  // The list runs from the last point read to the first: turned round for
  // the echo and back again.
  PointNodeT *first = PointListReverse(const_cast<PointNodeT *>(list));
  TracePrint("\r");
  int k = 0;
  for (const PointNodeT *p = first; p; p = p->next, ++k) {
    if (k % 5 == 0) TracePrint("{ ");
    TracePrintDec(p->x);
    TracePrint(",");
    TracePrintDec(p->y);
    TracePrint(" ");
    if (k % 5 == 4 || !p->next) TracePrint("}\r");
  }
  PointListReverse(first);
}
