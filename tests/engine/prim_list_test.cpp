// The primitives list: writer rules, overflow, the bounded walks, the swap
// walker, and the dump and statistics texts.
#include "graphics/prim_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/debug_console.h"
#include "core/host_interface.h"
#include "graphics/prim_walk.h"
#include "support/bkl_fixture.h"

namespace {

// Fills small primitive lists through the PrimPut writers, then checks the raw record bytes, the
// byte swap of big-endian copies and the dump texts. The writers take no list argument: building a
// List hands its buffer to PrimInit, and from then on the writers, PrimBase and PrimTop work on
// that buffer. A second List in one test therefore takes over, and reading through the first one
// would show the second one's records. Records walks the list with a bounded cursor and Dump
// prints it. Engine errors come back as numbers through Raised. Font hooks, the frame mode and the
// raster offset map are also global, so tests that set them put them back.
struct List {
  std::vector<uint8_t> buf;
  explicit List(int size = 4096) : buf(size_t(size), 0xEE) { PrimInit(buf.data(), size); }
  std::vector<uint8_t *> Records() {
    std::vector<uint8_t *> out;
    PrimCursor cur(PrimBase(), PrimTop());
    while (uint8_t *r = cur.Next()) out.push_back(r);
    // The cursor also stops at a record it cannot step over, so ending exactly at the top proves
    // that the whole list was walked.
    EXPECT_EQ(cur.p, PrimTop());
    return out;
  }
  std::string Dump() { return PrimDumpText(PrimBase(), PrimTop(), PrimSize(), 1 << 20); }
};

// Runs f inside an engine error frame and returns the code of the error it raised, or 0 when f ran
// to its end.
template <class F>
int Raised(F f) {
  return ErrorFrame([&] {
    f();
    return 0;
  });
}

// Zeroing the whole struct first matters: the op and background colours and the pattern pointer
// stay 0 unless a test sets them, and the expected bytes and texts rely on that.
ColorSpecT Solid(int r, int g, int b, int mode = 0) {
  ColorSpecT c = {};
  c.kind = PrimKindColor;
  c.r = uint8_t(r), c.g = uint8_t(g), c.b = uint8_t(b);
  c.mode = uint8_t(mode);
  c.fill = PrimFillSolid;
  return c;
}

// Vertices {x, y} of a vertex record.
std::vector<std::pair<int, int>> Vertices(const uint8_t *r) {
  // Kinds 1 and 3 are the short forms, with a one-byte count at byte 1 and vertices from byte 6.
  // The long forms use byte 1 for something else, so their count is the 16-bit word at 2 and
  // vertices start at byte 8.
  bool shortForm = r[0] == 1 || r[0] == 3;
  int n = shortForm ? r[1] : PrimRd16(r, 2);
  int off = shortForm ? 6 : 8;
  std::vector<std::pair<int, int>> v;
  // Each vertex is stored y first, then x, so the two reads are swapped to give {x, y}.
  for (int i = 0; i < n; ++i) v.push_back({PrimRd16(r, off + 4 * i + 2), PrimRd16(r, off + 4 * i)});
  return v;
}

using V = std::vector<std::pair<int, int>>;

TEST(PrimWriter, FreshListHoldsWhite) {
  List l;
  auto recs = l.Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(std::vector<uint8_t>(recs[0], recs[0] + 4), (std::vector<uint8_t>{33, 255, 255, 255}));
  EXPECT_EQ(PrimUsed(), 4);
  EXPECT_EQ(PrimLeft(), 4092);
}

TEST(PrimWriter, Colours) {
  List l;
  // Percentages are scaled to bytes with rounding: 50 gives 127.5, stored as 128, and 100 gives
  // 255. Putting the same colour again adds no record, and neither does the byte form of it below.
  ColorSpecT pct = Solid(50, 0, 100, PrimModePercent);
  PrimPutColor(&pct);
  PrimPutColor(&pct);
  ColorSpecT same = Solid(128, 0, 255, 1);  // mode 1 is drawn as copy: the same record
  PrimPutColor(&same);
  auto recs = l.Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(std::vector<uint8_t>(recs[1], recs[1] + 4), (std::vector<uint8_t>{33, 128, 0, 255}));

  // The 0x80 bit in the mode selects the colour record with op colours, kind 54. It is 8 bytes
  // long and keeps the mode byte whole.
  ColorSpecT inter = Solid(1, 2, 3, 0x85);
  inter.opR = 7, inter.opG = 8, inter.opB = 9;
  PrimPutColor(&inter);
  PrimPutColor(&inter);
  recs = l.Records();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(recs[2], recs[2] + 8), (std::vector<uint8_t>{54, 1, 2, 3, 0x85, 7, 8, 9}));

