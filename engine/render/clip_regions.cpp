// Clipping regions (see the header).  A line is prepared only when the
// entries that cover it change: consecutive rows within one entry (or one
// pair of entries) answer at once.  Entries and pairs come from files, so
// every column is clamped to the buffer and pairs are taken in any order.
#include "render/clip_regions.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "graphics/fixed_math.h"
#include "graphics/prim_list.h"
#include "render/band_state.h"
#include "render/span_writers.h"

namespace {

using RG = PrimRegionT;
constexpr uint16_t kSpanEnd = 65535;
constexpr int kMaxSpanValues = 10;  // entries with more values are prepared as a mask

struct RegionStateT {
  uint8_t *slot[2] = {nullptr, nullptr};
  bool changed = true;
  int form = RegionFormMask;  // what the buffer holds
  bool maskClean = false;     // the buffer is a mask, 0 outside the current box
  // The last preparation: entries (null: outside) and the form asked for.
  const uint8_t *lastEntry[2] = {nullptr, nullptr};
  int lastAsked = -1;
  int lastResult = -1;
  int cursor[2] = {0, 0};  // entry offset per slot
};
RegionStateT R;

struct EntryT {
  const uint8_t *at;
  int line;
};

int Used(const uint8_t *rec) { return PrimRd16(rec, RG::Used); }
const uint8_t *Entries(const uint8_t *rec) { return rec + RG::Entries; }
int EntryLength(const uint8_t *e) { return PrimRd16(e, 0); }
int EntryLine(const uint8_t *e) { return PrimRd16(e, 2); }
int EntryValues(const uint8_t *e) { return (EntryLength(e) - 4) / 2; }

// The offset of the entry after the one at off, or -1 at the end.
int NextEntry(const uint8_t *rec, int off) {
  const int len = EntryLength(Entries(rec) + off);
  if (len < 4) return -1;  // the walk rejects such records; never loop on one
  const int next = off + len;
  return next + 4 <= Used(rec) ? next : -1;
}

// The entry of a region covering page line y, or null.  The slot's cursor
// moves forward from where it stands while y is at or below the next
// entry's line, and restarts at the first entry when y is above it.
const uint8_t *CoveringEntry(int k, int y) {
  const uint8_t *rec = R.slot[k];
  if (y > PrimRd16(rec, RG::YTop) || y < PrimRd16(rec, RG::YBott) || Used(rec) < 4) return nullptr;
  int off = R.cursor[k];
  if (off < 0 || off + 4 > Used(rec) || y > EntryLine(Entries(rec) + off)) off = 0;
  for (;;) {
    const int next = NextEntry(rec, off);
    if (next < 0) break;
    if (EntryLine(Entries(rec) + next) < y) {
      R.cursor[k] = off;
      return y <= EntryLine(Entries(rec) + off) ? Entries(rec) + off : nullptr;
    }
    off = next;
  }
  R.cursor[k] = 0;
  return nullptr;
}

// The pairs of an entry as half-open column ranges, clamped to the box
// [lo, hi), sorted and merged.
void EntryRanges(const uint8_t *e, int lo, int hi, std::vector<std::pair<int, int>> *out) {
  out->clear();
  const int n = EntryValues(e) & ~1;  // an odd last value has no partner
  for (int i = 0; i < n; i += 2) {
    const int a = std::clamp<int>(PrimRd16(e, 4 + 2 * i), lo, hi);
    const int b = std::clamp<int>(PrimRd16(e, 6 + 2 * i), lo, hi);
    if (b > a) out->push_back({a, b});
  }
  std::sort(out->begin(), out->end());
  size_t w = 0;
  for (size_t i = 0; i < out->size(); ++i) {
    if (w > 0 && (*out)[i].first <= (*out)[w - 1].second)
      (*out)[w - 1].second = std::max((*out)[w - 1].second, (*out)[i].second);
    else
      (*out)[w++] = (*out)[i];
  }
  out->resize(w);
}

// The intersection of two sorted, merged range lists.
void Intersect(const std::vector<std::pair<int, int>> &a, const std::vector<std::pair<int, int>> &b,
               std::vector<std::pair<int, int>> *out) {
  out->clear();
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const int lo = std::max(a[i].first, b[j].first), hi = std::min(a[i].second, b[j].second);
    if (hi > lo) out->push_back({lo, hi});
    if (a[i].second < b[j].second)
      ++i;
    else
      ++j;
  }
}

