/*
 * Walks a primitives list from base to top with a cursor and turns each record into one text, in
 * list order. The first byte of a record is its kind, which decides where its count and
 * coordinates are read. Short and long forms give the same text, so a test need not know which
 * form the interpreter chose.
 */
#include "support/prim_text.h"

#include "graphics/prim_list.h"
#include "graphics/prim_walk.h"

namespace testsupport {

namespace {

// `first` is the byte offset of the first vertex. Each vertex takes four bytes, y before x, so a
// stored pair 200, 800 is printed as " 800,200".
std::string Vertices(const char *name, const uint8_t *rec, int first, int n) {
  std::string s = name;
  for (int i = 0; i < n; ++i) {
    const int off = first + 4 * i;
    // Appended piece by piece: g++ 12 warns of a false overlap in the
    // temporaries of a chain of + in the Release build.
    s += ' ';
    s += std::to_string(PrimRdS16(rec, off + 2));
    s += ',';
    s += std::to_string(PrimRdS16(rec, off));
  }
  return s;
}

}  // namespace

std::vector<std::string> PrimRecordsText(uint8_t *base, uint8_t *top) {
  std::vector<std::string> out;
  PrimCursor cur(base, top);
  while (uint8_t *r = cur.Next()) {
    switch (r[0]) {
      case PrimKindColor:
        out.push_back("color " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " " + std::to_string(r[3]));
        break;
      case PrimKindShortPoly: out.push_back(Vertices("poly", r, PrimShortPolyT::Vertices, r[PrimShortPolyT::N])); break;
      // The long forms hold a 16-bit count where the short ones have a single byte.
      case PrimKindLongPoly:
        out.push_back(Vertices("poly", r, PrimLongPolyT::Vertices, PrimRd16(r, PrimLongPolyT::N)));
        break;
      case PrimKindShortLine: out.push_back(Vertices("line", r, PrimShortLineT::Vertices, r[PrimShortLineT::N])); break;
      case PrimKindLongLine:
        out.push_back(Vertices("line", r, PrimLongLineT::Vertices, PrimRd16(r, PrimLongLineT::N)));
        break;
      // This kind has four separate coordinate fields instead of a counted vertex array, but is
      // printed like a polyline of two points.
      case PrimKindLine: {
        std::string s = "line " + std::to_string(PrimRdS16(r, PrimLineT::X0)) + "," +
                        std::to_string(PrimRdS16(r, PrimLineT::Y0)) + " " +
                        std::to_string(PrimRdS16(r, PrimLineT::X1)) + "," + std::to_string(PrimRdS16(r, PrimLineT::Y1));
        out.push_back(s);
        break;
      }
      default: out.push_back("other " + std::to_string(r[0]));
    }
  }
  return out;
}

}  // namespace testsupport
