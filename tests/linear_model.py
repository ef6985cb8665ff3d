"""A NumPy model of the linear raw image, written from the format's
description of the reference implementation: linearization, black and
white levels, and the opcodes that act on raw data. Slow and plain, so the
tests can hold the C++ kernels to it."""
from __future__ import annotations

import numpy as np


def round_half_away(x):
    x = np.asarray(x, dtype=np.float64)
    return np.sign(x) * np.floor(np.abs(x) + 0.5)


def stage2(raw, *, table=None, black=(0.0,), repeat=(1, 1), delta_h=None, delta_v=None, white=None, bits=16,
           active=None, as_float=False, clip=True):
    """raw: (H, W, C) stored codes. Returns (h, w, C) uint16 or float32."""
    raw = np.asarray(raw)
    if active is not None:
        t, l, b, r = active
        raw = raw[t:b, l:r]
    h, w, planes = raw.shape
    codes = raw.astype(np.float64)
    if table is not None:
        t = np.asarray(table, dtype=np.float64)
        codes = t[np.minimum(raw, len(t) - 1)]
    rr, rc = repeat
    bl = np.asarray(black, dtype=np.float64)
    bl = np.resize(bl, rr * rc * planes) if bl.size == 1 else bl
    bl = np.round(bl.reshape(rr, rc, planes) * 256) / 256
    dh = None if delta_h is None else np.round(np.asarray(delta_h, dtype=np.float64) * 256) / 256
    dv = None if delta_v is None else np.round(np.asarray(delta_v, dtype=np.float64) * 256) / 256
    whites = [(1 << bits) - 1] if white is None else list(white)
    use_cols = dh is not None or rc > 1
    use_rows = dv is not None or (not use_cols and rr > 1)
    out = np.zeros((h, w, planes), dtype=np.float32 if as_float else np.uint16)
    ii, jj = np.mgrid[0:h, 0:w]
    for p in range(planes):
        max_b = -np.inf
        for a in range(rr):
            for b in range(rc):
                mh = dh[b::rc].max() if dh is not None and dh[b::rc].size else 0.0
                mv = dv[a::rr].max() if dv is not None and dv[a::rr].size else 0.0
                max_b = max(max_b, bl[a, b, p] + mh + mv)
        wl = whites[p] if p < len(whites) else whites[0]
        s = 1.0 / (wl - max_b)
        k1 = np.zeros((h, w))
        k2 = np.zeros((h, w))
        if use_cols:
            k2 = bl[ii % rr, jj % rc, p] + (dh[jj] if dh is not None else 0.0)
        if use_rows:
            k1 = (dv[ii] if dv is not None else 0.0) + (0.0 if use_cols else bl[ii % rr, 0, p])
        L = codes[:, :, p]
        constant = not use_cols and not use_rows
        if as_float:
            v = (L - bl[0, 0, p]) * s if constant else L * s - k1 * s - k2 * s
            v = v.astype(np.float32)
            out[:, :, p] = np.clip(v, 0, 1) if clip else v
        elif constant:
            out[:, :, p] = round_half_away(65535 * np.clip(s * (L - bl[0, 0, p]), 0, 1))
        else:
            k = 256 * 65535 * s
            A, K1, K2 = round_half_away(k * L), round_half_away(k * k1), round_half_away(k * k2)
            out[:, :, p] = np.clip(np.floor((A - K1 - K2 + 128) / 256), 0, 65535)
    return out


# --- opcodes ------------------------------------------------------------------------

def visited(area, shape):
    """Row indices, column indices and planes an area visits."""
    top, left, bottom, right, plane, planes, row_pitch, col_pitch = area
    h, w, c = shape
    row_pitch = min(row_pitch, bottom - top)
    col_pitch = min(col_pitch, right - left)
    rows = [r for r in range(top, bottom, row_pitch) if 0 <= r < h]
    cols = [c_ for c_ in range(left, right, col_pitch) if 0 <= c_ < w]
    return rows, cols, list(range(plane, min(plane + planes, c)))


def to_unit(img):
    return img.astype(np.float32) / np.float32(65535) if img.dtype == np.uint16 else img


def from_unit(x, like):
    """Float results written back as the reference writes 16-bit samples."""
    if like.dtype != np.uint16:
        return x.astype(np.float32)
    x = np.nan_to_num(np.asarray(x, dtype=np.float32), nan=0.0)
    return np.where(x <= 0, 0, np.where(x >= 1, 65535, np.floor(x * np.float32(65535) + np.float32(0.5)))
                    ).astype(np.uint16)


def map_table(img, area, table):
    out = img.copy()
    rows, cols, planes = visited(area, img.shape)
    t = np.asarray(table)
    for r in rows:
        for c in cols:
            for p in planes:
                v = out[r, c, p]
                if img.dtype == np.uint16:
                    out[r, c, p] = t[min(int(v), len(t) - 1)]
                else:
                    q = int(from_unit(np.array([v]), np.zeros(1, np.uint16))[0])
                    out[r, c, p] = t[min(q, len(t) - 1)] / 65535
    return out


