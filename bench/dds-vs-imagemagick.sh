#!/bin/sh
# Whole-process DXT5 output beside ImageMagick: a 2000 x 1500 photograph-like PNG written as
# "DXT5 (no mip-map)" (a 2048 x 2048 surface) by Calvix, and by ImageMagick with
#   convert-im6.q16 in.png -define dds:compression=dxt5 -define dds:mipmaps=0 out.dds
# Each tool runs RUNS times, interleaved; the medians of wall-clock and CPU (user + system)
# seconds are shown, with the load average before and after (the machine may be shared).
#
#   bench/dds-vs-imagemagick.sh [CALVIX] [WORK_DIR] [RUNS] [BEFORE]
#
# CALVIX defaults to build/calvix; WORK_DIR to ${TMPDIR:-/tmp}/calvix-dds-bench (the input is
# made there once, deterministically, with ImageMagick); RUNS to 5. BEFORE, when given, is a
# second Calvix program (an earlier build) run in the same rounds, so that both are measured
# under the same load; the script then also says whether both wrote the same file.
set -eu

calvix=${1:-build/calvix}
work=${2:-${TMPDIR:-/tmp}/calvix-dds-bench}
runs=${3:-5}
before=${4:-}
im=${IM_CONVERT:-convert-im6.q16}
for tool in "$im" /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
calvix=$(absolute "$calvix")
[ -n "$before" ] && before=$(absolute "$before")
mkdir -p "$work"
work=$(cd "$work" && pwd)

[ -s "$work/in.png" ] || "$im" -seed 1 -size 2000x1500 plasma:fractal -blur 0x2 \
  -attenuate 0.3 +noise Gaussian "$work/in.png"

# Calvix reads its settings from a private configuration folder, so the user's stay untouched.
# Format 5 is "dds" among the writable formats; 32768 is "32-bit clr+A ".
preset() {  # name
  cat >"$work/$1.cvp" <<EOF
[Calvix]
szOutDir=$work/out-$1/
iOutFormats=1
iFormatId0=5
szSubFormat0=DXT5 (no mip-map)
iColorFormat0=32768
eResize=0
bNoOverwritePrompt=1
bNoErrorPrompts=1
EOF
}

timed() {  # label command... ; prints "wall cpu"
  label=$1
  shift
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null 2>&1 ||
    { echo "$label failed" >&2; exit 1; }
  awk '{printf "%s %.2f\n", $1, $2 + $3}' "$work/time"
}
calvix_run() {  # name program
  rm -rf "$work/out-$1"
  XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state QT_QPA_PLATFORM=offscreen \
    timed "$1" "$2" -SILENT "$work/$1.cvp" "$work/in.png"
}
median() {  # column file
  awk -v c="$1" '{print $c}' "$2" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

preset after
: >"$work/t-after"
: >"$work/t-im"
if [ -n "$before" ]; then
  preset before
  : >"$work/t-before"
fi
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for _ in $(seq 1 "$runs"); do
  [ -n "$before" ] && calvix_run before "$before" >>"$work/t-before"
  calvix_run after "$calvix" >>"$work/t-after"
  timed ImageMagick "$im" "$work/in.png" -define dds:compression=dxt5 -define dds:mipmaps=0 \
    "$work/im.dds" >>"$work/t-im"
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

echo "load average: $load_start before, $load_end after; $(nproc) processors; $runs runs"
printf '%-24s %10s %10s\n' tool "wall s" "CPU s"
[ -n "$before" ] && printf '%-24s %10s %10s\n' "Calvix (before)" \
  "$(median 1 "$work/t-before")" "$(median 2 "$work/t-before")"
printf '%-24s %10s %10s\n' Calvix "$(median 1 "$work/t-after")" "$(median 2 "$work/t-after")"
printf '%-24s %10s %10s\n' "ImageMagick" "$(median 1 "$work/t-im")" "$(median 2 "$work/t-im")"
if [ -n "$before" ]; then
  if cmp -s "$work/out-before/in.dds" "$work/out-after/in.dds"; then
    echo "both Calvix programs wrote the same file"
  else
    echo "the two Calvix programs wrote different files"
  fi
fi
