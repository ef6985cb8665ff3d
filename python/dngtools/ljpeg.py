"""Lossless-JPEG (SOF3) stream writer, vectorised with NumPy.

Writes well-formed streams for any precision 2-16, 1-4 components, predictors
1-7 and point transforms, with Huffman tables fitted to the data or given by
the caller; and the pieces (segments, tables) to build broken ones by hand.
"""

from __future__ import annotations

import heapq
import struct
from dataclasses import dataclass
from typing import Sequence

import numpy as np

SOI = b"\xff\xd8"
EOI = b"\xff\xd9"


def segment(marker: int, payload: bytes) -> bytes:
    """A marker segment: 0xFF, the marker, a length that counts itself."""
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


@dataclass(frozen=True)
class HuffmanSpec:
    """counts[l-1] codes of length l; values in code order."""

    counts: tuple[int, ...]
    values: tuple[int, ...]

    def codes(self) -> dict[int, tuple[int, int]]:
        """symbol -> (code, length), canonical as in T.81 Annex C."""
        out: dict[int, tuple[int, int]] = {}
        code, j = 0, 0
        for length in range(1, 17):
            for _ in range(self.counts[length - 1]):
                out.setdefault(self.values[j], (code, length))
                code += 1
                j += 1
            code <<= 1
        return out

    def dht_payload(self, table_class: int, table_id: int) -> bytes:
        return bytes([(table_class << 4) | table_id]) + bytes(self.counts) + bytes(self.values)


def fit_table(frequencies: Sequence[int]) -> HuffmanSpec:
    """A length-limited (16 bit) Huffman table for symbols 0-16 that never
    assigns the all-ones code."""
    freq = [int(f) for f in frequencies] + [0] * (17 - len(frequencies))
    symbols = [s for s in range(17) if freq[s] > 0] or [0]
    # A reserved pseudo-symbol keeps the all-ones code unused.
    weights = [(freq[s] if freq[s] > 0 else 1, s) for s in symbols] + [(1, 99)]
    heap = [(w, i, [s]) for i, (w, s) in enumerate(weights)]
    heapq.heapify(heap)
    lengths = {s: 0 for _, s in weights}
    tie = len(heap)
    while len(heap) > 1:
        w1, _, a = heapq.heappop(heap)
        w2, _, b = heapq.heappop(heap)
        for s in a + b:
            lengths[s] += 1
        heapq.heappush(heap, (w1 + w2, tie, a + b))
        tie += 1
    bits = [0] * 33
    for s, n in lengths.items():
        bits[max(n, 1)] += 1
    # Limit to 16 bits (T.81 Annex K.3 adjustment).
    for i in range(32, 16, -1):
        while bits[i] > 0:
            j = i - 2
            while bits[j] == 0:
                j -= 1
            bits[i] -= 2
            bits[i - 1] += 1
            bits[j + 1] += 2
            bits[j] -= 1
    # Remove the reserved code from the longest length.
    for i in range(16, 0, -1):
        if bits[i]:
            bits[i] -= 1
            break
    order = sorted(symbols, key=lambda s: (-freq[s], s))
    return HuffmanSpec(tuple(bits[1:17]), tuple(order))


def _predict(r: np.ndarray, predictor: int, initial: int) -> np.ndarray:
    """Predictions for every sample of r (Y, X, Nf) as int64."""
    r = r.astype(np.int64)
    pred = np.empty_like(r)
    ra = np.zeros_like(r)
    ra[:, 1:] = r[:, :-1]
    rb = np.zeros_like(r)
    rb[1:] = r[:-1]
    rc = np.zeros_like(r)
    rc[1:, 1:] = r[:-1, :-1]
    formulas = {
        2: lambda: rb, 3: lambda: rc, 4: lambda: ra + rb - rc,
        5: lambda: ra + ((rb - rc) >> 1), 6: lambda: rb + ((ra - rc) >> 1), 7: lambda: (ra + rb) >> 1,
    }
    pred[:] = formulas.get(predictor, lambda: ra)()
    pred[0, :] = ra[0, :]
    pred[1:, 0] = rb[1:, 0]
    pred[0, 0] = initial
    return pred


