#!/usr/bin/python3
"""Generates the engine's built-in font blocks from DejaVu fonts.

Writes engine/graphics/font_data.cpp: the device-font block (the metric
records of the ten recorder character sets) and the vector-font block (the
outline face "HB"), both as "FoNT" blocks of length-prefixed records.

The vector face is DejaVu Sans Bold scaled from its 2048-unit em to 2197
units, its quadratic outlines flattened into polygons.  The flattening
tolerance is the smallest that lets the 94 outlines fit the record's fixed
length of 13314 bytes.  Output is a pure function of the font files: a
second run writes the same bytes.

Needs Debian's fonts-dejavu-core and python3-fonttools.

Usage: font_gen.py OUTPUT.cpp [--fonts DIR]
"""
import math
import struct
import sys

from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont

FONT_DIR = "/usr/share/fonts/truetype/dejavu"
COPYRIGHT = "/usr/share/doc/fonts-dejavu-core/copyright"

FIRST, LAST = 32, 126
EM = 2197
RECORD_LENGTH = 13314
ENTRY_SIZE = 20
TABLE_AT = 58  # header word 16 (26) + 32
KERN_NUM, KERN_DEN = 4066, 100
# Header words of the face; words 9-11 are the face's descent, ascent and
# cap height as the text code's neighbours expect them.
HEADER = [RECORD_LENGTH, 50, 52, 1, EM, 389, KERN_NUM, KERN_DEN, 0, -524, 2057, 1661, 2197, FIRST, LAST,
          ENTRY_SIZE, TABLE_AT - 32, 1620] + [0] * 8
NAME = b"\nHB\0"
# Kerning zones: four bands of y in font units, bottom up.
ZONES = [(-600, 0), (0, 600), (600, 1200), (1200, 2400)]
# A zone's gap is capped so kerning never pulls a pair by more than this
# many gap units per side.
GAP_CAP = 4

# The ten device fonts: name, DejaVu face for the widths, character height
# in page units.
DEVICE_FONTS = [
    ("!AIRP3L", "DejaVuSans-ExtraLight.ttf", 50),
    ("!AIRP6L", "DejaVuSans-ExtraLight.ttf", 96),
    ("!COMP14M", "DejaVuSansCondensed.ttf", 224),
    ("!GOTH5M", "DejaVuSans.ttf", 80),
    ("!GOTH10M", "DejaVuSans.ttf", 160),
    ("!GOTH18B", "DejaVuSans-Bold.ttf", 288),
    ("!HL12Q", "DejaVuSansMono.ttf", 192),
    ("!HL24Q", "DejaVuSansMono.ttf", 384),
    ("!SHAD30B", "DejaVuSans-Bold.ttf", 480),
    ("!SPART10L", "DejaVuSerif.ttf", 160),
]
DEVICE_RECORD = 214


class FlattenPen(BasePen):
    """Collects contours as lists of float points, curves flattened by a
    fixed subdivision count chosen from the tolerance."""

    def __init__(self, glyphset, scale, tol):
        super().__init__(glyphset)
        self.scale, self.tol = scale, tol
        self.contours, self.cur = [], None

    def _pt(self, p):
        return (p[0] * self.scale, p[1] * self.scale)

    def _moveTo(self, p):
        self.cur = [self._pt(p)]

    def _lineTo(self, p):
        self.cur.append(self._pt(p))

    def _qCurveToOne(self, p1, p2):
        a, b, c = self.cur[-1], self._pt(p1), self._pt(p2)
        dev = math.hypot(a[0] - 2 * b[0] + c[0], a[1] - 2 * b[1] + c[1]) / 4
        n = max(1, math.ceil(math.sqrt(dev / self.tol)))
        for i in range(1, n + 1):
            t = i / n
            u = 1 - t
            self.cur.append((u * u * a[0] + 2 * u * t * b[0] + t * t * c[0], u * u * a[1] + 2 * u * t * b[1] + t * t * c[1]))

    def _curveToOne(self, p1, p2, p3):
        a, b, c, d = self.cur[-1], self._pt(p1), self._pt(p2), self._pt(p3)
        n = 16
        for i in range(1, n + 1):
            t = i / n
            u = 1 - t
            self.cur.append(tuple(u ** 3 * a[k] + 3 * u * u * t * b[k] + 3 * u * t * t * c[k] + t ** 3 * d[k] for k in (0, 1)))

    def _closePath(self):
        if self.cur:
            self.contours.append(self.cur)
        self.cur = None

    _endPath = _closePath


