"""Builds image files and the pixels that independent tools decode from them.

Usage: reader_fixtures.py FORMAT OUTDIR, FORMAT one of tiff, pcx, bmp, jpeg.

Files are made with Pillow, ImageMagick, libtiff's tiffcp and libjpeg's cjpeg
(plus a few byte patches for layouts the tools do not write); the reference
pixels come from tiff2rgba, djpeg and Pillow.  OUTDIR/manifest.txt gets one
line a case:

    NAME FILE WIDTH HEIGHT TOLERANCE REFERENCE

REFERENCE is a file of RGB rows (top-down, 3 bytes a pixel), or "error:N"
when the reader must refuse the file with format error N.  TOLERANCE is the
largest difference allowed per byte.
"""
import os
import random
import struct
import subprocess
import sys

from PIL import Image

W, H = 37, 23  # odd sizes: rows of odd byte counts, partial strips and bytes


def run(*argv, stdout=None):
    subprocess.run(list(argv), check=True, stdout=stdout, stderr=subprocess.DEVNULL)


class Manifest:
    def __init__(self, out):
        self.out = out
        self.lines = []

    def path(self, name):
        return os.path.join(self.out, name)

    def ok(self, name, file, ref_rgb, size=(W, H), tolerance=0):
        ref = file + ".rgb"
        with open(self.path(ref), "wb") as f:
            f.write(ref_rgb)
        self.lines.append("%s %s %d %d %d %s" % (name, file, size[0], size[1], tolerance, ref))

    def error(self, name, file, code):
        self.lines.append("%s %s 0 0 0 error:%d" % (name, file, code))

    def write(self):
        with open(self.path("manifest.txt"), "w") as f:
            f.write("\n".join(self.lines) + "\n")


def pattern_rgb(w=W, h=H, seed=1):
    """Noise beside flat areas and ramps, so that every coder has work."""
    r = random.Random(seed)
    im = Image.new("RGB", (w, h))
    px = []
    for y in range(h):
        for x in range(w):
            if x < w // 3:
                px.append((r.randrange(256), r.randrange(256), r.randrange(256)))
            elif y < h // 2:
                px.append((200, 40, 90))
            else:
                px.append(((x * 7) % 256, (y * 11) % 256, (x * y) % 256))
    im.putdata(px)
    return im


def pillow_rgb(path):
    return Image.open(path).convert("RGB").tobytes()


# --------------------------------------------------------------------------
# TIFF

class Tiff:
    """The first directory of a TIFF file, for patching entries in place."""

    def __init__(self, path):
        self.path = path
        self.data = bytearray(open(path, "rb").read())
        self.e = "<" if self.data[:2] == b"II" else ">"
        (self.ifd,) = struct.unpack_from(self.e + "I", self.data, 4)
        (self.n,) = struct.unpack_from(self.e + "H", self.data, self.ifd)

    def entry(self, tag):
        for i in range(self.n):
            at = self.ifd + 2 + 12 * i
            t, typ, count = struct.unpack_from(self.e + "HHI", self.data, at)
            if t == tag:
                return at, typ, count
        raise KeyError(tag)

    def values(self, tag):
        at, typ, count = self.entry(tag)
        fmt = {3: "H", 4: "I"}[typ]
        size = struct.calcsize(fmt) * count
        where = at + 8 if size <= 4 else struct.unpack_from(self.e + "I", self.data, at + 8)[0]
        return list(struct.unpack_from(self.e + fmt * count, self.data, where))

    def retag(self, tag, new):
        at, _, _ = self.entry(tag)
        struct.pack_into(self.e + "H", self.data, at, new)

    def set_count(self, tag, count):
        at, _, _ = self.entry(tag)
        struct.pack_into(self.e + "I", self.data, at + 4, count)

    def set_short(self, tag, value):
        at, typ, _ = self.entry(tag)
        assert typ == 3
        struct.pack_into(self.e + "H", self.data, at + 8, value)

    def save(self, path):
        with open(path, "wb") as f:
            f.write(self.data)


