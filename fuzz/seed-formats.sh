#!/usr/bin/env bash
# Writes small valid files of the formats read by the simpler codecs into per-format seed
# folders, for fuzzing each reader on its own:
#
#   fuzz/seed-formats.sh OUTDIR [KEY...]
#
# makes OUTDIR/<key>/ for every key (default: all of psd dds pnm tga pcx ras raw hdr fits ico iff
# neo pic pxr fif gif bmp mac). Files come from ImageMagick (convert-im6.q16), netpbm and Python PIL where
# those write the format, and are built byte by byte (python3) where none does. Missing tools
# are passed over. Every file stays below a few KB so that mutations run fast.
set -uo pipefail

out=${1:?usage: seed-formats.sh OUTDIR [KEY...]}
shift
keys=("$@")
[ ${#keys[@]} -eq 0 ] && keys=(psd dds pnm tga pcx ras raw hdr fits ico iff neo pic pxr fif gif bmp mac)

im=$(command -v convert-im6.q16 || command -v convert || true)
py=/usr/bin/python3
[ -x "$py" ] || py=$(command -v python3 || true)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Source pictures: colour with alpha, colour, grey, and few-colour versions.
if [ -n "$im" ]; then
  "$im" -size 13x7 gradient:red-blue -alpha set -channel A -fx 'i/w' +channel -depth 8 "$tmp/rgba.png"
  "$im" -size 13x7 plasma:fractal -seed 7 -depth 8 "$tmp/rgb.png" 2>/dev/null ||
    "$im" -size 13x7 gradient:yellow-green -depth 8 "$tmp/rgb.png"
  "$im" "$tmp/rgb.png" -colorspace Gray "$tmp/grey.png"
  "$im" "$tmp/rgb.png" -colors 12 "$tmp/pal.png"
  "$im" "$tmp/grey.png" -threshold 50% -type bilevel "$tmp/bw.png"
  "$im" "$tmp/rgb.png" "$tmp/rgb.ppm"
  "$im" "$tmp/grey.png" "$tmp/grey.pgm"
  "$im" "$tmp/bw.png" "$tmp/bw.pbm"
fi

im_out() {  # im_out KEY NAME ARGS... : convert ARGS into OUTDIR/KEY/NAME
  local key=$1 name=$2
  shift 2
  [ -n "$im" ] || return 0
  "$im" "$@" "$out/$key/$name" 2>/dev/null || rm -f "$out/$key/$name"
}

for key in "${keys[@]}"; do
  mkdir -p "$out/$key"
  d="$out/$key"
  case "$key" in
    psd)
      for src in rgba rgb grey pal; do
        t=; [ "$src" = rgb ] || [ "$src" = rgba ] && t="-type TrueColor$([ "$src" = rgba ] && echo Alpha)"
        im_out psd "$src-none.psd" "$tmp/$src.png" $t -compress None
        im_out psd "$src-rle.psd" "$tmp/$src.png" $t -compress RLE
      done
      im_out psd rgb16.psd "$tmp/rgb.png" -type TrueColor -depth 16 -compress None
      im_out psd cmyk.psd "$tmp/rgb.png" -colorspace CMYK -compress RLE
      im_out psd lab.psd "$tmp/rgb.png" -colorspace Lab -compress None
      im_out psd large.psb "$tmp/rgba.png" -compress RLE
      ;;
    dds)
      for c in none dxt1 dxt3 dxt5; do
        im_out dds "rgba-$c.dds" "$tmp/rgba.png" -define dds:compression=$c -define dds:mipmaps=0
        im_out dds "rgb-$c.dds" "$tmp/rgb.png" -define dds:compression=$c
      done
      [ -n "$py" ] && "$py" - "$tmp/rgba.png" "$d" <<'PY' 2>/dev/null
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.convert('RGBA').save(sys.argv[2] + '/pil-rgba.dds')
im.convert('RGB').save(sys.argv[2] + '/pil-rgb.dds')
PY
      ;;
    pnm)
      cp "$tmp/rgb.ppm" "$tmp/grey.pgm" "$tmp/bw.pbm" "$d/" 2>/dev/null
      im_out pnm plain.ppm "$tmp/rgb.png" -compress none
      im_out pnm plain.pgm "$tmp/grey.png" -compress none
      im_out pnm plain.pbm "$tmp/bw.png" -compress none
      im_out pnm deep.ppm "$tmp/rgb.png" -depth 16
      im_out pnm rgba.pam "$tmp/rgba.png"
      im_out pnm grey.pam "$tmp/grey.png"
      im_out pnm float.pfm "$tmp/rgb.png"
      im_out pnm greyf.pfm "$tmp/grey.png" -colorspace Gray
      command -v pnmtoplainpnm >/dev/null && pnmtoplainpnm "$tmp/rgb.ppm" > "$d/netpbm-plain.ppm"
      printf 'P1\n# comment\n3 2\n1 0 1\n0 1 0\n' > "$d/tiny.pbm"
      printf 'P2\n2 2\n65535\n0 65535\n300 7\n' > "$d/tiny16.pgm"
      ;;
    tga)
      for src in rgba rgb grey pal; do
        im_out tga "$src.tga" "$tmp/$src.png" -compress None
        im_out tga "$src-rle.tga" "$tmp/$src.png" -compress RLE
      done
      command -v ppmtotga >/dev/null && ppmtotga -rle "$tmp/rgb.ppm" > "$d/netpbm-rle.tga" 2>/dev/null
      [ -n "$py" ] && "$py" - "$tmp/rgba.png" "$tmp/pal.png" "$d" <<'PY' 2>/dev/null
