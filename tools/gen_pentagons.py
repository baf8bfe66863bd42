#!/usr/bin/env python3
"""The dense pentagon page of the anti-aliasing benchmark, in three forms.

    gen_pentagons.py OUTDIR [--count N] [--seed S] [--level L]

writes, from one seeded set of N random filled pentagons in random colours
on a white page of the 16K frame (16384 x 10923 device pixels, y upward):

  pentagons.bkl  a BKL job (header version 0x101, resolution code 4, the
                 anti-aliasing level L in the header) whose primitives block
                 holds the page drawn F = L + 1 times larger, the size the
                 engine draws it at before filtering;
  pentagons.ps   the same page as PostScript, one unit a device pixel, for
                 Ghostscript at -g16384x10923 -r72;
  pentagons.kl   the same page in KL, in world units of the default window
                 (0..10000 x 0..6500).

World units map to the 16K frame as the engine maps them for a 3:2 device:
the frame is the 10000-unit-wide rectangle of the device's aspect that
covers the window, centred on it (so 6666.67 units high, from y = -83.33),
and a unit is 16384 / 10000 device pixels.  The pentagons are made in world
units and placed on the device through that mapping, so all three forms
show the same page.
"""

import argparse
import math
import os
import random
import struct
import sys

FRAME_W, FRAME_H = 16384, 10923
WORLD_W, WORLD_H = 10000, 6500
SCALE = FRAME_W / WORLD_W                       # device pixels a world unit
FRAME_Y0 = (WORLD_H - WORLD_W * FRAME_H / FRAME_W) / 2  # world y of device line 0


def to_device(x, y):
    return x * SCALE, (y - FRAME_Y0) * SCALE


def pentagons(count, seed):
    """count pentagons: (percent colour, five world points) each."""
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        cx, cy = rng.uniform(0, WORLD_W), rng.uniform(0, WORLD_H)
        radius = rng.uniform(8, 160)
        turn = rng.uniform(0, 2 * math.pi / 5)
        pts = []
        for k in range(5):
            a = turn + k * 2 * math.pi / 5
            r = radius * rng.uniform(0.6, 1.0)
            x = min(max(round(cx + r * math.cos(a)), 0), WORLD_W)
            y = min(max(round(cy + r * math.sin(a)), 0), WORLD_H)
            pts.append((x, y))
        colour = (rng.randint(0, 100), rng.randint(0, 100), rng.randint(0, 100))
        out.append((colour, pts))
    return out


def byte_of(percent):
    return percent * 255 // 100


def bkl(shapes, level):
    factor = level + 1 if 1 <= level <= 3 else 1
    # The engine's page at factor F: (W - 1) * F pixels across, (H - 1) * F lines.
    xmax, ymax = (FRAME_W - 1) * factor - 1, (FRAME_H - 1) * factor - 1
    block = bytearray()

    def colour(r, g, b):
        block.extend(bytes((33, r, g, b)))

    def polygon(points):
        ys = [y for _, y in points]
        block.extend(struct.pack('>BBHH', 3, len(points), max(ys), min(ys)))
        for x, y in points:
            block.extend(struct.pack('>HH', y, x))

    colour(255, 255, 255)
    colour(255, 255, 255)
    polygon([(0, 0), (xmax + 1, 0), (xmax + 1, ymax + 1), (0, ymax + 1)])
    for (r, g, b), pts in shapes:
        colour(byte_of(r), byte_of(g), byte_of(b))
        dev = []
        for x, y in pts:
            dx, dy = to_device(x, y)
            dev.append((min(max(round(dx * factor), 0), xmax + 1), min(max(round(dy * factor), 0), ymax + 1)))
        polygon(dev)
    words = [0] * 32
    words[0] = 0x101
    words[1] = 1                 # copies
    words[2] = 4                 # resolution code: the 16K frame
    words[5] = 1
    words[8] = level             # anti-aliasing level
    words[9] = 0xFFFFFFFF        # the device chosen by the job
    words[12] = words[13] = words[14] = 100
    words[26] = 2 << 24          # primitives block, this platform
    words[30] = sum(block) & 0xFFFFFFFF
    words[31] = len(block)
    return struct.pack('>32I', *words) + bytes(block)


def postscript(shapes):
    lines = ['%!PS-Adobe-3.0',
             '%%BoundingBox: 0 0 {} {}'.format(FRAME_W, FRAME_H),
             '/p { setrgbcolor moveto lineto lineto lineto lineto closepath fill } bind def',
             '1 1 1 setrgbcolor 0 0 {} {} rectfill'.format(FRAME_W, FRAME_H)]
    for (r, g, b), pts in shapes:
        coords = []
        for x, y in reversed(pts):  # lineto operands pushed last point first
            dx, dy = to_device(x, y)
            coords.append('{:.2f} {:.2f}'.format(dx, dy))
        lines.append('{} {:.2f} {:.2f} {:.2f} p'.format(' '.join(coords), r / 100, g / 100, b / 100))
    lines.append('showpage')
    return '\n'.join(lines) + '\n'


def kl(shapes):
    lines = ['!RES', '!ERA C:100,100,100']
    for (r, g, b), pts in shapes:
        lines.append('!POL C:{},{},{} V:{}'.format(r, g, b, ' '.join('{},{}'.format(x, y) for x, y in pts)))
    lines.append('!PRI')
    return '\n'.join(lines) + '\n'


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('outdir')
    ap.add_argument('--count', type=int, default=100000)
    ap.add_argument('--seed', type=int, default=19)
    ap.add_argument('--level', type=int, default=3)
    a = ap.parse_args()
    if a.count < 0 or not 0 <= a.level <= 3:
        sys.exit('gen_pentagons.py: count must be 0 or more and level 0 to 3')
    shapes = pentagons(a.count, a.seed)
    os.makedirs(a.outdir, exist_ok=True)
    with open(os.path.join(a.outdir, 'pentagons.bkl'), 'wb') as f:
        f.write(bkl(shapes, a.level))
    with open(os.path.join(a.outdir, 'pentagons.ps'), 'w') as f:
        f.write(postscript(shapes))
    with open(os.path.join(a.outdir, 'pentagons.kl'), 'w') as f:
        f.write(kl(shapes))


if __name__ == '__main__':
    main()
