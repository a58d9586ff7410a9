#!/usr/bin/env bash
# Times huemason's colour reductions beside ImageMagick, GraphicsMagick, netpbm, Pillow, pngquant
# and libimagequant on the cases of bench/cases/colors.txt (one thread), scores every result
# against the original photo, and prints the speed ratios and mean squared errors side by side.
#   bench/colors.sh [-f CASE_REGEX] [-p PEER_REGEX] [-r RUNS]
# Not run by CI. Inputs come from the benchmark kit (../bench-inputs, or HM_BENCH_INPUTS).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
kit="${HM_BENCH_KIT:-$top/../shared/bench-kit}"
inputs="${HM_BENCH_INPUTS:-$top/../bench-inputs}"
out="${HM_BENCH_RESULTS:-$top/bench/results-colors}"
[ -d "$kit" ] || { echo "bench: no benchmark kit at $kit (set HM_BENCH_KIT)" >&2; exit 2; }
bash "$top/scripts/deps.sh"
for p in graphicsmagick hyperfine time python3-pil pngquant libimagequant-dev libvips-tools; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="${missing:-} $p"
done
if [ -n "${missing:-}" ]; then apt-get install -y -qq --no-install-recommends $missing >/dev/null; fi
[ -f "$inputs/photo-4000x3000.bmp24.bmp" ] || bash "$kit/make-inputs.sh" "$inputs"
cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
cmake --build "$top/build" --target huemason >/dev/null
export TINTOR="$top/build/huemason"
mkdir -p "$out"
bash "$kit/peers.sh" -i "$inputs" -o "$out" -c "$top/bench/cases/colors.txt" -m st "$@"
# Quality of the files the timed runs left (the kit's quality script scores a results folder).
bash "$kit/quality.sh" -i "$inputs" -R "$out" -n -o "$out/quality" -f '^(q256|q16|mono|flat)' >/dev/null 2>&1 || true

/usr/bin/python3 - "$out/results.tsv" "$out/quality/quality.tsv" <<'EOF'
import csv, sys
times = {}
for r in csv.DictReader(open(sys.argv[1]), delimiter='\t'):
    if r['mode'] == 'st' and r['status'] == 'ok' and r['median_s']:
        times[(r['case'], r['peer'])] = float(r['median_s'])
mse = {}
try:
    for r in csv.DictReader(open(sys.argv[2]), delimiter='\t'):
        if r['status'] == 'ok' and r['mse']:
            mse[(r['case'], r['peer'])] = float(r['mse'])
except FileNotFoundError:
    pass
cases = []
for c, _ in list(times) + list(mse):
    if c not in cases:
        cases.append(c)
# The targets: ours at least 2 times faster than these peers on these cases.
targets = {'q256.fs': ['im', 'netpbm'], 'q16.fs': ['im'], 'mono.fs': ['im']}
print('\ncolour reduction, photo 4000x3000, one thread (speed: peer time / our time; MSE against the original)')
for c in cases:
    ours = times.get((c, 'ours'))
    print(f'\n{c}: ours {ours:.3f} s, MSE {mse.get((c, "ours"), float("nan")):.1f}' if ours else f'\n{c}: ours missing')
    peers = sorted({p for (cc, p) in list(times) + list(mse) if cc == c and p != 'ours'})
    for p in peers:
        t = times.get((c, p))
        ratio = f'{t / ours:6.2f}x' if t and ours else '     -'
        mark = ''
        if p in targets.get(c, []) and t and ours:
            mark = '  target 2x: ' + ('met' if t / ours >= 2 else 'MISSED')
        ts = f'{t:8.3f} s' if t else '        -'
        m = mse.get((c, p))
        ms = f'{m:8.1f}' if m is not None else '       -'
        print(f'  {p:15s} {ts}  speed {ratio}  MSE {ms}{mark}')
EOF