  const uint8_t pat[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ColorSpecT p8 = Solid(10, 20, 30, 2);
  p8.fill = PrimFill8x8;
  p8.bkR = 40, p8.bkG = 50, p8.bkB = 60;
  p8.pattern = pat;
  PrimPutColor(&p8);
  PrimPutColor(&p8);
  recs = l.Records();
  ASSERT_EQ(recs.size(), 4u);
  // In a kind 55 record the background colour ends at byte 10 and the 8 pattern bytes start at
  // byte 12, copied in their given order.
  EXPECT_EQ(recs[3][0], 55);
  EXPECT_EQ(recs[3][10], 60);
  EXPECT_EQ(std::memcmp(recs[3] + 12, pat, 8), 0);

  // Variable pattern: rows r0, r1, r2 per plane are stored r2, r1, r0.
  const uint8_t rows[3 * 3 * 2] = {0x10, 0x11, 0x20, 0x21, 0x30, 0x31,   // red
                                   0x40, 0x41, 0x50, 0x51, 0x60, 0x61,   // green
                                   0x70, 0x71, 0x80, 0x81, 0x90, 0x91};  // blue
  ColorSpecT pv = Solid(1, 1, 1, 3);
  pv.fill = PrimFillVar;
  pv.patRowBytes = 2;
  pv.patNRows = 3;
  pv.pattern = rows;
  PrimPutColor(&pv);
  PrimPutColor(&pv);
  recs = l.Records();
  ASSERT_EQ(recs.size(), 5u);
  const uint8_t *r = recs[4];
  EXPECT_EQ(r[0], 56);
  // The entry size is the 14 fixed bytes plus 3 planes * 3 rows * 2 bytes = 18, so 32. A walk
  // needs it to find the next record.
  EXPECT_EQ(PrimRd16(r, 8), 14 + 18);
  const uint8_t stored[18] = {0x30, 0x31, 0x20, 0x21, 0x10, 0x11, 0x60, 0x61, 0x50,
                              0x51, 0x40, 0x41, 0x90, 0x91, 0x80, 0x81, 0x70, 0x71};
  EXPECT_EQ(std::memcmp(r + 14, stored, 18), 0);
  // A different pattern of the same size is a new colour.
  uint8_t other[18];
  std::memcpy(other, rows, 18);
  // Only the last of the 18 bytes differs, so a comparison that stopped at the sizes or the first
  // rows would wrongly take this for the current colour.
  other[17] ^= 1;
  pv.pattern = other;
  PrimPutColor(&pv);
  EXPECT_EQ(l.Records().size(), 6u);
}

TEST(PrimWriter, ThinSegmentsJoin) {
  List l;
  PrimPutLine(0, 0, 10, 5, 0);    // A-B
  PrimPutLine(10, 5, 20, 30, 0);  // B-C
  PrimPutLine(20, 30, 7, 2, 0);   // C-D
  auto recs = l.Records();
  // One record besides the white: the kind 10 line became a kind 1 polyline when the second
  // segment met its end, and the third segment extended that.
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1][0], 1);
  EXPECT_EQ(Vertices(recs[1]), (V{{0, 0}, {10, 5}, {20, 30}, {7, 2}}));
  // The extent has to follow each added vertex. The top is the largest y, 30 from C, and the
  // bottom is the smallest, 0 from A.
  EXPECT_EQ(PrimRd16(recs[1], 2), 30);  // YTop
  EXPECT_EQ(PrimRd16(recs[1], 4), 0);   // YBott

  List m;
  PrimPutLine(0, 0, 10, 5, 0);    // A-B
  // The shared point is this segment's second end, so the writer has to append the first end, C,
  // and not B again.
  PrimPutLine(20, 30, 10, 5, 0);  // C-B shares B
  recs = m.Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(Vertices(recs[1]), (V{{0, 0}, {10, 5}, {20, 30}}));

  List n;
  PrimPutLine(3, 9, 4, 1, 0);
  recs = n.Records();
  ASSERT_EQ(recs[1][0], 10);
  EXPECT_EQ(PrimRd16(recs[1], 2), 9);  // y1, the larger y, first
  EXPECT_EQ(PrimRd16(recs[1], 4), 3);
  PrimPutLine(4, 1, 4, 1, 0);      // a point on the line adds nothing
  PrimPutLine(50, 50, 60, 60, 0);  // apart: a new line
  recs = n.Records();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1][0], 10);
  EXPECT_EQ(recs[2][0], 10);
}

TEST(PrimWriter, ThickSegmentsJoinByThickness) {
  List l;
  // Thick lines go straight into a kind 2 record, even with two vertices, because that form has a
  // thickness byte.
  PrimPutLine(0, 0, 10, 0, 3);
  PrimPutLine(10, 0, 10, 10, 3);
  PrimPutLine(20, 10, 10, 10, 3);  // shares its second end
  // It starts where the last polyline ended, but a record holds a single thickness, so it opens a
  // new one.
  PrimPutLine(20, 10, 30, 10, 4);  // other thickness
  PrimPutLine(0, 0, 1, 1, 300);    // beyond 254 is still thick
  auto recs = l.Records();
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[1][0], 2);
  EXPECT_EQ(recs[1][1], 3);
  EXPECT_EQ(Vertices(recs[1]), (V{{0, 0}, {10, 0}, {10, 10}, {20, 10}}));
  EXPECT_EQ(recs[2][1], 4);
  // Thickness is capped at 254 because 255 in this byte marks a thin line, as the long thin
  // polyline in the next test shows.
  EXPECT_EQ(recs[3][1], 254);
}

