#!/usr/bin/env bash
# Runs the system's main job: a sample BKL page (filled polygons and lines in
# several colours, tools/samples/page.bkl) exposed at 4K over SCSI onto the
# simulated film recorder, which writes the frame as a PNG file.  The system
# root is a fresh folder unless WINCORVAD_ROOT is set; the script says where
# the frame is.
set -euo pipefail
build=${1:?usage: main-job.sh <build-dir>}
build=$(cd "$build" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
tool=$build/tools/corvadjob
if [ -z "${WINCORVAD_ROOT:-}" ]; then
  WINCORVAD_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/wincorvad-main.XXXXXX")
fi
export WINCORVAD_ROOT
mkdir -p "$WINCORVAD_ROOT"

# The recorder answers on adapter 0, bus 0, target 4: port id 0x1004.
echo "engine job: sample page at 4K onto the simulated film recorder over SCSI"
set +e
"$tool" -bk -f "$here/samples/page.bkl" -fr -par 4100 -umem -4096
code=$?
set -e
frames=("$WINCORVAD_ROOT"/film/frame*.png)
if [ "$code" -eq 0 ] && [ -e "${frames[-1]}" ]; then
  echo "the frame is ${frames[-1]}"
  echo "(the recorder's transcript of the frame is beside it: ${frames[-1]%.png}.txt)"
else
  echo "the job ended with status $code and no frame" >&2
  exit 1
fi