def poly(c, x):
    s = sum(c[k] * abs(x) ** k for k in range(1, len(c)))
    return c[0] + (s if x >= 0 else -s)


def map_polynomial(img, area, c, stored_codes=False):
    out = img.copy()
    rows, cols, planes = visited(area, img.shape)
    for r in rows:
        for col in cols:
            for p in planes:
                v = float(img[r, col, p])
                if img.dtype == np.uint16 and stored_codes:
                    out[r, col, p] = np.clip(round_half_away(poly(c, v)), 0, 65535)
                elif img.dtype == np.uint16:
                    y = min(max(poly(c, v / 65535), -1), 1)
                    out[r, col, p] = round_half_away(max(y, 0) * 65535)
                else:
                    out[r, col, p] = min(max(poly(c, v), -1), 1)
    return out


def per_row_or_column(img, op_id, area, values):
    out = img.copy()
    top, left = area[0], area[1]
    row_pitch = min(area[6], area[2] - area[0])
    col_pitch = min(area[7], area[3] - area[1])
    rows, cols, planes = visited(area, img.shape)
    for r in rows:
        for c in cols:
            k = (r - top) // row_pitch if op_id in (10, 12) else (c - left) // col_pitch
            x = np.float32(values[k])
            for p in planes:
                v = img[r, c, p]
                if img.dtype == np.uint16:
                    y = float(v) + float(x) if op_id in (10, 11) else float(v) * float(x)
                    out[r, c, p] = np.clip(round_half_away(y), 0, 65535)
                else:
                    y = v + x / np.float32(65535) if op_id in (10, 11) else v * x
                    out[r, c, p] = min(max(y, -1), 1)
    return out


def gain_map(img, area, gains, spacing, origin=(0.0, 0.0)):
    g = np.asarray(gains, dtype=np.float64)
    pv, ph, m = g.shape
    sv, sh = spacing
    ov, oh = origin
    if pv == 1:
        sv, ov = 1.0, 0.0
    if ph == 1:
        sh, oh = 1.0, 0.0
    h, w, _ = img.shape
    out = img.copy()
    rows, cols, planes = visited(area, img.shape)
    x = to_unit(img)

    def place(u, n):
        if u <= 0:
            return 0, 0.0
        if u >= n - 1:
            return n - 1, 0.0
        i = int(np.floor(u))
        return i, u - i

    for r in rows:
        i, fu = place(((r + 0.5) / h - ov) / sv, pv)
        i2 = min(i + 1, pv - 1)
        for c in cols:
            j, fw = place(((c + 0.5) / w - oh) / sh, ph)
            j2 = min(j + 1, ph - 1)
            for p in planes:
                mp = min(p, m - 1)
                top = (1 - fw) * g[i, j, mp] + fw * g[i, j2, mp]
                bottom = (1 - fw) * g[i2, j, mp] + fw * g[i2, j2, mp]
                gain = np.float32((1 - fu) * top + fu * bottom)
                y = min(np.float32(x[r, c, p]) * gain, np.float32(1.0))
                out[r, c, p] = from_unit(np.array([y]), img)[0]
    return out


# Bad pixels: the colour test, then the neighbour sets and the directional estimate.

