#!/usr/bin/env bash
# Times the viewer's first paint and scroll steps on a 4000 x 3000 24-bit
# image beside a plain QImage load and paint, then the longest gap between
# repaints during 12 and 48 Mpixel loads, saves, 256-color optimized
# reductions of a photo-like picture, a CEG encode and a batch of four
# 12 Mpixel files (see bench/viewer_paint.cpp).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
bash "$top/scripts/deps.sh"
cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
cmake --build "$top/build" --target hm_bench_viewer >/dev/null
QT_QPA_PLATFORM=offscreen HUEMASON_PROFILE="$(mktemp)" "$top/build/hm_bench_viewer"