import sys
from PIL import Image
a = Image.open(sys.argv[1]); p = Image.open(sys.argv[2]); d = sys.argv[3]
a.convert('RGBA').save(d + '/pil-rgba-rle.tga', rle=True)
p.convert('P').save(d + '/pil-pal.tga')
a.convert('LA').save(d + '/pil-la.tga')
a.convert('L').save(d + '/pil-l-rle.tga', rle=True)
PY
      ;;
    pcx)
      for src in rgb grey pal bw; do im_out pcx "$src.pcx" "$tmp/$src.png"; done
      if command -v ppmtopcx >/dev/null; then
        ppmtopcx "$tmp/rgb.ppm" > "$d/netpbm-24.pcx" 2>/dev/null
        "$im" "$tmp/pal.png" "$tmp/pal.ppm" 2>/dev/null
        ppmtopcx "$tmp/pal.ppm" > "$d/netpbm-pal.pcx" 2>/dev/null
        ppmtopcx -8bit "$tmp/pal.ppm" > "$d/netpbm-8.pcx" 2>/dev/null
        ppmtopcx -planes 4 "$tmp/pal.ppm" > "$d/netpbm-4planes.pcx" 2>/dev/null
        ppmtopcx -packed "$tmp/pal.ppm" > "$d/netpbm-packed.pcx" 2>/dev/null
      fi
      [ -n "$py" ] && "$py" - "$tmp/rgb.png" "$d" <<'PY' 2>/dev/null
import sys
from PIL import Image
im = Image.open(sys.argv[1]); d = sys.argv[2]
for mode in ('1', 'L', 'P', 'RGB'):
    im.convert(mode).save(d + '/pil-%s.pcx' % mode)
