#!/usr/bin/env bash
# A small batch benchmark that needs no kit inputs: N files (default 50) of 640 x 480 8-bit PCX
# made with ImageMagick, converted to GIF by huemason batch at one job and at all cores, beside
# ImageMagick's mogrify and GraphicsMagick's gm mogrify. Prints the median times, our speed
# against gm mogrify and the parallel efficiency (speed-up / cores).
#   bench/batch.sh [FILES] [RUNS]
# Not run by CI. The full 500-file cases are in bench/cases/batch.txt (bench/run.sh -f batch).
#
#   bench/batch.sh --scaling KIT_DIR [RUNS] [JOBS...]
# The parallel efficiency of huemason batch, T1 / (N x TN), for N = 1, 2, 4, 8 and all cores
# (or JOBS), on two cases made from the benchmark kit's inputs (make-inputs.sh KIT_DIR):
# (a) the kit's 500 PCX 8-bit 640x480 files to GIF, (b) 50 BMP 24-bit 4000x3000 files to PCX
# 8-bit, optimized 256 colors (made once into KIT_DIR/batch-bmp24-4000x3000 from the kit's
# photo, each shifted and some mirrored, 1.7 GB). Prints the median wall time, the CPU time
# (user + system) and the peak resident memory of each run, and the efficiency by wall time and
# by CPU time (the second is what the program loses to running in parallel, whatever else the
# machine is doing), and the load average (one minute) at the end of the case's runs, its own
# threads included. The rows take turns (one run of each per round) and the efficiencies are the
# medians of each round's ratios, so that a drift of the machine's speed falls on all rows alike.
# The "machine" column is the efficiency of pure CPU work split over N threads in the same rounds
# (a small C program built with cc): how far this machine's cores scale by themselves.
# CASES=a (or b) runs one case only, and HUEMASON=PATH times that binary instead of building
# build/huemason (to compare two builds).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${1:-}" = "--scaling" ]; then
  kit="${2:?bench/batch.sh --scaling KIT_DIR [RUNS] [JOBS...]}" runs="${3:-3}"
  shift $(( $# < 3 ? $# : 3 ))
  hm="${HUEMASON:-$top/build/huemason}" cases="${CASES:-ab}"
  if [ -z "${HUEMASON:-}" ]; then
    cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
    cmake --build "$top/build" --target huemason >/dev/null
  fi
  big="$kit/batch-bmp24-4000x3000"
  if [[ "$cases" == *b* && ! -f "$big/f049.bmp" ]]; then
    mkdir -p "$big"
    /usr/bin/python3 - "$kit/photo-4000x3000.ppm" "$big" <<'PY'
import sys
from PIL import Image, ImageChops
src = Image.open(sys.argv[1]).convert('RGB')
for i in range(50):
    im = ImageChops.offset(src, (i * 397) % 4000, (i * 211) % 3000)
    if i % 2: im = im.transpose(Image.FLIP_LEFT_RIGHT)
    im.save(f'{sys.argv[2]}/f{i:03d}.bmp')
PY
  fi
  exec /usr/bin/python3 - "$hm" "$kit" "$runs" "$cases" "$@" <<'PY'
import os, resource, statistics, subprocess, sys, tempfile, time
hm, kit, runs, only = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
cores = os.cpu_count()
jobs = [int(j) for j in sys.argv[5:]] or sorted({1, 2, 4, 8, cores})
cases = [
    ("(a) 500 PCX 8-bit 640x480 -> GIF", f"{kit}/batch-pcx8-640x480", ".pcx", ["--from", "pcx", "--to", "gif"]),
    ("(b) 50 BMP 24-bit 4000x3000 -> PCX 8-bit optimized", f"{kit}/batch-bmp24-4000x3000", ".bmp",
     ["--from", "bmp", "--to", "pcx", "--colors", "256", "--optimized"]),
]
cases = [c for c in cases if c[0][1] in only]
def once(args):
    with tempfile.TemporaryDirectory(dir=os.environ.get("TMPDIR")) as out:
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t0 = time.perf_counter()
        p = subprocess.Popen([hm, "batch", *args, "--out", out], stdout=subprocess.DEVNULL)
        _, status, ru = os.wait4(p.pid, 0)
        wall = time.perf_counter() - t0
        if status != 0: sys.exit(f"bench: huemason batch failed ({status})")
        return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss / 1024
# The machine's own scaling: the same fixed amount of pure CPU work (no
# memory, no files) split over N threads of one process, timed in the same
# rounds. On a virtual machine whose cores share physical cores, or slow down
# together, it is well under 100%: the cores do not scale by themselves.
spin_src = r"""
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
static unsigned long per;
static void* run(void* a) { volatile unsigned long x = 0; for (unsigned long i = 0; i < per; ++i) x += i * i; return a; }
int main(int argc, char** argv) {
    int n = atoi(argv[1]); per = strtoul(argv[2], 0, 10) / n; pthread_t t[1024];
    struct timespec a, b; clock_gettime(CLOCK_MONOTONIC, &a);
    for (int i = 0; i < n; ++i) pthread_create(&t[i], 0, run, 0);
    for (int i = 0; i < n; ++i) pthread_join(t[i], 0);
    clock_gettime(CLOCK_MONOTONIC, &b);
    printf("%f\n", (b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9);
    return 0;
}
"""
spin_dir = tempfile.mkdtemp()
spin = os.path.join(spin_dir, "spin")
with open(spin + ".c", "w") as f: f.write(spin_src)
if subprocess.run(["cc", "-O2", "-pthread", "-o", spin, spin + ".c"]).returncode != 0: spin = None
def spin_once(n):
    # About as much work as case (a) at one job (1 s).
    out = subprocess.run([spin, str(n), "2500000000"], capture_output=True, text=True).stdout
    return float(out)
print(f"{cores} cores; load average before: {os.getloadavg()[0]:.1f}; median of {runs} runs")
for title, folder, ext, opts in cases:
    files = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(ext))
    print(f"\n{title}")
    print(f"{'N':>4} {'wall s':>8} {'cpu s':>8} {'peak MB':>8} {'speed-up':>9} {'eff wall':>9} {'eff cpu':>8} "
          f"{'machine':>8} {'load':>5}")
    # The rows take turns, a run of each per round: the speed of a core here
    # drifts by a third from one second to the next (the machine's other
    # work, its clock), and a row timed after another would be timed on
    # another machine. The efficiencies are the medians of each round's own
    # ratios to its one-job run (the first row).
    r = {n: [] for n in jobs}
    m = {n: [] for n in jobs}
    for _ in range(runs):
        for n in jobs:
            r[n].append(once([*opts, "--jobs", str(n), *files]))
            if spin: m[n].append(spin_once(n))
    load = os.getloadavg()[0]
    first = jobs[0]
    for n in jobs:
        wall = statistics.median(x[0] for x in r[n])
        cpu = statistics.median(x[1] for x in r[n])
        mem = max(x[2] for x in r[n])
        pairs = list(zip(r[first], r[n]))
        speed = statistics.median(a[0] * first / b[0] for a, b in pairs)
        effWall = statistics.median(a[0] * first / (n * b[0]) for a, b in pairs)
        effCpu = statistics.median(a[1] / b[1] for a, b in pairs)
        effMachine = statistics.median(a * first / (n * b) for a, b in zip(m[first], m[n])) if spin else None
        machine = f"{effMachine * 100:>7.0f}%" if spin else f"{'-':>8}"
        print(f"{n:>4} {wall:>8.3f} {cpu:>8.2f} {mem:>8.0f} {speed:>9.2f} "
              f"{effWall * 100:>8.0f}% {effCpu * 100:>7.0f}% {machine} {load:>5.1f}")
print(f"\nload average after: {os.getloadavg()[0]:.1f}")
print("machine: the efficiency of a pure CPU loop split over N threads in the same rounds")
import shutil; shutil.rmtree(spin_dir, ignore_errors=True)
PY
fi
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
