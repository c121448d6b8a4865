#!/bin/sh
# Whole-process TIFF conversion side by side with libtiff's tiffcp, each case run RUNS times
# interleaved (medians of wall and processor seconds shown):
#   read     a 12-megapixel 8-bit RGB LZW TIFF written uncompressed: Calvix against tiffcp -c none
#   write    a 12-megapixel 8-bit RGB uncompressed TIFF written with LZW: against tiffcp -c lzw
#   read16, write16   the same from 16 bits per sample; Calvix also reduces these to 8 bits
#            (with dithering), which tiffcp does not, so they are not like for like
#   writegrey   the picture in 8-bit grey, uncompressed, written with LZW
# tiffcp's output is flushed to disk (sync) inside its timing, as Calvix flushes its own output
# before it renames it into place.
#
#   bench/tiff-vs-tiffcp.sh [CALVIX] [WORK_DIR] [RUNS]
#
# CALVIX defaults to build/calvix; WORK_DIR to ${TMPDIR:-/tmp}/calvix-tiff-bench (the inputs are
# made there once, deterministically, with ImageMagick and tiffcp); RUNS to 5.
set -eu

calvix=${1:-build/calvix}
work=${2:-${TMPDIR:-/tmp}/calvix-tiff-bench}
runs=${3:-5}
im=${IM_CONVERT:-convert-im6.q16}
for tool in "$im" tiffcp /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
calvix=$(cd "$(dirname "$calvix")" && pwd)/$(basename "$calvix")
mkdir -p "$work"
work=$(cd "$work" && pwd)

# A photograph-like picture (plasma, blurred a little, fine noise), 4000 x 3000, at 8 and at
# 16 bits per sample (ImageMagick Q16 writes 16 unless told otherwise).
for depth in 8 16; do
  [ -s "$work/none$depth.tif" ] || "$im" -seed 1 -size 4000x3000 plasma:fractal -blur 0x2 \
    -attenuate 0.3 +noise Gaussian -depth "$depth" -compress none "$work/none$depth.tif"
  [ -s "$work/lzw$depth.tif" ] || tiffcp -c lzw "$work/none$depth.tif" "$work/lzw$depth.tif"
done
[ -s "$work/nonegrey.tif" ] || "$im" "$work/none8.tif" -colorspace Gray -depth 8 -compress none \
  "$work/nonegrey.tif"

preset() {  # name option colour-format (16384: 24-bit RGB, 256: 8-bit grey)
  printf '[Calvix]\nszOutDir=%s/out-%s/\niOutFormats=1\niFormatId0=38\nszSubFormat0=%s\n' \
    "$work" "$1" "$2" >"$work/$1.cvp"
  printf 'iColorFormat0=%s\nbNoOverwritePrompt=1\neResize=0\nbCreateLogFile=0\n' "$3" >>"$work/$1.cvp"
}
preset read Uncompressed 16384
preset write "LZW compressed" 16384
preset writegrey "LZW compressed" 256

timed() {  # command... ; appends wall and processor seconds to $work/t-$case-$tool
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null 2>&1 || { echo "$* failed" >&2; exit 1; }
  awk '{printf "%s %.2f\n", $1, $2 + $3}' "$work/time"
}
median() {
  awk '{print $1}' "$1" | sort -n | awk '{a[NR]=$1} END {printf "%s", a[int((NR+1)/2)]}'
  printf ' / '
  awk '{print $2}' "$1" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
calvix_run() {  # preset input
  rm -rf "$work/out-$1"
  XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state QT_QPA_PLATFORM=offscreen \
    timed "$calvix" -SILENT "$work/$1.cvp" "$2"
}
tiffcp_run() {  # compression input
  rm -f "$work/tiffcp.tif"
  timed sh -c 'tiffcp -c "$1" "$2" "$3" && sync "$3"' sh "$1" "$2" "$work/tiffcp.tif"
}

cases="read write read16 write16 writegrey"
for c in $cases; do : >"$work/t-$c-calvix"; : >"$work/t-$c-tiffcp"; done
for _ in $(seq 1 "$runs"); do
  for depth in 8 16; do
    label=$([ "$depth" = 8 ] || echo 16)
    calvix_run read "$work/lzw$depth.tif" >>"$work/t-read$label-calvix"
    tiffcp_run none "$work/lzw$depth.tif" >>"$work/t-read$label-tiffcp"
    calvix_run write "$work/none$depth.tif" >>"$work/t-write$label-calvix"
    tiffcp_run lzw "$work/none$depth.tif" >>"$work/t-write$label-tiffcp"
  done
  calvix_run writegrey "$work/nonegrey.tif" >>"$work/t-writegrey-calvix"
  tiffcp_run lzw "$work/nonegrey.tif" >>"$work/t-writegrey-tiffcp"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %-22s %16s\n' case tool "wall / cpu s"
for c in $cases; do
  case $c in read*) peer="tiffcp -c none + sync" ;; *) peer="tiffcp -c lzw + sync" ;; esac
  printf '%-10s %-22s %16s\n' "$c" "Calvix" "$(median "$work/t-$c-calvix")"
  printf '%-10s %-22s %16s\n' "$c" "$peer" "$(median "$work/t-$c-tiffcp")"
done