// Fills the buffer with the inside of the entries (one or two) within the
// common box [from, to) in the asked form; long lists go to the mask.  Mask
// bytes are only ever set inside the box, so while the regions stay the
// same a mask is rebuilt over the box alone.
void SpansFill(const uint8_t *const *entries, int n, int form, int from, int to) {
  uint8_t *buf = BandState.regionSpan;
  const int size = BandState.regionSpanSize;
  static std::vector<std::pair<int, int>> ranges, second, both;
  bool longList = false;
  for (int k = 0; k < n; ++k) longList |= EntryValues(entries[k]) > kMaxSpanValues;
  from = std::clamp(from, 0, size);
  to = std::clamp(to, from, size);
  EntryRanges(entries[0], from, to, &ranges);
  if (n == 2) {
    EntryRanges(entries[1], from, to, &second);
    Intersect(ranges, second, &both);
    ranges.swap(both);
  }
  if (form == RegionFormSpans && (longList || 4 * (int64_t)ranges.size() + 2 > size)) form = RegionFormMask;
  if (form == RegionFormMask) {
    if (R.changed || !R.maskClean || R.form != RegionFormMask)
      std::memset(buf, 0, (size_t)size);
    else
      std::memset(buf + from, 0, (size_t)(to - from));
    for (const auto &r : ranges) std::memset(buf + r.first, 0xFF, (size_t)(r.second - r.first));
    R.maskClean = true;
  } else {
    uint8_t *p = buf;
    for (const auto &r : ranges) {
      PrimWr16(p, 0, r.first);
      PrimWr16(p, 2, r.second - 1);  // inclusive
      p += 4;
    }
    PrimWr16(p, 0, kSpanEnd);
    R.maskClean = false;
  }
  R.form = form;
}

// Nothing inside: a clear mask, or an empty span list.
void OutsideFill(int form) {
  uint8_t *buf = BandState.regionSpan;
  const int size = BandState.regionSpanSize;
  if (form == RegionFormMask || size < 2) {
    std::memset(buf, 0, (size_t)size);
    R.maskClean = true;
    form = RegionFormMask;
  } else {
    PrimWr16(buf, 0, kSpanEnd);
    R.maskClean = false;
  }
  R.form = form;
}

// The shared preparation of one or two active regions.
int Prepare(int y, int form) {
  if (!BandState.regionSpan || BandState.regionSpanSize <= 0) return 0;  // no buffer: nothing is inside
  const uint8_t *found[2] = {nullptr, nullptr};
  const uint8_t *entries[2];
  int n = 0, from = 0, to = BandState.regionSpanSize;
  bool inside = true;
  for (int k = 0; k < 2; ++k) {
    if (!R.slot[k]) continue;
    found[k] = CoveringEntry(k, y);
    if (!found[k])
      inside = false;
    else
      entries[n++] = found[k];
    from = std::max(from, (int)PrimRd16(R.slot[k], RG::XMin));
    to = std::min(to, PrimRd16(R.slot[k], RG::XMax) + 1);
  }
  if (n == 0 && inside) inside = false;  // no region at all
  if (to <= from) inside = false;        // disjoint boxes
  const bool same = !R.changed && R.lastAsked == form && found[0] == R.lastEntry[0] && found[1] == R.lastEntry[1];
  if (inside) {
    if (!(same && R.lastResult == 1)) SpansFill(entries, n, form, from, to);
  } else {
    if (!(same && R.lastResult == 0) && !(R.lastResult == 0 && !R.changed && R.form == form)) OutsideFill(form);
    found[0] = found[1] = nullptr;
  }
  R.changed = false;
  R.lastAsked = form;
  R.lastEntry[0] = found[0];
  R.lastEntry[1] = found[1];
  R.lastResult = inside ? 1 : 0;
  return R.lastResult;
}

}  // namespace