TEST(PrimWriter, ShortRecordsTurnLong) {
  List l(8192);
  PrimPutPolyStart(0, 0);
  // The start and 254 points make 255 vertices, the most that the one-byte count of a short record
  // can hold.
  for (int i = 1; i < 255; ++i) PrimPutPolyPoint(i, i % 7);
  auto recs = l.Records();
  ASSERT_EQ(recs.back()[0], 3);
  EXPECT_EQ(recs.back()[1], 255);
  // Vertex 256 turns the record into the long form. Its header is 8 bytes instead of 6, so the
  // vertices already written must move up by 2; the checks of v[0] and v[254] would catch a lost
  // or shifted one.
  PrimPutPolyPoint(1000, 900);
  recs = l.Records();
  const uint8_t *r = recs.back();
  ASSERT_EQ(r[0], 4);
  EXPECT_EQ(r[1], 255);
  EXPECT_EQ(PrimRd16(r, 2), 256);
  EXPECT_EQ(PrimRd16(r, 4), 900);
  EXPECT_EQ(PrimRd16(r, 6), 0);
  auto v = Vertices(r);
  EXPECT_EQ(v[0], std::make_pair(0, 0));
  EXPECT_EQ(v[254], std::make_pair(254, 254 % 7));
  EXPECT_EQ(v[255], std::make_pair(1000, 900));
  PrimPutPolyPoint(1000, 900);  // a repeated vertex is dropped
  EXPECT_EQ(PrimRd16(l.Records().back(), 2), 256);
  // White colour 4, long header 8 and 256 vertices of 4 bytes: 1036. The repeated vertex must not
  // have taken space either.
  EXPECT_EQ(PrimUsed(), 4 + 8 + 4 * 256);

  // The same for a thin polyline.
  List m(8192);
  PrimPutLine(0, 0, 1, 0, 0);
  // Two vertices from the first segment and 255 more from the loop give 257, so one record passes
  // through all three thin line forms.
  for (int i = 2; i <= 256; ++i) PrimPutLine(i - 1, 0, i, 0, 0);
  recs = m.Records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1][0], 2);
  EXPECT_EQ(recs[1][1], 255);
  EXPECT_EQ(PrimRd16(recs[1], 2), 257);
}

TEST(PrimWriter, LongRecordStopsAt65535Vertices) {
  // The buffer has room for more than 65535 vertices, so the error below comes from the 16-bit
  // count and not from a full list.
  List l(8 + 4 * 65535 + 64);
  PrimPutPolyStart(0, 0);
  // Splitting i into its low 14 bits and the rest keeps the coordinates small, while neighbouring
  // points still differ. Equal neighbours would be dropped and the count would fall short.
  for (int i = 1; i < 65535; ++i) PrimPutPolyPoint(i & 0x3FFF, i >> 14);
  auto before = l.Records();
  ASSERT_EQ(PrimRd16(before.back(), 2), 65535);
  EXPECT_EQ(Raised([] { PrimPutPolyPoint(7, 7); }), 8);
  // The polygon was the record being extended: the list ends before it.
  auto recs = l.Records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_FALSE(PrimWriting());
}

TEST(PrimWriter, OverflowDropsOnlyThePartialRecord) {
  List l(64);
  PrimPutLine(0, 0, 5, 5, 0);  // complete kind 10 record
  ColorSpecT red = Solid(255, 0, 0);
  PrimPutColor(&red);
  int used = PrimUsed();
  // With 20 more points the polygon would need 6 + 4 * 21 = 90 bytes, more than the whole 64-byte
  // list, so one of the calls below must overflow while the record is being extended.
  PrimPutPolyStart(1, 1);
  int code = Raised([] {
    for (int i = 0; i < 20; ++i) PrimPutPolyPoint(i * 3, i);
  });
  EXPECT_EQ(code, 8);
  EXPECT_EQ(PrimUsed(), used) << "the list ends before the polygon";
  auto recs = l.Records();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[2][0], 33);
  // Writing has stopped: every writer is silent until the next reset.
  EXPECT_EQ(Raised([] { PrimPutLine(1, 2, 3, 4, 0); }), 0);
  EXPECT_EQ(PrimUsed(), used);
  ColorSpecT black = Solid(0, 0, 0, PrimModePercent);
  // The reset starts writing again and puts the given colour in as the first record, which
  // accounts for the 4 bytes used.
  PrimReset(&black);
  EXPECT_TRUE(PrimWriting());
  EXPECT_EQ(PrimUsed(), 4);

  // A new record that does not fit takes nothing else with it.
  List m(20);
  PrimPutChar('A', 1, 2, 3, 0);  // 4 + 10 bytes
  // 14 of the 20 bytes are taken and 6 are left, too few for another 10-byte character. The first
  // character is complete and must stay.
  EXPECT_EQ(Raised([] { PrimPutChar('B', 1, 2, 3, 0); }), 8);
  EXPECT_EQ(PrimUsed(), 14);
}

TEST(PrimWriter, PolyPointNeedsAPolygon) {
  List l;
  PrimPutLine(0, 0, 1, 1, 0);
  // The last record is a line, and a polygon point may only extend a polygon.
  EXPECT_EQ(Raised([] { PrimPutPolyPoint(5, 5); }), 7029);
  ColorSpecT c = Solid(1, 1, 1);
  // After the reset the list holds just a colour, so there is no region for the region line to go
  // into.
  PrimReset(&c);
  EXPECT_EQ(Raised([] { PrimPutRegionLine(3, 0, nullptr); }), 7029);
}

