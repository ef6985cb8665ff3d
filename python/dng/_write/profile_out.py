"""A camera profile's tags written as dng.load gives them: matrices,
illuminants, tables and curves, the gain table map, RGB tables, the
illuminant data and dynamic range; and extra camera profiles as the
self-contained blocks ExtraCameraProfiles points at."""

from __future__ import annotations

import struct
from typing import Any, Mapping

import numpy as np

from .. import _core
from .tags_out import (ASCII, FLOAT, LONG, RATIONAL, SHORT, SRATIONAL, UNDEFINED, Directory, as_floats,
                        rational)

# (key, tag, type) of the numbers.
VALUES = [
    ("color_matrix_1", 50721, SRATIONAL), ("color_matrix_2", 50722, SRATIONAL), ("color_matrix_3", 52531, SRATIONAL),
    ("camera_calibration_1", 50723, SRATIONAL), ("camera_calibration_2", 50724, SRATIONAL),
    ("camera_calibration_3", 52530, SRATIONAL),
    ("reduction_matrix_1", 50725, SRATIONAL), ("reduction_matrix_2", 50726, SRATIONAL),
    ("reduction_matrix_3", 52538, SRATIONAL),
    ("forward_matrix_1", 50964, SRATIONAL), ("forward_matrix_2", 50965, SRATIONAL),
    ("forward_matrix_3", 52532, SRATIONAL),
    ("analog_balance", 50727, RATIONAL), ("as_shot_neutral", 50728, RATIONAL), ("as_shot_white_xy", 50729, RATIONAL),
    ("calibration_illuminant_1", 50778, SHORT), ("calibration_illuminant_2", 50779, SHORT),
    ("calibration_illuminant_3", 52529, SHORT),
    ("baseline_exposure", 50730, SRATIONAL), ("baseline_exposure_offset", 51109, SRATIONAL),
    ("default_black_render", 51110, LONG), ("colorimetric_reference", 50879, SHORT),
    ("shadow_scale", 50739, RATIONAL),
    ("profile_hue_sat_map_dims", 50937, LONG), ("profile_hue_sat_map_data_1", 50938, FLOAT),
    ("profile_hue_sat_map_data_2", 50939, FLOAT), ("profile_hue_sat_map_data_3", 52537, FLOAT),
    ("profile_hue_sat_map_encoding", 51107, LONG),
    ("profile_look_table_dims", 50981, LONG), ("profile_look_table_data", 50982, FLOAT),
    ("profile_look_table_encoding", 51108, LONG), ("profile_tone_curve", 50940, FLOAT),
]
TEXT = [("camera_calibration_signature", 50931), ("profile_calibration_signature", 50932), ("profile_name", 50936)]
STRUCTURES = ["illuminant_data_1", "illuminant_data_2", "illuminant_data_3", "profile_dynamic_range",
              "profile_gain_table_map", "rgb_tables"]
_MATRICES = {"color_matrix", "camera_calibration", "reduction_matrix", "forward_matrix"}
_GAIN_TYPES = {"uint8": 0, "uint16": 1, "float16": 2, "float32": 3}


def check_matrix(name: str, flat: list[float], planes: int) -> None:
    if name.startswith("color_matrix"):
        rows, cols = planes, 3
    elif name.startswith(("forward_matrix", "reduction_matrix")):
        rows, cols = 3, planes
    else:
        rows, cols = planes, planes
    if len(flat) != rows * cols:
        raise ValueError(f"{name} has {len(flat)} values; a file of {planes} colour planes takes {rows}x{cols}")
    m = np.asarray(flat).reshape(rows, cols)
    if name.startswith("color_matrix") and np.linalg.matrix_rank(m) < min(rows, cols):
        raise ValueError(f"{name} is not invertible")
    if name.startswith("forward_matrix") and not np.allclose(m.sum(axis=1), (0.9642, 1.0, 0.8249), atol=0.01):
        raise ValueError(f"{name}'s rows must sum to the D50 white (0.9642, 1.0, 0.8249): {m.sum(axis=1)}")


def _illuminant_blob(bo: str, name: str, d: Mapping[str, Any]) -> bytes:
    if d.get("type") == 0:
        x, y = as_floats(name, d["xy"])
        return struct.pack(bo + "H4I", 0, *rational(x, False), *rational(y, False))
    samples = as_floats(name, d["samples"])
    return struct.pack(bo + "HI", 1, len(samples)) + b"".join(
        struct.pack(bo + "2I", *rational(v, False)) for v in [d["first_nm"], d["spacing_nm"], *samples])


