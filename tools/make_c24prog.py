#!/usr/bin/env python3
"""Writes an interface program file C24PROG for the link download.

The file: bytes 0-1 the letters "C2", bytes 2-3 the requirement word
(little-endian u16: bits 13-11 required level A, bits 10-8 required level B
minus 1, bits 7-0 flags), bytes 4-7 the length of what follows (u32
little-endian), then the program image as the simulated interface's loader
takes it: the code length N (u32 little-endian), N code bytes, the 16-bit sum
of the code bytes (u16 little-endian).

Usage: make_c24prog.py OUT [--flags F] [--level-a A] [--level-b B] [--size N]
                           [--bad-sum] [--extra N] [--total N]

--total cuts (or, with zeros, pads) the whole file to exactly N bytes, for
files too short for their header or holding nothing behind it.
"""
import argparse
import struct
import sys


def requirement(flags, level_a, level_b):
    return (level_a & 7) << 11 | ((level_b - 1) & 7) << 8 | (flags & 0xFF)


def build(args):
    code = bytes((i * 37 + (i >> 8) * 11 + 5) & 0xFF for i in range(args.size))
    total = sum(code) & 0xFFFF
    if args.bad_sum:
        total = (total + 1) & 0xFFFF
    image = struct.pack("<I", len(code)) + code + struct.pack("<H", total) + bytes(args.extra)
    word = requirement(args.flags, args.level_a, args.level_b)
    out = b"C2" + struct.pack("<HI", word, len(image)) + image
    if args.total is not None:
        out = out[:args.total].ljust(args.total, b"\0")
    return out


def main(argv):
    p = argparse.ArgumentParser(description="Writes an interface program file.")
    p.add_argument("out")
    p.add_argument("--flags", type=lambda v: int(v, 0), default=0x10)
    p.add_argument("--level-a", type=int, default=0)
    p.add_argument("--level-b", type=int, default=1)
    p.add_argument("--size", type=int, default=3000, help="code bytes")
    p.add_argument("--bad-sum", action="store_true")
    p.add_argument("--extra", type=int, default=0, help="bytes behind the image")
    p.add_argument("--total", type=int, default=None)
    args = p.parse_args(argv)
    if not 0 <= args.flags <= 0xFF:
        p.error("flags must be 0-255")
    if not 0 <= args.level_a <= 7:
        p.error("level A must be 0-7")
    if not 1 <= args.level_b <= 8:
        p.error("level B must be 1-8")
    if not 0 <= args.size <= 1 << 24:
        p.error("size must be 0-16777216")
    if not 0 <= args.extra <= 1 << 16:
        p.error("extra must be 0-65536")
    if args.total is not None and not 0 <= args.total <= 1 << 25:
        p.error("total must be 0-33554432")
    data = build(args)
    try:
        with open(args.out, "wb") as f:
            f.write(data)
    except OSError as e:
        sys.exit("make_c24prog.py: %s: %s" % (args.out, e.strerror))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
