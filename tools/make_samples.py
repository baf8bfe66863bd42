#!/usr/bin/python3
"""Writes the main road's sample pictures: 300 x 200 pixels in four
quadrants (red, green, blue, light grey), as TIFF, Targa and JPEG with
Pillow and as PSD with ImageMagick.

usage: make_samples.py FOLDER"""
import subprocess
import sys

from PIL import Image

QUADRANTS = [(220, 30, 30), (30, 200, 30), (30, 30, 210), (235, 235, 235)]


def picture():
    im = Image.new("RGB", (300, 200))
    for i, colour in enumerate(QUADRANTS):
        x, y = (i % 2) * 150, (i // 2) * 100
        im.paste(colour, (x, y, x + 150, y + 100))
    return im


folder = sys.argv[1]
im = picture()
im.save(folder + "/quad.tif")
im.save(folder + "/quad.tga")
im.save(folder + "/quad.jpg", quality=95)
im.save(folder + "/quad.ppm")
subprocess.run(["convert", folder + "/quad.ppm", folder + "/quad.psd"], check=True)
