"""Opcode lists as a DNG stores them (every field big-endian): each function
returns one opcode's bytes, opcode_list joins them, and list_bytes turns a
list as dng.load parses it back into the bytes a file holds."""

from __future__ import annotations

import struct
from typing import Any, Mapping, Sequence

import numpy as np

OPTIONAL, PREVIEW_SKIP = 1, 2


def opcode(op_id: int, parameters: bytes, *, version: tuple[int, int, int, int] = (1, 3, 0, 0),
           flags: int = 0, size: int | None = None) -> bytes:
    """One record: id, minimum DNG version, flags, parameter byte count (size,
    when it must lie), parameters."""
    return struct.pack(">I4BII", op_id, *version, flags, len(parameters) if size is None else size) + parameters


def opcode_list(ops: Sequence[bytes], count: int | None = None) -> bytes:
    return struct.pack(">I", len(ops) if count is None else count) + b"".join(ops)


def area(top: int, left: int, bottom: int, right: int, plane: int = 0, planes: int = 1, row_pitch: int = 1,
         col_pitch: int = 1) -> bytes:
    return struct.pack(">iiiiIIII", top, left, bottom, right, plane, planes, row_pitch, col_pitch)


def map_table(a: bytes, table: Sequence[int], **kw) -> bytes:
    return opcode(7, a + struct.pack(">I", len(table)) + np.asarray(table, ">u2").tobytes(), **kw)


def map_polynomial(a: bytes, coefficients: Sequence[float], **kw) -> bytes:
    return opcode(8, a + struct.pack(">I", len(coefficients) - 1) + np.asarray(coefficients, ">f8").tobytes(), **kw)


def gain_map(a: bytes, gains: np.ndarray, spacing: tuple[float, float], origin: tuple[float, float] = (0.0, 0.0),
             **kw) -> bytes:
    """gains: (points_v, points_h, map_planes)."""
    g = np.asarray(gains, dtype=np.float32)
    pv, ph, m = g.shape
    head = struct.pack(">IIddddI", pv, ph, spacing[0], spacing[1], origin[0], origin[1], m)
    return opcode(9, a + head + g.astype(">f4").tobytes(), **kw)


def per_row_or_column(op_id: int, a: bytes, values: Sequence[float], **kw) -> bytes:
    """DeltaPerRow (10), DeltaPerColumn (11), ScalePerRow (12), ScalePerColumn (13)."""
    return opcode(op_id, a + struct.pack(">I", len(values)) + np.asarray(values, ">f4").tobytes(), **kw)


def fix_bad_pixels_constant(constant: int, bayer_phase: int, **kw) -> bytes:
    return opcode(4, struct.pack(">II", constant, bayer_phase), **kw)


def fix_bad_pixels_list(bayer_phase: int, points: Sequence[tuple[int, int]] = (),
                        rects: Sequence[tuple[int, int, int, int]] = (), **kw) -> bytes:
    body = struct.pack(">III", bayer_phase, len(points), len(rects))
    body += b"".join(struct.pack(">ii", *p) for p in points) + b"".join(struct.pack(">iiii", *r) for r in rects)
    return opcode(5, body, **kw)


def trim_bounds(top: int, left: int, bottom: int, right: int, **kw) -> bytes:
    return opcode(6, struct.pack(">iiii", top, left, bottom, right), **kw)


def fix_vignette_radial(k: Sequence[float], cx: float, cy: float, **kw) -> bytes:
    return opcode(3, struct.pack(">7d", *k, cx, cy), **kw)


def warp_rectilinear(planes: Sequence[Sequence[float]], cx: float, cy: float, **kw) -> bytes:
    body = struct.pack(">I", len(planes)) + b"".join(struct.pack(">6d", *p) for p in planes)
    return opcode(1, body + struct.pack(">dd", cx, cy), **kw)


def warp_fisheye(planes: Sequence[Sequence[float]], cx: float, cy: float, **kw) -> bytes:
    body = struct.pack(">I", len(planes)) + b"".join(struct.pack(">4d", *p) for p in planes)
    return opcode(2, body + struct.pack(">dd", cx, cy), **kw)


def warp_rectilinear2(planes: Sequence[Sequence[float]], cx: float, cy: float, reciprocal: bool = False,
                      **kw) -> bytes:
    """planes: 19 numbers each, kr0..kr14, kt0, kt1, r_min, r_max."""
    body = struct.pack(">I", len(planes)) + b"".join(struct.pack(">19d", *p) for p in planes)
    return opcode(14, body + struct.pack(">ddI", cx, cy, int(reciprocal)), **kw)


def _area_of(op: Mapping[str, Any]) -> bytes:
    return area(op["top"], op["left"], op["bottom"], op["right"], op["plane"], op["planes"], op["row_pitch"],
                op["col_pitch"])


def _parameters(op: Mapping[str, Any]) -> bytes:
    """One parsed opcode's parameter bytes, by its id."""
    i = op["id"]
    if "data" in op:
        return bytes(op["data"])
    if i in (1, 2, 14):
        planes = np.asarray(op["coefficients"], ">f8")
        body = struct.pack(">I", len(planes)) + planes.tobytes() + struct.pack(">dd", op["center_x"], op["center_y"])
        return body + (struct.pack(">I", int(op["reciprocal"])) if i == 14 else b"")
    if i == 3:
        return struct.pack(">7d", *op["coefficients"], op["center_x"], op["center_y"])
    if i == 4:
        return struct.pack(">II", op["constant"], op["bayer_phase"])
    if i == 5:
        points = np.asarray(op["points"], ">i4").reshape(-1, 2)
        rects = np.asarray(op["rects"], ">i4").reshape(-1, 4)
        return struct.pack(">III", op["bayer_phase"], len(points), len(rects)) + points.tobytes() + rects.tobytes()
    if i == 6:
        return struct.pack(">iiii", op["top"], op["left"], op["bottom"], op["right"])
    if i == 7:
        table = np.asarray(op["table"], ">u2")
        return _area_of(op) + struct.pack(">I", len(table)) + table.tobytes()
    if i == 8:
        c = np.asarray(op["coefficients"], ">f8")
        return _area_of(op) + struct.pack(">I", len(c) - 1) + c.tobytes()
    if i == 9:
        g = np.asarray(op["gains"], ">f4")
        head = struct.pack(">IIddddI", op["points_v"], op["points_h"], op["spacing_v"], op["spacing_h"],
                           op["origin_v"], op["origin_h"], op["map_planes"])
        return _area_of(op) + head + g.tobytes()
    if i in (10, 11, 12, 13):
        v = np.asarray(op["values"], ">f4")
        return _area_of(op) + struct.pack(">I", len(v)) + v.tobytes()
    raise ValueError(f"opcode {i} has neither its parameters nor data")


def list_bytes(ops: Sequence[Mapping[str, Any]]) -> bytes:
    """The bytes of an opcode list given as dng.load parses it."""
    out = []
    for op in ops:
        flags = (OPTIONAL if op.get("optional") else 0) | (PREVIEW_SKIP if op.get("preview_skip") else 0)
        version = tuple(op.get("dng_version", (1, 3, 0, 0)))
        out.append(opcode(int(op["id"]), _parameters(op), version=version, flags=flags))
    return opcode_list(out)