def handmade_tiff(path, w, h, compression, data):
    """A little-endian TIFF of 8-bit grey rows in one strip."""
    entries = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 1, 8), (259, 3, 1, compression), (262, 3, 1, 1),
               (273, 4, 1, 0), (277, 3, 1, 1), (278, 3, 1, h), (279, 4, 1, len(data))]
    start = 8 + 2 + 12 * len(entries) + 4
    out = bytearray(b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", len(entries)))
    for tag, typ, count, value in entries:
        value = start if tag == 273 else value
        out += struct.pack("<HHI", tag, typ, count) + (struct.pack("<HH", value, 0) if typ == 3 else struct.pack("<I", value))
    out += struct.pack("<I", 0) + data
    with open(path, "wb") as f:
        f.write(out)


def tiff(m):
    rgb = pattern_rgb()
    bases = {}

    def base(name, im):
        im.save(m.path(name + ".base.tif"))
        bases[name] = name + ".base.tif"

    base("rgb8", rgb)
    base("grey8", rgb.convert("L"))
    base("bw", rgb.convert("L").point(lambda v: 255 if v > 100 else 0).convert("1"))
    base("palette", rgb.quantize(200))
    base("rgba8", rgb.convert("RGBA"))
    # 16-bit samples with every bit in use (ImageMagick from raw samples).
    r = random.Random(7)
    for name, kind, n in (("rgb16", "rgb", 3), ("grey16", "gray", 1), ("rgba16", "rgba", 4)):
        raw = bytearray()
        for i in range(W * H * n):
            opaque = kind == "rgba" and i % 4 == 3
            raw += b"\xff\xff" if opaque else bytes((r.randrange(256), r.randrange(256)))
        open(m.path(name + ".raw"), "wb").write(raw)
        run("/usr/bin/convert", "-size", "%dx%d" % (W, H), "-depth", "16", "-endian", "MSB",
            kind + ":" + m.path(name + ".raw"), "-compress", "none", m.path(name + ".base.tif"))
        bases[name] = name + ".base.tif"
    # White-is-zero: the same samples read the other way round.
    for name, src in (("grey8white", "grey8"), ("bwwhite", "bw")):
        t = Tiff(m.path(bases[src]))
        t.set_short(262, 0)
        t.save(m.path(name + ".base.tif"))
        bases[name] = name + ".base.tif"

    def reference(file):
        run("/usr/bin/tiff2rgba", "-c", "none", m.path(file), m.path(file + ".ref.tif"))
        return pillow_rgb(m.path(file + ".ref.tif"))

    def variant(name, src, *options):
        file = name + ".tif"
        run("/usr/bin/tiffcp", *options, m.path(bases[src]), m.path(file))
        return file

    wide = {"rgb16", "rgba16"}
    sixteen = {"rgb16", "grey16", "rgba16"}
    for src in bases:
        for comp in ("none", "lzw", "lzw:2", "packbits"):
            if comp == "lzw:2" and src in ("bw", "bwwhite"):
                continue  # no predictor for 1-bit samples
            for order in ("-L", "-B"):
                name = "%s_%s_%s" % (src, comp.replace(":", "p"), order[1:])
                file = variant(name, src, "-c", comp, order, "-r", "5")
                if comp == "packbits" and src in sixteen:
                    m.error(name, file, 3)  # 16-bit samples: uncompressed or LZW only
                else:
                    m.ok(name, file, reference(file), tolerance=1 if src in wide else 0)
    # Separate planes: tiffcp makes them of 8-bit samples only, ImageMagick
    # of any, and tiffcp then keeps the layout.
    for src in ("rgb8", "rgba8", "rgb16"):
        run("/usr/bin/convert", m.path(bases[src]), "-interlace", "plane", "-compress", "none",
            m.path(src + ".planar.tif"))
        bases[src + "_planar"] = src + ".planar.tif"
        for comp in ("none", "lzw:2", "packbits"):
            for order in ("-L", "-B"):
                name = "%s_planar_%s_%s" % (src, comp.replace(":", "p"), order[1:])
                file = variant(name, src + "_planar", "-c", comp, order, "-r", "4")
                assert Tiff(m.path(file)).values(284) == [2]
                if comp == "packbits" and src in sixteen:
                    m.error(name, file, 3)
                else:
                    m.ok(name, file, reference(file), tolerance=1 if src in wide else 0)

    # Directories the tools do not write.  A tag is taken out by giving its
    # entry a private tag number.
    for src, comp in (("rgb8", "lzw"), ("grey8", "none")):
        name = "%s_%s_no_rows_per_strip" % (src, comp)
        file = variant(name, src, "-c", comp, "-r", str(H))  # one strip: the tag's default
        ref = reference(file)
        t = Tiff(m.path(file))
        t.retag(278, 65000)
        t.save(m.path(file))
        m.ok(name, file, ref)
    file = variant("no_byte_counts", "rgb8", "-c", "lzw:2", "-B", "-r", "5")
    ref = reference(file)
    t = Tiff(m.path(file))
    t.retag(279, 65001)
    t.save(m.path(file))
    m.ok("lzw_no_byte_counts", file, ref)

    file = variant("no_offsets", "rgb8", "-c", "none", "-r", "5")
    t = Tiff(m.path(file))
    t.retag(273, 65002)
    t.save(m.path(file))
    m.error("no_strip_offsets", file, 2)

    file = variant("short_offsets", "rgb8", "-c", "none", "-r", "5")
    t = Tiff(m.path(file))
    t.set_count(273, 2)
    t.save(m.path(file))
    m.error("short_strip_offsets", file, 2)

    file = variant("short_strip", "rgb8", "-c", "lzw", "-r", str(H))
    t = Tiff(m.path(file))
    counts = t.values(279)
    at, typ, _ = t.entry(279)
    struct.pack_into(t.e + ("H" if typ == 3 else "I"), t.data, at + 8, counts[0] // 2)
    t.save(m.path(file))
    m.error("lzw_strip_cut_short", file, 2)  # the data ends early: a read error

    file = variant("bad_codes", "rgb8", "-c", "lzw", "-r", str(H))
    t = Tiff(m.path(file))
    start = t.values(273)[0]
    # A clear code, a byte, then 511 while the next free code is 258.
    t.data[start:start + 4] = bytes((0x80, 0x10, 0x3F, 0xF0))
    t.save(m.path(file))
    m.error("lzw_invalid_code", file, 5)

    file = variant("uncompressed_cut", "rgb8", "-c", "none", "-r", "5")
    t = Tiff(m.path(file))
    at, typ, count = t.entry(273)
    where = struct.unpack_from(t.e + "I", t.data, at + 8)[0]
    # The last strip starts 10 bytes before the end of the file.
    struct.pack_into(t.e + ("H" if typ == 3 else "I"), t.data, where + (2 if typ == 3 else 4) * (count - 1),
                     len(t.data) - 10)
    t.save(m.path(file))
    m.error("uncompressed_strip_past_end", file, 2)

    # PackBits packets that run on over row ends (writers should not, but
    # libtiff decodes a strip as one stream), then a strip cut inside a run.
    for name, packed in (("packbits_across_rows", bytes((0x05, 1, 2, 3, 4, 5, 6, 0xF9, 0x55, 0x80, 0x03, 7, 8, 9, 10))),
                         ("packbits_cut_in_run", bytes((0x05, 1, 2, 3, 4, 5, 6, 0xF9)))):
        file = name + ".tif"
        handmade_tiff(m.path(file), 4, 4, 32773, packed)
        if name == "packbits_cut_in_run":
            m.error(name, file, 2)  # the data ends early: a read error
        else:
            m.ok(name, file, reference(file), size=(4, 4))

    file = "cmyk.tif"
    run("/usr/bin/convert", m.path(bases["rgb8"]), "-colorspace", "CMYK", m.path(file))
    m.error("cmyk", file, 3)

    # The colour map as LONG numbers is the same picture; as BYTE numbers
    # every entry's high byte is 0, black; as any other type (SSHORT,
    # RATIONAL) a read error.  A map shorter than 3 x 256 values is a bad
    # palette.
    file = variant("palette_map", "palette", "-c", "none", "-r", "5")
    ref = reference(file)
    shorts = Tiff(m.path(file)).values(320)
    assert len(shorts) == 3 * 256
    for name, typ, packed, expect in (
            ("colour_map_long", 4, struct.pack("<%dI" % len(shorts), *shorts), ref),
            ("colour_map_byte", 1, bytes(v >> 8 for v in shorts), bytes(len(ref))),
            ("colour_map_sshort", 8, struct.pack("<%dH" % len(shorts), *shorts), 2),
            ("colour_map_rational", 5, struct.pack("<%dI" % (2 * len(shorts)), *(shorts * 2)), 2),
            ("colour_map_short_count", 3, struct.pack("<%dH" % 600, *shorts[:600]), 4)):
        t = Tiff(m.path(file))
        assert t.e == "<"
        at, _, _ = t.entry(320)
        where = len(t.data)
        t.data += packed
        struct.pack_into("<HII", t.data, at + 2, typ, len(packed) // {1: 1, 3: 2, 4: 4, 5: 8, 8: 2}[typ], where)
        t.save(m.path(name + ".tif"))
        if isinstance(expect, int):
            m.error(name, name + ".tif", expect)
        else:
            m.ok(name, name + ".tif", expect)


# --------------------------------------------------------------------------
# PCX

def pcx(m):
    rgb = pattern_rgb(seed=3)
    # Pillow: 1-bit, grey and palette images (version 5 with the palette at
    # the end), RGB in three planes whose rows are padded to even lengths.
    cases = {
        "pillow_1bit": rgb.convert("L").point(lambda v: 255 if v > 100 else 0).convert("1"),
        "pillow_grey": rgb.convert("L"),
        "pillow_palette": rgb.quantize(100),
        "pillow_rgb": rgb,
    }
    for name, im in cases.items():
        file = name + ".pcx"
        im.save(m.path(file))
        m.ok(name, file, pillow_rgb(m.path(file)))
    # ImageMagick: rows of odd lengths, RGB planes and an 8-bit palette.
    rgb.save(m.path("src.png"))
    for name, extra in (("magick_rgb", []), ("magick_palette", ["-colors", "60"])):
        file = name + ".pcx"
        run("/usr/bin/convert", m.path("src.png"), *extra, m.path(file))
        ref = subprocess.run(["/usr/bin/convert", m.path(file), "-depth", "8", "rgb:-"],
                             check=True, stdout=subprocess.PIPE).stdout
        assert ref == pillow_rgb(m.path(file))
        m.ok(name, file, ref)
    # Narrower and wider images still decode with their own sizes.
    for w, h in ((1, 1), (2, 3), (129, 2)):
        pattern_rgb(w, h, seed=w).save(m.path("small.png"))
        file = "magick_rgb_%dx%d.pcx" % (w, h)
        run("/usr/bin/convert", m.path("small.png"), m.path(file))
        ref = subprocess.run(["/usr/bin/convert", m.path(file), "-depth", "8", "rgb:-"],
                             check=True, stdout=subprocess.PIPE).stdout
        m.ok("magick_rgb_%dx%d" % (w, h), file, ref, size=(w, h))

    data = open(m.path("pillow_rgb.pcx"), "rb").read()
    open(m.path("cut.pcx"), "wb").write(data[:len(data) // 2])
    m.error("data_cut_short", "cut.pcx", 2)  # the data ends early: a read error
    open(m.path("header_only.pcx"), "wb").write(data[:100])
    m.error("header_cut_short", "header_only.pcx", 1)
    bad = bytearray(data)
    struct.pack_into("<H", bad, 66, 10)  # bytes per line below the width
    open(m.path("narrow_lines.pcx"), "wb").write(bad)
    m.error("bytes_per_line_too_small", "narrow_lines.pcx", 2)
    bad = bytearray(data)
    struct.pack_into("<HH", bad, 4, 50, 0)  # xmin beyond xmax
    open(m.path("negative_width.pcx"), "wb").write(bad)
    m.error("xmax_below_xmin", "negative_width.pcx", 2)
    bad = bytearray(data)
    bad[65] = 4
    open(m.path("four_planes.pcx"), "wb").write(bad)
    m.error("four_planes", "four_planes.pcx", 2)


# --------------------------------------------------------------------------
# BMP

def bmp(m):
    rgb = pattern_rgb(seed=4)
    rgb.save(m.path("pillow.bmp"))  # 40-byte header, bottom-up, rows padded
    m.ok("pillow_bmp3", "pillow.bmp", pillow_rgb(m.path("pillow.bmp")))
    rgb.save(m.path("src.png"))
    for name, prefix in (("magick_bmp3", "BMP3:"), ("magick_bmp4", "BMP:")):
        file = name + ".bmp"
        run("/usr/bin/convert", m.path("src.png"), "-type", "truecolor", prefix + m.path(file))
        m.ok(name, file, pillow_rgb(m.path(file)))

    data = bytearray(open(m.path("pillow.bmp"), "rb").read())
    offset, = struct.unpack_from("<I", data, 10)
    # The 124-byte fifth version of the header: the 40 bytes, then colour
    # masks, colour space, end points, gamma and the profile fields, here 0
    # but for the sRGB colour space mark.
    v5 = bytearray(data[:14 + 40]) + bytearray(84) + data[14 + 40:]
    struct.pack_into("<I", v5, 14, 124)
    struct.pack_into("<I", v5, 14 + 56, 0x73524742)  # 'sRGB'
    struct.pack_into("<I", v5, 10, offset + 84)
    struct.pack_into("<I", v5, 2, len(v5))
    open(m.path("v5.bmp"), "wb").write(v5)
    assert Image.open(m.path("v5.bmp")).info.get("compression", 0) == 0
    m.ok("header_v5", "v5.bmp", pillow_rgb(m.path("v5.bmp")))

    # Top-down: rows in the other order under a negative height.
    stride = (W * 3 + 3) & ~3
    rows = [data[offset + i * stride: offset + (i + 1) * stride] for i in range(H)]
    td = bytearray(data[:offset]) + b"".join(reversed(rows))
    struct.pack_into("<i", td, 22, -H)
    open(m.path("topdown.bmp"), "wb").write(td)
    m.ok("top_down", "topdown.bmp", pillow_rgb(m.path("topdown.bmp")))
    assert pillow_rgb(m.path("topdown.bmp")) == pillow_rgb(m.path("pillow.bmp"))

    for w in (1, 2, 3, 4, 5):  # every padding length
        file = "width%d.bmp" % w
        pattern_rgb(w, 3, seed=w).save(m.path(file))
        m.ok("width_%d" % w, file, pillow_rgb(m.path(file)), size=(w, 3))

    rgb.quantize(50).save(m.path("palette.bmp"))
    m.error("palette_8bit", "palette.bmp", 3)
    open(m.path("cut.bmp"), "wb").write(data[:len(data) - stride])
    m.error("rows_cut_short", "cut.bmp", 2)
    core = bytearray(data)
    struct.pack_into("<I", core, 14, 12)
    open(m.path("core.bmp"), "wb").write(core)
    m.error("core_header", "core.bmp", 3)
    open(m.path("not.bmp"), "wb").write(b"XM" + bytes(data[2:]))
    m.error("not_bm", "not.bmp", 1)


# --------------------------------------------------------------------------
# JPEG

def pnm_rgb(data):
    """RGB bytes of djpeg's PPM or PGM output."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pixels = data[pos + 1:]
    if fields[0] == b"P5":
        return bytes(v for v in pixels for _ in range(3))
    return pixels


def jpeg_markers(data):
    """(position, marker) of each marker of a JPEG file, entropy-coded data skipped."""
    pos, found = 2, []
    while pos + 4 <= len(data):
        assert data[pos] == 0xFF
        marker = data[pos + 1]
        found.append((pos, marker))
        if marker == 0xD9:
            break
        pos += 2 + (data[pos + 2] << 8 | data[pos + 3])
        if marker == 0xDA:  # scan data runs to the next marker that is no restart
            while not (data[pos] == 0xFF and data[pos + 1] not in (0x00, *range(0xD0, 0xD8))):
                pos += 1
    return found


def jpeg_scans(data):
    return sum(1 for _, marker in jpeg_markers(data) if marker == 0xDA)


def last_scan_at(data):
    """Where the last scan (with its tables, if any) begins."""
    return [pos for pos, marker in jpeg_markers(data) if marker == 0xDA][-1]


def jpeg(m):
    rgb = pattern_rgb(61, 45, seed=5)  # several blocks and MCU rows, partial ones at the edges
    rgb.save(m.path("src.ppm"))
    size = rgb.size

    def djpeg(file):
        # Exit status 2: warnings only (corrupt data it went on with).
        p = subprocess.run(["/usr/bin/djpeg", "-pnm", m.path(file)],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        assert p.returncode in (0, 2)
        return pnm_rgb(p.stdout)

    for name, options in (("baseline", []), ("progressive", ["-progressive"]),
                          ("grey", ["-grayscale"]), ("restart", ["-restart", "1"]),
                          ("no_subsampling", ["-sample", "1x1"]),
                          ("progressive_grey", ["-progressive", "-grayscale"])):
        file = name + ".jpg"
        with open(m.path(file), "wb") as f:
            run("/usr/bin/cjpeg", "-quality", "85", *options, m.path("src.ppm"), stdout=f)
        m.ok(name, file, djpeg(file), size=size)
    rgb.save(m.path("pillow.jpg"), quality=70)
    m.ok("pillow", "pillow.jpg", djpeg("pillow.jpg"), size=size)

    # A file cut in its scan is a read error: the library would fill the
    # rest with grey, a picture that is not there.
    data = open(m.path("baseline.jpg"), "rb").read()
    open(m.path("cut.jpg"), "wb").write(data[:len(data) * 2 // 3])
    m.error("cut_in_scan", "cut.jpg", 2)

    open(m.path("header_only.jpg"), "wb").write(data[:40])
    m.error("cut_in_header", "header_only.jpg", 2)
    open(m.path("noise.jpg"), "wb").write(b"\xff\xd8\xff" + bytes(random.Random(9).randrange(256) for _ in range(500)))
    m.error("noise", "noise.jpg", 2)
    run("/usr/bin/convert", m.path("src.ppm"), "-colorspace", "CMYK", m.path("cmyk.jpg"))
    m.error("cmyk", "cmyk.jpg", 2)

    # Progressive scripts of a given number of scans (grey: DC, then each AC
    # coefficient alone, the first ones in two successive-approximation
    # steps); cjpeg writes at most a hundred.  Those decode; a scan more, or
    # one scan repeated thousands of times as no encoder writes, is refused
    # before it costs the processor (djpeg decodes them all).
    for scans in (64, 100):
        refined = scans - 64
        script = ["0: 0-0, 0, 0;"]
        for k in range(1, 64):
            script += ["0: %d-%d, 0, 1;" % (k, k), "0: %d-%d, 1, 0;" % (k, k)] if k <= refined else ["0: %d-%d, 0, 0;" % (k, k)]
        with open(m.path("scans%d.txt" % scans), "w") as f:
            f.write("\n".join(script) + "\n")
        file = "scans%d.jpg" % scans
        with open(m.path(file), "wb") as f:
            run("/usr/bin/cjpeg", "-grayscale", "-scans", m.path("scans%d.txt" % scans), m.path("src.ppm"), stdout=f)
        assert jpeg_scans(open(m.path(file), "rb").read()) == scans
        m.ok("scans_%d" % scans, file, djpeg(file), size=size)
    for name, source, repeats in (("scans_101", "scans100.jpg", 2), ("repeated_scan", "progressive_grey.jpg", 3000)):
        data = open(m.path(source), "rb").read()
        last = last_scan_at(data)
        open(m.path(name + ".jpg"), "wb").write(data[:last] + data[last:-2] * repeats + b"\xff\xd9")
        djpeg(name + ".jpg")
        m.error(name, name + ".jpg", 2)


def main():
    kind, out = sys.argv[1], sys.argv[2]
    m = Manifest(out)
    {"tiff": tiff, "pcx": pcx, "bmp": bmp, "jpeg": jpeg}[kind](m)
    m.write()


if __name__ == "__main__":
    main()
