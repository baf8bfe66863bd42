// KL character level and name dictionary.
#include "graphics/interp/kl_dict.h"

#include <cstring>
#include <initializer_list>

#include "core/char_reader.h"
#include "core/engine_error.h"
#include "core/job_params.h"
#include "core/small_heap.h"

constexpr const char *const KLCommandNames[kKLCommandCount] = {"INI", "ERA", "RES", "VIE", "WIN", "LIN", "POL", "PIE",
                                                               "TEX", "PRI", "DEF", "COP", "EKL", "DKL", "MUT", "UNM",
                                                               "SEN", "LIS", "ENC", "RLU", "RAS", "TXT", "DEV"};
constexpr const char *const KLParamNames[kKLParamCount] = {
    "C", "H", "M", "V", "X",  "Y", "EC", "EH",  "EM",  "O",   "R",  "A",  "T",  "BC", "BH", "BM", "F", "D",
    "P", "L", "N", "U", "PR", "S", "E",  "CEC", "CEH", "CEM", "HT", "LN", "RY", "W",  "RD", "WL", "HL"};

namespace {

// A built-in name of at most four bytes as one number, a different one for
// each name; a longer name is no built-in one.
constexpr uint32_t NameKey(const char *prefix, const char *name, const char *suffix) {
  uint32_t key = 0;
  int n = 0;
  for (const char *part : {prefix, name, suffix})
    for (const char *c = part; *c; ++c, ++n) key = key << 8 | uint8_t(*c);
  if (n > 4) throw "a built-in name longer than four bytes";
  return key;
}

// The two name tables hashed into a table of slots, each slot holding the
// key of the name there and its place in the tables (-1 for none).  The
// multiplier is the first, counting from a fixed start, that gives every
// name a slot of its own; the table is made when the library is compiled.
constexpr int kIndexBits = 9;
constexpr unsigned IndexSlot(uint32_t key, uint32_t mul) { return (key * mul) >> (32 - kIndexBits); }

struct BuiltinIndexT {
  uint32_t mul = 0;
  uint32_t key[1 << kIndexBits];
  int8_t builtin[1 << kIndexBits];
  constexpr BuiltinIndexT() : key(), builtin() {
    uint32_t keys[kKLBuiltinCount] = {};
    for (int k = 0; k < kKLBuiltinCount; ++k) {
      keys[k] = k < kKLCommandCount ? NameKey("!", KLCommandNames[k], "")
                                    : NameKey("", KLParamNames[k - kKLCommandCount], ":");
      for (int j = 0; j < k; ++j)
        if (keys[j] == keys[k]) throw "a built-in name twice";
    }
    for (uint32_t m = 0x9E3779B1u;; m += 2) {
      for (uint32_t &v : key) v = 0;
      for (int8_t &b : builtin) b = -1;
      int k = 0;
      for (; k < kKLBuiltinCount; ++k) {
        const unsigned s = IndexSlot(keys[k], m);
        if (builtin[s] >= 0) break;
        key[s] = keys[k];
        builtin[s] = int8_t(k);
      }
      if (k == kKLBuiltinCount) {
        mul = m;
        return;
      }
    }
  }
};
constexpr BuiltinIndexT kBuiltinIndex;

}  // namespace

int KLBuiltinName(const char *name) {
  uint32_t key = 0;
  for (int i = 0; name[i]; ++i) {
    if (i == 4) return -1;
    key = key << 8 | uint8_t(name[i]);
  }
  const unsigned s = IndexSlot(key, kBuiltinIndex.mul);
  return kBuiltinIndex.key[s] == key ? kBuiltinIndex.builtin[s] : -1;
}

KLCharFn KLCharHook = KLFilterChar;
KLBlockFn KLByteSource = CharReaderTake;
const uint8_t *KLInPos = nullptr, *KLInEnd = nullptr;
uint8_t KLSkipFlag = 0, KLSavedSkip = 0, KLEchoMuted = 1;
int16_t KLDKLCode = -1;
int32_t KLLineCounter = 1;

