#!/usr/bin/env bash
# Runs the system's main job as far as the engine can take it.  So far the
# engine's job driver runs up to the port and device set-up, whose modules
# are still to come: the job below goes to the trace device and shows the
# engine answering with its code.  Later this becomes a job exposed onto the
# simulated film recorder.
set -euo pipefail
build=${1:?usage: main-job.sh <build-dir>}
build=$(cd "$build" && pwd)
tool=$build/tools/corvadjob
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINCORVAD_ROOT=$work/root
mkdir -p "$WINCORVAD_ROOT"

# A small KL page.
cat > "$work/page.kl" <<'KL'
INI;
PRI;
KL

echo "engine job: KL page through the trace device"
set +e
"$tool" -kl -f "$work/page.kl" -p -d -nc 1 -umem -4096
code=$?
set -e
echo "corvadjob exit status: $code"
