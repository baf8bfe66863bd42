/*
 * Makes test pictures with ImageMagick and has Pillow save them again in other formats and pixel
 * modes. A test first creates the PNG, then passes its path to one of the Pillow writers. Both
 * tools throw on failure, so a normal return means the tool reported success.
 */
#include "support/images.h"

namespace testsupport {

std::string MakePicture(const TempDir &dir, const std::string &name, int width, int height) {
  std::string path = dir.File(name);
  std::string size = std::to_string(width) + "x" + std::to_string(height);
  // The arguments go to the program without a shell, so parentheses and # need no quoting. Shapes
  // scale with the picture: at 100 by 80 the rectangle runs from 20,20 to 50,60 and the circle is
  // centred at 75,40 with radius 16. Gradient, noise and flat areas together give both varied and
  // repeating pixels.
  Convert({"-size",
           size,
           "gradient:#ff2000-#0030ff",
           "(",
           "-size",
           size,
           "plasma:fractal",
           "-seed",
           "7",
           ")",
           "-compose",
           "blend",
           "-define",
           "compose:args=30",
           "-composite",
           "-fill",
           "#20c040",
           "-draw",
           "rectangle " + std::to_string(width / 5) + "," + std::to_string(height / 4) + " " +
               std::to_string(width / 2) + "," + std::to_string(height * 3 / 4),
           "-fill",
           "white",
           "-draw",
           "circle " + std::to_string(width * 3 / 4) + "," + std::to_string(height / 2) + " " +
               std::to_string(width * 3 / 4 + height / 5) + "," + std::to_string(height / 2),
           "-depth",
           "8",
           "-type",
           "TrueColor",
           "PNG24:" + path});
  return path;
}

namespace {
// Pillow converts the picture to `mode` (P: an adaptive palette of 64 colours)
// and saves it; Targa takes the run-length and orientation options.
void PillowWrite(const std::string &png, const std::string &out, const std::string &mode, const std::string &targa,
                 bool rle, int orientation) {
  // The list after the script fills sys.argv from index 1, so its order must match the indices
  // used in the script.
  Python(
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1]).convert('RGB')\n"
      "mode = sys.argv[3]\n"
      "im = im.convert('P', palette=Image.ADAPTIVE, colors=64) if mode == 'P' else im.convert(mode)\n"
      "if sys.argv[4] == 'TGA':\n"
      "    kw = {'orientation': int(sys.argv[6])}\n"
      "    if sys.argv[5] == '1': kw['compression'] = 'tga_rle'\n"
      "    im.save(sys.argv[2], format='TGA', **kw)\n"
      "else:\n"
      "    im.save(sys.argv[2])\n",
      {png, out, mode, targa, rle ? "1" : "0", std::to_string(orientation)});
}
}  // namespace

void PillowTarga(const std::string &png, const std::string &out, const std::string &mode, bool rle, int orientation) {
  PillowWrite(png, out, mode, "TGA", rle, orientation);
}

void PillowSave(const std::string &png, const std::string &out, const std::string &mode) {
  // The empty format name selects the branch where Pillow goes by the output file's extension; the
  // last two arguments are not used there.
  PillowWrite(png, out, mode, "", false, 0);
}

}  // namespace testsupport
