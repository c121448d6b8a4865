#!/usr/bin/env bash
# Seeds the corpus of fuzz_jpeg with small JPEG streams of every kind the decoder reads: baseline
# and progressive, Huffman and arithmetic coding, grey, 4:4:4, 4:2:2, 4:2:0, 4:1:1, RGB and CMYK
# (Adobe), restart intervals, quality 1 and 100, odd sizes. Made from generated pictures with
# cjpeg and jpegtran (libjpeg-turbo-progs) and, for CMYK, ImageMagick when it is installed.
#
#   fuzz/seed-jpeg.sh [CORPUS-DIR]     (default: fuzz/corpus-fuzz_jpeg)
#
# Existing files are kept; seeds are named seed-*.jpg.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
corpus=${1:-"$here/corpus-fuzz_jpeg"}
mkdir -p "$corpus"

if ! command -v cjpeg >/dev/null || ! command -v jpegtran >/dev/null; then
  echo "seed-jpeg.sh: cjpeg/jpegtran not found (Debian package libjpeg-turbo-progs)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A colour picture W x H with ramps, edges and a little noise, as PPM (and its grey twin as PGM).
make_picture() {
  python3 - "$1" "$2" "$work/p$1x$2" <<'EOF'
import random, sys
w, h, stem = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rnd = random.Random(w * 1000 + h)
rgb = bytearray()
grey = bytearray()
for y in range(h):
    for x in range(w):
        r = (x * 255 // max(1, w - 1)) & 255
        g = (y * 255 // max(1, h - 1)) & 255
        b = 220 if ((x // 5 + y // 3) & 1) else 30
        n = rnd.randint(-12, 12)
        px = [min(255, max(0, v + n)) for v in (r, g, b)]
        rgb += bytes(px)
        grey.append((px[0] * 3 + px[1] * 5 + px[2] * 2) // 10)
open(stem + ".ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + bytes(rgb))
open(stem + ".pgm", "wb").write(b"P5\n%d %d\n255\n" % (w, h) + bytes(grey))
EOF
}

n=0
emit() {  # emit NAME FILE
  cp "$2" "$corpus/seed-$1.jpg"
  n=$((n + 1))
}

for size in "8 8" "17 9" "33 21" "40 24"; do
  set -- $size
  w=$1 h=$2
  make_picture "$w" "$h"
  ppm="$work/p${w}x${h}.ppm"
  pgm="$work/p${w}x${h}.pgm"
  tag="${w}x${h}"
  for s in 1x1 2x1 2x2 4x1; do
    cjpeg -sample "$s" -quality 85 "$ppm" >"$work/b.jpg"
    emit "base-$s-$tag" "$work/b.jpg"
    jpegtran -progressive "$work/b.jpg" >"$work/t.jpg" && emit "prog-$s-$tag" "$work/t.jpg"
    jpegtran -arithmetic "$work/b.jpg" >"$work/t.jpg" && emit "arith-$s-$tag" "$work/t.jpg"
    jpegtran -arithmetic -progressive "$work/b.jpg" >"$work/t.jpg" &&
      emit "arithprog-$s-$tag" "$work/t.jpg"
  done
  cjpeg -grayscale -quality 90 "$ppm" >"$work/g.jpg" && emit "grey-$tag" "$work/g.jpg"
  cjpeg -quality 1 "$pgm" >"$work/g.jpg" && emit "grey-q1-$tag" "$work/g.jpg"
  cjpeg -quality 100 -sample 1x1 "$ppm" >"$work/g.jpg" && emit "q100-$tag" "$work/g.jpg"
  cjpeg -rgb -quality 80 "$ppm" >"$work/g.jpg" && emit "rgb-$tag" "$work/g.jpg"
  cjpeg -restart 1B -sample 2x2 "$ppm" >"$work/r.jpg" && emit "restart-$tag" "$work/r.jpg"
  jpegtran -arithmetic -restart 1B "$work/r.jpg" >"$work/t.jpg" &&
    emit "arith-restart-$tag" "$work/t.jpg"
  jpegtran -arithmetic -progressive -restart 2B "$work/r.jpg" >"$work/t.jpg" &&
    emit "arithprog-restart-$tag" "$work/t.jpg"
  cjpeg -restart 1 -progressive "$pgm" >"$work/t.jpg" && emit "prog-restart-grey-$tag" "$work/t.jpg"
  # One scan per component (non-interleaved sequential).
  printf '0;\n1;\n2;\n' >"$work/scans.txt"
  cjpeg -sample 2x2 -scans "$work/scans.txt" "$ppm" >"$work/t.jpg" 2>/dev/null &&
    emit "noninterleaved-$tag" "$work/t.jpg"
  jpegtran -arithmetic "$work/t.jpg" >"$work/u.jpg" 2>/dev/null &&
    emit "arith-noninterleaved-$tag" "$work/u.jpg"
  if command -v convert-im6.q16 >/dev/null; then
    convert-im6.q16 "$ppm" -colorspace CMYK -quality 85 "$work/c.jpg" 2>/dev/null &&
      emit "cmyk-$tag" "$work/c.jpg"
  fi
done

echo "seed-jpeg.sh: $n seeds in $corpus"