namespace {

// The job parameter of the skip setting; nothing in this system sets it.
constexpr int kParamKLSkip = 10;

// Both live in the small-block heap, whose blocks are 4-byte aligned.
#pragma pack(push, 4)
struct DictEntryT {
  DictEntryT *next;
  char *name;
  char *value;
};

struct ExpansionFrameT {
  ExpansionFrameT *next;
  DictEntryT *entry;
  int savedPushBack;
  KLCharFn savedPushBackHook;
  const char *savedReadPos;
  KLCharFn savedHook;
};
#pragma pack(pop)

DictEntryT *Dictionary = nullptr;
ExpansionFrameT *Frames = nullptr;
int FrameCount = 0;
const char *ReadPos = nullptr;
int PushBackByte = ' ';
KLCharFn PushBackHook = nullptr;

bool BeingExpanded(const DictEntryT *e) {
  for (const ExpansionFrameT *f = Frames; f; f = f->next)
    if (f->entry == e) return true;
  return false;
}

// The entry of each built-in name, or none while the name is not in the
// dictionary: every command and keyword of a job is looked up by name, and
// these need no walk of the list.  Kept as entries are made and freed.
DictEntryT *BuiltinEntry[kKLBuiltinCount];

// Macro names: a slot per name hash remembers the entry last found under it,
// confirmed with one comparison, so a lookup seldom walks the list.  A slot
// is forgotten when its entry is freed, and all of them with the dictionary.
constexpr unsigned kFindSlots = 512;
DictEntryT *FoundBefore[kFindSlots];
ExpansionFrameT *SpareFrames = nullptr;  // frames of ended expansions, used again

unsigned NameSlot(const char *name) {
  uint32_t h = 2166136261u;
  for (const char *c = name; *c; ++c) h = (h ^ uint8_t(*c)) * 16777619u;
  return (h ^ h >> 16) % kFindSlots;
}

void ForgetFound() {
  for (DictEntryT *&slot : FoundBefore) slot = nullptr;
}

// With prev, the entry before the one found is wanted too, which only the
// list itself knows.
DictEntryT *Find(const char *name, DictEntryT **prev = nullptr) {
  if (!name[0]) InternalError(3);
  if (!prev) {
    const int k = KLBuiltinName(name);
    if (k >= 0) return BuiltinEntry[k];
  }
  DictEntryT *&slot = FoundBefore[NameSlot(name)];
  if (!prev && slot && std::strcmp(slot->name, name) == 0) return slot;
  DictEntryT *before = nullptr;
  for (DictEntryT *e = Dictionary; e; before = e, e = e->next) {
    if (std::strcmp(e->name, name) == 0) {
      if (prev) *prev = before;
      slot = e;
      return e;
    }
  }
  return nullptr;
}

void FreeEntry(DictEntryT *e) {
  DictEntryT *&slot = FoundBefore[NameSlot(e->name)];
  if (slot == e) slot = nullptr;
  const int k = KLBuiltinName(e->name);
  if (k >= 0 && BuiltinEntry[k] == e) BuiltinEntry[k] = nullptr;
  HeapFree(e->name);
  HeapFree(e->value);
  HeapFree(e);
}

int PushBackReader() {
  KLCharHook = PushBackHook;
  PushBackHook = nullptr;
  return PushBackByte;
}

int MacroEnd();

// Plays the value; its end reads as one blank, which closes the last token.
int MacroReader() {
  const uint8_t c = uint8_t(*ReadPos);
  if (c) {
    ++ReadPos;
    return c;
  }
  KLCharHook = MacroEnd;
  return ' ';
}

int MacroEnd() {
  ExpansionFrameT *f = Frames;
  if (!f) {
    InternalError(6);
    return ' ';
  }
  Frames = f->next;
  --FrameCount;
  KLCharHook = f->savedHook;
  ReadPos = f->savedReadPos;
  PushBackByte = f->savedPushBack;
  PushBackHook = f->savedPushBackHook;
  // Kept for the next expansion: a built-in command or keyword is an
  // expansion, and most tokens are one.
  f->next = SpareFrames;
  SpareFrames = f;
  return KLGetChar();
}

// The input's end reads as a blank, an EKL command and a blank before it
// unwinds: a command reads its parameters up to the next command, so the
// file's last command is carried out like every other.
const char *EndTail = nullptr;
int RawByte() {
  if (KLInPos < KLInEnd) return *KLInPos++;
  if (EndTail) {
    if (*EndTail) return uint8_t(*EndTail++);
    throw InputEndSignal{1};
  }
  try {
    const int n = KLByteSource(&KLInPos);
    if (n < 1) throw InputEndSignal{1};
    KLInEnd = KLInPos + n;
    return *KLInPos++;
  } catch (const InputEndSignal &) {
    KLInPos = KLInEnd = nullptr;
    EndTail = " !EKL ";
    return uint8_t(*EndTail++);
  }
}

// With the skip flag on, everything up to "!EKL" (any letter case, bytes
// folded to 7 bits) is passed over.
int SkipScanner() {
  if (!KLSkipFlag) return RawByte();
  static const char kEnd[] = "!EKL";
  int matched = 0;
  while (matched < 4) {
    int c = RawByte() & 0x7F;
    if (c >= 97) c -= 32;
    if (c == kEnd[matched])
      ++matched;
    else
      matched = c == '!' ? 1 : 0;
  }
  KLSkipFlag = 0;
  KLEchoMuted = 1;
  return RawByte();
}

}  // namespace

