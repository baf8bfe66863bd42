#!/usr/bin/env bash
# Runs the system's main road: the queue manager's core (tools/wcqueue) makes
# a queue on the simulated film recorder's SCSI address, sample files of
# several kinds (TIFF, Targa, PSD, JPEG pictures, a BKL page and a KL page of
# text) are delivered into its drop box, and each becomes a job that the
# engine exposes; the recorder writes every frame as a PNG file.  The system
# root is a fresh folder unless WINCORVAD_ROOT is set; the script says where
# the frames are and which input each one shows.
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

# The queue's model (the last of the table) exposes through the calibration
# tables of its letter, O: wcqueue's start puts the tables made at build time
# (and the engine that reads them) into a fresh root, as the program's does.
mkdir -p "$WINCORVAD_ROOT/samples"
/usr/bin/python3 "$here/make_samples.py" "$WINCORVAD_ROOT/samples"
s=$WINCORVAD_ROOT/samples
inputs=("$s/quad.tif" "$s/quad.tga" "$s/quad.psd" "$s/quad.jpg" "$here/samples/page.bkl" "$here/samples/text.kl")
mkdir -p "$WINCORVAD_ROOT/film"
before=$(find "$WINCORVAD_ROOT/film" -name "frame*.png" | wc -l)
# The queue logs each job it starts and ends: what the logs hold already is
# not this run's.
declare -A logged
while read -r size path; do logged[$path]=$size; done < <(find "$WINCORVAD_ROOT" -name "*.log" -printf "%s %p\n")

echo "queue manager: six files into the drop box of a queue on the simulated recorder (SCSI 0.0.4)"
drops=()
for f in "${inputs[@]}"; do drops+=(--drop "$f"); done
out=$(mktemp "${TMPDIR:-/tmp}/wcqueue-out.XXXXXX")
trap 'rm -f "$out"' EXIT
set +e
"$tool" --until-empty --timeout 600 --log "${drops[@]}" | tee "$out"
code=${PIPESTATUS[0]}
set -e
frames=$(find "$WINCORVAD_ROOT/film" -name "frame*.png" | sort | tail -n +$((before + 1)))
if [ "$code" -ne 0 ] || [ -z "$frames" ]; then
  echo "the queue ended with status $code" >&2
  exit 1
fi

# The drop box's order is not fixed: the frames follow the jobs the log says
# were exposed, in the order they were exposed.  A job that ended with
# copies missing (stopped, or waiting for film) says how many of its copies
# that run exposed: one frame each.
log=$(sed -n 's/^queue .*, log \(.*\)$/\1/p' "$out" | head -n 1)
shown=()
if [ -n "$log" ] && [ -f "$log" ]; then
  while IFS= read -r name; do
    shown+=("$name")
  done < <(tail -c +$((${logged[$log]:-0} + 1)) "$log" |
    awk '/ job started: / { sub(/.* job started: +/, ""); name = $0; next }
         / job done/ { if (name != "") print name; name = "" }
         / copies exposed, [0-9]+ of them in this run/ {
           n = $0; sub(/ of them in this run.*/, "", n); sub(/.*, /, "", n)
           for (i = 0; i < n + 0 && name != ""; i++) print name
           name = "" }
         / FAILED:/ { name = "" }')
fi
mapfile -t framelist <<<"$frames"
echo "the exposed frames (PNG files, each with the recorder's transcript beside it as .txt) and the input each shows:"
if [ "${#shown[@]}" -ne "${#framelist[@]}" ]; then
  echo "  (the queue's log names ${#shown[@]} exposed jobs for ${#framelist[@]} frames: not paired)"
  printf '  %s\n' "${framelist[@]}"
  exit 0
fi
for i in "${!framelist[@]}"; do
  input=${shown[$i]}
  for f in "${inputs[@]}"; do
    b=$(basename "$f")
    if [ "${b,,}" = "${input,,}" ]; then input=$f; fi
  done
  printf '  %s  <- %s\n' "${framelist[$i]}" "$input"
done
