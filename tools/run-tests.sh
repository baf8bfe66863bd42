#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer (warnings in production
# code are errors) and runs every test, then runs the fuzz targets.  Before
# that, the production code and the benchmarks are built in Release without
# the tests (warnings in production code are errors there too).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
jobs=$(nproc)

bash tools/check_format.sh
bash tools/check_bench_includes.sh

# The product as it ships: a Release build of the production code with its
# warnings as errors (the optimiser finds warnings the sanitizer build does
# not), together with the benchmarks and without the tests, which must
# build on their own.  First, as it fails soonest.
cmake -S . -B build/release-check -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DWINCORVAD_WERROR=ON -DWINCORVAD_TESTS=OFF -DWINCORVAD_BENCH=ON
cmake --build build/release-check -j "$jobs"

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWINCORVAD_SANITIZE=ON -DWINCORVAD_BENCH=ON
cmake --build build/test -j "$jobs"
ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 600

# The calibration cache under ThreadSanitizer: a small build of just its
# thread test, in a build folder of its own.
tsan=(-DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
  -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread)
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWINCORVAD_GUI=OFF "${tsan[@]}"
cmake --build build/tsan -j "$jobs" --target settings_kcf_cache_threads_test
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/settings/settings_kcf_cache_threads_test

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DWINCORVAD_FUZZ=ON -DWINCORVAD_GUI=OFF
cmake --build build/fuzz -j "$jobs"
if ctest --test-dir build/fuzz -N | grep -q 'Total Tests: [1-9]'; then
  ctest --test-dir build/fuzz -j "$jobs" --output-on-failure
fi
