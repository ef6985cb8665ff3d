"""Semantic masks brought to the image's size as the reference renderer
brings them: Keys' cubic (a = -0.75) in integer arithmetic, positions in
1/128 steps, 14-bit weights per phase, the vertical pass rounded and
clamped to the mask's range before the horizontal one. Float masks take the
same steps in float32, unrounded."""

from __future__ import annotations

import math

import numpy as np

_PHASES = 128
_ONE = 1 << 14


def _keys(t: np.ndarray) -> np.ndarray:
    a = -0.75
    t = np.abs(t)
    near = ((a + 2) * t - (a + 3)) * t * t + 1
    far = ((a * t - 5 * a) * t + 8 * a) * t - 4 * a
    return np.where(t <= 1, near, np.where(t < 2, far, 0.0))


def _axis(n_src: int, n_dst: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Source indices (n_dst, taps), clamped to the edges, and their weights
    as float32 and as 14-bit integers."""
    s = min(n_dst / n_src, 1.0)
    r = math.floor(2 / s + 0.9999)
    y = (np.arange(n_dst) + 0.5) * n_src / n_dst - 0.5
    c = np.floor(y * _PHASES + 0.5).astype(np.int64)
    pixel, phase = c >> 7, c & (_PHASES - 1)
    k = np.arange(2 * r)
    f = np.arange(_PHASES) / _PHASES
    w = _keys((k[None, :] + 1 - r - f[:, None]) * s).astype(np.float32)
    w = w * (np.float32(1) / w.sum(axis=1, keepdims=True, dtype=np.float32))
    w16 = np.floor(w.astype(np.float64) * _ONE + 0.5).astype(np.int64)
    error = _ONE - w16.sum(axis=1)
    w16[f < 0.5, r - 1] += error[f < 0.5]
    w16[f >= 0.5, r] += error[f >= 0.5]
    taps = np.clip(pixel[:, None] + k[None, :] + 1 - r, 0, n_src - 1)
    return taps, w[phase], w16[phase]


def scaled(mask: np.ndarray, height: int, width: int) -> np.ndarray:
    """mask (h, w) as a (height, width) mask of its dtype."""
    if mask.shape[:2] == (height, width):
        return mask
    out = mask
    for axis, n in ((0, height), (1, width)):
        if out.shape[axis] != n:
            out = _pass(out, axis, n)
    return out


def _pass(mask: np.ndarray, axis: int, n: int) -> np.ndarray:
    taps, w, w16 = _axis(mask.shape[axis], n)
    src = mask if axis == 0 else np.ascontiguousarray(mask.T)
    if mask.dtype.kind == "f":
        acc = np.zeros((n, src.shape[1]), np.float32)
        for k in range(taps.shape[1]):
            acc += w[:, k, None] * src[taps[:, k]].astype(np.float32)
        out = acc.astype(mask.dtype)
    else:
        top = np.iinfo(mask.dtype).max
        # 16-bit codes times 14-bit weights stay within 32 bits
        acc = np.full((n, src.shape[1]), _ONE // 2, np.int32)
        w16 = w16.astype(np.int32)
        for k in range(taps.shape[1]):
            acc += w16[:, k, None] * src[taps[:, k]].astype(np.int32)
        out = np.clip(acc >> 14, 0, top).astype(mask.dtype)
    return np.ascontiguousarray(out if axis == 0 else out.T)
