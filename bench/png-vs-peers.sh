#!/bin/sh
# Whole-process PNG output side by side, each case run RUNS times interleaved (median shown):
#   photo    one 12-megapixel JPEG to PNG: Calvix "Normal" against libvips (vips copy) and
#            ImageMagick (convert, zlib level 9)
#   super    the same photo: Calvix "Super optimized" against optipng -o2 on Calvix's "Normal"
#            PNG (the same pixels: JPEG decoders differ in their last bits)
#   batch    COUNT 12-megapixel JPEGs fitted into 1600 x 1600 and written as PNG: Calvix (one
#            process) against vipsthumbnail run four files at a time
#   camera   the same with CAMERA_COUNT camera-like pictures (less noise, larger smooth areas)
# Sizes of the outputs are printed beside the medians of wall and processor seconds (user +
# system); other work on the machine shows less in the processor seconds.
#
#   bench/png-vs-peers.sh [CALVIX] [WORK_DIR] [RUNS]
#
# CALVIX defaults to build/calvix; WORK_DIR to ${TMPDIR:-/tmp}/calvix-png-bench (inputs are made
# there once, deterministically, with ImageMagick); RUNS to 3. COUNT (default 48) and CAMERA_COUNT
# (default 16) may be set.
set -eu

calvix=${1:-build/calvix}
work=${2:-${TMPDIR:-/tmp}/calvix-png-bench}
runs=${3:-3}
count=${COUNT:-48}
camera_count=${CAMERA_COUNT:-16}
im=${IM_CONVERT:-convert-im6.q16}
for tool in "$im" vips vipsthumbnail optipng /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
calvix=$(cd "$(dirname "$calvix")" && pwd)/$(basename "$calvix")
# The batch's file lists are split at blanks (the shell's word splitting, xargs).
case "$work" in *[[:space:]]*) echo "WORK_DIR must not contain blanks: $work" >&2; exit 1 ;; esac
mkdir -p "$work/in"
work=$(cd "$work" && pwd)
# The batch's file lists are split at blanks (the shell's word splitting, xargs); this also
# catches a relative WORK_DIR under a folder whose path has blanks.
case "$work" in *[[:space:]]*) echo "WORK_DIR must not contain blanks: $work" >&2; exit 1 ;; esac

# Inputs: photograph-like pictures (a plasma fractal blurred a little, with fine noise on top),
# 4000 x 3000, JPEG quality 92.
make_photo() {
  [ -s "$2" ] || "$im" -seed "$1" -size 4000x3000 plasma:fractal -blur 0x2 \
    -attenuate 0.3 +noise Gaussian -quality 92 "$2"
}
make_photo 1 "$work/photo.jpg"
seq 1 "$count" | xargs -P "$(nproc)" -I{} sh -c '
  f=$(printf "%s/in/img-%02d.jpg" "$1" {}); [ -s "$f" ] || "$2" -seed {} -size 4000x3000 \
    plasma:fractal -blur 0x2 -attenuate 0.3 +noise Gaussian -quality 92 "$f"' sh "$work" "$im"

# Camera-like pictures: the plasma blurred more, with a tenth of the noise.
mkdir -p "$work/camera"
seq 1 "$camera_count" | xargs -P "$(nproc)" -I{} sh -c '
  f=$(printf "%s/camera/cam-%02d.jpg" "$1" {}); [ -s "$f" ] || "$2" -seed {} -size 4000x3000 \
    plasma:fractal -blur 0x3 -attenuate 0.1 +noise Gaussian -quality 92 "$f"' sh "$work" "$im"

# The batch's inputs: the first COUNT pictures, also when an earlier run made more of them.
inputs=$(seq 1 "$count" | while read -r i; do printf '%s/in/img-%02d.jpg\n' "$work" "$i"; done)
cameras=$(seq 1 "$camera_count" | while read -r i; do printf '%s/camera/cam-%02d.jpg\n' "$work" "$i"; done)

preset() {  # name sub-format resize
  {
    echo "[Calvix]"
    echo "szOutDir=$work/out-$1/"
    echo "iOutFormats=1"
    echo "iFormatId0=28"
    echo "szSubFormat0=$2"
    echo "iColorFormat0=16384"
    echo "bNoOverwritePrompt=1"
    # Every preset says whether it resizes: a preset that does not inherits the saved settings.
    if [ "$3" = fit ]; then
      printf 'eResize=2\niResizeX=1600\niResizeY=1600\nbResizeOnlyDown=1\nbResizeKeepAspect=1\neResizeMethod=3\n'
    else
      echo "eResize=0"
    fi
  } >"$work/$1.cvp"
}
preset photo Normal none
preset super "Super optimized" none
preset batch Normal fit
preset camera Normal fit