def _categories(diff: np.ndarray) -> np.ndarray:
    return np.ceil(np.log2(np.abs(diff) + 1.0)).astype(np.int64)


def _pack_bits(values: np.ndarray, lengths: np.ndarray) -> bytes:
    """Concatenates values[i] (lengths[i] <= 32 bits, MSB first), pads the
    last byte with ones and stuffs a zero after every 0xFF."""
    lengths = lengths.astype(np.int64)
    values = values.astype(np.uint64) & ((np.uint64(1) << lengths.astype(np.uint64)) - np.uint64(1))
    keep = lengths > 0
    values, lengths = values[keep], lengths[keep]
    ends = np.cumsum(lengths)
    total = int(ends[-1]) if len(ends) else 0
    starts = ends - lengths
    nwords = (total + 31) // 32 + 1
    word = starts // 32
    shift = starts % 32
    # first part in word, rest (if any) in word + 1
    over = shift + lengths - 32
    first = np.where(over > 0, values >> np.maximum(over, 0).astype(np.uint64),
                     values << np.maximum(-over, 0).astype(np.uint64))
    rest_mask = over > 0
    rest = (values[rest_mask] << (64 - over[rest_mask]).astype(np.uint64)) >> np.uint64(32)
    words = np.bincount(word, weights=first.astype(np.float64), minlength=nwords)
    words += np.bincount(word[rest_mask] + 1, weights=rest.astype(np.float64), minlength=nwords)
    data = words.astype(np.uint64).astype(">u4").tobytes()
    nbytes = (total + 7) // 8
    buf = bytearray(data[:nbytes])
    if total % 8:
        buf[-1] |= (1 << (8 - total % 8)) - 1
    arr = np.frombuffer(bytes(buf), dtype=np.uint8)
    ff = np.nonzero(arr == 0xFF)[0]
    return np.insert(arr, ff + 1, 0).tobytes()


def _band_differences(s: np.ndarray, precision: int, predictor: int, point_transform: int) -> np.ndarray:
    r = s.astype(np.int64) >> point_transform
    diff = r - _predict(r, predictor, 1 << (precision - point_transform - 1))
    return ((diff + 32767) % 65536) - 32767 if precision == 16 else diff


def encode_scan_data(samples: np.ndarray, precision: int, predictor: int = 1, point_transform: int = 0,
                     tables: Sequence[HuffmanSpec] | None = None,
                     table_ids: Sequence[int] | None = None) -> tuple[bytes, list[HuffmanSpec]]:
    """Entropy-coded data of an interleaved scan, and the table of each
    component. Without tables, one is fitted per distinct table id."""
    s = np.asarray(samples)
    if s.ndim == 2:
        s = s[:, :, None]
    ys, xs, nf = s.shape
    r = s.astype(np.int64) >> point_transform
    initial = 1 << (precision - point_transform - 1)
    diff = r - _predict(r, predictor, initial)
    # Differences are taken modulo 2^16; 32768 has a category of its own.
    diff = ((diff + 32767) % 65536) - 32767 if precision == 16 else diff
    cat = _categories(diff)
    if tables is None:
        tids = list(table_ids) if table_ids is not None else list(range(nf))
        fitted = {t: fit_table(sum(np.bincount(cat[:, :, c].ravel(), minlength=17)
                                   for c in range(nf) if tids[c] == t)) for t in set(tids)}
        tables = [fitted[tids[c]] for c in range(nf)]
    extra = np.where(diff >= 0, diff, diff + (np.int64(1) << cat) - 1)
    extra_len = np.where(cat == 16, 0, cat)
    code_val = np.zeros(cat.shape, dtype=np.int64)
    code_len = np.zeros(cat.shape, dtype=np.int64)
    for c in range(nf):
        codes = tables[c].codes()
        lut_v = np.zeros(17, dtype=np.int64)
        lut_l = np.zeros(17, dtype=np.int64)
        for sym, (code, length) in codes.items():
            if sym <= 16:
                lut_v[sym], lut_l[sym] = code, length
        if (lut_l[np.unique(cat[:, :, c])] == 0).any():
            raise ValueError("table has no code for a category in use")
        code_val[:, :, c] = lut_v[cat[:, :, c]]
        code_len[:, :, c] = lut_l[cat[:, :, c]]
    # one value per sample: code then extra bits
    total_len = (code_len + extra_len).ravel()
    combined = ((code_val.ravel() << extra_len.ravel()) | (extra.ravel() & ((np.int64(1) << extra_len.ravel()) - 1)))
    return _pack_bits(combined, total_len), list(tables)


