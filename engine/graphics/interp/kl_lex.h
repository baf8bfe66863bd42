// KL tokens and the readers of the command handlers.
//
// A token is a command, a parameter keyword, an integer, a text or a point
// list.  The readers report every syntax error with its line and the command
// and keyword in force (KLReportError), then resynchronise on the next
// parameter or command; syntax errors never end a job.
#pragma once
#include <cstdint>

#include "graphics/draw_front.h"

enum KLTokenKind : int32_t { KLTokCommand = 1, KLTokParam = 2, KLTokInt = 3, KLTokText = 4, KLTokPoints = 5 };

struct KLTokenT {
  int32_t kind;
  int16_t value;       // command index, keyword index or integer
  char *text;          // text token: a heap string
  PointNodeT *points;  // point list: the head is the last point decoded
  PointNodeT *tail;    // the first point decoded
};

// Texts and point lists are bounded only by the job's small heap; a word
// (a name without quotes) longer than this is an unknown word.
inline constexpr int kKLMaxWordLength = 64;

extern KLTokenT KLToken;
extern int KLTokenState;  // 2 none, 1 current, 0 put back
extern int KLCurrentCommand, KLCurrentParam;
// Encoded-list widths: absolute x, relative x, absolute y, relative y.
extern int16_t KLEncWidths[4];

void KLLexReset();
int KLNextToken(KLTokenT *token);
int KLPeekToken();
void KLUnreadToken();
int KLNextCommand();
int KLNextParam();
int KLReadInt(int16_t *out);
int KLReadText(char **out);
PointNodeT *KLReadPoints(PointNodeT *old);
void KLUnexpectedParam();
void KLFailSkipParam(int code);
void KLFailSkipCommand(int code);
void KLSkipToParamOrCommand();
void KLSkipToCommand();
void KLReportError(int code);

void KLEcho(const char *text);
void KLEchoInt(int value);
void KLEchoPoints(const PointNodeT *list);