TEST(PrimWriter, FontsAreHandles) {
  List l;
  PrimPutFont(3, 1);
  PrimPutFont(3, 1);
  // The same font with another rotation is a new record, while the exact repeat above is not.
  PrimPutFont(3, 2);
  PrimPutChar('x', 10, 20, 25, 15);
  auto recs = l.Records();
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(PrimRd32(recs[1], 2), 3u);
  EXPECT_EQ(recs[2][1], 2);
  EXPECT_EQ(Raised([] { PrimPutFont(0, 0); }), 73) << "a font record must name a font";

  static const char *names[] = {"", "Helvetica", "Times", "Courier"};
  // Handles are indexes into names, and slot 0 is left out because 0 names no font. The lookup
  // returns the address of the array slot, so the name hook dereferences it once to get the
  // string.
  PrimFontHooksT hooks = {[](PrimFontRef ref) -> const void * { return ref >= 1 && ref <= 3 ? &names[ref] : nullptr; },
                          [](const void *font) { return *static_cast<const char *const *>(font); }};
  PrimSetFontHooks(&hooks);
  EXPECT_STREQ(PrimFontName(3), "Courier");
  EXPECT_EQ(PrimFontLookup(9), nullptr);
  EXPECT_NE(l.Dump().find("Font \"Courier\" Rot=2\r"), std::string::npos);
  // Without hooks the dump falls back to the handle number. Clearing them also matters for later
  // tests, which expect names such as "#2".
  PrimSetFontHooks(nullptr);
  EXPECT_NE(l.Dump().find("Font \"#3\" Rot=1\r"), std::string::npos);
}

TEST(PrimWriter, RastersAndTables) {
  List l;
  PrimColorTableT none = {0, nullptr};
  PrimPutMacLUT(&none);
  auto recs = l.Records();
  ASSERT_EQ(recs.back()[0], 52);
  // One bit per plane tells that all its entries are zero. A table without colours has no entry
  // that is not, so all three bits are set, and the record is just its 6 fixed bytes.
  EXPECT_EQ(recs.back()[1], 7);
  EXPECT_EQ(PrimRd16(recs.back(), 4), 6);

  const uint16_t entries[2 * 3] = {0x1234, 0, 0xFF00, 0x8000, 0, 0x0100};
  PrimColorTableT table = {2, entries};
  PrimPutMacLUT(&table);
  PrimPutMacLUT(&table);
  recs = l.Records();
  ASSERT_EQ(recs.size(), 3u);
  const uint8_t *lut = recs.back();
  EXPECT_EQ(lut[1], 2);  // every green entry is 0
  EXPECT_EQ(PrimRd16(lut, 4), 12);
  // The table is stored by plane, keeping the high byte of each 16-bit entry: reds 12 80, greens
  // 00 00, blues FF 01. That gives the length 6 + 3 * 2 = 12 checked above.
  EXPECT_EQ(std::vector<uint8_t>(lut + 6, lut + 12), (std::vector<uint8_t>{0x12, 0x80, 0, 0, 0xFF, 0x01}));

  PrimRectT src = {0, 0, 100, 50}, dst = {10, 20, 110, 70};
  const uint16_t op[3] = {1, 2, 0xFFFF};
  PrimPutMacRaster(13, 1, &src, &dst, 8, 1, 0x12345678, op, 0, 0, 1, 0);
  const uint8_t *r = l.Records().back();
  ASSERT_EQ(r[0], 51);
  EXPECT_EQ(PrimRd16(r, 2), 70);
  // Rectangles exclude one edge, records hold inclusive ranges. The rows between 20 and 70 become
  // 21 to 70 and the columns between 10 and 110 become 10 to 109, so 50 rows and 100 columns
  // remain.
  EXPECT_EQ(PrimRd16(r, 4), 21);
  EXPECT_EQ(PrimRd16(r, 8), 109);
  EXPECT_EQ(PrimRd16(r, 16), 49);
  EXPECT_EQ(PrimRd32(r, 34), 0x12345678u);
  EXPECT_EQ(PrimRd32(r, 38), 0x12345678u);
  // The width comes from the row bytes, 13 * 8 bits at 1 bit per pixel = 104, and not from the
  // 100-pixel source rectangle.
  EXPECT_EQ(PrimWidestRaster, 104);
  size_t before = l.Records().size();
  PrimPutMacRaster(10, 3, &src, &dst, 0, 0, 0, op, 0, 0, 0, 0);   // 3 bits: no record
  PrimPutMacRaster(10, 16, &src, &dst, 0, 0, 0, op, 0, 0, 0, 0);  // 16 bits indexed: no record
  PrimPutMacRaster(10, 0, &src, &dst, 0, 0, 0, op, 0, 0, 0, 16);  // no bits at all
  EXPECT_EQ(l.Records().size(), before);
  PrimPutMacRaster(10, 32, &src, &dst, 0, 0, 0, op, 0, 0, 0, 16);
  EXPECT_EQ(l.Records().size(), before + 1);

  // In black-and-white frame mode the table goes in grey.
  PrimBWFrameMode = 1;
  const uint16_t rgb[3] = {0xFFFF, 0, 0};
  PrimColorTableT red = {1, rgb};
  PrimPutMacImage(1, 8, &red, &src, &dst, 0, 0, 0, op, 0, 0, 1, 0);
  PrimBWFrameMode = 0;
  recs = l.Records();
  const uint8_t *g = recs[recs.size() - 2];
  ASSERT_EQ(g[0], 52);
  // Red weighs 77/256 in the grey: (77 * 65535 + 255) / 256 = 19712, whose high byte is 77. The
  // same byte goes into each plane checked.
  int grey = (77 * 0xFFFF + 255) / 256;
  EXPECT_EQ(g[6], grey >> 8);
  EXPECT_EQ(g[7], grey >> 8);
  EXPECT_EQ(recs.back()[0], 51);
}