char *KLHeapString(const char *s, int n) {
  char *p = static_cast<char *>(HeapAlloc(n + 1));
  if (!p) return nullptr;
  std::memcpy(p, s, size_t(n));
  p[n] = 0;
  return p;
}

void KLPushBack(int c) {
  if (PushBackHook) InternalError(5);
  PushBackByte = c;
  PushBackHook = KLCharHook;
  KLCharHook = PushBackReader;
}

// Bytes are folded to 7 bits; only printable characters and CR, LF, TAB and
// FF pass.
int KLFilterChar() {
  for (;;) {
    const int c = SkipScanner() & 0x7F;
    if ((c >= 32 && c <= 126) || c == '\r' || c == '\n' || c == '\t' || c == '\f') return c;
  }
}

int KLNamesInit() {
  // The heap is the job's and is released whole; the lists are only forgotten.
  Dictionary = nullptr;
  for (DictEntryT *&e : BuiltinEntry) e = nullptr;
  ForgetFound();
  Frames = SpareFrames = nullptr;
  FrameCount = 0;
  ReadPos = nullptr;
  PushBackByte = ' ';
  PushBackHook = nullptr;
  return 1;
}

// A fresh input: no push-back, no expansion in progress.
void KLInputInit() {
  KLCharHook = KLFilterChar;
  KLInPos = KLInEnd = nullptr;
  EndTail = nullptr;
  PushBackHook = nullptr;
  Frames = SpareFrames = nullptr;
  FrameCount = 0;
  KLSkipFlag = KLSavedSkip = uint8_t(GetParam(kParamKLSkip) != 0);
  KLEchoMuted = 1;
}

