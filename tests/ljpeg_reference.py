"""A slow, literal lossless-JPEG decoder: the oracle for crafted and broken streams.

It follows the decoding rules step by step (a 64-bit bit buffer filled byte by
byte, markers stopping the reader, missing bits reading as zeros) with no
shortcut, so that the fast decoder's end-of-data behaviour can be checked.
"""

from __future__ import annotations

import numpy as np


class DecodeError(Exception):
    pass


def _build_table(counts, values):
    if len(values) > 256:
        raise DecodeError("Invalid Huffman table: more than 256 values")
    lengths = [0] * 65536
    symbols = [0] * 65536
    code, j = 0, 0
    for l in range(1, 17):
        if code + counts[l - 1] > (1 << l):
            raise DecodeError("Invalid Huffman table: codes overflow 16 bits")
        for _ in range(counts[l - 1]):
            if j >= len(values):
                break
            if values[j] <= 16:
                first = code << (16 - l)
                for i in range(first, first + (1 << (16 - l))):
                    lengths[i] = l
                    symbols[i] = values[j]
            j += 1
            code += 1
        code <<= 1
    return lengths, symbols


class _Bits:
    def __init__(self, data: bytes):
        self.data = data
        self.buf = 0
        self.count = 0
        self.pos = 0
        self.stopped = False

    def fill(self):
        d = self.data
        while self.count <= 56 and not self.stopped and self.pos < len(d):
            b = d[self.pos]
            if b != 0xFF:
                self.buf = ((self.buf << 8) | b) & (2**64 - 1)
                self.count += 8
                self.pos += 1
            elif self.pos + 1 == len(d):
                self.stopped = True
            elif d[self.pos + 1] == 0:
                self.buf = ((self.buf << 8) | 0xFF) & (2**64 - 1)
                self.count += 8
                self.pos += 2
            else:
                self.stopped = True

    def peek16(self):
        if self.count >= 16:
            return (self.buf >> (self.count - 16)) & 0xFFFF
        return (self.buf << (16 - self.count)) & 0xFFFF if self.count > 0 else 0

    def huff(self, table):
        if self.count <= 15:
            self.fill()
        idx = self.peek16()
        lengths, symbols = table
        if lengths[idx] == 0:
            raise DecodeError("Invalid Huffman code in LJPEG stream")
        self.count = max(0, self.count - lengths[idx])
        return symbols[idx]

    def bits(self, s):
        if self.count < s:
            self.fill()
        if self.count < s:
            return 0
        self.count -= s
        return (self.buf >> self.count) & ((1 << s) - 1)


def decode(data: bytes):
    """(samples as (Y, X, Nf) uint16 array, precision)."""
    n = len(data)
    if n <= 3 or data[0] != 0xFF or data[1] != 0xD8:
        raise DecodeError("Not a valid JPEG stream (no SOI marker)")
    tables = {}
    P = Y = X = Nf = 0
    ids = [0] * 4
    tids = [0] * 4
    p = 2
    while True:
        if not p + 1 < n:
            raise DecodeError("SOS marker not found in LJPEG stream")
        if data[p] != 0xFF:
            p += 1
            continue
        m = data[p + 1]
        if m == 0xFF:
            p += 1
            continue
        if m == 0xD9:
            raise DecodeError("SOS marker not found in LJPEG stream")
        if 0xD0 <= m <= 0xD7:
            p += 2
            continue
        if not p + 3 < n:
            raise DecodeError("SOS marker not found in LJPEG stream")
        e = p + 2 + ((data[p + 2] << 8) | data[p + 3])
        if m == 0xC3:
            if e > n or p + 10 > n:
                raise DecodeError("SOF3 truncated")
            P, Y, X, Nf = data[p + 4], (data[p + 5] << 8) | data[p + 6], (data[p + 7] << 8) | data[p + 8], data[p + 9]
            if not 1 <= Nf <= 4:
                raise DecodeError(f"Unsupported component count: {Nf}")
            if not 2 <= P <= 16:
                raise DecodeError(f"Unsupported precision: {P}")
            if p + 8 + 3 * Nf > n:
                raise DecodeError("SOF3 truncated")
            ids = [data[p + 10 + 3 * k] for k in range(Nf)]
            tids = [0] * Nf
        elif m == 0xC4:
            if e > n:
                raise DecodeError("DHT truncated")
            t = p + 4
            while t + 17 <= e:
                b = data[t]
                if b & 0x0C:
                    raise DecodeError("Invalid Huffman table ID")
                counts = list(data[t + 1:t + 17])
                cnt = sum(counts)
                if t + 17 + cnt > e:
                    raise DecodeError("DHT values truncated")
                if b >> 4 == 0:
                    tables[b & 3] = _build_table(counts, list(data[t + 17:t + 17 + cnt]))
                t += 17 + cnt
        elif m == 0xDA:
            if e > n or p + 5 > n:
                raise DecodeError("SOS truncated")
            ns = data[p + 4]
            if p + 5 + 2 * ns > n:
                raise DecodeError("SOS truncated")
            for k in range(ns):
                cs, td = data[p + 5 + 2 * k], data[p + 6 + 2 * k] >> 4
                for c in range(Nf):
                    if ids[c] == cs:
                        tids[c] = td
                        break
            if p + 7 + 2 * ns < e:
                ss, pt = data[p + 5 + 2 * ns], data[p + 7 + 2 * ns] & 15
            else:
                ss, pt = 1, 0
            break
        p = e
    out = np.zeros((Y, X, Nf), dtype=np.uint16)
    if Nf == 0:
        return out, P
    if pt >= P:
        raise DecodeError(f"Unsupported point transform: {pt}")
    for c in range(Nf):
        if tids[c] not in tables:
            raise DecodeError(f"Huffman table not defined for component {c}")
    mask = (1 << P) - 1
    bits = _Bits(data[e:])
    prev = [[0] * X for _ in range(Nf)]
    for y in range(Y):
        cur = [[0] * X for _ in range(Nf)]
        for x in range(X):
            for c in range(Nf):
                if x == 0 and y == 0:
                    pred = 1 << (P - pt - 1)
                elif y == 0:
                    pred = cur[c][x - 1]
                elif x == 0:
                    pred = prev[c][x]
                else:
                    ra, rb, rc = cur[c][x - 1], prev[c][x], prev[c][x - 1]
                    pred = {2: rb, 3: rc, 4: ra + rb - rc, 5: ra + ((rb - rc) >> 1),
                            6: rb + ((ra - rc) >> 1), 7: (ra + rb) >> 1}.get(ss, ra)
                s = bits.huff(tables[tids[c]])
                if s == 0:
                    diff = 0
                elif s == 16:
                    diff = 32768
                else:
                    v = bits.bits(s)
                    diff = v if v >= (1 << (s - 1)) else v - ((1 << s) - 1)
                r = (pred + diff) & mask
                cur[c][x] = r
                out[y, x, c] = (r << pt) & 0xFFFF
        prev = cur
    return out, P
