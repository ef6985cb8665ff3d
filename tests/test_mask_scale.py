"""Semantic masks scaled to the image as the reference scales them, checked
against the steps written out one sample at a time."""
import math

import numpy as np
import pytest

from dng._render import mask_scale as _mask_scale


def kernel(t):
    t, a = abs(t), -0.75
    if t <= 1:
        return (a + 2) * t ** 3 - (a + 3) * t ** 2 + 1
    return a * t ** 3 - 5 * a * t ** 2 + 8 * a * t - 4 * a if t < 2 else 0.0


def weights(n_src, n_dst, j):
    """(first tap, float weights, 14-bit weights) of destination sample j."""
    s = min(n_dst / n_src, 1.0)
    r = math.floor(2 / s + 0.9999)
    c = math.floor(((j + 0.5) * n_src / n_dst - 0.5) * 128 + 0.5)
    f = (c & 127) / 128
    w = [np.float32(kernel((k + 1 - r - f) * s)) for k in range(2 * r)]
    total = np.float32(0)
    for x in w:
        total = np.float32(total + x)
    inverse = np.float32(1) / total
    w = [np.float32(x * inverse) for x in w]
    w16 = [math.floor(float(x) * 16384 + 0.5) for x in w]
    w16[r - 1 if f < 0.5 else r] += 16384 - sum(w16)
    return (c >> 7) + 1 - r, w, w16


def one_axis(rows, n_dst, top):
    """Each column of rows (n_src, m) scaled to n_dst samples."""
    n_src = len(rows)
    out = []
    for j in range(n_dst):
        first, w, w16 = weights(n_src, n_dst, j)
        line = []
        for col in range(len(rows[0])):
            taps = [rows[min(max(first + k, 0), n_src - 1)][col] for k in range(len(w))]
            if top is None:
                acc = np.float32(0)
                for wk, v in zip(w, taps):
                    acc = np.float32(acc + wk * np.float32(v))
                line.append(acc)
            else:
                t = 8192 + sum(int(wk) * int(v) for wk, v in zip(w16, taps))
                line.append(min(max(t >> 14, 0), top))
        out.append(line)
    return out


def model(mask, height, width):
    top = None if mask.dtype.kind == "f" else np.iinfo(mask.dtype).max
    rows = mask.tolist()
    if len(rows) != height:
        rows = one_axis(rows, height, top)
    if len(rows[0]) != width:
        rows = [list(c) for c in zip(*one_axis([list(c) for c in zip(*rows)], width, top))]
    return np.array(rows, mask.dtype)


CASES = [((6, 8), (12, 16)), ((4, 6), (15, 9)), ((16, 20), (7, 9)), ((5, 5), (5, 13)), ((3, 2), (48, 32))]


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32])
@pytest.mark.parametrize("src,dst", CASES, ids=[f"{a[0]}x{a[1]}-{b[0]}x{b[1]}" for a, b in CASES])
def test_scaled_as_the_steps_say(src, dst, dtype):
    rng = np.random.default_rng(sum(src) + sum(dst))
    if dtype == np.float32:
        mask = rng.random(src, dtype=np.float32)
    else:
        mask = rng.integers(0, np.iinfo(dtype).max + 1, src).astype(dtype)
        mask[: src[0] // 2] = 0  # edges where the cubic overshoots: clamped
        mask[:, : src[1] // 3] = np.iinfo(dtype).max
    got = _mask_scale.scaled(mask, *dst)
    want = model(mask, *dst)
    assert got.dtype == mask.dtype and got.shape == dst
    if dtype == np.float32:
        np.testing.assert_allclose(got, want, rtol=0, atol=2e-6)
    else:
        assert np.array_equal(got, want)


def test_a_mask_of_the_image_size_is_kept():
    mask = np.arange(12, dtype=np.uint8).reshape(3, 4)
    assert _mask_scale.scaled(mask, 3, 4) is mask
