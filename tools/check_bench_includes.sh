#!/usr/bin/env bash
# Benchmarks build without the tests: of tests/ they may use the shared
# test-support library (tests/support, named "support/...") and nothing
# else.  Lists every include of a bench source that reaches another header
# under tests/ and fails.
#
#   check_bench_includes.sh [folder]   the work tree holding the folder (default: this one)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
bad=0
re='^([^:]*):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)"'
while IFS= read -r line; do
  [[ $line =~ $re ]] || continue
  f=${BASH_REMATCH[1]} name=${BASH_REMATCH[2]}
  [[ $name == support/* ]] && continue
  # Found beside the source, or through the tests folder on the include path.
  for candidate in "$(dirname "$f")/$name" "tests/$name"; do
    [ -f "$candidate" ] || continue
    real=$(realpath -m --relative-to=. "$candidate")
    if [[ $real == tests/* && $real != tests/support/* ]]; then
      echo "$f: includes $name ($real)"
      bad=1
    fi
  done
done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.cpp' --include='*.h' bench || true)
if [ "$bad" -ne 0 ]; then
  echo "Benchmarks may use tests/support only: move what they share there."
  exit 1
fi