void RegionsReset() {
  R.slot[0] = R.slot[1] = nullptr;
  R.changed = true;
  R.cursor[0] = R.cursor[1] = 0;
  R.lastResult = -1;
}

void RegionConvert(uint8_t *rec) {
  int xMin = PrimRd16(rec, RG::XMin), yTop = PrimRd16(rec, RG::YTop);
  int xMax = PrimRd16(rec, RG::XMax), yBott = PrimRd16(rec, RG::YBott);
  PointHookFn hook = BandState.pointHook ? BandState.pointHook : PointHookClamp;
  hook(&xMin, &yTop);
  hook(&xMax, &yBott);
  auto u16 = [](int64_t v) { return (int)std::clamp<int64_t>(v, 0, 65535); };
  PrimWr16(rec, RG::XMin, u16(xMin));
  PrimWr16(rec, RG::YTop, u16(yTop));
  PrimWr16(rec, RG::XMax, u16(xMax));
  PrimWr16(rec, RG::YBott, u16(yBott));
  const int64_t s = FixedRatioCeil((int64_t)xMax - xMin + 1, PrimRd16(rec, RG::RXMax));
  const int64_t ryMax = PrimRd16(rec, RG::RYMax), height = (int64_t)yTop - yBott + 1;
  for (int off = 0; off >= 0 && off + 4 <= Used(rec); off = NextEntry(rec, off)) {
    uint8_t *e = rec + RG::Entries + off;
    // A region space of no height maps every entry to the top line.
    const int64_t t = ryMax > 0 ? (height * EntryLine(e) + ryMax / 2) / ryMax : 0;
    PrimWr16(e, 2, u16(t > yTop ? yBott : yTop - t));
    const int n = EntryValues(e) & ~1;
    for (int i = 0; i < n; i += 2) {
      const int64_t start = PrimRd16(e, 4 + 2 * i), end = PrimRd16(e, 6 + 2 * i);
      PrimWr16(e, 4 + 2 * i, u16(FixedScale(start, s) + xMin));
      PrimWr16(e, 6 + 2 * i, u16(FixedScale(end, s) + xMin - 1));
    }
  }
  rec[RG::Converted] = 1;
}

void RegionRecord(uint8_t *rec) {
  const int number = rec[RG::Number];
  if (number > 1) return;
  if (rec[0] == PrimKindRegion) {
    if (rec[RG::Converted] == 0) RegionConvert(rec);
    R.slot[number] = rec;
  } else {
    R.slot[number] = nullptr;
  }
  R.changed = true;
  R.cursor[0] = R.cursor[1] = 0;
}

int RegionCount() { return (R.slot[0] != nullptr) + (R.slot[1] != nullptr); }

int RegionLinePrepare(int y, int form) { return Prepare(y, form); }
int RegionLinePrepare2(int y, int form) { return Prepare(y, form); }
int RegionPreparedForm() { return R.form; }

int RegionRowHook1(int row) {
  if (!RegionLinePrepare(BandState.firstLine + row, RegionFormSpans)) {
    SpanState.row = nullptr;
    return 0;
  }
  RowFn setter = SpanState.rowSetter ? SpanState.rowSetter : BandSetRow;
  return setter(row);
}

int RegionRowHook2(int row) {
  if (!RegionLinePrepare2(BandState.firstLine + row, RegionFormSpans)) {
    SpanState.row = nullptr;
    return 0;
  }
  RowFn setter = SpanState.rowSetter ? SpanState.rowSetter : BandSetRow;
  return setter(row);
}

void RegionClipSpan(int x0, int x1) {
  if (R.form == RegionFormMask) {
    SpanState.masked(x0, x1);
    return;
  }
  const uint8_t *p = BandState.regionSpan;
  const int size = BandState.regionSpanSize;
  for (int off = 0; off + 4 <= size; off += 4) {
    const int a = PrimRd16(p, off);
    if (a == kSpanEnd) break;
    const int b = PrimRd16(p, off + 2);
    if (b < x0) continue;
    if (a > x1) break;
    SpanState.span(std::max(a, x0), std::min(b, x1));
  }
}
