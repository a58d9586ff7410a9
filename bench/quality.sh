#!/usr/bin/env bash
# The quality of huemason's optimized palettes beside libimagequant, ImageMagick, GraphicsMagick,
# netpbm, Pillow and libvips: the benchmark kit's quality script run on the cases of
# bench/cases/colors.txt (q256 and q16, with and without Floyd-Steinberg), then a table of PSNR
# (higher is better) and butteraugli (lower is better) per case, ours beside each peer, and the
# time of the 256-color reduction of the 4000x3000 photo beside Pillow's octree and libimagequant,
# measured side by side in one hyperfine run (one thread for the peers that obey it).
#   bench/quality.sh [-s 1024x768|4000x3000] [-p PEER_REGEX] [-n (no butteraugli)] [-T (no timing)]
#   HM_PALETTE=classic bench/quality.sh     the same for the median cut
# Not run by CI. Inputs come from the benchmark kit (../bench-inputs, or HM_BENCH_INPUTS).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
kit="${HM_BENCH_KIT:-$top/../shared/bench-kit}"
inputs="${HM_BENCH_INPUTS:-$top/../bench-inputs}"
out="${HM_BENCH_RESULTS:-$top/bench/results-quality}"
size=1024x768 peers='.' butter='' timing=1
while getopts "s:p:nT" opt; do
  case $opt in
    s) size=$OPTARG ;; p) peers=$OPTARG ;; n) butter=-n ;; T) timing=0 ;;
    *) sed -n '2,10p' "$0"; exit 2 ;;
  esac
done
[ -d "$kit" ] || { echo "bench: no benchmark kit at $kit (set HM_BENCH_KIT)" >&2; exit 2; }
bash "$top/scripts/deps.sh"
for p in graphicsmagick hyperfine time python3-pil pngquant libimagequant-dev libvips-tools butteraugli netpbm imagemagick; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="${missing:-} $p"
done
if [ -n "${missing:-}" ]; then apt-get install -y -qq --no-install-recommends $missing >/dev/null; fi
[ -f "$inputs/photo-$size.bmp24.bmp" ] || bash "$kit/make-inputs.sh" "$inputs"
cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
cmake --build "$top/build" --target huemason >/dev/null
hm="$top/build/huemason"
# The kit's quality script reads the cases beside it: a copy of the kit with our cases, whose
# `ours` rows read the BMP of the photo (huemason reads no PPM).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$kit/." "$work/"
cp "$top/bench/cases/colors.txt" "$work/cases.txt"
if [ -n "${HM_PALETTE:-}" ]; then sed -i "s|--optimized|--optimized --palette $HM_PALETTE|" "$work/cases.txt"; fi
mkdir -p "$out"
TINTOR="$hm" bash "$work/quality.sh" -i "$inputs" -s "$size" -f '^q(256|16)\.' -p "$peers" $butter -o "$out" >/dev/null

/usr/bin/python3 - "$out/quality.tsv" "$size" <<'EOF'
import csv, sys
rows = [r for r in csv.DictReader(open(sys.argv[1]), delimiter='\t') if r['status'] == 'ok']
cases = []
for r in rows:
    if r['case'] not in cases:
        cases.append(r['case'])
print(f'\noptimized palettes, photo-{sys.argv[2]}: PSNR dB (higher is better), butteraugli (lower is better)')
for c in cases:
    got = {r['peer']: r for r in rows if r['case'] == c}
    ours = got.get('ours')
    print(f'\n{c}')
    for p, r in sorted(got.items(), key=lambda kv: (kv[0] != 'ours', kv[0])):
        line = f"  {p:15s} PSNR {float(r['psnr']):6.2f}   butteraugli {r['butteraugli'] or '-':>9s}"
        if ours and p == 'libimagequant':
            ok_p = float(ours['psnr']) >= float(r['psnr'])
            ok_b = not r['butteraugli'] or float(ours['butteraugli']) <= float(r['butteraugli'])
            line += f"   ours: PSNR {'>=' if ok_p else '<'} it, butteraugli {'<=' if ok_b else '>'} it"
        print(line)
EOF

if [ "$timing" = 1 ]; then
  big="$inputs/photo-4000x3000"
  [ -f "$big.bmp24.bmp" ] || { echo "no $big.bmp24.bmp: no timing" >&2; exit 0; }
  gcc -O2 "$kit/tools/liq-quant.c" -o "$work/liq-quant" -limagequant -lm
  echo
  echo "256 colors, no dither, photo 4000x3000 (whole process, side by side):"
  MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 hyperfine -N -w 1 -r 5 --style basic \
    -n ours "$hm convert $big.bmp24.bmp $work/o.bmp --colors 256 --optimized" \
    -n pillow-octree "/usr/bin/python3 $kit/tools/pil.py quant $big.ppm $work/p.bmp 256 fastoctree none" \
    -n libimagequant "$work/liq-quant 256 0 4 $big.ppm $work/l.bmp" 2>&1 | grep -E 'Time|Benchmark|faster|ran'
fi
