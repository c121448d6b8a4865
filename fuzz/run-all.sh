#!/usr/bin/env bash
# Builds every libFuzzer target in this folder with clang (in build-fuzz at the top of the tree)
# and runs each one for a while.
#
#   fuzz/run-all.sh [SECONDS] [TARGET...]
#
# SECONDS defaults to 60 per target; without TARGET names every fuzz/*.cpp is run. Each target
# keeps its corpus in fuzz/corpus-<name>/ (grown from run to run) and writes crashing inputs as
# fuzz/crash-<name>-*. The script ends with a failure when any target found something.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build-fuzz"
seconds=${1:-60}
[ $# -gt 0 ] && shift

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALVIX_FUZZ=ON -DCALVIX_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_all

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$here"/*.cpp; do
    targets+=("$(basename "$src" .cpp)")
  done
fi

# Undefined behaviour ends the run like a crash, so that libFuzzer keeps the input.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

# Committed fixtures that seed a target's corpus: the image reader starts from every small file
# under tests/data (copied once, named after their folder; scripts are left out).
seed_folders() {
  case "$1" in
    fuzz_read_image) echo "$root/tests/data" ;;
  esac
}
seed_corpus() {
  local folder file name
  for folder in $(seed_folders "$1"); do
    [ -d "$folder" ] || continue
    while IFS= read -r -d '' file; do
      name="seed-$(basename "$(dirname "$file")")-$(basename "$file")"
      [ -e "$2/$name" ] || cp "$file" "$2/$name"
    done < <(find "$folder" -type f -size -64k ! -name '*.sh' ! -name '*.py' ! -name '*.md' -print0)
  done
}

failed=()
for t in "${targets[@]}"; do
  corpus="$here/corpus-$t"
  mkdir -p "$corpus"
  seed_corpus "$t" "$corpus"
  # The metadata readers start from the XMP fixtures, each behind the byte that selects the
  # XMP reader (3), and from the EXIF, IPTC and resource blocks of the JPEG fixtures.
  if [ "$t" = fuzz_metadata ]; then
    for file in "$root"/tests/formats/metadata/data/*.xmp; do
      [ -f "$file" ] || continue
      name="seed-xmp-$(basename "$file")"
      [ -e "$corpus/$name" ] || { printf '\003'; cat "$file"; } > "$corpus/$name"
    done
    python3 - "$root/tests/formats/metadata/data" "$corpus" <<'PY' || true
import glob, os, sys
# APP1 "Exif" -> mode 0, APP13 "Photoshop 3.0" -> mode 2, APP1 XMP -> mode 3.
for path in glob.glob(os.path.join(sys.argv[1], '*.jpg')):
    data = open(path, 'rb').read()
    i = 2
    while i + 4 <= len(data) and data[i] == 0xFF and data[i + 1] not in (0xDA, 0xD9):
        length = data[i + 2] << 8 | data[i + 3]
        body = data[i + 4:i + 2 + length]
        for mode, sig in ((0, b'Exif\0\0'), (2, b'Photoshop 3.0\0'), (3, b'http://ns.adobe.com/xap/1.0/\0')):
            if data[i + 1] in (0xE1, 0xED) and body.startswith(sig):
                name = os.path.join(sys.argv[2], 'seed-%d-%s' % (mode, os.path.basename(path)))
                if not os.path.exists(name):
                    open(name, 'wb').write(bytes([mode]) + body[len(sig):])
        i += 2 + length
PY
  fi
  # The JPEG decoder starts from small streams made with cjpeg and jpegtran.
  if [ "$t" = fuzz_jpeg ] && [ -z "$(ls -A "$corpus")" ]; then
    "$here/seed-jpeg.sh" "$corpus" || true
  fi
  # Pictures with a colour profile (several JPEG segments, a compressed iCCP chunk, a TIFF tag,
  # a PSD resource) for the targets whose readers parse one.
  case "$t" in
    fuzz_jpeg) "$here/seed-icc.sh" "$corpus" jpg ;;
    fuzz_png) "$here/seed-icc.sh" "$corpus" png ;;
    fuzz_tiff) "$here/seed-icc.sh" "$corpus" tif ;;
    fuzz_read_format | fuzz_read_image) "$here/seed-icc.sh" "$corpus" jpg png tif psd ;;
    fuzz_metadata) "$here/seed-icc.sh" "$corpus" meta ;;
  esac
  echo "== $t: ${seconds}s, corpus $corpus"
  if ! "$build/fuzz/$t" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$here/crash-$t-" "$corpus"; then
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Targets that found a fault: ${failed[*]}" >&2
  exit 1
fi
echo "All targets ran clean."
