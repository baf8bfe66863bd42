#!/usr/bin/python3
"""Prints the colours at the centres of the four quadrants of the picture
placed best-fit in a frame: "q r g b" for q = 0..3, the frame size, the
number of colours and "dark N", the dark pixels in the frame's middle half
(text or drawing on a light page).

usage: check_frame.py FRAME.png PICTURE_WIDTH PICTURE_HEIGHT"""
import sys

from PIL import Image

im = Image.open(sys.argv[1]).convert("RGB")
w, h = im.size
pw, ph = int(sys.argv[2]), int(sys.argv[3])
scale = min(w / pw, h / ph)
ox, oy = (w - pw * scale) / 2, (h - ph * scale) / 2
print("size %d %d" % (w, h))
for q in range(4):
    cx = ox + ((q % 2) * 150 + 75) * scale
    cy = oy + ((q // 2) * 100 + 50) * scale
    print("%d %d %d %d" % ((q,) + im.getpixel((int(cx), int(cy)))))
colours = im.getcolors(1 << 24)
print("colours %d" % (len(colours) if colours else 1 << 24))
w0, h0 = w // 4, h // 4
middle = im.crop((w0, h0, w - w0, h - h0)).convert("L")
print("dark %d" % sum(n for v, n in enumerate(middle.histogram()) if v < 80))