timed() {  # label command... ; prints wall and processor seconds
  /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >/dev/null 2>&1 || { echo "$1 failed" >&2; exit 1; }
  awk '{printf "%s %.2f\n", $1, $2 + $3}' "$work/time"
}
# Medians of both columns, as "wall s / processor s".
median() {
  awk '{print $1}' "$1" | sort -n | awk '{a[NR]=$1} END {printf "%s", a[int((NR+1)/2)]}'
  printf ' / '
  awk '{print $2}' "$1" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
vips_batch() {  # output folder, inputs
  rm -rf "$1" && mkdir -p "$1"
  timed sh -c "printf '%s\n' \"\$1\" | xargs -P 4 -n 1 vipsthumbnail -s 1600 -o '$1/%s.png'" \
    sh "$2"
}
calvix_run() {  # preset inputs...
  p=$1; shift
  rm -rf "$work/out-$p"
  XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state QT_QPA_PLATFORM=offscreen \
    timed "$calvix" -SILENT "$work/$p.cvp" "$@"
}

: >"$work/t-photo-calvix"; : >"$work/t-photo-vips"; : >"$work/t-photo-im"
: >"$work/t-super-calvix"; : >"$work/t-super-optipng"
: >"$work/t-batch-calvix"; : >"$work/t-batch-vips"
: >"$work/t-camera-calvix"; : >"$work/t-camera-vips"
for _ in $(seq 1 "$runs"); do
  calvix_run photo "$work/photo.jpg" >>"$work/t-photo-calvix"
  timed vips copy "$work/photo.jpg" "$work/vips.png" >>"$work/t-photo-vips"
  timed "$im" "$work/photo.jpg" -quality 95 "$work/im-run.png" >>"$work/t-photo-im"
  calvix_run super "$work/photo.jpg" >>"$work/t-super-calvix"
  cp "$work/out-photo/photo.png" "$work/opt.png"
  timed optipng -quiet -o2 "$work/opt.png" >>"$work/t-super-optipng"
  # shellcheck disable=SC2086  # one word per picture: the paths hold no blanks (checked above)
  calvix_run batch $inputs >>"$work/t-batch-calvix"
  vips_batch "$work/out-vips" "$inputs" >>"$work/t-batch-vips"
  # shellcheck disable=SC2086
  calvix_run camera $cameras >>"$work/t-camera-calvix"
  vips_batch "$work/out-vips-camera" "$cameras" >>"$work/t-camera-vips"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

size() { du -b "$@" | awk '{s+=$1} END {printf "%.1f MB", s/1e6}'; }
printf '%-8s %-30s %16s  %s\n' case tool "wall / cpu s" output
printf '%-8s %-30s %16s  %s\n' photo "Calvix Normal" "$(median "$work/t-photo-calvix")" "$(size "$work/out-photo")"
printf '%-8s %-30s %16s  %s\n' photo "vips copy" "$(median "$work/t-photo-vips")" "$(size "$work/vips.png")"
printf '%-8s %-30s %16s  %s\n' photo "ImageMagick -quality 95" "$(median "$work/t-photo-im")" "$(size "$work/im-run.png")"
printf '%-8s %-30s %16s  %s\n' super "Calvix Super optimized" "$(median "$work/t-super-calvix")" "$(size "$work/out-super")"
printf '%-8s %-30s %16s  %s\n' super "optipng -o2" "$(median "$work/t-super-optipng")" "$(size "$work/opt.png")"
printf '%-8s %-30s %16s  %s\n' batch "Calvix (one process)" "$(median "$work/t-batch-calvix")" "$(size "$work/out-batch")"
printf '%-8s %-30s %16s  %s\n' batch "vipsthumbnail, 4 at a time" "$(median "$work/t-batch-vips")" "$(size "$work/out-vips")"
printf '%-8s %-30s %16s  %s\n' camera "Calvix (one process)" "$(median "$work/t-camera-calvix")" "$(size "$work/out-camera")"
printf '%-8s %-30s %16s  %s\n' camera "vipsthumbnail, 4 at a time" "$(median "$work/t-camera-vips")" "$(size "$work/out-vips-camera")"