TEST(PrimWriter, RegionsAndRasterLines) {
  List l;
  const uint16_t space[2] = {640, 480};
  PrimRectT bounds = {5, 6, 105, 206};
  // The third argument reserves 16 bytes for line entries, so the record length at offset 16 is 20
  // + 16 = 36 whether or not they get filled.
  PrimPutRegion(space, &bounds, 16, 1);
  EXPECT_EQ(PrimRegionFlag, 1);
  const uint16_t pairs[4] = {1, 5, 9, 12};
  PrimPutRegionLine(7, 4, pairs);  // 12 bytes
  PrimPutRegionLine(8, 4, pairs);  // would need 12 more: dropped
  // An entry without values takes 4 bytes, exactly what the first line left of the 16. It still
  // fits after the longer line was dropped, so the used count at offset 18 reaches 16.
  PrimPutRegionLine(9, 0, nullptr);
  PrimPutNoRegion(1);
  auto recs = l.Records();
  ASSERT_EQ(recs.size(), 3u);
  const uint8_t *r = recs[1];
  EXPECT_EQ(PrimRd16(r, 4), 206);
  EXPECT_EQ(PrimRd16(r, 6), 7);
  EXPECT_EQ(PrimRd16(r, 10), 104);
  EXPECT_EQ(PrimRd16(r, 16), 36);
  EXPECT_EQ(PrimRd16(r, 18), 16);
  EXPECT_EQ(PrimRd16(r, 20), 12);
  EXPECT_EQ(PrimRd16(r, 22), 7);
  EXPECT_EQ(PrimRd16(r, 32), 4);
  EXPECT_EQ(PrimRd16(r, 34), 9);

  // The nodes are declared last to first so that each can point to its successor; the chain reads
  // a, b, c, and the record stores their byte pairs in that order.
  PrimRunNodeT c = {nullptr, 7, 8}, b = {&c, 3, 4}, a = {&b, 1, 2};
  PrimPutRasterLine(9, 10, 11, 3, &a);
  r = l.Records().back();
  ASSERT_EQ(r[0], 50);
  EXPECT_EQ(PrimRd16(r, 8), 3);
  EXPECT_EQ(std::vector<uint8_t>(r + 10, r + 16), (std::vector<uint8_t>{1, 2, 3, 4, 7, 8}));
  // The count must match the chain of three nodes: 4 runs past its end, 2 leaves a node over, and
  // each has its own code. These errors do not stop writing, or the next call would return 0.
  EXPECT_EQ(Raised([&] { PrimPutRasterLine(0, 0, 0, 4, &a); }), 7075);
  EXPECT_EQ(Raised([&] { PrimPutRasterLine(0, 0, 0, 2, &a); }), 7076);
  PrimRunNodeT bad = {nullptr, 256, 0};
  EXPECT_EQ(Raised([&] { PrimPutRasterLine(0, 0, 0, 1, &bad); }), 7077);
}

// Builds a list with every kind that has a writer, and a raster character
// put in by hand (no writer makes one).
// The two pattern colours: an 8x8 pattern with op and background colours of
// its own, and a pattern of two rows of one byte.
void PutPatternColours() {
  const uint8_t pat[8] = {0xAA, 0x55, 1, 2, 3, 4, 5, 6};
  ColorSpecT p = Solid(4, 5, 6, 0x82);
  p.opR = 10, p.opG = 11, p.opB = 12;
  p.bkR = 20, p.bkG = 21, p.bkB = 22;
  p.fill = PrimFill8x8;
  p.pattern = pat;
  PrimPutColor(&p);
  // Three planes of two one-byte rows make 6 bytes, so this record's entry size is 14 + 6 = 20.
  const uint8_t rows[6] = {1, 2, 3, 4, 5, 6};
  ColorSpecT v = Solid(7, 8, 9, 2);
  v.fill = PrimFillVar;
  v.patRowBytes = 1;
  v.patNRows = 2;
  v.pattern = rows;
  PrimPutColor(&v);
}

