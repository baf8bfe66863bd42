// Vector text: a string set in the outline face, laid out into glyph nodes
// with kerning, justified, aligned, boxed and drawn as filled outlines and
// thin edge segments.
//
// Angles are tenths of a degree: R turns the characters, D the line; rel =
// R - D is the characters' angle against the line.  Sizes are world units:
// HT the height of the face's em, W its width; HL and WL give them as line
// heights through the face's reference height.  P (0..15) aligns the text
// box on the origin: bits 0 and 2 horizontally, 1 and 3 vertically.
#pragma once
#include <cstdint>

#include "graphics/prim_list.h"

// The text output.  By default glyphs go straight into the primitives list;
// the drawing front end installs its clipping polygon and line routines.
struct TextDrawOpsT {
  void (*color)(const ColorSpecT *colorSpec);
  void (*subPolyStart)();
  void (*subPolyEnd)();
  void (*polyStart)(int x, int y);
  void (*polyNext)(int x, int y, int last);
  void (*line)(int x0, int y0, int x1, int y1);
};
void TextDrawOpsSet(const TextDrawOpsT *ops);  // null: the primitives list

// A 2 x 2 matrix of 32-bit coefficients; (u, v) maps to
// ((u A + v B) >> 18, (u C + v D) >> 18) with 64-bit products.
struct TextMatrixT {
  int32_t a, b, c, d;
};
void TextMatrixApply(const TextMatrixT *m, int u, int v, int *x, int *y);
// In font units of the height: width scale W / HT, angle, shear.
void TextMetricTransform(int HT, int W, int angle, int slant, int synthSlant, TextMatrixT *m);
// Font units of a text HT high along direction D into device pixels.
void TextLineTransform(int HT, int em, int D, TextMatrixT *m);
// Outline font units into device pixels: W wide, HT high, turned by R, sheared.
void TextOutlineTransform(int HT, int W, int em, int R, int slant, int synthSlant, TextMatrixT *m);

// Everything a vector text call takes; what the KL text commands fill in.
struct VectorTextT {
  int fontNumber;                                         // 0..29
  const char *text;                                       // NUL-terminated bytes; CR ends a line, LF moves down
  int x, y;                                               // origin, world units
  int R, D;                                               // character rotation and line direction, tenths of a degree
  int L;                                                  // 1: each glyph centred in its advance cell
  int P;                                                  // alignment 0..15
  int HT, W;                                              // height and width; -1 takes them from HL and WL
  int HL, WL;                                             // the same as line heights
  int LN;                                                 // line length, 0 for none
  const ColorSpecT *fill, *charEdge, *boxFill, *boxEdge;  // null for none
  int thickness;                                          // accepted; edges are thin
  int slant;                                              // shear, tenths of a degree
};
// Answers 1; a missing font or a size below 1 draws nothing and answers 1
// too.  A small-block heap that runs out during the layout ends the job with
// error 40 (the allocator raises it) rather than dropping the text from the
// page without a word; the answer 0 is left for an allocator that returns
// nothing without raising.
int VectorText(const VectorTextT *t);