def is_green(r, c, phase):
    return (r + c + phase + phase // 2) % 2 == 0


def signs(offsets):
    out = []
    for dr, dc in offsets:
        for a in (-1, 1):
            for b in (-1, 1):
                if (a * dr, b * dc) not in out:
                    out.append((a * dr, b * dc))
    return out


def fix_bad_pixels_constant(img, constant, phase):
    h, w, _ = img.shape
    src = img[:, :, 0].astype(np.int64)

    def read(r, c):
        rr = r if 0 <= r < h else (r % 2 if r < 0 else h - 2 + (r - h) % 2)
        cc = c if 0 <= c < w else (c % 2 if c < 0 else w - 2 + (c - w) % 2)
        return src[rr, cc]

    out = img.copy()
    for r in range(h):
        for c in range(w):
            if src[r, c] != constant:
                continue
            near = signs([(1, 1)]) if is_green(r, c, phase) else signs([(2, 0), (0, 2)])
            vals = [read(r + dr, c + dc) for dr, dc in near]
            vals = [v for v in vals if v != constant]
            if vals:
                out[r, c, 0] = (sum(vals) + len(vals) // 2) // len(vals)
    return out


GREEN_DIRS = [
    ((-2, 0), (2, 0), [((-2, 0), (2, 0)), ((-1, -1), (1, -1)), ((-1, 1), (1, 1)), ((-2, -1), (0, -1)),
                       ((-2, 1), (0, 1)), ((0, -1), (2, -1)), ((0, 1), (2, 1))]),
    ((-1, -1), (1, 1), [((-1, -1), (1, 1)), ((-2, 0), (0, 2)), ((0, -2), (2, 0)), ((-2, -1), (0, 1)),
                        ((-1, -2), (1, 0)), ((-1, 0), (1, 2)), ((0, -1), (2, 1))]),
    ((0, -2), (0, 2), [((0, -2), (0, 2)), ((-1, -1), (-1, 1)), ((1, -1), (1, 1)), ((-1, -2), (-1, 0)),
                       ((1, -2), (1, 0)), ((-1, 0), (-1, 2)), ((1, 0), (1, 2))]),
    ((-1, 1), (1, -1), [((-1, 1), (1, -1)), ((-2, 0), (0, -2)), ((0, 2), (2, 0)), ((-2, 1), (0, -1)),
                        ((-1, 2), (1, 0)), ((-1, 0), (1, -2)), ((0, 1), (2, -1))]),
]
RB_DIRS = [
    ((-2, 0), (2, 0), [((-2, 0), (2, 0)), ((-1, 0), (1, 0)), ((-2, -1), (0, -1)), ((0, -1), (2, -1)),
                       ((-2, 1), (0, 1)), ((0, 1), (2, 1)), ((-1, -1), (1, -1)), ((-1, 1), (1, 1))]),
    ((-2, -2), (2, 2), [((-2, -2), (2, 2)), ((-1, -1), (1, 1)), ((-2, -1), (0, 1)), ((-1, -2), (1, 0)),
                        ((-1, 0), (1, 2)), ((0, -1), (2, 1)), ((-2, 0), (0, 2)), ((0, -2), (2, 0))]),
    ((0, -2), (0, 2), [((0, -2), (0, 2)), ((0, -1), (0, 1)), ((-1, -2), (-1, 0)), ((-1, 0), (-1, 2)),
                       ((1, -2), (1, 0)), ((1, 0), (1, 2)), ((-1, -1), (-1, 1)), ((1, -1), (1, 1))]),
    ((-2, 2), (2, -2), [((-2, 2), (2, -2)), ((-1, 1), (1, -1)), ((-2, 1), (0, -1)), ((-1, 2), (1, 0)),
                        ((-1, 0), (1, -2)), ((0, 1), (2, -1)), ((-2, 0), (0, -2)), ((0, 2), (2, 0))]),
]


def fix_bad_pixels_list(img, phase, points=(), rects=()):
    h, w, _ = img.shape
    a = img[:, :, 0].astype(np.int64)
    pts = sorted(set(map(tuple, points)))
    in_rect = np.zeros((h, w), bool)
    for t, l, b, r in rects:
        in_rect[max(t, 0):max(min(b, h), 0), max(l, 0):max(min(r, w), 0)] = True

    def inside(r, c):
        return 0 <= r < h and 0 <= c < w

    def mean_of_sets(r, c, sets, valid):
        green = is_green(r, c, phase)
        for offsets, greens_only in sets:
            if greens_only and not green:
                continue
            vals = [a[r + dr, c + dc] for dr, dc in offsets if inside(r + dr, c + dc) and valid(r + dr, c + dc)]
            if vals:
                return (sum(vals) + len(vals) // 2) // len(vals)
        return None

    point_sets = [(signs([(1, 1)]), True), (signs([(2, 0), (0, 2)]), False), (signs([(2, 2)]), False)]
    for r, c in pts:
        if not inside(r, c):
            continue
        isolated = not any((r + dr, c + dc) in pts for dr in range(-2, 3) for dc in range(-2, 3) if dr or dc)
        isolated = isolated and not any(inside(r + dr, c + dc) and in_rect[r + dr, c + dc]
                                        for dr in range(-2, 3) for dc in range(-2, 3))
        if isolated and 2 <= r < h - 2 and 2 <= c < w - 2:
            dirs = GREEN_DIRS if is_green(r, c, phase) else RB_DIRS
            es, gs = [], []
            for e1, e2, grads in dirs:
                es.append(a[r + e1[0], c + e1[1]] + a[r + e2[0], c + e2[1]])
                gs.append(sum(abs(a[r + p[0], c + p[1]] - a[r + q[0], c + q[1]]) for p, q in grads))
            limit = 3 * min(gs) // 2
            kept = [e for e, g in zip(es, gs) if g <= limit]
            a[r, c] = (sum(kept) + len(kept)) // (2 * len(kept))
        else:
            v = mean_of_sets(r, c, point_sets, lambda rr, cc: (rr, cc) not in pts and not in_rect[rr, cc])
            if v is not None:
                a[r, c] = v
    rect_sets = [(signs([(1, 1)]), True), (signs([(2, 0), (0, 2)]), False), (signs([(2, 2)]), False),
                 (signs([(1, 3), (3, 1)]), True), (signs([(4, 0), (0, 4)]), False), (signs([(3, 3)]), True),
                 (signs([(2, 4), (4, 2)]), False), (signs([(4, 4)]), False)]
    for t, l, b, rr_ in sorted(map(tuple, rects)):
        for r in range(max(t, 0), min(b, h)):
            for c in range(max(l, 0), min(rr_, w)):
                v = mean_of_sets(r, c, rect_sets, lambda y, x: not in_rect[y, x])
                if v is not None:
                    a[r, c] = v
    out = img.copy()
    out[:, :, 0] = a
    return out
