#!/usr/bin/python3
"""Writes a calibration table (KCF file) for the simulated film recorder:
records for 2K, 4K, 8K and 16K with rising response curves, so that frames
keep the colours of their pictures apart from the gamma of the job.

Layout (every value big-endian): a 172-byte header (signature at 0, version
at 40, recorder type at 44, title at 78, entry count at 170), one 8-byte
directory entry a record (resolution index, length, offset), then the
records: 807 16-bit words each (length in bytes, version 1, frame width and
height, active area, reference gamma, recorder type, resolution index,
exposure set-up, then three 256-entry curves from word 18).

usage: make_calibration.py FILE [TITLE]
       make_calibration.py --films LISTER FOLDER
The second form writes into FOLDER every table that the program LISTER
(tools/calibration_films) names, one a line: file name, resolution mask
(bit n: a record for resolution index n) and title, separated by tabs."""
import os
import struct
import subprocess
import sys

RECORDER_TYPE = 1002  # what the simulated recorder reports


def record(index):
    w = [0] * 807
    w[0] = len(w) * 2
    w[1] = 1
    # The frame of the resolution (3:2) and its active area.
    w[2] = 2048 << index
    w[3] = (2 * w[2] + 2) // 3
    w[4], w[5], w[6], w[7] = 10 << index, 20 << index, 2000 << index, 1300 << index
    w[9] = 256
    w[10] = RECORDER_TYPE
    w[11] = index
    w[13] = 1                    # basic exposure factors present
    w[15] = w[16] = w[17] = 100
    for c in range(3):
        for i in range(256):
            w[18 + 256 * c + i] = i * 257
    return struct.pack(">807H", *w)


def write_table(path, title, indexes):
    records = [record(i) for i in indexes]
    header = bytearray(172)
    sig = b"Kestrelvision Film Calibration Table\0"
    header[0:len(sig)] = sig
    struct.pack_into(">H", header, 40, 1)
    struct.pack_into(">H", header, 44, 1000)
    title = title.encode("latin-1")[:47]
    header[78:78 + len(title)] = title
    struct.pack_into(">H", header, 170, len(records))
    offset = 172 + 8 * len(records)
    directory = b""
    for i, r in zip(indexes, records):
        directory += struct.pack(">HHI", i, len(r), offset)
        offset += len(r)
    # Written beside and renamed: a build stopped half way leaves no half table.
    part = path + ".part"
    with open(part, "wb") as f:
        f.write(bytes(header) + directory + b"".join(records))
    os.replace(part, path)


def write_films(lister, folder):
    """One table a line of the lister: file name, resolution mask, title."""
    lines = subprocess.run([lister], check=True, capture_output=True, text=True).stdout.splitlines()
    if not lines:
        sys.exit("make_calibration.py: %s lists no calibration table" % lister)
    os.makedirs(folder, exist_ok=True)
    for n, line in enumerate(lines, 1):
        fields = line.split("\t")
        if len(fields) != 3 or not fields[1].isdigit() or "/" in fields[0] or not fields[0]:
            sys.exit("%s:%d: expected file, mask and title: %r" % (lister, n, line))
        mask = int(fields[1])
        indexes = [i for i in range(4) if mask & (1 << i)]
        if not indexes:
            sys.exit("%s:%d: no resolution in mask %d" % (lister, n, mask))
        write_table(os.path.join(folder, fields[0]), fields[2], indexes)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--films":
        write_films(sys.argv[2], sys.argv[3])
        return
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    title = sys.argv[2] if len(sys.argv) > 2 else "Simulated recorder"
    write_table(sys.argv[1], title, range(4))


main()
