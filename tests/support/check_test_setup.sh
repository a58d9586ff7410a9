#!/usr/bin/env bash
# Checks the test setup of a build folder:
#  1. no test sets HM_CORPUS itself, so a user's HM_CORPUS is the one used
#     (a clone elsewhere points it at its corpus; the tests fall back to
#     ../shared/corpus beside the source tree on their own);
#  2. the screenshot script runs the viewer it is given and builds nothing
#     (a build inside a test's time limit times out in a fresh build).
#   tests/support/check_test_setup.sh BUILD_DIR
set -euo pipefail
build="$(cd "${1:?usage: check_test_setup.sh BUILD_DIR}" && pwd)"
top="$(cd "$(dirname "$0")/../.." && pwd)"

if grep -rl --include='CTestTestfile.cmake' --include='*_include.cmake' 'HM_CORPUS=' "$build" >/dev/null 2>&1; then
  echo "check_test_setup: a test sets HM_CORPUS:" >&2
  grep -rl --include='CTestTestfile.cmake' --include='*_include.cmake' 'HM_CORPUS=' "$build" >&2
  exit 1
fi

if [ -x "$build/tintor" ]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  # A tree without a build/ folder, and a cmake that fails when called.
  mkdir -p "$work/top/scripts" "$work/bin"
  cp "$top/scripts/screenshot" "$work/top/scripts/"
  cp -r "$top/samples" "$work/top/samples"
  printf '#!/bin/sh\necho "cmake was run" >&2\nexit 99\n' >"$work/bin/cmake"
  chmod +x "$work/bin/cmake"
  rc=0
  PATH="$work/bin:$PATH" HM_TINTOR="$build/tintor" bash "$work/top/scripts/screenshot" "$work/shot.png" \
    >/dev/null 2>"$work/err" || rc=$?
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ]; then
    echo "check_test_setup: the screenshot script failed ($rc):" >&2
    cat "$work/err" >&2
    exit 1
  fi
fi
echo "check_test_setup: ok"
