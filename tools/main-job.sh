#!/usr/bin/env bash
# Runs the system's main road: the queue manager's core (tools/wcqueue) makes
# a queue on the simulated film recorder's SCSI address, sample files of
# several kinds (TIFF, Targa, PSD, JPEG pictures, a BKL page and a KL page of
# text) are delivered into its drop box, and each becomes a job that the
# engine exposes; the recorder writes every frame as a PNG file.  The system root is a fresh
# folder unless WINCORVAD_ROOT is set; the script says where the frames are.
set -euo pipefail
build=${1:?usage: main-job.sh <build-dir>}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/tools/wcqueue
if [ -z "${WINCORVAD_ROOT:-}" ]; then
  WINCORVAD_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/wincorvad-main.XXXXXX")
fi
export WINCORVAD_ROOT
mkdir -p "$WINCORVAD_ROOT"

# The queue's model (the last of the table) exposes through calibration
# tables of its letter, O; the base folder is KNDATA under the system root.
mkdir -p "$WINCORVAD_ROOT/KNDATA/kcf" "$WINCORVAD_ROOT/samples"
/usr/bin/python3 "$here/make_calibration.py" "$WINCORVAD_ROOT/KNDATA/kcf/O35EOF.KCF"
/usr/bin/python3 "$here/make_samples.py" "$WINCORVAD_ROOT/samples"
s=$WINCORVAD_ROOT/samples
mkdir -p "$WINCORVAD_ROOT/film"
before=$(find "$WINCORVAD_ROOT/film" -name "frame*.png" | wc -l)

echo "queue manager: six files into the drop box of a queue on the simulated recorder (SCSI 0.0.4)"
set +e
"$tool" --until-empty --timeout 600 --log \
  --drop "$s/quad.tif" --drop "$s/quad.tga" --drop "$s/quad.psd" --drop "$s/quad.jpg" \
  --drop "$here/samples/page.bkl" --drop "$here/samples/text.kl"
code=$?
set -e
frames=$(find "$WINCORVAD_ROOT/film" -name "frame*.png" | sort | tail -n +$((before + 1)))
if [ "$code" -eq 0 ] && [ -n "$frames" ]; then
  echo "the exposed frames (PNG files, each with the recorder's transcript beside it as .txt):"
  echo "$frames" | sed 's/^/  /'
else
  echo "the queue ended with status $code" >&2
  exit 1
fi
