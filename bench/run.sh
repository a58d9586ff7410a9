#!/usr/bin/env bash
# Times huemason beside its peers (ImageMagick, GraphicsMagick, netpbm, Pillow) on the cases in
# bench/cases/*.txt and prints medians and ratios. Not run by CI.
#   bench/run.sh [-f CASE_REGEX] [-p PEER_REGEX] [-m st|mt|both] [-r RUNS]
# Inputs are generated once per machine into ../bench-inputs (about 4 minutes, 1.2 GB).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
kit="${HM_BENCH_KIT:-$top/../shared/bench-kit}"
inputs="${HM_BENCH_INPUTS:-$top/../bench-inputs}"
[ -d "$kit" ] || { echo "bench: no benchmark kit at $kit (set HM_BENCH_KIT)" >&2; exit 2; }
bash "$top/scripts/deps.sh"
for p in graphicsmagick hyperfine time python3-pil libvips-tools; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="${missing:-} $p"
done
if [ -n "${missing:-}" ]; then apt-get install -y -qq --no-install-recommends $missing >/dev/null; fi
[ -f "$inputs/MANIFEST.md5" ] || bash "$kit/make-inputs.sh" "$inputs"
# The kit makes no JPEG; the JPEG cases read one made by libjpeg-turbo's cjpeg.
[ -f "$inputs/photo-4000x3000.q90.jpg" ] ||
  cjpeg -quality 90 -outfile "$inputs/photo-4000x3000.q90.jpg" "$inputs/photo-4000x3000.bmp24.bmp"
# The 8-bit PNG case reads a palette PNG made by netpbm from the kit's 256-colour photo.
[ -f "$inputs/photo8-4000x3000.png" ] ||
  pnmtopng -compression=6 "$inputs/photo8-4000x3000.ppm" > "$inputs/photo8-4000x3000.png" 2>/dev/null
cmake -S "$top" -B "$top/build" -G Ninja >/dev/null
cmake --build "$top/build" --target huemason djpeg cjpeg opalkit >/dev/null
cases=$(mktemp)
trap 'rm -f "$cases"' EXIT
cat "$top"/bench/cases/*.txt > "$cases"
TINTOR="$top/build/huemason" bash "$kit/peers.sh" -i "$inputs" -o "$top/bench/results" -c "$cases" "$@"