def encode(samples: np.ndarray, precision: int, predictor: int = 1, point_transform: int = 0, *,
           tables: Sequence[HuffmanSpec] | None = None, component_ids: Sequence[int] | None = None,
           table_ids: Sequence[int] | None = None, extra_segments: bytes = b"",
           trailer: bytes = EOI, restart_rows: int | None = None,
           restart_markers: Sequence[int] | None = None) -> bytes:
    """A complete SOF3 stream of samples shaped (Y, X) or (Y, X, Nf).

    restart_rows: a DRI segment of that many rows' pixels, and each band of
    as many rows coded on its own (prediction restarting as on the first
    row), an RSTn marker between bands; restart_markers gives the n of each
    (default 0, 1, ... 7, 0, ...), so a test can write them out of order."""
    s = np.asarray(samples)
    if s.ndim == 2:
        s = s[:, :, None]
    ys, xs, nf = s.shape
    tids = list(table_ids) if table_ids is not None else list(range(nf))
    data, specs = encode_scan_data(s, precision, predictor, point_transform, tables, tids)
    if restart_rows:
        bands = [s[y:y + restart_rows] for y in range(0, ys, restart_rows)]
        if tables is None:  # one table per id that fits every band's differences
            cats = [_categories(_band_differences(b, precision, predictor, point_transform)) for b in bands]
            fitted = {t: fit_table(sum(np.bincount(c[:, :, k].ravel(), minlength=17)
                                       for c in cats for k in range(nf) if tids[k] == t)) for t in set(tids)}
            specs = [fitted[tids[k]] for k in range(nf)]
        markers = list(restart_markers) if restart_markers is not None else [k % 8 for k in range(len(bands) - 1)]
        parts = [encode_scan_data(b, precision, predictor, point_transform, specs, tids)[0] for b in bands]
        data = parts[0] + b"".join(bytes([0xFF, 0xD0 + m]) + p for m, p in zip(markers, parts[1:]))
        extra_segments = segment(0xDD, struct.pack(">H", restart_rows * xs)) + extra_segments
    ids = list(component_ids) if component_ids is not None else list(range(1, nf + 1))
    out = bytearray(SOI)
    out += extra_segments
    defined: dict[int, HuffmanSpec] = {}
    for c in range(nf):
        defined.setdefault(tids[c], specs[c])
    for tid, spec in defined.items():
        out += segment(0xC4, spec.dht_payload(0, tid))
    sof = bytes([precision]) + struct.pack(">HHB", ys, xs, nf)
    sof += b"".join(bytes([ids[c], 0x11, 0]) for c in range(nf))
    out += segment(0xC3, sof)
    sos = bytes([nf]) + b"".join(bytes([ids[c], tids[c] << 4]) for c in range(nf))
    sos += bytes([predictor, 0, point_transform])
    out += segment(0xDA, sos)
    out += data
    out += trailer
    return bytes(out)
