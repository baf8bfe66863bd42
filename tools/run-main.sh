#!/usr/bin/env bash
# Installs what is missing, builds the system and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DWINCORVAD_TESTS=OFF
cmake --build build/release -j "$(nproc)"
exec bash tools/main-job.sh build/release