def simplify(points, tol):
    """Douglas-Peucker on a closed ring of integer points; drops repeats and
    the closing duplicate."""
    ring = []
    for p in points:
        q = (int(round(p[0])), int(round(p[1])))
        if not ring or ring[-1] != q:
            ring.append(q)
    while len(ring) > 1 and ring[-1] == ring[0]:
        ring.pop()
    if len(ring) < 3:
        return ring

    def dp(pts):
        a, b = pts[0], pts[-1]
        best, at = -1.0, 0
        ln = math.hypot(b[0] - a[0], b[1] - a[1])
        for i in range(1, len(pts) - 1):
            p = pts[i]
            if ln == 0:
                d = math.hypot(p[0] - a[0], p[1] - a[1])
            else:
                d = abs((b[0] - a[0]) * (a[1] - p[1]) - (a[0] - p[0]) * (b[1] - a[1])) / ln
            if d > best:
                best, at = d, i
        if best <= tol:
            return [a, b]
        return dp(pts[: at + 1])[:-1] + dp(pts[at:])

    # Split the ring at its start and at its farthest point so both halves
    # keep their ends.
    far = max(range(len(ring)), key=lambda i: (ring[i][0] - ring[0][0]) ** 2 + (ring[i][1] - ring[0][1]) ** 2)
    if far == 0:
        return ring[:1]
    out = dp(ring[: far + 1])[:-1] + dp(ring[far:] + [ring[0]])[:-1]
    return out if len(out) >= 3 else ring


def encode(contours):
    """The outline byte code: absolute first point, relative byte pairs
    (dy, dx), runs of absolute points behind (count, 0x80), contour ends
    (0, 0x80) and the outline end (-1, 0x80)."""
    out = bytearray()
    for ci, c in enumerate(contours):
        if ci:
            out += bytes([0, 0x80])
        out += struct.pack("<hh", *c[0])
        prev, i = c[0], 1
        while i < len(c):
            dx, dy = c[i][0] - prev[0], c[i][1] - prev[1]
            if -127 <= dx <= 127 and -127 <= dy <= 127:
                out += struct.pack("<bb", dy, dx)
                prev, i = c[i], i + 1
                continue
            run = []
            while i < len(c) and len(run) < 127:
                dx, dy = c[i][0] - prev[0], c[i][1] - prev[1]
                if run and -127 <= dx <= 127 and -127 <= dy <= 127:
                    break
                run.append(c[i])
                prev, i = c[i], i + 1
            out += bytes([len(run), 0x80])
            for p in run:
                out += struct.pack("<hh", *p)
    out += bytes([0xFF, 0x80])
    return bytes(out)


def zone_extent(contours, lo, hi):
    """Leftmost and rightmost ink x of the polygon edges within lo <= y < hi."""
    xs = []
    for c in contours:
        for i in range(len(c)):
            (x0, y0), (x1, y1) = c[i], c[(i + 1) % len(c)]
            if lo <= y0 < hi:
                xs.append(x0)
            for yb in (lo, hi):
                if (y0 - yb) * (y1 - yb) < 0:
                    xs.append(x0 + (x1 - x0) * (yb - y0) / (y1 - y0))
    return (min(xs), max(xs)) if xs else None


