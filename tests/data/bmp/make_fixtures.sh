#!/usr/bin/env bash
# Makes the small bitmap fixtures of this folder and their references (*.pam): files written by
# ImageMagick with ImageMagick's own reading as the reference, and hand-made files (run-length
# data with deltas, a tiny core-header file, an OS/2 bitmap array, a top-down 32-bit file with
# alpha) whose references are written from the known pixels. Run from anywhere; needs
# convert-im6.q16 and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
im=convert-im6.q16

python3 - "$tmp/src.pam" <<'PY'
import sys
w, h = 9, 7
px = bytearray()
for y in range(h):
    for x in range(w):
        px += bytes([x * 255 // (w - 1), y * 255 // (h - 1), 0xE0 if (x // 3 + y // 2) & 1 else (x * 37 + y * 11) & 255,
                     (x * 29 + y * 53) & 255])
open(sys.argv[1], 'wb').write(b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' % (w, h) + px)
PY
$im "$tmp/src.pam" -alpha off "$tmp/src.ppm"

make() {  # name, options, prefix, source
  $im "$4" $2 "$3$here/$1.bmp"
  $im "$here/$1.bmp" -depth 8 "pam:$here/$1.pam"
}
make im_bmp3_24 "" BMP3: "$tmp/src.ppm"
make im_rle8 "-colors 40 -type Palette -compress RLE" BMP3: "$tmp/src.ppm"
make im_core_pal4 "-colors 12 -type Palette" BMP2: "$tmp/src.ppm"
make im_rgb565 "-define bmp:subtype=RGB565" BMP: "$tmp/src.ppm"
make im_argb32 "" BMP: "$tmp/src.pam"
make im_bilevel "-monochrome" BMP3: "$tmp/src.ppm"

python3 - "$here" <<'PY'
import struct, sys
out = sys.argv[1]

def bmp(name, header, palette, pixels, prefix=b'', entry=4):
    pal = b''.join(struct.pack('<BBB', *c[::-1][:3]) + (b'\0' if entry == 4 else b'') for c in palette)
    off = len(prefix) + 14 + len(header) + len(pal)
    body = b'BM' + struct.pack('<IHHI', off + len(pixels), 0, 0, off) + header + pal + pixels
    open('%s/%s.bmp' % (out, name), 'wb').write(prefix + body)

def pam(name, w, h, rgba):
    data = b''.join(bytes(p) for p in rgba)
    open('%s/%s.pam' % (out, name), 'wb').write(
        b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' % (w, h) + data)

def info(w, h, bits, compression):
    return struct.pack('<IiiHHIIiiII', 40, w, h, 1, bits, compression, 0, 2835, 2835, 0, 0)

# palette entries as (A, R, G, B) for the helper above
pal16 = [(255, (i * 16) & 255, (255 - i * 16) & 255, (i * 40) & 255) for i in range(16)]

# RLE4 with runs, an odd absolute run, a delta and an early end of bitmap; skipped pixels are index 0.
rle4 = bytes([7, 0x12, 0, 0,
              0, 5, 0xAB, 0xCD, 0xE0, 0, 2, 0xF3, 0, 0,
              0, 2, 3, 1,
              4, 0x45, 0, 1])
bmp('hand_rle4', info(7, 4, 4, 2), pal16, rle4)
rows = [[0, 0, 0, 4, 5, 4, 5], [0] * 7, [10, 11, 12, 13, 14, 15, 3], [1, 2, 1, 2, 1, 2, 1]]
pam('hand_rle4', 7, 4, [(p[1], p[2], p[3], 255) for r in rows for p in (pal16[i] for i in r)])

# A 1x1 bilevel file with a core header: 36 bytes.
bmp('hand_core_tiny', struct.pack('<IHHHH', 12, 1, 1, 1, 1), [(255, 0, 0, 0), (255, 255, 255, 255)],
    bytes([0x80, 0, 0, 0]), entry=3)
pam('hand_core_tiny', 1, 1, [(255, 255, 255, 255)])

# An OS/2 bitmap array holding one 24-bit 3x2 bitmap.
pix = [[(200, 10, 20), (30, 40, 50), (60, 70, 80)], [(1, 2, 3), (4, 5, 6), (7, 8, 9)]]  # top row first
data = b''
for r in reversed(pix):
    row = b''.join(bytes([b, g, rr]) for (rr, g, b) in r)
    data += row + b'\0' * (-len(row) % 4)
bmp('hand_array', info(3, 2, 24, 0), [], data, prefix=b'BA' + struct.pack('<IIHH', 0, 0, 0, 0))
pam('hand_array', 3, 2, [(rr, g, b, 255) for r in pix for (rr, g, b) in r])

# A top-down 32-bit file with a 40-byte header whose fourth bytes carry straight alpha.
pix = [[(255, 0, 0, 255), (0, 255, 0, 128)], [(0, 0, 255, 0), (10, 20, 30, 40)]]
data = b''.join(bytes([b, g, rr, a]) for r in pix for (rr, g, b, a) in r)
bmp('hand_topdown_alpha', info(2, -2, 32, 0), [], data)
pam('hand_topdown_alpha', 2, 2, [p for r in pix for p in r])
PY
ls -l "$here"
