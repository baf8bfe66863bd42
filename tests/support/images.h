// Test pictures made by the reference tools.
#pragma once
#include <string>

#include "support/fixtures.h"

namespace testsupport {

// An RGB picture of the given size with gradients, flat areas (runs for the
// run-length writers) and sharp edges, written as PNG by ImageMagick.
std::string MakePicture(const TempDir &dir, const std::string &name, int width, int height);

// Pillow writes `png` converted to `mode` as Targa with the given compression
// ("" or "tga_rle") and orientation (1 top-down, -1 bottom-up).
void PillowTarga(const std::string &png, const std::string &out, const std::string &mode, bool rle, int orientation);

// Pillow writes `png` converted to `mode` in the format given by the extension of `out`.
void PillowSave(const std::string &png, const std::string &out, const std::string &mode);

}  // namespace testsupport
