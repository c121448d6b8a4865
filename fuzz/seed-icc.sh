#!/usr/bin/env bash
# Seeds a corpus with small pictures that carry a colour profile, so that the readers' profile
# parsing is reached from the first run:
#
#   fuzz/seed-icc.sh CORPUS-DIR KIND...
#
# KIND: jpg (the profile in three APP2 segments, in order and with the file order shuffled), png
# (a compressed iCCP chunk), tif (tag 34675), psd (image resource 1039), meta (fuzz_metadata's
# inputs: mode 4, APP2 payloads behind 16-bit lengths; mode 5, iCCP chunk data). The profiles are
# those of Debian's ghostscript package (libgs-common); ImageMagick (convert-im6.q16) makes the
# pictures. Missing tools or profiles leave the corpus as it is. Seeds are named seed-icc-*.
set -uo pipefail

corpus=${1:?usage: seed-icc.sh CORPUS-DIR KIND...}
shift
icc=/usr/share/color/icc/ghostscript
im=$(command -v convert-im6.q16 || true)
[ -n "$im" ] && [ -f "$icc/a98.icc" ] && [ -f "$icc/sgray.icc" ] || exit 0
mkdir -p "$corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$im" -size 11x7 gradient:red-blue -depth 8 "$tmp/rgb.ppm"
"$im" "$tmp/rgb.ppm" -profile "$icc/a98.icc" -quality 90 "$tmp/rgb.jpg"

for kind in "$@"; do
  case "$kind" in
    jpg)
      # ImageMagick writes one segment; the profile is split into three, once in order and once
      # with the file order 3, 1, 2 (joined by their numbers all the same).
      python3 - "$tmp/rgb.jpg" "$icc/a98.icc" "$corpus" <<'PY'
import sys
jpeg, profile, out = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read(), sys.argv[3]
i, body = 2, bytearray()
while i + 4 <= len(jpeg) and jpeg[i] == 0xFF:
    length = jpeg[i + 2] << 8 | jpeg[i + 3]
    if jpeg[i + 1] == 0xDA:
        body += jpeg[i:]
        break
    if not (jpeg[i + 1] == 0xE2 and jpeg[i + 4:i + 16] == b'ICC_PROFILE\0'):
        body += jpeg[i:i + 2 + length]
    i += 2 + length
third = (len(profile) + 2) // 3
parts = [profile[k * third:(k + 1) * third] for k in range(3)]
def segment(n):
    payload = b'ICC_PROFILE\0' + bytes([n + 1, 3]) + parts[n]
    return b'\xff\xe2' + (len(payload) + 2).to_bytes(2, 'big') + payload
for name, order in (('in-order', (0, 1, 2)), ('shuffled', (2, 0, 1))):
    open('%s/seed-icc-%s.jpg' % (out, name), 'wb').write(
        b'\xff\xd8' + b''.join(segment(n) for n in order) + bytes(body))
PY
      ;;
    png)
      "$im" "$tmp/rgb.ppm" -profile "$icc/a98.icc" "$corpus/seed-icc-rgb.png"
      "$im" "$tmp/rgb.ppm" -colorspace gray -profile "$icc/sgray.icc" "$corpus/seed-icc-grey.png"
      ;;
    tif)
      "$im" "$tmp/rgb.ppm" -profile "$icc/a98.icc" -compress LZW "$corpus/seed-icc-rgb.tif"
      "$im" "$tmp/rgb.ppm" -colorspace gray -profile "$icc/sgray.icc" "$corpus/seed-icc-grey.tif"
      ;;
    psd)
      "$im" "$tmp/rgb.ppm" -profile "$icc/a98.icc" "$corpus/seed-icc-rgb.psd"
      ;;
    meta)
      "$im" "$tmp/rgb.ppm" -profile "$icc/a98.icc" "$tmp/rgb.png"
      python3 - "$icc/a98.icc" "$tmp/rgb.png" "$corpus" <<'PY'
import sys
profile, png, out = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read(), sys.argv[3]
third = (len(profile) + 2) // 3
seg = b''
for n in range(3):
    payload = b'ICC_PROFILE\0' + bytes([n + 1, 3]) + profile[n * third:(n + 1) * third]
    seg += len(payload).to_bytes(2, 'big') + payload
open(out + '/seed-icc-4-segments', 'wb').write(b'\x04' + seg)
i = 8
while i + 8 <= len(png):
    length = int.from_bytes(png[i:i + 4], 'big')
    if png[i + 4:i + 8] == b'iCCP':
        open(out + '/seed-icc-5-iccp', 'wb').write(b'\x05' + png[i + 8:i + 8 + length])
    i += 12 + length
PY
      ;;
  esac
done
exit 0
