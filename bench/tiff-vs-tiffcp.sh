#!/bin/sh
# Whole-process TIFF conversion side by side with libtiff's tiffcp, each case run RUNS times
# interleaved (medians of wall and processor seconds shown):
#   read     a 12-megapixel LZW TIFF written uncompressed: Calvix against tiffcp -c none
#   write    a 12-megapixel uncompressed TIFF written with LZW: Calvix against tiffcp -c lzw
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

# A photograph-like picture (plasma, blurred a little, fine noise), 4000 x 3000.
[ -s "$work/none.tif" ] || "$im" -seed 1 -size 4000x3000 plasma:fractal -blur 0x2 \
  -attenuate 0.3 +noise Gaussian -compress none "$work/none.tif"
[ -s "$work/lzw.tif" ] || tiffcp -c lzw "$work/none.tif" "$work/lzw.tif"

preset() {  # name option
  printf '[Calvix]\nszOutDir=%s/out-%s/\niOutFormats=1\niFormatId0=38\nszSubFormat0=%s\n' \
    "$work" "$1" "$2" >"$work/$1.cvp"
  printf 'iColorFormat0=16384\nbNoOverwritePrompt=1\neResize=0\nbCreateLogFile=0\n' >>"$work/$1.cvp"
}
preset read Uncompressed
preset write "LZW compressed"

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

for f in t-read-calvix t-read-tiffcp t-write-calvix t-write-tiffcp; do : >"$work/$f"; done
for _ in $(seq 1 "$runs"); do
  calvix_run read "$work/lzw.tif" >>"$work/t-read-calvix"
  tiffcp_run none "$work/lzw.tif" >>"$work/t-read-tiffcp"
  calvix_run write "$work/none.tif" >>"$work/t-write-calvix"
  tiffcp_run lzw "$work/none.tif" >>"$work/t-write-tiffcp"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %-22s %16s\n' case tool "wall / cpu s"
printf '%-6s %-22s %16s\n' read "Calvix" "$(median "$work/t-read-calvix")"
printf '%-6s %-22s %16s\n' read "tiffcp -c none + sync" "$(median "$work/t-read-tiffcp")"
printf '%-6s %-22s %16s\n' write "Calvix LZW" "$(median "$work/t-write-calvix")"
printf '%-6s %-22s %16s\n' write "tiffcp -c lzw + sync" "$(median "$work/t-write-tiffcp")"
