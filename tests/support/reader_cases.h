// Cases of the reader tests built by reader_fixtures.py: image files made by
// independent tools and the pixels those tools decode from them, or the
// format error the reader must end in.
#pragma once
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace testsupport {

struct ReaderCase {
  std::string name;
  std::string file;  // full path
  int width = 0;
  int height = 0;
  int tolerance = 0;      // largest difference allowed per byte
  std::string reference;  // full path of the RGB rows; empty for an error case
  int errorCode = 0;      // the format error expected when reference is empty
};

// Runs the fixture script (tests/imaging/reader_fixtures.py of the source
// tree) for a format ("tiff", "pcx", "bmp", "jpeg") into dir and answers its
// cases.
std::vector<ReaderCase> MakeReaderCases(const std::string &sourceDir, const std::string &format, const TempDir &dir);

// Opens the case's file as file-type `type` and checks it: the whole image,
// every row asked for from the bottom up, and a window of columns must be the
// reference pixels; an error case must end in CGSourceException with its
// code, at construction or while rows are read.  Answers "" when the case
// holds, else what went wrong.
std::string CheckReaderCase(const ReaderCase &c, int type);

}  // namespace testsupport