int KLDictInit() {
  ForgetFound();
  KLLineCounter = 1;
  KLDKLCode = -1;
  char name[8], value[3] = {char(kKLPreCoded), 0, 0};
  for (int i = 0; i < kKLCommandCount; ++i) {
    name[0] = '!';
    std::strcpy(name + 1, KLCommandNames[i]);
    value[1] = char(i + 1);
    char *n = KLHeapString(name, int(std::strlen(name))), *v = KLHeapString(value, 2);
    const int r = KLDictDefine(n, v);
    if (r < 0) InternalError(9);
    if (r == 0) return 0;
    if (std::strcmp(KLCommandNames[i], "DKL") == 0) KLDKLCode = int16_t(i + 1);
  }
  for (int i = 0; i < kKLParamCount; ++i) {
    std::strcpy(name, KLParamNames[i]);
    std::strcat(name, ":");
    value[1] = char(kKLParamBase + i);
    char *n = KLHeapString(name, int(std::strlen(name))), *v = KLHeapString(value, 2);
    const int r = KLDictDefine(n, v);
    if (r < 0) InternalError(9);
    if (r == 0) return 0;
  }
  return 1;
}

int KLDictDefine(char *name, char *value) {
  if (!name[0]) {
    HeapFree(name);
    HeapFree(value);
    return -5;
  }
  if (DictEntryT *e = Find(name)) {
    if (BeingExpanded(e)) {
      HeapFree(name);
      HeapFree(value);
      return -2;
    }
    HeapFree(e->name);
    HeapFree(e->value);
    e->name = name;
    e->value = value;
    return 1;
  }
  auto *e = static_cast<DictEntryT *>(HeapAlloc(sizeof(DictEntryT)));
  if (!e) return 0;
  *e = {Dictionary, name, value};
  Dictionary = e;
  const int k = KLBuiltinName(name);
  if (k >= 0) BuiltinEntry[k] = e;
  return 1;
}

int KLDictRemove(const char *name) {
  if (!name[0]) return -5;
  DictEntryT *prev = nullptr;
  DictEntryT *e = Find(name, &prev);
  if (!e) return -3;
  if (BeingExpanded(e)) return -2;
  (prev ? prev->next : Dictionary) = e->next;
  FreeEntry(e);
  return 1;
}

int KLDictGet(const char *name, const char **value) {
  if (!name[0]) return -5;
  const DictEntryT *e = Find(name);
  if (!e) return -26;
  *value = e->value;
  return 1;
}

int KLDictWalk(KLWalkFn fn) {
  DictEntryT *prev = nullptr;
  for (DictEntryT *e = Dictionary; e;) {
    const bool busy = BeingExpanded(e);
    const int r = fn(e->name, e->value, busy ? 0 : 1);
    if (r < 1) return r;
    if (r == 1) {
      prev = e;
      e = e->next;
    } else if (r == 2) {
      if (busy) InternalError(14);
      DictEntryT *next = e->next;
      (prev ? prev->next : Dictionary) = next;
      FreeEntry(e);
      e = next;
    } else {
      InternalError(13);
    }
  }
  return 1;
}

int KLExpand(const char *name) {
  if (!name[0]) return -5;
  DictEntryT *e = Find(name);
  if (!e) return -4;
  if (BeingExpanded(e)) return -1;
  if (FrameCount >= kKLMaxExpansionDepth) return 0;  // as when no frame can be had
  ExpansionFrameT *f = SpareFrames;
  if (f)
    SpareFrames = f->next;
  else if (!(f = static_cast<ExpansionFrameT *>(HeapAlloc(sizeof(ExpansionFrameT)))))
    return 0;
  *f = {Frames, e, PushBackByte, PushBackHook, ReadPos, KLCharHook};
  Frames = f;
  ++FrameCount;
  // A pending push-back belongs to the reader being interrupted; the frame
  // gives it back when the expansion ends.
  PushBackHook = nullptr;
  ReadPos = e->value;
  KLCharHook = MacroReader;
  return 1;
}

int KLExpansionDepth() { return FrameCount; }

int KLExpandPreCoded(const char *name, int *code) {
  *code = -1;
  const int r = KLExpand(name);
  if (r == 1 && uint8_t(ReadPos[0]) == kKLPreCoded && ReadPos[1]) {
    *code = uint8_t(ReadPos[1]);
    ReadPos += 2;
  }
  return r;
}
