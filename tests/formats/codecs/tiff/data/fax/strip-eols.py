# Rewrites a one-dimensional Group 3 TIFF (fill order 1, little-endian, strips) without its EOL
# codes: every 000000000001 in each strip's bits is removed, the rows close up, and each strip is
# padded with zero bits to a byte. Usage: strip-eols.py in.tif out.tif (made the g3-1d-noeol files
# from the g3-1d-eol files, which are `tiffcp -c g3:1d` copies of a bilevel ImageMagick drawing).
import struct, sys
src, dst = sys.argv[1], sys.argv[2]
d = open(src, 'rb').read()
assert d[:4] == b'II*\0'
ifd = struct.unpack_from('<I', d, 4)[0]
n = struct.unpack_from('<H', d, ifd)[0]
tags = {}
for i in range(n):
    tag, typ, cnt, val = struct.unpack_from('<HHII', d, ifd + 2 + 12 * i)
    if typ == 3 and cnt == 1: val &= 0xFFFF
    tags[tag] = (typ, cnt, val)
def values(tag):
    typ, cnt, val = tags[tag]
    size = 2 if typ == 3 else 4
    if cnt * size <= 4:
        return [struct.unpack_from('<H' if size == 2 else '<I', struct.pack('<I', val), k * size)[0] for k in range(cnt)]
    return list(struct.unpack_from('<%d%s' % (cnt, 'H' if size == 2 else 'I'), d, val))
offsets, counts = values(273), values(279)
width, height, rps = values(256)[0], values(257)[0], values(278)[0]
strips = []
for o, c in zip(offsets, counts):
    bits = ''.join(format(b, '08b') for b in d[o:o + c])
    bits = bits.replace('000000000001', '')
    bits = bits.rstrip('0')  # trailing fill
    bits += '0' * (-len(bits) % 8)
    strips.append(bytes(int(bits[k:k + 8], 2) for k in range(0, len(bits), 8)))
out = bytearray(b'II*\0\0\0\0\0')
new_offsets = []
for s in strips:
    new_offsets.append(len(out)); out += s
    if len(out) % 2: out += b'\0'
def blob(vals):
    global out
    at = len(out)
    for v in vals: out += struct.pack('<I', v)
    return at
off_at = blob(new_offsets) if len(strips) > 1 else new_offsets[0]
cnt_at = blob([len(s) for s in strips]) if len(strips) > 1 else len(strips[0])
entries = [(256, 4, 1, width), (257, 4, 1, height), (258, 3, 1, 1), (259, 3, 1, 3), (262, 3, 1, values(262)[0]),
           (273, 4, len(strips), off_at), (277, 3, 1, 1), (278, 4, 1, rps),
           (279, 4, len(strips), cnt_at), (292, 4, 1, 0)]
ifd_at = len(out)
struct.pack_into('<I', out, 4, ifd_at)
out += struct.pack('<H', len(entries))
for e in entries: out += struct.pack('<HHII', *e)
out += struct.pack('<I', 0)
open(dst, 'wb').write(out)
