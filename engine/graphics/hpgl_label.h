// Labels of the emulated plotter: the label state and its character cell
// transform, the label instructions and the symbol mode.  Characters are pen
// strokes of the stroke font drawn with the plotter's moves and draws.
#pragma once
#include <cstdint>

// Stroke font: a byte stream of glyphs, an index for the codes 33..128 and a
// national table of 12 entries for each of the character sets 0..4.
//  - A glyph is points of two bytes, x (0..4 across the cell; values up to 13
//    allowed) and y + 6 (y from -6 to 8, 0 the baseline, 8 the cap height); a
//    byte of 14 or more before a point lifts the pen; 15 ends the glyph.  The
//    first point is a move, the others draws.
//  - Index entry >= 0: the glyph's offset; -k-1: entry k of the selected
//    set's national row (the codes # ' [ \ ] ^ _ ` { | } ~ in that order).
//  - National entry >= 0: a glyph offset; -g-1: back up one character and
//    draw glyph g over the previous one (accents).
struct HPStrokeFontT {
  const uint8_t *strokes;
  int strokeSize;
  const int16_t *index;     // 96 entries
  const int16_t *national;  // 60 entries
};
extern const HPStrokeFontT HPStrokeFont;

struct HPLabelT {
  int run, rise;
  bool directionAbsolute;
  int32_t width, height;  // fixed point: percent or centimetres
  bool sizeAbsolute;
  int32_t slant;
  int terminator;
  int standardSet, alternateSet;
  bool alternate;
  int symbol;  // glyph of the symbol mode, -1 none
  int originX, originY;
  bool originUnknown;
  int64_t wc, ws, hc, hs, ky, kyy;
};
extern HPLabelT HPLabel;

void HPLabelDefaults();  // the label part of DF
void HPLabelTransform();
void HPLabelOriginSave();
void HPCellMove(int dx, int dy);
void HPDrawGlyph(int index);
void HPSymbolMark();  // after every point plotted by PU, PD, PA, PR

int HPLabelInstruction();  // LB
int HPDefineTerminator();  // DT
int HPDirectionAbs();      // DI
int HPDirectionRel();      // DR
int HPSizeAbs();           // SI
int HPSizeRel();           // SR
int HPSlant();             // SL
int HPCharacterPlot();     // CP
int HPCharSetStandard();   // CS
int HPCharSetAlternate();  // CA
int HPSelectStandard();    // SS
int HPSelectAlternate();   // SA
int HPSymbolMode();        // SM
int HPUserCharacter();     // UC