def gaps(contours, advance):
    unit = KERN_NUM / KERN_DEN
    left, right = [], []
    for lo, hi in ZONES:
        e = zone_extent(contours, lo, hi)
        left.append(advance if e is None else e[0])
        right.append(advance if e is None else advance - e[1])
    ml, mr = min(left), min(right)
    g = lambda v, m: max(0, min(GAP_CAP, int((v - m) // unit)))
    return [g(v, ml) for v in left], [g(v, mr) for v in right]


def vector_glyphs(font, tol):
    cmap = font.getBestCmap()
    gs = font.getGlyphSet()
    scale = EM / font["head"].unitsPerEm
    hmtx = font["hmtx"]
    glyphs = []
    for code in range(FIRST, LAST + 1):
        name = cmap[code]
        pen = FlattenPen(gs, scale, tol)
        gs[name].draw(pen)
        contours = [s for s in (simplify(c, tol) for c in pen.contours) if len(s) >= 3]
        advance = int(round(hmtx[name][0] * scale))
        glyphs.append((code, advance, contours))
    return glyphs


def vector_record(font):
    # The smallest tolerance (in font units, steps of 1/4) whose outlines fit.
    room = RECORD_LENGTH - TABLE_AT - ENTRY_SIZE * (LAST - FIRST + 1)
    tol = 1.0
    while True:
        glyphs = vector_glyphs(font, tol)
        codes = [encode(c) if c else b"" for _, _, c in glyphs]
        if sum(map(len, codes)) <= room:
            break
        tol += 0.25
    rec = bytearray(RECORD_LENGTH)
    struct.pack_into("<26h", rec, 0, *HEADER)
    rec[52:56] = NAME
    at = TABLE_AT + ENTRY_SIZE * len(glyphs)
    for i, ((code, advance, contours), data) in enumerate(zip(glyphs, codes)):
        e = TABLE_AT + ENTRY_SIZE * i
        if contours:
            pts = [p for c in contours for p in c]
            box = (min(p[0] for p in pts), min(p[1] for p in pts), max(p[0] for p in pts), max(p[1] for p in pts))
        else:
            box = (0, 0, 0, 0)
        left, right = gaps(contours, advance)
        struct.pack_into("<5h", rec, e, advance, *box)
        for z in range(4):
            rec[e + 10 + 2 * z] = right[z]
            rec[e + 11 + 2 * z] = left[z]
        if data:
            struct.pack_into("<h", rec, e + 18, at - (e + 18))
            rec[at : at + len(data)] = data
            at += len(data)
    return bytes(rec), tol


def device_record(name, face, height, fonts_dir):
    font = TTFont(f"{fonts_dir}/{face}")
    cmap, hmtx, upem = font.getBestCmap(), font["hmtx"], font["head"].unitsPerEm
    rec = bytearray(DEVICE_RECORD)
    struct.pack_into("<hhhhBBh", rec, 0, DEVICE_RECORD, 200, 208, 0, LAST, FIRST, height)
    for i, code in enumerate(range(FIRST, LAST + 1)):
        struct.pack_into("<H", rec, 12 + 2 * i, (hmtx[cmap[code]][0] * height + upem // 2) // upem)
    nm = name.encode("ascii") + b"\0"
    rec[202 : 202 + len(nm)] = nm
    return bytes(rec)


def block(records):
    return b"FoNT" + b"".join(records) + b"\0\0"


def c_array(name, data):
    lines = [f"extern const uint8_t {name}[{len(data)}] = {{"]
    for i in range(0, len(data), 16):
        lines.append("    " + ", ".join(str(b) for b in data[i : i + 16]) + ",")
    lines.append("};")
    return "\n".join(lines)


def licence_comment():
    text = open(COPYRIGHT, encoding="utf-8").read()
    start = text.index("Files: *")
    end = text.index("Files: debian/*")
    body = [ln[1:] if ln.startswith(" ") else ln for ln in text[start:end].strip().splitlines()]
    body = ["" if ln == "." else ln for ln in body]
    return "\n".join(("// " + ln).rstrip() for ln in body)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[1]
    fonts_dir = argv[argv.index("--fonts") + 1] if "--fonts" in argv else FONT_DIR
    vec, tol = vector_record(TTFont(f"{fonts_dir}/DejaVuSans-Bold.ttf"))
    dev = [device_record(n, f, h, fonts_dir) for n, f, h in DEVICE_FONTS]
    text = "\n".join([
        "// Generated by tools/font_gen.py from the DejaVu fonts; do not edit.",
        f"// Vector face: DejaVu Sans Bold, em {EM}, outlines flattened within {tol} font units.",
        "// Device-font widths: DejaVu Sans, Sans Condensed, Sans Mono and Serif faces.",
        "//",
        "// The font data are derived from the DejaVu fonts under their licence:",
        "//",
        licence_comment(),
        "// clang-format off",
        '#include "graphics/font_data.h"',
        "",
        c_array("DeviceFontBlock", block(dev)),
        "",
        c_array("VectorFontBlock", block([vec])),
        "",
        f"extern const int DeviceFontBlockSize = {len(block(dev))};",
        f"extern const int VectorFontBlockSize = {len(block([vec]))};",
        "",
    ])
    with open(out, "w", encoding="ascii") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
