#!/usr/bin/env bash
# Checks every C and C++ file that git tracks against the project's
# .clang-format.  Lists the files whose formatting differs and fails; run
# `clang-format -i` on them to mend.
#
#   check_format.sh [folder]     the work tree holding the folder (default: this one)
#   check_format.sh --self-test  the check catches a slip and passes clean files
set -euo pipefail
fmt=${CLANG_FORMAT:-clang-format}

check() {
  cd "$1"
  local bad
  bad=$(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
    xargs -0 -r -n 64 -P "$(nproc)" "$fmt" --style=file --dry-run --Werror 2>&1 |
    sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u) || true
  if [ -n "$bad" ]; then
    echo "Not formatted with .clang-format (run clang-format -i on them):"
    echo "$bad" | sed 's/^/  /'
    return 1
  fi
}

self_test() {
  local here work
  here=$(cd "$(dirname "$0")/.." && pwd)
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  git -C "$work" init -q
  cp "$here/.clang-format" "$work/"
  printf 'int Good(int a) { return a + 1; }\n' >"$work/good.cpp"
  printf 'int  Bad( int a ){return a+1;}\n' >"$work/bad.h"
  printf 'int  Untracked( int a ){return a+1;}\n' >"$work/untracked.cpp"
  git -C "$work" add .clang-format good.cpp bad.h
  local out rc=0
  out=$( (check "$work") 2>&1) || rc=$?
  if [ "$rc" = 0 ] || ! grep -qx '  bad.h' <<<"$out" || grep -q 'good.cpp\|untracked.cpp' <<<"$out"; then
    echo "self-test: a slip in bad.h must fail and be the only file listed; got rc=$rc:"
    echo "$out"
    return 1
  fi
  "$fmt" -i --style=file "$work/bad.h"
  if ! out=$( (check "$work") 2>&1); then
    echo "self-test: formatted files must pass; got:"
    echo "$out"
    return 1
  fi
  echo "self-test passed"
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
else
  check "${1:-$(dirname "$0")/..}"
fi