def gain_table_map_blob(bo: str, m: Mapping[str, Any]) -> bytes:
    """ProfileGainTableMap (52525: gains as float32) or ProfileGainTableMap2
    (52544: gains coded as its data_type says, between gain_range)."""
    v, h = (int(x) for x in m["points"])
    gains = np.asarray(m["gains"], np.float32)
    if gains.shape != (v, h, int(m["table_points"])):
        raise ValueError(f"profile_gain_table_map: gains {gains.shape}, points {v}x{h}x{m['table_points']}")
    if not np.all(np.isfinite(gains)):
        raise ValueError("profile_gain_table_map holds gains that are not finite numbers")
    out = struct.pack(bo + "II4dI5f", v, h, *as_floats("spacing", m["spacing"]), *as_floats("origin", m["origin"]),
                      int(m["table_points"]), *as_floats("weights", m["weights"]))
    if int(m.get("tag", 52544)) == 52525:
        return out + gains.astype(bo + "f4").tobytes()
    kind = _GAIN_TYPES[m["data_type"]]
    low, high = as_floats("gain_range", m["gain_range"])
    out += struct.pack(bo + "I3f", kind, float(m["gamma"]), low, high)
    if kind == 3:
        return out + gains.astype(bo + "f4").tobytes()
    if kind == 2:
        return out + gains.astype(bo + "f2").tobytes()
    top = 255 if kind == 0 else 65535
    codes = np.rint((gains.astype(np.float64) - low) / (high - low if high > low else 1) * top)
    return out + np.clip(codes, 0, top).astype(bo + ("u1" if kind == 0 else "u2")).tobytes()


def rgb_tables_blob(bo: str, t: Mapping[str, Any]) -> bytes:
    out = struct.pack(bo + "II", len(t["tables"]), int(t["method"]))
    for table in t["tables"]:
        name = str(table["name"]).encode("utf-8")
        d = int(table["divisions"])
        samples = np.asarray(table["samples"], np.uint16).reshape(-1)
        if samples.size != d * d * d * 3:
            raise ValueError(f"rgb_tables: {samples.size} samples for {d} divisions")
        kind = int(table["sample_type"])
        out += struct.pack(bo + "H", len(name)) + name + struct.pack(
            "5B", d, kind, int(table["curve"]), int(table["primaries"]), int(table["gamut"]))
        if kind == 0:
            out += (samples // 257).astype(np.uint8).tobytes()
        elif kind == 1:
            out += samples.astype(bo + "u2").tobytes()
        else:
            out += (samples.astype(np.float64) / 65535).astype(bo + "f4").tobytes()
    return out


def put_profile(v: Mapping[str, Any], d: Directory, raw: Directory, planes: int) -> tuple[int, ...]:
    """The profile tags of v into d (a map of the raw image's kind into raw);
    returns the DNG version they need."""
    version: tuple[int, ...] = (1, 4, 0, 0)
    for key, tag, kind in VALUES:
        value = v.get(key)
        if value is None or (np.ndim(value) and np.size(value) == 0):
            continue
        numbers: list[Any] = as_floats(key, value)
        if key.rsplit("_", 1)[0] in _MATRICES:
            check_matrix(key, numbers, planes)
        if kind in (SHORT, LONG):
            if any(x != int(x) or x < 0 for x in numbers):
                raise ValueError(f"{key} takes whole numbers >= 0: {numbers}")
            if kind == SHORT and any(x > 0xFFFF for x in numbers):
                raise ValueError(f"{key} takes numbers up to 65535: {numbers}")
            numbers = [int(x) for x in numbers]
        if key == "baseline_exposure" and numbers == [0.0]:
            continue
        if key in ("as_shot_neutral", "analog_balance") and len(numbers) != planes:
            raise ValueError(f"{key} has {len(numbers)} values for {planes} colour planes")
        if key.endswith("_3"):
            version = max(version, (1, 6, 0, 0))
        if key == "colorimetric_reference" and numbers[0] >= 2:
            version = max(version, (1, 7, 0, 0))
        d.put(tag, kind, numbers)
    for key, tag in TEXT:
        if v.get(key):
            d.put(tag, ASCII, str(v[key]))
    for n, tag in ((1, 52533), (2, 52534), (3, 52535)):
        data = v.get(f"illuminant_data_{n}")
        if data:
            d.put(tag, UNDEFINED, _illuminant_blob(d.bo, f"illuminant_data_{n}", data))
            version = max(version, (1, 6, 0, 0))
    pdr = v.get("profile_dynamic_range")
    if pdr:
        d.put(52551, UNDEFINED, struct.pack(d.bo + "HHf", 1, int(pdr["dynamic_range"]),
                                            float(pdr["hint_max_output_value"])))
        version = max(version, (1, 7, 0, 0))
    gtm = v.get("profile_gain_table_map")
    if gtm:
        tag = int(gtm.get("tag", 52544))
        (d if tag == 52544 else raw).put(tag, UNDEFINED, gain_table_map_blob(d.bo, gtm))
        version = max(version, (1, 7, 0, 0) if tag == 52544 else (1, 6, 0, 0))
    tables = v.get("rgb_tables")
    if tables:
        d.put(52543, UNDEFINED, rgb_tables_blob(d.bo, tables))
        version = max(version, (1, 6, 0, 0))
    return version


def profile_block(profile: Mapping[str, Any], planes: int, bo: str = "<") -> bytes:
    """An extra camera profile: a header of its own (byte order, 0x4352, the
    directory's offset) and one directory whose offsets count from its start."""
    d = Directory(bo)
    put_profile(profile, d, d, planes)
    for tag in (50728, 50729, 50727, 50730):  # the image's, not a profile's
        d.entries.pop(tag, None)
    if 50721 not in d.entries:
        raise ValueError(f"camera profile {profile.get('profile_name')!r} has no color_matrix_1")
    d.put(50941, LONG, [0])  # ProfileEmbedPolicy: allow copying
    head = _core.lay_out_dng_head(bo == "<", [d.sorted()], [])
    return head[:2] + struct.pack(bo + "H", 0x4352) + head[4:]
