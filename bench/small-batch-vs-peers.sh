#!/bin/sh
# Fixed costs of small batches, whole process, side by side and interleaved (median of RUNS):
#   one    a 400 x 300 JPEG to PNG: Calvix -SILENT against ImageMagick convert
#   four   four 12-megapixel JPEGs fitted into 1600 x 1600 and written as PNG: Calvix (one
#          process) against vipsthumbnail run four files at a time
# Each line gives the median wall time and the median CPU time (user + system), which depends
# less on the load of a shared machine. Then the system calls of one Calvix run of "one"
# (strace -f -c), and the opens of its input (strace -f -e trace=openat).
#
#   bench/small-batch-vs-peers.sh [CALVIX...] 
#
# Several Calvix programs may be given (for example a build before and after a change); each is
# timed in the same interleaved rounds. Default build/calvix. WORK_DIR (default
# ${TMPDIR:-/tmp}/calvix-small-bench) receives the inputs, made once with ImageMagick; RUNS
# (default 15) rounds.
set -eu

[ $# -gt 0 ] || set -- build/calvix
work=${WORK_DIR:-${TMPDIR:-/tmp}/calvix-small-bench}
runs=${RUNS:-15}
im=${IM_CONVERT:-convert-im6.q16}
for tool in "$im" vipsthumbnail /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
case "$work" in *[[:space:]]*) echo "WORK_DIR must not contain blanks: $work" >&2; exit 1 ;; esac
mkdir -p "$work/in" "$work/config" "$work/state"
work=$(cd "$work" && pwd)

[ -s "$work/small.jpg" ] || "$im" -seed 3 -size 400x300 plasma:fractal -quality 90 "$work/small.jpg"
for i in 1 2 3 4; do
  f=$work/in/img-0$i.jpg
  [ -s "$f" ] || "$im" -seed "$i" -size 4000x3000 plasma:fractal -blur 0x2 -attenuate 0.3 \
    +noise Gaussian -quality 92 "$f" &
done
wait
inputs="$work/in/img-01.jpg $work/in/img-02.jpg $work/in/img-03.jpg $work/in/img-04.jpg"

preset() {  # name resize
  {
    echo "[Calvix]"
    echo "szOutDir=$work/out-$1/"
    echo "iOutFormats=1"
    echo "iFormatId0=28"
    echo "szSubFormat0=Normal"
    echo "iColorFormat0=16384"
    echo "bNoOverwritePrompt=1"
    if [ "$2" = fit ]; then
      printf 'eResize=2\niResizeX=1600\niResizeY=1600\nbResizeOnlyDown=1\nbResizeKeepAspect=1\neResizeMethod=3\n'
    else
      echo "eResize=0"
    fi
  } >"$work/$1.cvp"
}
preset one none
preset four fit

export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
timed() {  # file command... ; appends "wall cpu" to file
  out=$1; shift
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >/dev/null 2>&1 || { echo "$* failed" >&2; exit 1; }
  awk '{printf "%s %.3f\n", $1, $2 + $3}' "$work/time" >>"$out"
}
median() {  # column file
  sort -n -k"$1" "$2" | awk -v c="$1" '{a[NR]=$c} END {print a[int((NR+1)/2)]}'
}

n=0
for c in "$@"; do
  [ -x "$c" ] || { echo "$c is not an executable" >&2; exit 1; }
  n=$((n + 1))
  : >"$work/t-one-calvix$n"; : >"$work/t-four-calvix$n"
done
: >"$work/t-one-im"; : >"$work/t-four-vips"

echo "== load average before: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors; $runs rounds"
for _ in $(seq 1 "$runs"); do
  n=0
  for c in "$@"; do
    n=$((n + 1))
    rm -rf "$work/out-one"
    timed "$work/t-one-calvix$n" "$c" -SILENT "$work/one.cvp" "$work/small.jpg"
  done
  timed "$work/t-one-im" "$im" "$work/small.jpg" "$work/im.png"
  n=0
  for c in "$@"; do
    n=$((n + 1))
    rm -rf "$work/out-four"
    # shellcheck disable=SC2086  # the paths hold no blanks (checked above)
    timed "$work/t-four-calvix$n" "$c" -SILENT "$work/four.cvp" $inputs
  done
  rm -rf "$work/out-vips" && mkdir -p "$work/out-vips"
  timed "$work/t-four-vips" sh -c "printf '%s\n' $inputs | xargs -P 4 -n 1 vipsthumbnail -s 1600 -o '$work/out-vips/%s.png'"
done
echo "== load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

printf '%-6s %-44s %9s %9s\n' case tool "wall s" "cpu s"
n=0
for c in "$@"; do
  n=$((n + 1))
  printf '%-6s %-44s %9s %9s\n' one "Calvix $c" "$(median 1 "$work/t-one-calvix$n")" "$(median 2 "$work/t-one-calvix$n")"
done
printf '%-6s %-44s %9s %9s\n' one "ImageMagick convert" "$(median 1 "$work/t-one-im")" "$(median 2 "$work/t-one-im")"
n=0
for c in "$@"; do
  n=$((n + 1))
  printf '%-6s %-44s %9s %9s\n' four "Calvix $c" "$(median 1 "$work/t-four-calvix$n")" "$(median 2 "$work/t-four-calvix$n")"
done
printf '%-6s %-44s %9s %9s\n' four "vipsthumbnail, 4 at a time" "$(median 1 "$work/t-four-vips")" "$(median 2 "$work/t-four-vips")"

if command -v strace >/dev/null; then
  for c in "$@"; do
    rm -rf "$work/out-one"
    strace -f -c -o "$work/strace-c" "$c" -SILENT "$work/one.cvp" "$work/small.jpg" >/dev/null 2>&1
    calls=$(awk '$NF == "total" {print $(NF-2)}' "$work/strace-c")
    rm -rf "$work/out-one"
    strace -f -e trace=openat,open -o "$work/strace-open" "$c" -SILENT "$work/one.cvp" \
      "$work/small.jpg" >/dev/null 2>&1
    opens=$(grep -c "\"$work/small.jpg\"" "$work/strace-open" || true)
    files=$(grep -vc ENOENT "$work/strace-open" || true)
    echo "Calvix $c (one): $calls system calls, $files successful opens, $opens of the input"
  done
fi
