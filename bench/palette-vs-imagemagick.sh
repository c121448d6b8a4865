#!/bin/sh
# Palette reduction to 256 colours with Floyd-Steinberg diffusion: ImageMagick's command line timed
# as a whole process, then both libraries in one process (bench_palette_peers) on the same picture.
#
#   bench/palette-vs-imagemagick.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR holds bench/bench_palette_peers (configured with -DCALVIX_BENCH=ON; skipped when it is
# missing). WORK_DIR (default ${TMPDIR:-/tmp}/calvix-palette) receives the 6000 x 4000 test
# picture, a plasma fractal made deterministically with seed 1, and the outputs; nothing is written
# into the source tree.
set -eu

build=${1:-build}
work=${2:-${TMPDIR:-/tmp}/calvix-palette}
im=${IM_CONVERT:-convert-im6.q16}
cmp=${IM_COMPARE:-compare-im6.q16}

command -v "$im" >/dev/null || { echo "$im not found" >&2; exit 1; }
mkdir -p "$work"
in=$work/plasma-6000x4000.ppm
if [ ! -s "$in" ]; then
  echo "making $in"
  "$im" -seed 1 -size 6000x4000 plasma:fractal -depth 8 "$in"
fi

quantize="$im $in -colors 256 -dither FloydSteinberg $work/im-256.ppm"
copy="$im $in $work/im-copy.ppm"

echo "== ImageMagick, whole process (the copy without quantizing is the read/write share)"
if command -v hyperfine >/dev/null; then
  hyperfine --warmup 1 --runs 5 \
    -n "quantize, all threads" "$quantize" \
    -n "quantize, 1 thread" "MAGICK_THREAD_LIMIT=1 $quantize" \
    -n "read+write only" "$copy"
else
  for cmd in "$quantize" "MAGICK_THREAD_LIMIT=1 $quantize" "$copy"; do
    echo "$cmd"
    /usr/bin/time -f "  %e s wall, %U s user" sh -c "$cmd"
  done
fi

# compare prints the value in quantum units with the normalised value in brackets; x 255 gives
# 8-bit units.
echo "== ImageMagick command-line output against the source (8-bit units)"
[ -s "$work/im-256.ppm" ] || sh -c "$quantize"
for metric in MAE RMSE PSNR; do
  value=$("$cmp" -metric "$metric" "$in" "$work/im-256.ppm" null: 2>&1 || true)
  case $metric in
    PSNR) echo "  PSNR  $value dB" ;;
    *) echo "$value" | awk -v m="$metric" -F'[()]' '{ printf "  %-5s %.3f\n", m, $2 * 255 }' ;;
  esac
done

bench=$build/bench/bench_palette_peers
if [ -x "$bench" ]; then
  echo "== In process, same picture in memory ($bench)"
  CALVIX_PALETTE_IMAGE=$in "$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
else
  echo "$bench not built (configure with -DCALVIX_BENCH=ON; needs Magick++)" >&2
fi
