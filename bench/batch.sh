#!/usr/bin/env bash
# A small batch benchmark that needs no kit inputs: N files (default 50) of 640 x 480 8-bit PCX
# made with ImageMagick, converted to GIF by huemason batch at one job and at all cores, beside
# ImageMagick's mogrify and GraphicsMagick's gm mogrify. Prints the median times, our speed
# against gm mogrify and the parallel efficiency (speed-up / cores).
#   bench/batch.sh [FILES] [RUNS]
# Not run by CI. The full 500-file cases are in bench/cases/batch.txt (bench/run.sh -f batch).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
n="${1:-50}" runs="${2:-3}"
cores=$(nproc)
for t in convert mogrify gm; do command -v $t >/dev/null || { echo "bench: $t is missing" >&2; exit 2; }; done
cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
cmake --build "$top/build" --target huemason >/dev/null
hm="$top/build/huemason"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/in"
# Different pictures (a plasma seeded per file), reduced to 256 colours.
for i in $(seq -w 1 "$n"); do
  convert -seed "$((10#$i))" -size 640x480 plasma:fractal -colors 256 -type Palette "$work/in/f$i.pcx"
done

# The median of RUNS wall-clock times of a command (seconds), each into an empty folder.
timeit() {
  local ts=() t0 t1
  for _ in $(seq "$runs"); do
    rm -rf "$work/out" && mkdir "$work/out"
    t0=$(date +%s.%N)
    bash -c "$1" >/dev/null 2>&1
    t1=$(date +%s.%N)
    ts+=("$(echo "$t1 - $t0" | bc -l)")
  done
  printf '%s\n' "${ts[@]}" | sort -g | sed -n "$(( (runs + 1) / 2 ))p"
}

in="$work/in" out="$work/out"
ours1=$(timeit "$hm batch --jobs 1 --to gif --out $out $in/*.pcx")
oursN=$(timeit "$hm batch --jobs $cores --to gif --out $out $in/*.pcx")
im1=$(timeit "MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 mogrify -path $out -format gif $in/*.pcx")
gm1=$(timeit "cd $in && OMP_NUM_THREADS=1 gm mogrify -output-directory $out -format gif *.pcx")
gmN=$(timeit "cd $in && gm mogrify -output-directory $out -format gif *.pcx")
printf '%-28s %8s\n' "$n files 640x480 PCX -> GIF" "seconds"
printf '%-28s %8.3f\n' "huemason batch --jobs 1" "$ours1" "huemason batch --jobs $cores" "$oursN" \
  "mogrify (one thread)" "$im1" "gm mogrify (one thread)" "$gm1" "gm mogrify (all cores)" "$gmN"
python3 - "$ours1" "$oursN" "$gm1" "$im1" "$cores" <<'PY'
import sys
o1, on, gm1, im1, cores = map(float, sys.argv[1:])
print(f"one job: {gm1 / o1:.2f}x gm mogrify, {im1 / o1:.2f}x mogrify")
print(f"all {int(cores)} cores: speed-up {o1 / on:.2f}, efficiency {o1 / on / cores * 100:.0f}%")
PY