PY
      ;;
    ras)
      for src in rgba rgb grey pal bw; do im_out ras "$src.ras" "$tmp/$src.png"; done
      if command -v pnmtorast >/dev/null; then
        pnmtorast -rle "$tmp/rgb.ppm" > "$d/netpbm-rle.ras" 2>/dev/null
        pnmtorast -standard "$tmp/grey.pgm" > "$d/netpbm-grey.ras" 2>/dev/null
        pnmtorast -rle "$tmp/bw.pbm" > "$d/netpbm-bw-rle.ras" 2>/dev/null
      fi
      ;;
    raw)
      printf 'RawImage {//0123\nwidth 4; height 2; L { start 10H; delta 2 } }' > "$d/inline.raw"
      printf 'RawImage { width 2 height 2 format uint16 R { } G { start 1 } B { start 2 } A { start 3; delta 8 } }' > "$d/rgba16.raw"
      printf 'RawImage { name "n" copyright "c" comment "x" width 3 height 1 format float32\n Y { delta 4 } Cb { start 1 } Cr { start 2 } /* c */ }' > "$d/ycc.raw"
      printf 'RawImage { width 1 height 1 file "missing.bin" L { } }' > "$d/file.raw"
      ;;
    hdr)
      im_out hdr rgb.hdr "$tmp/rgb.png"
      "$im" -size 40x3 gradient:white-blue "$d/wide.hdr" 2>/dev/null
      printf '#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.5\n\n-Y 2 +X 3\n' > "$d/flat.hdr"
      head -c 24 /dev/urandom >> "$d/flat.hdr"
      ;;
    fits)
      im_out fits grey.fits "$tmp/grey.png"
      im_out fits rgb.fits "$tmp/rgb.png"
      im_out fits grey16.fits "$tmp/grey.png" -depth 16
      im_out fits float.fits "$tmp/grey.png" -depth 32 -define quantum:format=floating-point
      command -v pnmtofits >/dev/null && pnmtofits "$tmp/grey.pgm" > "$d/netpbm-grey.fits" 2>/dev/null
      command -v pnmtofits >/dev/null && pnmtofits "$tmp/rgb.ppm" > "$d/netpbm-rgb.fits" 2>/dev/null
      ;;
    ico)
      im_out ico rgba.ico "$tmp/rgba.png"
      im_out ico pal.ico "$tmp/pal.png" -type Palette
      im_out ico bw.ico "$tmp/bw.png"
      im_out ico multi.ico "$tmp/rgba.png" "$tmp/pal.png" "$tmp/bw.png"
      [ -n "$py" ] && "$py" - "$tmp/rgba.png" "$d" <<'PY' 2>/dev/null
import sys
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGBA'); d = sys.argv[2]
im.save(d + '/pil-png.ico', sizes=[(16, 16), (8, 8)])
im.save(d + '/pil-bmp.ico', sizes=[(16, 16)], bitmap_format='bmp')
PY
      ;;
    iff)
      if command -v ppmtoilbm >/dev/null; then
        "$im" "$tmp/pal.png" "$tmp/pal.ppm" 2>/dev/null
        ppmtoilbm "$tmp/pal.ppm" > "$d/cmap.iff" 2>/dev/null
        ppmtoilbm -compress "$tmp/pal.ppm" > "$d/cmap-rle.iff" 2>/dev/null
        ppmtoilbm -nocompress "$tmp/rgb.ppm" > "$d/24.iff" 2>/dev/null
        ppmtoilbm -24force -compress "$tmp/rgb.ppm" > "$d/24-rle.iff" 2>/dev/null
        ppmtoilbm -hamforce "$tmp/rgb.ppm" > "$d/ham.iff" 2>/dev/null
        ppmtoilbm -hamforce -hambits 8 "$tmp/rgb.ppm" > "$d/ham8.iff" 2>/dev/null
        ppmtoilbm -ehbforce "$tmp/pal.ppm" > "$d/ehb.iff" 2>/dev/null
        ppmtoilbm -dcbits 5 5 5 "$tmp/rgb.ppm" > "$d/dc.iff" 2>/dev/null
      fi
      [ -n "$py" ] && "$py" - "$d" <<'PY'
