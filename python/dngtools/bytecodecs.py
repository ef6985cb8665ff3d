"""Chunks whose bytes are samples: Deflate (zlib) or stored, integer or
floating-point, with the TIFF predictors, as DNG writers lay them out.
Samples come as bit patterns (numpy.uint32: a half's 16 bits, an FP24's
24, a float's 32; or integers of 8 and 16 bits), so every value, special
ones too, can be written."""

from __future__ import annotations

import zlib
from typing import Callable

import numpy as np

from .dngfile import make_dng
from .tiffwriter import SHORT, Tag

FLOAT_PREDICTORS = {3: 1, 34894: 2, 34895: 4}
INT_PREDICTORS = {1: 0, 2: 1, 34892: 2, 34893: 4}


def file_order_bytes(rows: np.ndarray, bits: int, byteorder: str) -> bytes:
    """Samples (H, W, C) as stored without a float predictor; FP24 in a
    little-endian file has its bytes reversed."""
    p = rows.astype(np.uint32)
    if bits == 8:
        return p.astype(np.uint8).tobytes()
    if bits == 16:
        return p.astype(byteorder + "u2").tobytes()
    if bits == 32:
        return p.astype(byteorder + "u4").tobytes()
    b = np.stack([(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF], axis=-1).astype(np.uint8)
    return (b if byteorder == ">" else b[..., ::-1]).tobytes()


def float_predicted_bytes(rows: np.ndarray, bits: int, predictor: int) -> bytes:
    """Each row as byte planes (most significant first), then differenced."""
    h, w, c = rows.shape
    nbytes = bits // 8
    d = c * FLOAT_PREDICTORS[predictor]
    out = []
    for row in rows.reshape(h, w * c).astype(np.uint32):
        planes = [((row >> (8 * (nbytes - 1 - k))) & 0xFF).astype(np.uint8) for k in range(nbytes)]
        b = np.concatenate(planes).astype(np.int16)
        diff = b.copy()
        diff[d:] = (b[d:] - b[:-d]) % 256
        out.append(diff.astype(np.uint8).tobytes())
    return b"".join(out)


def int_differenced(rows: np.ndarray, bits: int, predictor: int) -> np.ndarray:
    k = INT_PREDICTORS[predictor]
    p = rows.astype(np.int64)
    if k == 0:
        return p
    out = p.copy()
    out[:, k:] = (p[:, k:] - p[:, :-k]) % (1 << bits)
    return out


def encoder(bits: int, predictor: int, byteorder: str, deflate: bool, floats: bool) -> Callable[[np.ndarray], bytes]:
    def encode(part: np.ndarray) -> bytes:
        if floats and predictor != 1:
            data = float_predicted_bytes(part, bits, predictor)
        elif floats:
            data = file_order_bytes(part, bits, byteorder)
        else:
            data = file_order_bytes(int_differenced(part, bits, predictor), bits, byteorder)
        return zlib.compress(data) if deflate else data
    return encode


def byte_dng(patterns: np.ndarray, *, bits: int, floats: bool, predictor: int = 1, deflate: bool = True,
             byteorder: str = "<", stream: bytes | None = None, **kw) -> bytes:
    """A DNG of patterns (H, W[, C]) as uint32 bit patterns (floats) or
    integers; stream, when given, stands for every chunk's bytes."""
    p = np.asarray(patterns, dtype=np.uint32)
    spp = 1 if p.ndim == 2 else p.shape[2]
    tags = [Tag(339, SHORT, [3 if floats else 1] * spp)]
    if predictor != 1:
        tags.append(Tag(317, SHORT, [predictor]))
    return make_dng(p, compression=8 if deflate else 1, bits_per_sample=bits, byteorder=byteorder,
                    raw_tags=tags + list(kw.pop("raw_tags", [])),
                    encode=(lambda part: stream) if stream is not None else encoder(bits, predictor, byteorder,
                                                                                       deflate, floats), **kw)
