#!/usr/bin/python3
"""Reads one job settings record from an archive file, written from the
record's layout table alone: little-endian integers, an IEEE double, strings
with a one-byte length (0xFF: a 16-bit length follows; 0xFFFF: a 32-bit one)
and no terminator, and five more integers from version 5 on.

usage: settings_archive_decode.py FILE VERSION
Prints one "name=value" line a field (strings as hex, the double as its
bits), then "consumed=N" and "size=N".  Exits 1 when the file is short."""
import struct
import sys


def main():
    data = open(sys.argv[1], "rb").read()
    version = int(sys.argv[2])
    pos = 0
    out = []

    def take(fmt):
        nonlocal pos
        size = struct.calcsize(fmt)
        if pos + size > len(data):
            raise EOFError
        value = struct.unpack_from(fmt, data, pos)
        pos += size
        return value[0] if len(value) == 1 else value

    def string():
        nonlocal pos
        n = take("<B")
        if n == 0xFF:
            n = take("<H")
            if n == 0xFFFF:
                n = take("<I")
        if pos + n > len(data):
            raise EOFError
        s = data[pos:pos + n]
        pos += n
        return s.hex()

    try:
        for name in ("model", "resolution", "film", "copies", "antialias", "exposure",
                     "red", "green", "blue", "gamma"):
            out.append((name, take("<i")))
        out.append(("aspect_bits", "%016x" % take("<Q")))
        out.append(("cropping", take("<i")))
        out.append(("scale", take("<i")))
        out.append(("background", take("<I")))
        for k in range(8):
            out.append(("pen%d" % (k + 1), take("<I")))
        out.append(("thickness", take("<i")))
        out.append(("plotter", take("<i")))
        out.append(("kcf_file", string()))
        out.append(("film_title", string()))
        out.append(("raster_to_file", take("<i")))
        out.append(("raster_path", string()))
        if version >= 5:
            for name in ("color_mode", "contrast", "compression", "rotation", "interpolation"):
                out.append((name, take("<i")))
    except EOFError:
        print("short file at %d" % pos, file=sys.stderr)
        return 1
    for name, value in out:
        print("%s=%s" % (name, value))
    print("consumed=%d" % pos)
    print("size=%d" % len(data))
    return 0


if __name__ == "__main__":
    sys.exit(main())