// The dump test lists the text of these records in order, so a call added, moved or changed here
// needs the same change in that text.
void WriteEveryKind() {
  ColorSpecT c = Solid(9, 8, 7);
  PrimPutColor(&c);
  PrimPutLine(0, 0, 10, 10, 0);
  PrimPutLine(10, 10, 20, 5, 0);
  // This line touches neither end of the polyline before it, so it stays a separate kind 10
  // record.
  PrimPutLine(100, 100, 200, 90, 0);
  PrimPutLine(1, 1, 2, 2, 5);
  PrimPutSubPolyStart();
  PrimPutPolyStart(3, 4);
  PrimPutPolyPoint(30, 40);
  PrimPutPolyPoint(3, 40);
  PrimPutSubPolyEnd();
  PrimPutFont(2, 1);
  PrimPutChar('Q', -3, 400, 410, 390);
  ColorSpecT i = Solid(1, 2, 3, 0x83);
  PrimPutColor(&i);
  PutPatternColours();
  PrimRunNodeT run = {nullptr, 12, 34};
  PrimPutRasterLine(5, 6, 7, 1, &run);
  const uint16_t entries[3] = {0x1000, 0x2000, 0x3000};
  PrimColorTableT t = {1, entries};
  PrimRectT src = {0, 0, 8, 8}, dst = {1, 2, 9, 10};
  const uint16_t op[3] = {0xAB, 0xCD, 0xEF};
  PrimPutMacImage(8, 8, &t, &src, &dst, 1, 2, 1234567, op, 0, 0, 1, 0);
  const uint16_t space[2] = {100, 200};
  PrimRectT b = {1, 2, 3, 4};
  PrimPutRegion(space, &b, 12, 0);
  const uint16_t vals[2] = {2, 9};
  PrimPutRegionLine(3, 2, vals);
  PrimPutNoRegion(0);
  // 32 fixed bytes plus 3 rows of 2 bytes. The same total, 38, goes into the length word at offset
  // 24; a walk steps by that word and would lose the next record if it disagreed.
  uint8_t *rc = PrimAlloc(32 + 2 * 3);
  // The list buffer starts filled with 0xEE, which would show up in the dump for each field not
  // set below.
  std::memset(rc, 0, 38);
  rc[0] = 53;
  PrimWr16(rc, 10, 2);   // RowBytes
  PrimWr16(rc, 12, 3);   // NRows
  PrimWr16(rc, 14, 11);  // charWidth
  PrimWr16(rc, 18, 0x1FF);
  PrimWr32(rc, 24, 38);
  rc[28] = 0xC0;
}

TEST(PrimSwap, BigEndianBlockDumpsTheSame) {
  List l(8192);
  WriteEveryKind();
  std::string dump = l.Dump();
  std::vector<uint8_t> memory(PrimBase(), PrimTop());
  for (int kind : {1, 2, 3, 10, 16, 32, 33, 34, 35, 50, 51, 52, 53, 54, 55, 56, 60, 61})
    EXPECT_NE(std::find_if(l.Records().begin(), l.Records().end(), [&](uint8_t *r) { return r[0] == kind; }),
              l.Records().end())
        << "kind " << kind;

  auto block = testsupport::PrimListToBigEndian(memory.data(), memory.size());
  // If the conversion had changed nothing, the swap below could pass without doing any work.
  EXPECT_NE(block, memory);
  ASSERT_EQ(Raised([&] { PrimListSwapBytes(block.data(), int(block.size())); }), 0);
  EXPECT_EQ(block, memory);
  // The size passed in equals 8192 once the two equal lengths cancel, so the used and left figures
  // in the heading match those of the original list.
  std::string again =
      PrimDumpText(block.data(), block.data() + block.size(), int(block.size()) + 8192 - int(memory.size()), 1 << 20);
  EXPECT_EQ(again, dump);
  EXPECT_EQ(dump.find("Warning"), std::string::npos);
  EXPECT_EQ(dump.find("Unknown"), std::string::npos);
}

TEST(PrimSwap, RasterOffsetsFollowTheRotationTable) {
  List l;
  PrimRectT src = {0, 0, 8, 8}, dst = {1, 2, 9, 10};
  const uint16_t op[3] = {};
  PrimPutMacRaster(8, 8, &src, &dst, 0, 0, 5000, op, 0, 0, 1, 0);
  auto block = testsupport::PrimListToBigEndian(PrimBase(), size_t(PrimUsed()));
  // A made-up map that is easy to recognise: 5000 becomes 5000 * 2 + 1 = 10001. Both offset words
  // of the raster must go through it.
  PrimRasterOffsetMap = [](uint32_t off) { return off * 2 + 1; };
  // Running the swap in an error frame lets the next line clear the global map even if the swap
  // fails.
  Raised([&] { PrimListSwapBytes(block.data(), int(block.size())); });
  PrimRasterOffsetMap = nullptr;
  // The raster starts at byte 4, after the list's white colour record.
  EXPECT_EQ(PrimRd32(block.data() + 4, 34), 10001u);
  EXPECT_EQ(PrimRd32(block.data() + 4, 38), 10001u);
}

