// Character records drawn from the font list: device-font and vector-font
// characters are filled from the outline face at the font's height; a font
// in the packed-metric layout keeps the bitmap path.  Installed for every job.
#pragma once

void GlyphDrawInstall();
// The outline hook itself: 0 when the font is not drawn from outlines.
int GlyphOutlineDraw(const void *font, int code, int x, int y, int rotation);
