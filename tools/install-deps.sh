#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine (as root, or
# through sudo).  Packages already present are not fetched again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git python3
  clang libclang-rt-14-dev                      # libFuzzer targets
  clang-format                                  # the formatting check against .clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libjpeg62-turbo-dev
  libjpeg-turbo-progs                           # djpeg, reference decodes for the JPEG reader tests
  libwxgtk3.2-dev
  libgtk-3-dev                                  # GTK itself, for the prompts of disabled menu items and buttons
  xdg-utils                                     # xdg-open: the log file and the maker's web pages
  imagemagick libtiff-tools python3-pil hp2xx libvips-tools ghostscript   # independent references for tests and benchmarks
  gnuplot-nox plotutils                         # HPGL plots made by other programs
  xvfb xauth fonts-dejavu-core                  # window tests; the built-in fonts are made from DejaVu
  openbox                                       # a window manager for the window tests that start under one
  python3-fonttools libfreetype-dev             # font data generator, glyph reference renderings
  tesseract-ocr tesseract-ocr-eng               # reads the KL text page back off the film
  acl                                           # setfacl: the shared drop box tests give and deny reading by ACL
  time
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