// Malformed big-endian blocks: every one ends with an engine error, never
// loops, never touches a byte past the block (the sanitizer watches).
TEST(PrimSwap, MalformedBlocksEndWithAnError) {
  auto be = [](std::initializer_list<int> bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); };
  // Lengths inside a record must agree with each other as well as with the block. The LUT claims 5
  // colours, which need 6 + 15 = 21 bytes, but gives its length as 6. The pattern needs 14 + 3
  // bytes in an entry of 14. A zero length would leave a walk standing on the same record.
  struct Case {
    const char *what;
    std::vector<uint8_t> block;
    int code;
  } cases[] = {
      {"good colour", be({33, 1, 2, 3}), 0},
      {"unknown kind", be({33, 1, 2, 3, 7, 0}), 7043},
      {"cut fixed part", be({33, 1, 2, 3, 10, 0, 0, 1}), 12},
      {"region of length 0", be({60, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0}), 12},
      {"region used beyond length", be({60, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 22, 0, 4, 0, 0}), 12},
      {"region entry of length 0", be({60, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 24, 0, 4, 0, 0, 0, 0}), 12},
      {"raster char of length 0", std::vector<uint8_t>(32, 0), 12},
      {"LUT shorter than its colours", be({52, 0, 0, 5, 0, 6, 1, 2, 3, 4, 5, 6}), 12},
      {"huge vertex count", be({2, 255, 0xFF, 0xFF, 0, 1, 0, 0, 0, 1, 0, 1}), 12},
      {"short line of no vertices", be({1, 0, 0, 0, 0, 0}), 12},
      {"font naming no font", be({32, 0, 0, 0, 0, 0}), 12},
      {"pattern bigger than its entry", be({56, 1, 2, 3, 0, 0, 0, 0, 0, 14, 0, 1, 0, 1}), 12},
      {"raster line past the end", be({50, 0, 0, 1, 0, 1, 0, 1, 0x7F, 0xFF, 1, 2}), 12},
  };
  // Index 6 is the raster character case, whose zeroed block gets its kind here. A case inserted
  // above it would shift the index.
  cases[6].block[0] = 53;
  for (auto &c : cases) {
    auto copy = c.block;
    EXPECT_EQ(Raised([&] { PrimListSwapBytes(copy.data(), int(copy.size())); }), c.code) << c.what;
  }
}

TEST(PrimDump, Texts) {
  List l;
  PrimPutLine(1, 2, 3, 4, 0);
  PrimPutLine(3, 4, 5, 0, 0);
  PrimPutLine(0, 0, 9, 9, 2);
  // The last argument is the total memory in bytes: 2 * 1024 * 1024 prints as 2048 KB.
  std::string stats = PrimDumpText(PrimBase(), PrimTop(), PrimSize(), 2 * 1024 * 1024);
  const std::string records =
      "Color R=255 G=255 B=255\r"
      "Short Line. N=3 YTop=4 YBott=0\r"
      "Thick Line. T=2 N=2 YTop=9 YBott=0\r"
      "End of primitives.\r";
  EXPECT_EQ(stats.substr(stats.size() - records.size()), records);
  // Used is 4 for the colour, 6 + 3 * 4 = 18 for the short line and 8 + 2 * 4 = 16 for the thick
  // one: 38, which leaves 4058 of 4096.
  EXPECT_NE(stats.find("\rPrimitives (38 (0 KB) used, 4058 (4 KB) left):\r"), std::string::npos);
  EXPECT_EQ(stats.substr(0, 29), "\rTotal Memory size: 2048 KB.\r");
  EXPECT_NE(stats.find("\r3 Total Primitives\r0 2 Vertex Lines\r1 Short Lines\r0 Long Lines\r1 Thick Lines\r"),
            std::string::npos);
  EXPECT_NE(stats.find("\r5 Line Vertices.\r0 Polygon Vertices.\r5 Total Vertices.\r"), std::string::npos);
  EXPECT_NE(stats.find("\r1 Thick Lines\r"), std::string::npos);

  // An unknown kind ends the walk, with the warning about the top.
  uint8_t *bad = PrimAlloc(2);
  bad[0] = 9;
  bad[1] = 0;
  // The unknown record starts at 38, printed as 0x026, and the top is at 40. Dump is used because
  // Records expects its walk to reach the top.
  std::string d = l.Dump();
  EXPECT_NE(d.find("Unknown primitive type = 9 at 0x026\r"), std::string::npos);
  EXPECT_NE(d.find("Warning. p = 38 pTOPr=40End of primitives.\r"), std::string::npos);

  // The mode byte is printed in two parts: 0x81 gives mode 1 and fill method 128. The pattern
  // pointer stays null, since the text gives only the pattern's sizes.
  ColorSpecT cs = Solid(1, 2, 3, 0x81);
  cs.fill = PrimFillVar;
  cs.patRowBytes = 4;
  cs.patNRows = 5;
  EXPECT_EQ(ColorSpecText(&cs),
            "Color R=1 G=2 B=3  bkcolor R=0 G=0 B=0  mode=1  opColor R=0 G=0 B=0 Filltype=1 FillMethod=128 "
            "patRowBytes=4 patNRows=5\r");
}

