// Device-font text: a text set in the metrics of one of the recorder's
// character sets by stretching the outline face to that font's string width.
// Rotation and direction are quarter turns.
#pragma once
#include "graphics/prim_list.h"

// 1, -31 when the font name is not found (the text is still set, in the
// metrics of "GOTH10M"), or the failure code of VectorText.
int DeviceText(const char *fontName, const char *text, int x, int y, int R, int D, int L, int P, const ColorSpecT *fill,
               const ColorSpecT *boxFill, const ColorSpecT *boxEdge, int thickness);
