/*
 * Turns the manifest of a fixture script into reader cases and checks a CGSource reader against
 * each. MakeReaderCases fills the folder given by the caller, and the cases hold paths into it, so
 * that folder must outlive them. CheckReaderCase opens a case's file, reads it whole, then by rows
 * and by a window, and hands the pixels to Compare. Failures travel as text, with the empty string
 * for success; exceptions from opening or reading are turned into text too.
 */
#include "support/reader_cases.h"

#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace testsupport {

std::vector<ReaderCase> MakeReaderCases(const std::string &sourceDir, const std::string &format, const TempDir &dir) {
  const std::string script = sourceDir + "/tests/imaging/reader_fixtures.py";
  std::string err;
  if (Run({"/usr/bin/python3", script, format, dir.Path().string()}, nullptr, &err) != 0)
    throw std::runtime_error("reader_fixtures.py " + format + " failed: " + err);
  Bytes manifest = ReadFileOrThrow(dir.File("manifest.txt"));
  std::istringstream in(std::string(manifest.begin(), manifest.end()));
  std::vector<ReaderCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream f(line);
    ReaderCase c;
    std::string ref;
    f >> c.name >> c.file >> c.width >> c.height >> c.tolerance >> ref;
    // A manifest line needs all six fields; a missing one or a non-numeric size or tolerance
    // leaves the stream failed.
    if (!f) throw std::runtime_error("bad manifest line: " + line);
    c.file = dir.File(c.file);
    // The prefix is 6 characters long, so "error:12" gives errorCode 12. The reference then stays
    // empty, which is how CheckReaderCase recognises an error case.
    if (ref.rfind("error:", 0) == 0)
      c.errorCode = std::atoi(ref.c_str() + 6);
    else
      c.reference = dir.File(ref);
    cases.push_back(c);
  }
  return cases;
}

namespace {

// "" when the delivered pixels of rect are the reference's within tolerance.
std::string Compare(const Image &got, const Bytes &ref, int refWidth, CRect rect, int tolerance) {
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x)
      for (int k = 0; k < 3; ++k) {
        int a = got.rgb[(size_t(y) * got.width + x) * 3 + k];
        // got counts from the corner of rect, ref from that of the whole image. With refWidth 10,
        // rect.left 3, rect.top 2 and x 1, y 0, k 2 the byte is (2 * 10 + 1 + 3) * 3 + 2 = 74.
        int b = ref[((size_t(y) + rect.top) * refWidth + x + rect.left) * 3 + k];
        if (std::abs(a - b) > tolerance) {
          std::ostringstream s;
          s << "pixel (" << x + rect.left << ", " << y + rect.top << ") byte " << k << ": got " << a << ", tool " << b;
          return s.str();
        }
      }
  return "";
}

}  // namespace

std::string CheckReaderCase(const ReaderCase &c, int type) {
  try {
    std::unique_ptr<CGSource> src(CGSource::CreateGSourceObject(c.file, type));
    if (!src) return "no reader for the type";
    if (c.reference.empty()) {
      // The expected exception leaves from here or from the creation above and is judged in the
      // first catch; coming back normally is the failure.
      Deliver(*src);
      return "read without an error, expected format error " + std::to_string(c.errorCode);
    }
    CSize size = src->GetSize();
    if (size.cx != c.width || size.cy != c.height)
      return "size " + std::to_string(size.cx) + " x " + std::to_string(size.cy);
    Bytes ref = ReadFileOrThrow(c.reference);
    // Compare indexes ref without a bounds check, so the size must match first: 10 x 8 needs 240
    // bytes.
    if (ref.size() != size_t(c.width) * c.height * 3) return "reference of the wrong size";
    std::string r = Compare(Deliver(*src), ref, c.width, CRect(0, 0, c.width, c.height), c.tolerance);
    if (!r.empty()) return "whole image: " + r;
    // Rows asked for backwards make the stream readers start over.
    for (int y = c.height - 1; y >= 0; --y) {
      CRect row(0, y, c.width, y + 1);
      r = Compare(DeliverRect(*src, row), ref, c.width, row, c.tolerance);
      if (!r.empty()) return "rows from the bottom: " + r;
    }
    // For 10 x 8 this is columns 3 to 7 of rows 2 to 7, so both the left and the right edge are
    // cut.
    CRect window(c.width / 3, c.height / 4, c.width - c.width / 4, c.height);
    if (!window.IsEmpty()) {
      r = Compare(DeliverRect(*src, window), ref, c.width, window, c.tolerance);
      if (!r.empty()) return "window: " + r;
    }
    return "";
  } catch (const CGSourceException &e) {
    if (c.reference.empty() && e.m_nCode == c.errorCode) return "";
    return std::string("format error: ") + e.what();
  } catch (const std::exception &e) {
    return std::string("exception: ") + e.what();
  }
}

}  // namespace testsupport
