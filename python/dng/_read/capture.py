"""Capture fields in their final form: orientation, ISO 8601 times, GPS in
signed decimal degrees, XMP as text."""

from __future__ import annotations

import re
from typing import Any

from .types import ColourTags

_EXIF_TIME = re.compile(rb"^(\d{4}):(\d{2}):(\d{2})[ T](\d{2}):(\d{2}):(\d{2})")
_OFFSET = re.compile(rb"^[+-]\d{2}:\d{2}$")
_DATE = re.compile(rb"^(\d{4}):(\d{2}):(\d{2})$")


def text(b: bytes) -> str:
    """UTF-8 where valid, else Latin-1: every byte stays one readable character."""
    try:
        return b.decode("utf-8")
    except UnicodeDecodeError:
        return b.decode("latin-1")


def datetime_original(stamp: bytes, offset: bytes) -> str | None:
    m = _EXIF_TIME.match(stamp)
    if not m:
        return None
    y, mo, d, h, mi, s = (g.decode() for g in m.groups())
    iso = f"{y}-{mo}-{d}T{h}:{mi}:{s}"
    if _OFFSET.match(offset):
        iso += offset.decode()
    return iso


def _degrees(dms: tuple[float, float, float] | None, ref: bytes, negative: bytes) -> float | None:
    if dms is None:
        return None
    value = dms[0] + dms[1] / 60 + dms[2] / 3600
    return -value if ref[:1].upper() == negative else value


def _timestamp(date: bytes, hms: tuple[float, float, float] | None) -> str | None:
    m = _DATE.match(date)
    if not m or hms is None:
        return None
    h, mi, s = (int(v) for v in hms)
    if not (0 <= h < 24 and 0 <= mi < 60 and 0 <= s < 61):
        return None
    y, mo, d = (g.decode() for g in m.groups())
    return f"{y}-{mo}-{d}T{h:02d}:{mi:02d}:{s:02d}Z"


def gps(tags: dict[str, Any] | None) -> dict[str, Any] | None:
    if tags is None:
        return None
    altitude = tags["altitude"]
    if altitude is not None and tags["altitude_ref"] == 1:
        altitude = -altitude
    return {
        "latitude": _degrees(tags["latitude"], tags["latitude_ref"], b"S"),
        "longitude": _degrees(tags["longitude"], tags["longitude_ref"], b"W"),
        "altitude": altitude,
        "timestamp": _timestamp(tags["date_stamp"], tags["time_stamp"]),
    }


def finish(meta: dict[str, Any]) -> dict[str, Any]:
    """Replaces the stored capture fields with the keys users see."""
    c = meta.pop("_capture")
    index = c["raw_ifd_index"]
    meta["raw_ifd"] = "ifd0" if index < 0 else f"subifd {index}"
    meta["orientation"] = c["orientation"]
    meta["datetime_original"] = datetime_original(c["datetime_original"], c["offset_time_original"])
    meta["gps"] = gps(c["gps"])
    xmp = c["xmp"]
    meta["xmp"] = None if xmp is None else text(xmp.rstrip(b"\0"))
    meta.update(meta.pop("_wide"))
    meta["colour"] = profile_colour(c)
    extra = [profile_colour(p) for p in c["extra_profiles"]]
    # Every profile can be named: an unnamed one by where it is.
    meta["colour"]["profiles"] = [meta["colour"]["profile_name"] or "embedded"] + [
        p["profile_name"] or f"extra profile {k}" for k, p in enumerate(extra, 1)]
    meta["colour"]["camera_profiles"] = extra
    return meta


def profile_colour(part: dict[str, Any]) -> dict[str, Any]:
    """One profile's colour tags (IFD 0's, or one of ExtraCameraProfiles)."""
    colour = colour_tags(part["profile"])
    colour["profile_gain_table_map"] = part["gain_table_map"]
    colour["rgb_tables"] = part["rgb_tables"]
    colour["profile_dynamic_range"] = part["dynamic_range"]
    for i, tag in enumerate((52533, 52534, 52535), 1):
        colour[f"illuminant_data_{i}"] = part["illuminant_data"].get(tag)
    return colour


# Tag -> (key, kind): "list", "int" or "float" (the first value), "str".
_COLOUR_TAGS = {
    50936: ("profile_name", "str"), 50778: ("calibration_illuminant_1", "int"),
    50779: ("calibration_illuminant_2", "int"),
    50721: ("color_matrix_1", "list"), 50722: ("color_matrix_2", "list"),
    50964: ("forward_matrix_1", "list"), 50965: ("forward_matrix_2", "list"),
    52531: ("color_matrix_3", "list"), 50723: ("camera_calibration_1", "list"),
    50724: ("camera_calibration_2", "list"), 52530: ("camera_calibration_3", "list"),
    52532: ("forward_matrix_3", "list"), 50725: ("reduction_matrix_1", "list"),
    50726: ("reduction_matrix_2", "list"), 52538: ("reduction_matrix_3", "list"),
    52529: ("calibration_illuminant_3", "int"), 50931: ("camera_calibration_signature", "str"),
    50932: ("profile_calibration_signature", "str"), 50727: ("analog_balance", "list"),
    50729: ("as_shot_white_xy", "list"), 51109: ("baseline_exposure_offset", "float"),
    51110: ("default_black_render", "int"), 50879: ("colorimetric_reference", "int"),
    50739: ("shadow_scale", "float"), 50937: ("profile_hue_sat_map_dims", "ints"),
    50938: ("profile_hue_sat_map_data_1", "list"), 50939: ("profile_hue_sat_map_data_2", "list"),
    52537: ("profile_hue_sat_map_data_3", "list"), 51107: ("profile_hue_sat_map_encoding", "int"),
    50981: ("profile_look_table_dims", "ints"), 50982: ("profile_look_table_data", "list"),
    51108: ("profile_look_table_encoding", "int"), 50940: ("profile_tone_curve", "list"),
    50718: ("default_scale", "list"), 50780: ("best_quality_scale", "float"),
}


def colour_tags(stored: dict[int, Any]) -> dict[str, Any]:
    """The colour tags by name, in the order dng.ColourTags lists them."""
    by_key = {key: (tag, kind) for tag, (key, kind) in _COLOUR_TAGS.items()}
    out: dict[str, Any] = {}
    for key in ColourTags.__annotations__:
        if key not in by_key:
            continue  # not a tag of numbers: filled by the caller
        tag, kind = by_key[key]
        v = stored.get(tag)
        if v is None:
            out[key] = None
        elif kind == "str":
            out[key] = text(v.rstrip(b"\0"))
        elif kind == "int":
            out[key] = int(v[0])
        elif kind == "ints":
            out[key] = [int(x) for x in v]
        elif kind == "float":
            out[key] = float(v[0])
        else:
            out[key] = [float(x) for x in v]
    return out