import struct, sys
# A chunky (PBM) form: 5x3, 8 planes, no compression, a 4-colour map.
w, h = 5, 3
bmhd = struct.pack('>HHhhBBBBHBBhh', w, h, 0, 0, 8, 0, 0, 0, 0, 10, 11, w, h)
cmap = bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
body = bytes((x + y) & 3 for y in range(h) for x in range(w + 1))
def chunk(t, b): return t + struct.pack('>I', len(b)) + b + (b'\0' if len(b) & 1 else b'')
form = b'PBM ' + chunk(b'BMHD', bmhd) + chunk(b'CMAP', cmap) + chunk(b'BODY', body)
open(sys.argv[1] + '/chunky.lbm', 'wb').write(b'FORM' + struct.pack('>I', len(form)) + form)
PY
      ;;
    neo)
      if command -v ppmtoneo >/dev/null; then
        "$im" "$tmp/pal.png" -scale 320x200! -colors 16 "$tmp/neo.ppm" 2>/dev/null
        ppmtoneo "$tmp/neo.ppm" > "$d/pal.neo" 2>/dev/null || rm -f "$d/pal.neo"
      fi
      ;;
    pic)
      [ -n "$py" ] && "$py" - "$d" <<'PY'
import struct, sys
d = sys.argv[1]
def pic(w, h, bits, flag, palette, rows):
    # One block: the whole picture, run-length coded with marker 0xAA.
    body = bytearray()
    i = 0
    while i < len(rows):
        j = i
        while j < len(rows) and rows[j] == rows[i] and j - i < 255: j += 1
        if j - i > 3 or rows[i] == 0xAA:
            body += bytes([0xAA, j - i, rows[i]]); i = j
        else:
            body.append(rows[i]); i += 1
    block = struct.pack('<HHB', 5 + len(body), len(rows), 0xAA) + bytes(body)
    head = struct.pack('<HHHHHBBBHH', 0x1234, w, h, 0, 0, bits, flag, 0, 0, len(palette))
    return head + bytes(palette) + struct.pack('<H', 1) + block
w, h = 9, 4
open(d + '/vga8.pic', 'wb').write(pic(w, h, 8, 0, [i * 5 % 64 for i in range(48)],
     bytes((x * y) & 15 for y in range(h) for x in range(w))))
