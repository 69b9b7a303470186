#!/usr/bin/env python3
# Writes BAM (argv[2]) and its .bai over the contigs of a .fai (argv[1]):
# a sorted file whose second record has a CIGAR (25M) longer than its
# 20-base sequence, which samtools will neither write nor index.
import struct, zlib, sys

def bgzf(data):
    out = b''
    for i in range(0, len(data), 60000):
        chunk = data[i:i + 60000]
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        z = c.compress(chunk) + c.flush()
        out += struct.pack('<4BI2BH2BHH', 31, 139, 8, 4, 0, 0, 255, 6, 66, 67, 2, len(z) + 25) + z
        out += struct.pack('<II', zlib.crc32(chunk) & 0xffffffff, len(chunk))
    return out + bytes.fromhex('1f8b08040000000000ff0600424302001b0003000000000000000000')
refs = [(l.split('\t')[0], int(l.split('\t')[1])) for l in open(sys.argv[1])]
text = '@HD\tVN:1.6\tSO:coordinate\n' + ''.join('@SQ\tSN:%s\tLN:%d\n' % r for r in refs) + '@RG\tID:g\tSM:s\n'
raw = b'BAM\1' + struct.pack('<i', len(text)) + text.encode() + struct.pack('<i', len(refs))
for n, l in refs:
    raw += struct.pack('<i', len(n) + 1) + n.encode() + b'\0' + struct.pack('<i', l)
def rec(name, pos, cigar_len, seq):
    n = name.encode() + b'\0'
    code = [('=ACMGRSVTWYHKDBN').index(b) for b in seq] + [0]
    packed = bytes(code[i] << 4 | code[i + 1] for i in range(0, len(seq), 2))
    body = struct.pack('<iiBBHHHiiii', 0, pos, len(n), 60, 4680, 1, 0, len(seq), -1, -1, 0)
    body += n + struct.pack('<I', cigar_len << 4) + packed + bytes([30] * len(seq)) + b'RGZg\0'
    return struct.pack('<i', len(body)) + body
first = len(raw)
raw += rec('good', 100, 20, 'ACGTACGTACGTACGTACGT') + rec('bad', 200, 25, 'ACGTACGTACGTACGTACGT')
open(sys.argv[2], 'wb').write(bgzf(raw))
# Its index (samtools refuses the file): everything in the first block, in bin 4681.
bai = b'BAI\1' + struct.pack('<i', len(refs))
for i in range(len(refs)):
    if i == 0:
        bai += struct.pack('<iIiQQ', 1, 4681, 1, first, len(raw)) + struct.pack('<iQ', 1, first)
    else:
        bai += struct.pack('<ii', 0, 0)
open(sys.argv[2] + '.bai', 'wb').write(bai)
