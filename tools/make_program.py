#!/usr/bin/env python3
"""Writes an encoded program file for the downloader's tests.

The file: a 130-byte header (magic as a little-endian u16, a 64-byte version
text ended by a zero, a 5-byte lowest firmware text, a signed processor type
byte, 58 reserved bytes), then records {u32 big-endian length, u8 code,
data}, and an end record {checksum, 0} whose length field is the 32-bit sum
of all record data bytes.

Usage: make_program.py OUT [--size N] [--record N] [--code C] [--version TEXT]
                           [--lowest TEXT] [--processor P] [--magic M]
                           [--bad-checksum] [--oversize] [--no-end]
                           [--version-unterminated]
"""
import argparse
import struct
import sys


def build(args):
    magic = int(args.magic, 0)
    if not 0 <= magic <= 0xFFFF:
        raise SystemExit("make_program.py: magic out of range")
    if len(args.version.encode()) > 63 and not args.version_unterminated:
        raise SystemExit("make_program.py: version text longer than 63 bytes")
    if args.lowest and len(args.lowest) != 5:
        raise SystemExit("make_program.py: lowest firmware text must have 5 characters")
    if not -128 <= args.processor <= 127:
        raise SystemExit("make_program.py: processor type out of range")
    if not 1 <= args.code <= 255:
        raise SystemExit("make_program.py: record code must be 1-255")
    version = args.version.encode()
    if args.version_unterminated:
        version = (version * 64)[:64] if version else b"V" * 64
    header = struct.pack("<H", magic)
    header += version.ljust(64, b"\0")[:64]
    header += args.lowest.encode().ljust(5, b"\0")[:5]
    header += struct.pack("b", args.processor)
    header += b"\0" * 58
    assert len(header) == 130
    # The program bytes: a fixed pseudo-random sequence, so files repeat.
    data = bytes((i * 131 + (i >> 7) * 7 + 3) & 0xFF for i in range(args.size))
    out = bytearray(header)
    total = 0
    pieces = [data[i:i + args.record] for i in range(0, len(data), args.record)]
    if args.oversize:
        pieces.insert(len(pieces) // 2, bytes(range(256)) * 4 + b"\1\2\3\4\5")  # 1029 bytes
    for piece in pieces:
        out += struct.pack(">IB", len(piece), args.code) + piece
        total = (total + sum(piece)) & 0xFFFFFFFF
    if args.bad_checksum:
        total = (total + 1) & 0xFFFFFFFF
    if not args.no_end:
        out += struct.pack(">IB", total, 0)
    return bytes(out)


def main(argv):
    p = argparse.ArgumentParser(description="Writes an encoded program file.")
    p.add_argument("out")
    p.add_argument("--size", type=int, default=5000, help="program bytes")
    p.add_argument("--record", type=int, default=1024, help="bytes a record (at most 1028)")
    p.add_argument("--code", type=int, default=200, help="record code")
    p.add_argument("--version", default="BKL     01.16")
    p.add_argument("--lowest", default="")
    p.add_argument("--processor", type=int, default=0)
    p.add_argument("--magic", default="0x0164")
    p.add_argument("--bad-checksum", action="store_true")
    p.add_argument("--oversize", action="store_true", help="one record of 1029 bytes in the middle")
    p.add_argument("--no-end", action="store_true", help="leave out the end record")
    p.add_argument("--version-unterminated", action="store_true", help="64 version bytes without a zero")
    args = p.parse_args(argv)
    if not 1 <= args.record <= 1028:
        raise SystemExit("make_program.py: record size must be 1-1028")
    if args.size < 0 or args.size > 16 << 20:
        raise SystemExit("make_program.py: size out of range")
    with open(args.out, "wb") as f:
        f.write(build(args))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
