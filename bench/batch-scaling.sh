#!/bin/sh
# How a batch's cost grows with the number of files: folders of COUNTS tiny BMP pictures (4 x 4,
# all different), each converted to BMP by one `calvix -SILENT preset folder` run with the log on.
# Prints wall time, time per file, peak resident memory and the ratio of each folder's time to
# that of the first one, against the ratio of the counts (linear growth).
#
#   bench/batch-scaling.sh [CALVIX] [WORK_DIR]
#
# CALVIX (default build/calvix) is the program to time; WORK_DIR (default
# ${TMPDIR:-/tmp}/calvix-scaling-bench) receives the folders (made once, kept between runs), the
# preset, a private configuration folder and the outputs. COUNTS (default "1000 4000") lists the
# folder sizes; the first is the yardstick. LIST_ONLY=1 times adding the files alone: the
# preset's output folder cannot be made, so every row fails after the list was built.
set -eu

calvix=${1:-build/calvix}
work=${2:-${TMPDIR:-/tmp}/calvix-scaling-bench}
counts=${COUNTS:-1000 4000}
timer=/usr/bin/time

[ -x "$calvix" ] || { echo "$calvix is not an executable" >&2; exit 1; }
[ -x "$timer" ] || { echo "$timer (GNU time) not found" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 not found" >&2; exit 1; }
calvix=$(cd "$(dirname "$calvix")" && pwd)/$(basename "$calvix")
mkdir -p "$work"
work=$(cd "$work" && pwd)

# A folder of n distinct 4 x 4 24-bit BMP files (54-byte header, 4 rows of 12 bytes).
make_folder() {
  python3 - "$1" "$2" <<'PY'
import os, struct, sys
folder, n = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
header = b'BM' + struct.pack('<IHHI', 54 + 48, 0, 0, 54) + \
    struct.pack('<IiiHHIIiiII', 40, 4, 4, 1, 24, 0, 48, 2835, 2835, 0, 0)
for i in range(n):
    path = os.path.join(folder, 'p%06d.bmp' % i)
    if os.path.exists(path):
        continue
    pixels = bytes((i * 7 + k) & 0xFF for k in range(48))
    with open(path, 'wb') as f:
        f.write(header + pixels)
PY
}

out=$work/out/
[ "${LIST_ONLY:-0}" = 1 ] && out=/proc/calvix-no-such-folder/
preset=$work/scaling.cvp
cat >"$preset" <<EOF
[Calvix]
szOutDir=$out
iOutFormats=1
iFormatId0=0
szSubFormat0=Normal
iColorFormat0=16384
eResize=0
bNoOverwritePrompt=1
bNoErrorPrompts=1
bSkipExisting=0
bCreateLogFile=1
bIndex=0
EOF
mkdir -p "$work/xdg"

echo "== folders of 4 x 4 BMP pictures, one run each; load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%8s %10s %12s %10s %12s %10s\n' files seconds "ms per file" "peak MiB" "time ratio" linear
first_count="" first_time=""
for n in $counts; do
  folder=$work/in-$n
  make_folder "$folder" "$n"
  rm -rf "$work/out"
  mkdir -p "$work/out"
  "$timer" -f "%e %M" -o "$work/time.txt" env XDG_CONFIG_HOME="$work/xdg" \
    "$calvix" -SILENT "$preset" "$folder" >"$work/run-$n.txt" 2>&1 || true
  # GNU time puts a line of its own before the figures when the program fails.
  tail -n 1 "$work/time.txt" | { read -r wall rss && echo "$wall $rss"; } >"$work/figures.txt" ||
    { cat "$work/time.txt" >&2; exit 1; }
  read -r wall rss <"$work/figures.txt"
  if [ -z "$first_count" ]; then first_count=$n first_time=$wall; fi
  awk -v n="$n" -v t="$wall" -v m="$rss" -v n0="$first_count" -v t0="$first_time" 'BEGIN {
    printf "%8d %10.2f %12.3f %10d %12.2f %10.2f\n", n, t, 1000 * t / n, m / 1024,
      (t0 > 0 ? t / t0 : 0), n / n0 }'
done
