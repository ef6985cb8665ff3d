"""A minimal VC-5 writer and a NumPy model of the decoder, for tests: the
writer codes given bands (lowpass values, quantized highpass values) as a
RAW stream of four channels; the model turns the same bands into the
mosaic step by step, so each stage of the C++ decoder can be checked on
streams no camera makes."""

from __future__ import annotations

import re
import struct
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parent.parent
LEVEL_OF = [2, 2, 2, 2, 1, 1, 1, 0, 0, 0]
RUNS = [320, 180, 100, 60, 32, 20, 12, 1]


def codebook() -> list[tuple[int, int, int, int]]:
    """(code, length, run, value) rows, read from the decoder's own table."""
    text = (ROOT / "src" / "vc5" / "Codebook.inc").read_text()
    return [(int(c, 16), int(n), int(r), int(v))
            for c, n, r, v in re.findall(r"\{0x([0-9a-f]+), (\d+), (\d+), (\d+)\}", text)]


def level_sizes(width: int, height: int) -> tuple[list[int], list[int]]:
    cw, ch = width // 2, height // 2
    w, h = [-(-cw // 2)], [-(-ch // 2)]
    for _ in range(2):
        w.append(-(-w[-1] // 2))
        h.append(-(-h[-1] // 2))
    return w, h


class Bits:
    def __init__(self) -> None:
        self.bits: list[str] = []

    def put(self, code: int, length: int) -> None:
        self.bits.append(format(code, f"0{length}b") if length else "")

    def payload(self) -> bytes:
        s = "".join(self.bits)
        s += "0" * (-len(s) % 32)
        return int(s, 2).to_bytes(len(s) // 8, "big") if s else b""


def highpass_payload(values: np.ndarray, book) -> bytes:
    by_value = {v: (c, n) for c, n, r, v in book if r == 1 and v > 0}
    by_run = {r: (c, n) for c, n, r, v in book if v == 0}
    end = next((c, n) for c, n, r, v in book if r == 0)
    bits = Bits()
    flat = values.ravel()
    i = 0
    while i < flat.size:
        if flat[i] == 0:
            zeros = 1
            while i + zeros < flat.size and flat[i + zeros] == 0:
                zeros += 1
            i += zeros
            for run in RUNS:
                while zeros >= run:
                    bits.put(*by_run[run])
                    zeros -= run
        else:
            v = int(flat[i])
            bits.put(*by_value[abs(v)])
            bits.put(1 if v < 0 else 0, 1)
            i += 1
    bits.put(*end)
    return bits.payload()


def segment(tag: int, value: int) -> bytes:
    return struct.pack(">hH", tag, value)


def stream(width: int, height: int, bands: list[list[np.ndarray]], quant: list[int], *, prescale: int = 0x2800,
           precision: int = 16, chunk: bool = True, payloads: dict | None = None) -> bytes:
    """bands[c][s]: channel c's subband s (level sizes from level_sizes);
    subband 0 holds lowpass values, the others stored highpass values
    (-255..255); quant[s] the quantization of subband s. payloads: bytes
    to code in place of some bands, by (channel, subband)."""
    book = codebook()
    out = b"VC-5"
    for tag, value in ((12, 4), (20, width), (21, height), (84, 4), (106, 2), (107, 2), (108, 1), (102, 12),
                       (109, prescale)):
        out += segment(tag, value)
    if chunk:
        out += segment(-0x4004, 2) + bytes(8)  # an optional chunk, skipped
    for c in range(4):
        out += segment(62, c) + segment(-0x2400, 0)  # a channel section header, read into
        for s in range(10):
            a = bands[c][s]
            if s == 0:
                bits = Bits()
                for v in a.ravel():
                    bits.put(int(v) & ((1 << precision) - 1), precision)
                payload = bits.payload()
            else:
                payload = highpass_payload(a, book)
            payload = (payloads or {}).get((c, s), payload)
            size = len(payload) // 4
            out += segment(62, c) + segment(48, s) + segment(53, quant[s]) + segment(35, precision)
            out += segment(-(0x6000 | (size >> 16)), size & 0xFFFF) + payload
    return out


def _kernel(low: np.ndarray, high: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """The 1-D kernel along axis 0, on int64 arrays."""
    L, H = low.astype(np.int64), high.astype(np.int64)
    n = L.shape[0]
    even, odd = np.empty_like(L), np.empty_like(L)
    even[0] = ((11 * L[0] - 4 * L[1] + L[2] + 4) >> 3) + H[0]
    odd[0] = ((5 * L[0] + 4 * L[1] - L[2] + 4) >> 3) - H[0]
    even[1:n - 1] = ((L[0:n - 2] - L[2:n] + 4) >> 3) + L[1:n - 1] + H[1:n - 1]
    odd[1:n - 1] = ((L[2:n] - L[0:n - 2] + 4) >> 3) + L[1:n - 1] - H[1:n - 1]
    even[n - 1] = ((5 * L[n - 1] + 4 * L[n - 2] - L[n - 3] + 4) >> 3) + H[n - 1]
    odd[n - 1] = ((11 * L[n - 1] - 4 * L[n - 2] + L[n - 3] + 4) >> 3) - H[n - 1]
    return even, odd


def _interleave(even: np.ndarray, odd: np.ndarray) -> np.ndarray:
    out = np.empty((2 * even.shape[0],) + even.shape[1:], np.int64)
    out[0::2], out[1::2] = even, odd
    return out


def inverse_level(ll, lh, hl, hh, prescale: int, out_w: int, out_h: int) -> np.ndarray:
    p = np.clip(_interleave(*_kernel(ll, hl)) >> 1, -32768, 32767)
    q = np.clip(_interleave(*_kernel(lh, hh)) >> 1, -32768, 32767)
    e, o = _kernel(p.T, q.T)
    rows = _interleave(e, o).T
    rows = np.clip(rows * 2, -32768, 32767) if prescale == 2 else np.clip(rows >> 1, 0, 16383)
    return rows[:out_h, :out_w]


def dequantize(v: np.ndarray, q: int) -> np.ndarray:
    m = np.abs(v.astype(np.int64))
    d = np.sign(v) * (m + (768 * m ** 3) // 16581375) * q
    return np.clip(d, -32768, 32767)


def curve() -> np.ndarray:
    i = np.arange(4096, dtype=np.float64)
    f = (65535 * (113.0 ** (i / 4095) - 1) / 112).astype(np.float32)
    return np.minimum(np.trunc(f), 65535).astype(np.int64)


def decode(width: int, height: int, bands: list[list[np.ndarray]], quant: list[int], prescale: int = 0x2800,
           precision: int = 16) -> np.ndarray:
    w, h = level_sizes(width, height)
    components = []
    for c in range(4):
        low = bands[c][0].astype(np.int64) & ((1 << precision) - 1)
        ll = np.where(low >= 32768, low - 65536, low)
        for level in (2, 1, 0):
            first = 1 + 3 * (2 - level)
            lh, hl, hh = (dequantize(bands[c][s], quant[s]) for s in range(first, first + 3))
            out_w, out_h = (width // 2, height // 2) if level == 0 else (w[level - 1], h[level - 1])
            ll = inverse_level(ll, lh, hl, hh, (prescale >> (14 - 2 * level)) & 3, out_w, out_h)
        components.append(ll)
    gs, rg, bg, gd = components[0], components[1] - 2048, components[2] - 2048, components[3] - 2048
    table = curve()

    def f(x):
        return table[np.clip(x, 0, 4095)] >> 2

    out = np.empty((height, width), np.uint16)
    out[0::2, 0::2], out[0::2, 1::2] = f(gs + 2 * rg), f(gs + gd)
    out[1::2, 0::2], out[1::2, 1::2] = f(gs - gd), f(gs + 2 * bg)
    return out


def random_bands(width: int, height: int, seed: int, *, highpass: bool = True, magnitude: int = 40,
                 zero_fraction: float = 0.6) -> list[list[np.ndarray]]:
    rng = np.random.default_rng(seed)
    w, h = level_sizes(width, height)
    bands = []
    for c in range(4):
        per = [rng.integers(1000 if c == 0 else 7000, 9000 if c == 0 else 9400, (h[2], w[2]))]
        for s in range(1, 10):
            lv = LEVEL_OF[s]
            v = rng.integers(-magnitude, magnitude + 1, (h[lv], w[lv]))
            v[rng.random(v.shape) < zero_fraction] = 0
            per.append(v if highpass else np.zeros_like(v))
        bands.append(per)
    return bands
