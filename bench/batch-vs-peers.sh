#!/bin/sh
# Whole-process batch benchmark: the same folder of 12-megapixel BMP pictures fitted into
# 1600 x 1600 and written as BMP by Calvix, ImageMagick's mogrify and libvips' vipsthumbnail,
# one process per tool for the whole folder. Prints wall time and peak resident memory of each.
#
#   bench/batch-vs-peers.sh [CALVIX] [WORK_DIR] [RUNS]
#
# CALVIX (default build/calvix) is the program to time. WORK_DIR (default
# ${TMPDIR:-/tmp}/calvix-batch-bench) receives the inputs, made once and deterministically
# (plasma fractals with seeds 1..COUNT), a preset, a private configuration folder and the outputs;
# nothing is written into the source tree. RUNS (default 2) timed runs per tool; the table shows
# the fastest and the largest peak memory seen. COUNT (default 50), WIDTH x HEIGHT
# (default 4000 x 3000) and FIT (default 1600) may be set in the environment.
#
# Calvix uses method 3 (Catmull-Rom), ImageMagick -filter Catrom. vipsthumbnail picks its own
# kernel, and libvips has no BMP codec of its own: it reads and writes BMP through ImageMagick.
set -eu

calvix=${1:-build/calvix}
work=${2:-${TMPDIR:-/tmp}/calvix-batch-bench}
runs=${3:-2}
count=${COUNT:-50}
width=${WIDTH:-4000}
height=${HEIGHT:-3000}
fit=${FIT:-1600}
im_convert=${IM_CONVERT:-convert-im6.q16}
im_mogrify=${IM_MOGRIFY:-mogrify-im6.q16}
vthumb=${VIPSTHUMBNAIL:-vipsthumbnail}
timer=/usr/bin/time

[ -x "$calvix" ] || { echo "$calvix is not an executable" >&2; exit 1; }
[ -x "$timer" ] || { echo "$timer (GNU time) not found" >&2; exit 1; }
for tool in "$im_convert" "$im_mogrify" "$vthumb"; do
  command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
calvix=$(cd "$(dirname "$calvix")" && pwd)/$(basename "$calvix")
mkdir -p "$work"
work=$(cd "$work" && pwd)
in=$work/in

# Inputs: distinct content per file, made in parallel, kept between runs of this script.
mkdir -p "$in"
jobs=$(nproc 2>/dev/null || echo 4)
missing=0
for i in $(seq 1 "$count"); do
  [ -s "$(printf '%s/img-%02d.bmp' "$in" "$i")" ] || missing=$((missing + 1))
done
if [ "$missing" -gt 0 ]; then
  echo "making $missing of $count pictures of ${width}x$height in $in"
  # shellcheck disable=SC2016 # expanded by the inner shell
  seq 1 "$count" | xargs -P "$jobs" -I{} sh -c '
    f=$(printf "%s/img-%02d.bmp" "$1" {})
    if [ ! -s "$f" ]; then
      "$2" -seed {} -size "$3" plasma:fractal "BMP3:$f.part" && mv -f "$f.part" "$f"
    fi
  ' sh "$in" "$im_convert" "${width}x$height"
fi

# Calvix reads its settings from a private configuration folder, so the user's stay untouched.
preset=$work/fit.cvp
cat >"$preset" <<EOF
[Calvix]
szOutDir=$work/out-calvix/
iOutFormats=1
iFormatId0=0
szSubFormat0=Normal
iColorFormat0=16384
eResize=2
iResizeX=$fit
iResizeY=$fit
bResizeOnlyDown=1
bResizeKeepAspect=1
eResizeMethod=3
bNoOverwritePrompt=1
bNoErrorPrompts=1
bCreateLogFile=0
bIndex=0
EOF
mkdir -p "$work/xdg"

# Runs one tool RUNS times with a clean output folder each time; keeps the best wall time and the
# largest peak resident set, and checks that every picture came out.
results=$work/results.txt
: >"$results"
measure() {
  name=$1 out=$2
  shift 2
  best="" peak=0
  r=0
  while [ "$r" -lt "$runs" ]; do
    rm -rf "$out"
    mkdir -p "$out"
    "$timer" -f "%e %M" -o "$work/time.txt" "$@" >"$work/$name.log" 2>&1 ||
      echo "$name: exit status $? (see $work/$name.log)" >&2
    read -r wall rss <"$work/time.txt" || { tail -n 1 "$work/time.txt" >&2; exit 1; }
    made=$(find "$out" -type f -name '*.bmp' | wc -l)
    [ "$made" -eq "$count" ] || echo "$name: $made of $count outputs" >&2
    echo "  $name run $((r + 1)): $wall s, $((rss / 1024)) MiB, $made files"
    if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$wall; fi
    [ "$rss" -gt "$peak" ] && peak=$rss
    r=$((r + 1))
  done
  echo "$name $best $peak" >>"$results"
}

echo "== $count pictures of ${width}x$height BMP, fit into ${fit}x$fit, BMP out; $runs run(s) each"
echo "   load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors"
measure calvix "$work/out-calvix" env XDG_CONFIG_HOME="$work/xdg" "$calvix" -SILENT "$preset" "$in"
measure imagemagick "$work/out-im" "$im_mogrify" -path "$work/out-im" -filter Catrom \
  -resize "${fit}x$fit" -format bmp "$in"/img-*.bmp
measure libvips "$work/out-vips" "$vthumb" --size "$fit" -o "$work/out-vips/%s.bmp" "$in"/img-*.bmp
echo "   load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

sample=$(find "$work/out-calvix" -type f -name '*.bmp' | sort | head -n 1)
[ -n "$sample" ] && echo "   Calvix output: $("${IM_IDENTIFY:-identify-im6.q16}" "$sample" 2>/dev/null || echo "$sample")"

# The decoded size of one input at 4 bytes a pixel is the yardstick for peak memory.
echo
awk -v w="$width" -v h="$height" '
  BEGIN { decoded = w * h * 4 / 1048576 }
  NR == 1 { cw = $2 }
  { wall[NR] = $2; rss[NR] = $3; name[NR] = $1; n = NR }
  END {
    printf "%-12s %9s %12s %14s %16s\n", "tool", "wall s", "peak RSS MiB", "Calvix / tool", "RSS / decoded"
    for (i = 1; i <= n; i++)
      printf "%-12s %9.2f %12.0f %14.2f %16.2f\n", name[i], wall[i], rss[i] / 1024,
             cw / wall[i], rss[i] / 1024 / decoded
    printf "(Calvix / tool: Calvix wall time as a multiple of the tool'"'"'s; decoded size of one input: %.1f MiB)\n", decoded
  }' "$results"