// One record of every kind, as the dump prints it.
TEST(PrimDump, EveryKind) {
  List l(8192);
  WriteEveryKind();
  // The writers make no thin long line and no long polygon of few vertices.
  for (int kind : {PrimKindLongLine, PrimKindLongPoly}) {
    // The extra 8 bytes are two vertices of 4 bytes each and must match the N written below, or
    // the walk would miss the next record. Both kinds share this layout.
    uint8_t *r = PrimAlloc(PrimLongLineT::Size + 8);
    std::memset(r, 0, PrimLongLineT::Size + 8);
    r[0] = uint8_t(kind);
    // Without the thin mark a long line would be printed as a thick one.
    r[1] = PrimThin;
    PrimWr16(r, PrimLongLineT::N, 2);
    PrimWr16(r, PrimLongLineT::YTop, 70);
    PrimWr16(r, PrimLongLineT::YBott, 60);
  }
  const std::string dump = l.Dump();
  const std::string want =
      "Color R=255 G=255 B=255\r"
      "Color R=9 G=8 B=7\r"
      "Short Line. N=3 YTop=10 YBott=0\r"
      "Line x0=200 y0=90 x1=100 y1=100\r"
      "Thick Line. T=5 N=2 YTop=2 YBott=1\r"
      "Sub-Poly Start.\r"
      "Short Poly. N=3 YTop=40 YBott=4\r"
      "Sub-Poly End.\r"
      "Font \"#2\" Rot=1\r"
      "Character 'Q'. YTop=410 YBott=390 X=-3 Y=400\r"
      "Color red=1 grn=2 blu=3 mode=3 fillmethod=128\ropColor red=0 grn=0 blu=0\r"
      "Color red=4 grn=5 blu=6 mode=2 fillmethod=128\ropColor red=10 grn=11 blu=12bkColor red=20 grn=21 blu=22\r"
      "Color red=7 grn=8 blu=9 mode=2 fillmethod=0\ropColor red=0 grn=0 blu=0EntrySize=20 patRowBytes=1 patNRows=2\r"
      "Raster Line. RLE format. NRuns=1 X=5 YTop=7 YBott=6\r"
      "Mac LUT. NColors=1IsZero=0,0,0\r"
      "Mac Raster. Bits/pixel=8 RowBytes=8 Mode=1\r   YTop=10 YBott=3 XMin=1 XMax=8\r   RYMin=0 RYMax=7 RXMin=0 "
      "RXMax=7\r   RefNum=2 Offset=1234567 CurrYOffset=1234567 RLast=0 opColor=0x0AB,0x0CD,0x0EF\r   packType=0 "
      "DIBPackType=0 cmpSize=0 pixelType=0 cmpCount=1 refNum=2\r"
      " Region 0\r   YTop=4 YBott=3 XMin=1 XMax=2\r   RXMax=100 RYMax=200\r"
      " NoRegion 0\r"
      "Raster Char. RowBytes=2 NRows=3 Mode=0 charWidth=11\r   YTop=0 YBott=0 XMin=0 XMax=0\r   Color=0x0C0,0x0,0x0  "
      "opColor=0x01FF,0x0,0x0\r"
      "Long Line. N=2 YTop=70 YBott=60\r"
      "Long Poly. N=2 YTop=70 YBott=60\r"
      "End of primitives.\r";
  // This guards the next line: if the heading were missing, npos + 16 would wrap round to a small
  // offset and compare the wrong text.
  ASSERT_NE(dump.find("Total Vertices.\r"), std::string::npos);
  EXPECT_EQ(dump.substr(dump.find("Total Vertices.\r") + 16), want);
}

// The pattern colours print the colour and op colour of the intermediate
// colour, then their own values on the same line.
TEST(PrimDump, PatternColourTexts) {
  List l;
  PutPatternColours();
  auto records = l.Records();
  ASSERT_EQ(records.size(), 3u);  // the list's first colour, then ours
  ASSERT_EQ(records[1][0], 55);
  ASSERT_EQ(records[2][0], 56);
  // Reading the size from the record ties the printed number to the stored field.
  const std::string entrySize = std::to_string(PrimRd16(records[2], PrimColorVarPatternT::EntrySize));
  const std::string want =
      "\rColor R=255 G=255 B=255\r"
      "Color red=4 grn=5 blu=6 mode=2 fillmethod=128\ropColor red=10 grn=11 blu=12"
      "bkColor red=20 grn=21 blu=22\r"
      "Color red=7 grn=8 blu=9 mode=2 fillmethod=0\ropColor red=0 grn=0 blu=0"
      "EntrySize=" +
      entrySize +
      " patRowBytes=1 patNRows=2\r"
      "End of primitives.\r";
  const std::string dump = l.Dump();
  // A dump shorter than the expected text would make the subtraction below wrap round.
  ASSERT_GE(dump.size(), want.size());
  EXPECT_EQ(dump.substr(dump.size() - want.size()), want);
}

}  // namespace

namespace {

// The debug console gets the same text (its carriage returns become line feeds).
TEST(PrimDump, GoesToTheDebugConsole) {
  List l;
  PrimPutLine(1, 2, 3, 4, 7);
  // A total memory of 0 is what matches the output of PrimListDump. The expected text is built
  // before the capture starts, so the captured output comes from that one call.
  std::string text = PrimDumpText(PrimBase(), PrimTop(), PrimSize(), 0);
  for (char &c : text)
    if (c == '\r') c = '\n';
  ConsoleCapture capture;
  PrimListDump();
  EXPECT_EQ(capture.Text(), text);
}

}  // namespace
