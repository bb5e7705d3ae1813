#!/usr/bin/env python3
"""Reference byte stream of the TMEM texture key.

Writes, for each case, the exact bytes that the key's XXH3-64 digest is taken
over, so that `xxhsum -H3` can hash them. Written straight from the key's
recipe, one step at a time, without the shortcuts the renderer takes.

usage: tmem_stream_reference.py CASES OUTDIR
CASES: one case a line, "tmem_file fmt siz line tmem palette width height tlut version"
(tmem_file holds 4096 bytes). Version 7 cases write the version-6 stream.
"""
import sys

MASK32 = 0xFFFFFFFF


def stream(tmem, fmt, siz, line, tmem_addr, palette, width, height, tlut, version):
    out = bytearray()
    used = set()
    rgba32 = fmt == 0 and siz == 3
    L = 2048 if (rgba32 or (tlut != 0 and version >= 3)) else 4096
    a0 = (tmem_addr * 8) & (L - 1)
    S = line * 8
    if rgba32:
        R = 2 * width
    elif version >= 6:
        R = ((width << siz) + 1) >> 1
    else:
        R = (width << siz) >> 1
    if version < 6 and R == 0:
        R = 1

    def feed_run(start, n):
        run = tmem[start:start + n]
        assert len(run) == n
        out.extend(run)
        if version >= 5 and tlut != 0:
            for b in run:
                if siz != 0:
                    used.add(b)
                else:
                    used.add(b & 0xF)
                    used.add(b >> 4)

    def feed_piece(a, base, n, odd):
        if a + n > L:
            feed_run(base + a, L - a)
            n = min(a + n - L, a)
            a = 0
        if odd and version >= 4:
            if n >= 8:
                whole = 8 * (n // 8)
                feed_run(base + a, whole)
                a += whole
                n = n % 8
            if n in (5, 6, 7):
                feed_run(base + a, n - 4)
                feed_run(base + a + 4, 4)
            elif n in (1, 2, 3, 4):
                feed_run(base + a + 4, n)
            return
        feed_run(base + a, n)

    pieces = []
    if version <= 1 or R >= S:
        if height == 0 and S > R:
            pieces = []  # the length would wrap: no texel bytes
        else:
            pieces = [(a0, (S * (height - 1) + R) & MASK32, False)]
    else:
        for i in range(height):
            pieces.append(((a0 + i * S) & (L - 1), R, i % 2 == 1))

    for (a, n, odd) in pieces:
        feed_piece(a, 0, n, odd)
    if rgba32:
        for (a, n, odd) in pieces:
            feed_piece(a, 2048, n, odd)

    if tlut != 0:
        if siz != 0:
            if version <= 4:
                out.extend(tmem[2048:4096])
            else:
                for k in range(256):
                    if k in used:
                        out.extend(tmem[2048 + 8 * k:2048 + 8 * k + 8])
        else:
            pal = 2048 + 128 * palette
            if version <= 4:
                out.extend(tmem[pal:pal + 128])
            else:
                for k in range(16):
                    if k in used:
                        out.extend(tmem[pal + 8 * k:pal + 8 * k + 8])

    out.extend(width.to_bytes(2, 'little'))
    out.extend(height.to_bytes(2, 'little'))
    out.extend(tlut.to_bytes(4, 'little'))
    out.extend(line.to_bytes(2, 'little'))
    out.extend(siz.to_bytes(1, 'little'))
    out.extend(fmt.to_bytes(1, 'little'))
    return bytes(out)


def main():
    cases, outdir = sys.argv[1], sys.argv[2]
    memories = {}
    with open(cases) as f:
        for index, text in enumerate(f):
            fields = text.split()
            path = fields[0]
            fmt, siz, line, tmem_addr, palette, width, height, tlut, version = (int(v) for v in fields[1:])
            if path not in memories:
                with open(path, 'rb') as m:
                    memories[path] = m.read()
            data = stream(memories[path], fmt, siz, line, tmem_addr, palette, width, height, tlut, min(version, 6))
            with open('%s/stream_%d.bin' % (outdir, index), 'wb') as o:
                o.write(data)


if __name__ == '__main__':
    main()