open(d + '/ega4.pic', 'wb').write(pic(w, h, 4, 0, list(range(16)),
     bytes((x ^ y) & 255 for y in range(h) for x in range(4 * ((w + 7) // 8)))))
open(d + '/nib4.pic', 'wb').write(pic(w, h, 4, 0xFF, [], bytes(range(h * ((w + 1) // 2)))))
open(d + '/bw1.pic', 'wb').write(pic(w, h, 1, 0, [], bytes([0x55, 0xAA] * (h * 1) + [0xF0] * h)))
PY
      ;;
    pxr)
      [ -n "$py" ] && "$py" - "$d" <<'PY'
import struct, sys
d = sys.argv[1]
def pxr(w, h, ch):
    head = bytearray(520)
    struct.pack_into('<HH', head, 416, h, w)
    struct.pack_into('<HI', head, 512, 520, w * h * ch)
    return bytes(head) + bytes((i * 37) & 255 for i in range(w * h * ch))
for ch in (1, 3, 4):
    open(d + '/c%d.pxr' % ch, 'wb').write(pxr(5, 3, ch))
PY
      ;;
    fif)
      printf 'FIF\001' > "$d/fif.fif"; head -c 60 /dev/zero >> "$d/fif.fif"
      printf 'FTC\000' > "$d/ftc.fif"; head -c 60 /dev/zero >> "$d/ftc.fif"
      ;;
    gif)
      im_out gif im-rgb.gif "$tmp/rgb.png"
      im_out gif im-alpha.gif "$tmp/rgba.png"
      im_out gif im-interlace.gif "$tmp/rgb.png" -interlace GIF
      im_out gif im-anim.gif -delay 10 "$tmp/rgb.png" "$tmp/grey.png" "$tmp/bw.png" -loop 0
      im_out gif im-offset.gif -delay 5 -dispose Previous "$tmp/rgb.png" \( "$tmp/bw.png" -page +3+2 \)
      if command -v ppmtogif >/dev/null; then
        "$im" "$tmp/pal.png" "$tmp/pal.ppm" 2>/dev/null
        ppmtogif "$tmp/pal.ppm" > "$d/netpbm.gif" 2>/dev/null
        ppmtogif -interlace "$tmp/pal.ppm" > "$d/netpbm-interlace.gif" 2>/dev/null
      fi
      [ -n "$py" ] && "$py" - "$tmp" "$d" <<'PY' 2>/dev/null
import sys
from PIL import Image
t, d = sys.argv[1], sys.argv[2]
im = Image.open(t + '/rgb.png').convert('RGB')
im.convert('P').save(d + '/pil.gif')
frames = [im.convert('P'), Image.open(t + '/grey.png').convert('P'),
          Image.open(t + '/bw.png').convert('P')]
frames[0].save(d + '/pil-anim.gif', save_all=True, append_images=frames[1:], duration=50,
               loop=0, transparency=0, disposal=2, comment=b'hello')
PY
      ;;
    bmp)
      for v in BMP2 BMP3 BMP; do  # the three header versions ImageMagick writes
        [ -n "$im" ] || break
        "$im" "$tmp/rgb.png" "$v:$d/im-$v.bmp" 2>/dev/null
        "$im" "$tmp/pal.png" -type Palette "$v:$d/im-pal-$v.bmp" 2>/dev/null
      done
      im_out bmp im-rgba.bmp "$tmp/rgba.png"
      im_out bmp im-bw.bmp "$tmp/bw.png" -type bilevel
      [ -n "$im" ] && "$im" "$tmp/pal.png" -type Palette -compress RLE "BMP3:$d/im-rle8.bmp" 2>/dev/null
      if command -v ppmtobmp >/dev/null; then
        "$im" "$tmp/pal.png" "$tmp/pal.ppm" 2>/dev/null
        ppmtobmp "$tmp/rgb.ppm" > "$d/netpbm-24.bmp" 2>/dev/null
        ppmtobmp -bpp 4 "$tmp/pal.ppm" > "$d/netpbm-4.bmp" 2>/dev/null
        ppmtobmp -windows -bpp 1 "$tmp/bw.pbm" > "$d/netpbm-1.bmp" 2>/dev/null
        ppmtobmp -os2 "$tmp/pal.ppm" > "$d/netpbm-os2.bmp" 2>/dev/null
      fi
      [ -n "$py" ] && "$py" - "$tmp/rgba.png" "$d" <<'PY' 2>/dev/null
import sys
from PIL import Image
for mode in ('1', 'L', 'P', 'RGB', 'RGBA'):
    Image.open(sys.argv[1]).convert(mode).save(sys.argv[2] + '/pil-%s.bmp' % mode)
PY
      ;;
    mac)
      # pbmtomacp writes a version-0 header and only the packed rows; the reader takes files
      # with a version-2 header and the size of a whole picture, so the header's version is set
      # and the file padded.
      if command -v pbmtomacp >/dev/null && [ -n "$py" ]; then
        "$im" -size 200x150 plasma:fractal -seed 3 -threshold 50% "$tmp/plasma.pbm" 2>/dev/null
        for src in bw plasma; do
          pbmtomacp "$tmp/$src.pbm" > "$tmp/$src.mac" 2>/dev/null || continue
          "$py" - "$tmp/$src.mac" "$d/netpbm-$src.mac" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
data[3] = 2
open(sys.argv[2], 'wb').write(bytes(data) + bytes(max(0, 52757 - len(data))))
PY
        done
      fi
      ;;
    *) echo "seed-formats.sh: unknown key $key" >&2 ;;
  esac
  find "$d" -type f -size 0 -delete  # a tool that failed leaves an empty file
  echo "$key: $(ls "$d" | wc -l) seeds"
done
