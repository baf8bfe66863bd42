#!/usr/bin/python3
"""Runs tools/main-job.sh on a build, as `bash tools/run-main.sh` does, and
checks that it names the input each frame shows: every one of the six inputs
once, a picture's frame with the four quadrant colours of the samples (red,
green, blue, light at the quadrant centres of the picture placed best fit),
a page's frame without them.

usage: main_job_test.py SOURCE_DIR BUILD_DIR"""
import os
import re
import subprocess
import sys
import tempfile

from PIL import Image


def quadrants(frame):
    """True when the frame shows the samples' picture (300 x 200, four
    coloured quadrants) placed best fit."""
    im = Image.open(frame).convert("RGB")
    w, h = im.size
    scale = min(w / 300, h / 200)
    ox, oy = (w - 300 * scale) / 2, (h - 200 * scale) / 2
    rgb = []
    for q in range(4):
        cx = ox + ((q % 2) * 150 + 75) * scale
        cy = oy + ((q // 2) * 100 + 50) * scale
        rgb.append(im.getpixel((int(cx), int(cy))))
    red, green, blue, light = rgb
    return (red[0] > red[1] + 60 and red[0] > red[2] + 60 and green[1] > green[0] + 60 and green[1] > green[2] + 60
            and blue[2] > blue[0] + 60 and blue[2] > blue[1] + 60 and min(light) > 150)


def main():
    source, build = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="main-job-") as root:
        env = dict(os.environ, WINCORVAD_ROOT=root)
        run = subprocess.run(["bash", os.path.join(source, "tools/main-job.sh"), build], env=env,
                             capture_output=True, text=True, timeout=1500)
        print(run.stdout)
        print(run.stderr, file=sys.stderr)
        if run.returncode != 0:
            sys.exit("main-job.sh ended with status %d" % run.returncode)
        pairs = re.findall(r"^  (\S+\.png)  <- (\S+)$", run.stdout, re.M)
        inputs = sorted(os.path.basename(i) for _, i in pairs)
        want = sorted(["quad.tif", "quad.tga", "quad.psd", "quad.jpg", "page.bkl", "text.kl"])
        if inputs != want:
            sys.exit("frames paired with %s, not with each of %s" % (inputs, want))
        for frame, given in pairs:
            picture = os.path.basename(given).startswith("quad.")
            if not os.path.isfile(given):
                sys.exit("%s: the input named is no file" % given)
            if quadrants(frame) != picture:
                sys.exit("%s shows %s, not %s" % (frame, "a picture" if not picture else "no picture", given))
    print("each frame is paired with the input it shows")


main()
