"""The kind of value each metadata key of dng.write takes, checked before
any work: text is str, one number is one number, lists hold numbers and are
no longer than the tag can sensibly be, structures are mappings."""

from __future__ import annotations

import math
import numbers
from typing import Any, Mapping, Sized

import numpy as np

# One whole number: (lowest, highest).
_WHOLE = {
    "calibration_illuminant_1": (0, 65535), "calibration_illuminant_2": (0, 65535),
    "calibration_illuminant_3": (0, 65535), "default_black_render": (0, 2**32 - 1),
    "colorimetric_reference": (0, 65535), "profile_hue_sat_map_encoding": (0, 2**32 - 1),
    "profile_look_table_encoding": (0, 2**32 - 1), "cfa_repeat_rows": (0, 65535), "cfa_repeat_cols": (0, 65535),
    "cfa_layout": (0, 65535), "black_level_repeat_rows": (0, 65535), "black_level_repeat_cols": (0, 65535),
    "orientation": (0, 65535),
}
_ONE_NUMBER = {"baseline_exposure", "baseline_exposure_offset", "shadow_scale", "iso_speed", "exposure_time",
               "f_number", "focal_length"}
# Lists of numbers: the most values a tag of the key may hold.
_MATRIX = 4 * 4
_LISTS = {
    **{f"{m}_{n}": _MATRIX for m in ("color_matrix", "camera_calibration", "reduction_matrix", "forward_matrix")
       for n in (1, 2, 3)},
    "analog_balance": 4, "as_shot_neutral": 4, "as_shot_white_xy": 2,
    "profile_hue_sat_map_dims": 3, "profile_look_table_dims": 3,
    "profile_hue_sat_map_data_1": 3 << 24, "profile_hue_sat_map_data_2": 3 << 24,
    "profile_hue_sat_map_data_3": 3 << 24, "profile_look_table_data": 3 << 24,
    "profile_tone_curve": 2 << 20, "default_scale": 2, "best_quality_scale": 1,
    "black_level": 8 * 8 * 4, "white_level": 4, "white_level_per_sample": 4, "linearization_table": 65536,
    "active_area": 4, "default_crop_origin": 2, "default_crop_size": 2,
    "black_level_delta_h": 1 << 20, "black_level_delta_v": 1 << 20, "masked_areas": 16,
}
_TEXT = {"make", "model", "unique_camera_model", "serial_number", "camera_calibration_signature",
         "profile_calibration_signature", "profile_name", "datetime_original"}
_MAPPINGS = {"illuminant_data_1", "illuminant_data_2", "illuminant_data_3", "profile_dynamic_range",
             "profile_gain_table_map", "rgb_tables", "gps"}
_BYTES = (bytes, bytearray, memoryview)


def check(values: Mapping[str, Any]) -> None:
    """ValueError or TypeError naming the first key whose value is not of
    its kind."""
    for key, value in values.items():
        if value is None:
            continue
        if key in _TEXT:
            text(key, value)
        elif key in _WHOLE:
            whole(key, value, *_WHOLE[key])
        elif key in _ONE_NUMBER:
            number(key, value)
        elif key in _LISTS:
            numbers_of(key, value, _LISTS[key])
        elif key in _MAPPINGS:
            if not isinstance(value, Mapping):
                raise TypeError(f"{key} takes a dict as dng.load gives it, not {type(value).__name__}")
        elif key == "xmp":
            if not isinstance(value, (str, *_BYTES)):
                raise TypeError(f"xmp takes str or bytes, not {type(value).__name__}")
        elif key.startswith("opcode_list_"):
            if not isinstance(value, (list, tuple, *_BYTES)):
                raise TypeError(f"{key} takes the opcodes dng.load gives (a list) or the list's bytes, "
                                f"not {type(value).__name__}")
        elif key == "noise_profile":
            if not isinstance(value, Mapping):
                numbers_of(key, value, 2 * 4)
        elif key == "camera_profiles":
            if isinstance(value, (str, *_BYTES, Mapping)) or not all(isinstance(p, (Mapping, bytes)) for p in value):
                raise TypeError("camera_profiles takes a list of dicts as dng.load gives them")
        elif key == "cfa_pattern" and not isinstance(value, str):
            numbers_of(key, value, 64)
    gps = values.get("gps")
    if gps is not None:
        for key in ("latitude", "longitude", "altitude"):
            if gps.get(key) is not None:
                number(f"gps {key}", gps[key])
        if gps.get("timestamp") is not None:
            text("gps timestamp", gps["timestamp"])


def text(key: str, value: Any) -> None:
    if not isinstance(value, str):
        raise TypeError(f"{key} takes str, not {type(value).__name__}")
    if "\0" in value:
        raise ValueError(f"{key} holds a NUL character, which would end the text early")


def whole(key: str, value: Any, low: int, high: int) -> None:
    if isinstance(value, (list, tuple, np.ndarray)):
        raise ValueError(f"{key} takes one whole number, not {np.size(value)} values")
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{key} takes one whole number, not {type(value).__name__}")
    if not math.isfinite(value) or value != int(value) or not low <= int(value) <= high:
        raise ValueError(f"{key} {value}: a whole number from {low} to {high}")


def number(key: str, value: Any) -> None:
    if isinstance(value, (list, tuple, np.ndarray)):
        raise ValueError(f"{key} takes one number, not {np.size(value)} values")
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{key} takes one number, not {type(value).__name__}")
    if not math.isfinite(value):
        raise ValueError(f"{key} {value} is not a finite number")


def numbers_of(key: str, value: Any, most: int) -> None:
    if isinstance(value, (str, *_BYTES, Mapping)):
        raise TypeError(f"{key} takes numbers, not {type(value).__name__}")
    size = value.size if isinstance(value, np.ndarray) else len(value) if isinstance(value, Sized) else 1
    if size <= most:
        try:
            size = np.asarray(value, dtype=np.float64).size
        except (TypeError, ValueError):
            raise TypeError(f"{key} takes numbers") from None
    if size > most:
        raise ValueError(f"{key} takes at most {most} values, not {size}")
