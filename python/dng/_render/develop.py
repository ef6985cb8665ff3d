"""A colour image from a DNG the way the format defines it: the linear
image, demosaiced, OpcodeList3, DefaultCrop and DefaultScale, the colour
model at the white balance, the output space and look, then Orientation."""

from __future__ import annotations

import dataclasses
import math
from typing import Any, Callable, Mapping, Sequence

import numpy as np
import numpy.typing as npt

from . import colour as _colour
from .. import _core
from .._read import images as _images
from . import mask_scale as _mask_scale
from .._read import source as _source
from .._read.held import Held

DEMOSAIC = ("directional", "bilinear")
LOOKS = ("linear", "display")
_DTYPES = {np.dtype(np.float32): "float32", np.dtype(np.uint16): "uint16", np.dtype(np.uint8): "uint8"}
_CFA, _LINEAR_RAW = 32803, 34892


def white_balance_values(white_balance: Any) -> list[float] | None:
    """Two or three finite numbers (a sequence or an array of them), else None."""
    if isinstance(white_balance, (str, bytes)):
        return None
    try:
        a = np.asarray(white_balance, dtype=np.float64)
    except (TypeError, ValueError):
        return None
    if a.ndim != 1 or a.size not in (2, 3) or not np.all(np.isfinite(a)):
        return None
    return [float(v) for v in a]


def check_arguments(space: str, look: str, demosaic: str, white_balance: Any, exposure: Any, dtype: Any) -> str:
    if space not in _colour.SPACES:
        raise ValueError(f"space must be one of {', '.join(_colour.SPACES)}, not {space!r}")
    if look not in LOOKS:
        raise ValueError(f"look must be 'linear' or 'display', not {look!r}")
    if demosaic not in DEMOSAIC:
        raise ValueError(f"demosaic must be 'directional' or 'bilinear', not {demosaic!r}")
    if look == "display" and space == "camera":
        raise ValueError("look='display' needs an output colour space, not 'camera'")
    if not (isinstance(white_balance, str) and white_balance in ("as_shot", "auto")):
        wb = white_balance_values(white_balance)
        if wb is None:
            raise ValueError("white_balance must be 'as_shot', 'auto', a camera neutral (r, g, b) or "
                             "(temperature in K, tint)")
        if len(wb) == 3 and (min(wb) < 0 or max(wb) <= 0):
            raise ValueError("a white_balance neutral needs values >= 0, one of them above 0")
        # The isotemperature lines span 600 mired down to 0; past 50,000 K a
        # temperature no longer names a light.
        if len(wb) == 2 and not 1e6 / 600 <= wb[0] <= 50000:
            raise ValueError("a white_balance temperature must lie between 1667 and 50000 K")
    if not (isinstance(exposure, str) and exposure == "auto") and (
            isinstance(exposure, bool) or not isinstance(exposure, (int, float, np.integer, np.floating))
            or not -10 <= float(exposure) <= 10):
        raise ValueError(f"exposure must be a number of EV from -10 to 10, or 'auto', not {exposure!r}")
    kind = np.dtype(np.uint8 if look == "display" else np.float32) if dtype is None else np.dtype(dtype)
    if kind not in _DTYPES:
        raise TypeError(f"dtype must be numpy.uint8, numpy.uint16 or numpy.float32, not {kind}")
    if look == "linear" and kind == np.dtype(np.uint8):
        raise ValueError("8 bits of linear values lose the shadows: with look='linear' ask for numpy.uint16 or "
                         "numpy.float32, or use look='display'")
    return _DTYPES[kind]


def white_xy(profile: _colour.Profile, meta: dict[str, Any], white_balance: Any) -> tuple[float, float]:
    if profile.colorimetric_reference in (1, 2):
        return _colour.XY_D50
    wb = white_balance_values(white_balance)
    if wb is not None:
        if len(wb) == 2:
            return _colour.temperature_tint_to_xy(wb[0], wb[1])
        return profile.white_from_neutral(wb)
    neutral = meta["as_shot_neutral"]
    if neutral and len(neutral) == profile.planes and max(neutral) > 0 and min(neutral) >= 0:
        top = max(neutral)
        return profile.white_from_neutral([_colour.round_away(v / top, 6) for v in neutral])
    xy = meta["colour"]["as_shot_white_xy"]
    if xy and len(xy) == 2:
        x, y = _colour.round_away(float(xy[0]), 6), _colour.round_away(float(xy[1]), 6)
        if valid_xy(x, y):
            return x, y
    return _colour.XY_D55


# The file's exposure is held within this many EV either way: beyond it
# every pixel that is not black renders white (or every one black) in
# float32 already, and 2**EV would overflow.
EXPOSURE_LIMIT = 32.0


def exposure_of(meta: dict[str, Any]) -> float:
    """BaselineExposure plus BaselineExposureOffset, each to 0.01 EV (a value
    that is not a number counts as 0), the sum within EXPOSURE_LIMIT."""
    parts = (meta["baseline_exposure"] or 0.0, meta["colour"]["baseline_exposure_offset"] or 0.0)
    total = sum(_colour.round_away(p, 2) for p in parts if math.isfinite(p))
    return min(max(total, -EXPOSURE_LIMIT), EXPOSURE_LIMIT)


def shadow_scale(tags: dict[str, Any]) -> float:
    """ShadowScale where it is in (0, 1], else 1."""
    s = tags["shadow_scale"]
    return float(s) if s is not None and 0 < s <= 1 else 1.0


def valid_xy(x: float, y: float) -> bool:
    """A chromaticity a white can have: inside the triangle x, y > 0, x + y < 1."""
    return math.isfinite(x) and math.isfinite(y) and x > 0 and y > 0 and x + y < 1


def render_steps(meta: dict[str, Any], profile: _colour.Profile, xy: tuple[float, float],
                 to_xyz: np.ndarray | None, camera_white: np.ndarray, space: str, look: str, user_exposure: float = 0.0,
                 placement: tuple[float, float, float, float] = (0, 0, 1, 1),
                 masks: dict[str, np.ndarray] | None = None, scene_gain: bool = False) -> dict[str, Any]:
    """The colour steps for the renderer, from CameraToXYZ (3 x n, n <= 3)
    and the camera's white (each channel's clip). placement: where the
    rendered pixels lie in stage 3, (left, top, stage-3 width, height) in
    rendered pixels, for the gain table map and the masks; masks: the
    file's semantic masks, for RGB tables named after them."""
    n = camera_white.size
    clip = np.full(3, np.inf, dtype=np.float32)
    clip[:n] = camera_white
    square = np.zeros((3, 3))
    if to_xyz is not None:
        square[:, :n] = to_xyz
    if look == "linear":
        if space == "camera":
            matrix = np.diag(1.0 / np.resize(camera_white, 3))
        else:
            matrix = _colour.xyz_to_rgb(space) @ square
        matrix = matrix * 2.0 ** user_exposure
        return {"clip": clip, "camera_to_working": matrix.astype(np.float32), "display": False}
    tags = meta["colour"]
    hdr = bool(tags["profile_dynamic_range"] and tags["profile_dynamic_range"]["dynamic_range"] != 0)
    colorimetric = profile.colorimetric_reference != 0
    exposure = exposure_of(meta) + user_exposure
    white = 2.0 ** -max(exposure, 0.0)
    shadows = 0.0 if tags["default_black_render"] == 1 or colorimetric else 5.0
    black = 0.001 * shadows * shadow_scale(tags)
    if scene_gain:
        # The caller's EV as a gain on the scene: the black point moves with
        # it, so the shadows lift with the rest.
        black *= 2.0 ** -user_exposure
    black = min(black, 0.99 * white)
    rounding = min(black / 2, (white - black) / 16)
    x = np.linspace(0.0, 1.0, 4097)
    curve = _colour.tone_curve(tags["profile_tone_curve"], colorimetric)
    tone = curve(np.clip(_colour.exposure_curve(exposure)(x), 0.0, 1.0))
    prophoto = _colour.xyz_to_rgb("prophoto")
    hue_sat = profile.hue_sat(xy)
    dims = profile.hue_sat_dims or (0, 0, 0)
    look_table = _look_table(tags)
    masked = _masked_tables(tags["rgb_tables"], masks, hdr, placement)
    return {
        "clip": clip,
        "camera_to_working": (prophoto @ square).astype(np.float32),
        "display": True,
        "hue_sat": None if hue_sat is None else (
            (dims[0], dims[1], dims[2]),
            np.ascontiguousarray(hue_sat.astype(np.float32)).ravel(),
            tags["profile_hue_sat_map_encoding"] == 1),
        "ramp": (black, white, rounding),
        "look": look_table,
        "tone": tone.astype(np.float32),
        "working_to_output": (_colour.xyz_to_rgb(space) @ _colour.rgb_to_xyz("prophoto")).astype(np.float32),
        # An HDR profile renders in the space's linear form, values above 1 kept.
        "transfer": np.zeros(0, np.float32) if hdr else _colour.transfer_table(space),
        "hdr": hdr,
        "gain_map": tags["profile_gain_table_map"],
        "rgb_table": None if masked is not None else _rgb_table(tags["rgb_tables"], hdr),
        "masked_tables": masked,
        # The map's weights scale by the file's exposure, not the caller's.
        "gain_placement": (*placement, 2.0 ** exposure_of(meta)),
    }


def _rgb_table(tables: dict[str, Any] | None, hdr: bool) -> dict[str, Any] | None:
    """The background table of RGBTables (the one without a name), for the
    renderer, when no table is named after a mask the file holds."""
    background = next((t for t in (tables or {"tables": []})["tables"] if t["name"] == ""), None)
    return None if background is None else _table_fields(background, hdr)


def _masked_tables(tables: dict[str, Any] | None, masks: dict[str, np.ndarray] | None,
                   hdr: bool, placement: tuple[float, float, float, float]) -> dict[str, Any] | None:
    """The tables named after the file's semantic masks, and the background
    one, in file order, with the masks' weights in [0, 1], each mask scaled
    to stage 3 in rendered pixels (placement's size) as the reference
    scales it; None when no table names a mask the file holds."""
    if not tables or not masks:
        return None
    named = [t["name"] for t in tables["tables"] if t["name"] and t["name"] in masks]
    if not named:
        return None
    names = list(dict.fromkeys(named))
    used = [t for t in tables["tables"] if t["name"] == "" or t["name"] in names]
    weights, levels = [], []
    for name in names:
        m = masks[name]
        m = m[..., 0] if m.ndim == 3 else m
        m = _mask_scale.scaled(m, max(1, round(placement[3])), max(1, round(placement[2])))
        top = 1.0 if m.dtype.kind == "f" else float(np.iinfo(m.dtype).max)
        weights.append(np.ascontiguousarray(m[..., 0] if m.ndim == 3 else m, np.float32) / np.float32(top))
        levels.append(0.0 if m.dtype.kind == "f" else top)  # a scaled mask keeps its depth
    return {"sequential": tables["method"] == 1, "masks": weights, "levels": levels,
            "tables": [dict(_table_fields(t, hdr), mask=names.index(t["name"]) if t["name"] else -1) for t in used]}


def _table_fields(table: dict[str, Any], hdr: bool) -> dict[str, Any]:
    """One table for the renderer; under an HDR profile it works on encoded
    values and keeps what lies past [0, 1] (a ProPhoto table always)."""
    primaries = _colour.RGB_TABLE_PRIMARIES[table["primaries"]]
    to_table = _colour.xyz_to_rgb(primaries) @ _colour.rgb_to_xyz("prophoto")
    encode, decode = _colour.curve_tables(_colour.RGB_TABLE_CURVES[table["curve"]])
    return {
        "divisions": table["divisions"],
        "samples": (table["samples"].astype(np.float32) / np.float32(65535)).ravel(),
        "to_table": to_table.astype(np.float32),
        "from_table": np.linalg.inv(to_table).astype(np.float32),
        "extend": table["gamut"] == 1 or hdr and primaries == "prophoto",
        "hdr": hdr,
        "encode": encode,
        "decode": decode,
    }


def _look_table(tags: dict[str, Any]) -> Any:
    dims, data = _colour.table_dims(tags["profile_look_table_dims"]), tags["profile_look_table_data"]
    table = None if dims is None or data is None else _colour.hue_sat_table(data, dims)
    if table is None:
        return None
    return dims, np.ascontiguousarray(table).ravel(), tags["profile_look_table_encoding"] == 1


def crop_rect(meta: dict[str, Any], width: int, height: int) -> tuple[int, int, int, int]:
    """DefaultCrop as (left, top, right, bottom) in the demosaiced image."""
    origin, size = meta["default_crop_origin"], meta["default_crop_size"]
    if not origin or not size or len(origin) < 2 or len(size) < 2 or size[0] <= 0 or size[1] <= 0:
        return 0, 0, width, height
    left, top = round(origin[0]), round(origin[1])
    cw, ch = min(round(size[0]), width), min(round(size[1]), height)
    if left < 0 or top < 0 or cw <= 0 or ch <= 0:
        return 0, 0, width, height
    left, top = min(left, width - cw), min(top, height - ch)  # shifted back inside
    return left, top, left + cw, top + ch


# DefaultScale in real files is 0.5 to 2: past 4 a file asks for more pixels
# than it holds, below 1/4 for a picture that has lost what it held.
MAX_SCALE = 4.0


def scaled_size(scale: Sequence[float], width: int, height: int) -> tuple[int, int]:
    """The image size DefaultScale asks for, from the crop's size."""
    sh, sv = float(scale[0]), float(scale[1])
    if not (math.isfinite(sh) and math.isfinite(sv) and sh > 0 and sv > 0):
        raise _core.DngError(f"DefaultScale ({sh:g}, {sv:g}) is not two numbers above 0 (crop=False skips it)")
    if max(sh, sv) > MAX_SCALE:
        raise _core.DngError(f"DefaultScale ({sh:g}, {sv:g}) would stretch the {width}x{height} crop more than "
                             f"{MAX_SCALE:g} times; dng.develop takes scales up to {MAX_SCALE:g} (crop=False skips it)")
    if min(sh, sv) < 1 / MAX_SCALE:
        raise _core.DngError(f"DefaultScale ({sh:g}, {sv:g}) would shrink the {width}x{height} crop more than "
                             f"{MAX_SCALE:g} times; dng.develop takes scales from {1 / MAX_SCALE:g} "
                             "(crop=False skips it)")
    return max(1, round(width * sh)), max(1, round(height * sv))


def _keys_weights(n_src: int, n_dst: int) -> tuple[np.ndarray, np.ndarray]:
    """Taps and weights of Keys' cubic (a = -0.75), widened when shrinking."""
    scale = n_src / n_dst
    widen = max(scale, 1.0)
    radius = 2 * widen
    centre = (np.arange(n_dst) + 0.5) * scale - 0.5
    centre = np.round(centre * 128) / 128
    first = np.floor(centre - radius).astype(np.int64) + 1
    taps = int(math.ceil(2 * radius)) + 1
    idx = first[:, None] + np.arange(taps)[None, :]
    d = np.abs(idx - centre[:, None]) / widen
    a = -0.75
    w = np.where(d < 1, (a + 2) * d ** 3 - (a + 3) * d ** 2 + 1,
                 np.where(d < 2, a * d ** 3 - 5 * a * d ** 2 + 8 * a * d - 4 * a, 0.0))
    w /= w.sum(axis=1, keepdims=True)
    return np.clip(idx, 0, n_src - 1), w.astype(np.float32)


def resample(image: np.ndarray, width: int, height: int) -> np.ndarray:
    """image (H, W, 3) to width x height by a separable cubic."""
    h, w = image.shape[:2]
    out = image
    with np.errstate(all="ignore"):  # the values are the file's: no warning is the caller's to see
        return _resample(out, width, height, h, w)


def _resample(out: np.ndarray, width: int, height: int, h: int, w: int) -> np.ndarray:
    if height != h:
        idx, wt = _keys_weights(h, height)
        out = _along(out, idx, wt, 0)
    if width != w:
        idx, wt = _keys_weights(w, width)
        out = _along(out, idx, wt, 1)
    return np.ascontiguousarray(out, dtype=np.float32)


def _along(image: np.ndarray, idx: np.ndarray, wt: np.ndarray, axis: int) -> np.ndarray:
    shape = list(image.shape)
    shape[axis] = idx.shape[0]
    out = np.zeros(shape, dtype=np.float32)
    for t in range(idx.shape[1]):
        taken = np.take(image, idx[:, t], axis=axis)
        weight = wt[:, t].reshape([-1 if k == axis else 1 for k in range(image.ndim)])
        out += taken * weight
    return out


def linear_shape(meta: dict[str, Any], file_bytes: int) -> tuple[int, ...] | None:
    """The linear image's shape when the header alone fixes it and it is one
    the reader would read; None leaves the size and the refusal to it."""
    lists = meta["opcodes"]
    if lists["list_2"] is not None and any(op["name"] == "TrimBounds" for op in lists["list_2"]):
        return None
    height, width, planes = meta["height"], meta["width"], max(meta["samples_per_pixel"], 1)
    if meta["has_active_area"]:
        top, left, bottom, right = meta["active_area"]
        if not (0 <= top < bottom <= height and 0 <= left < right <= width):
            return None
        height, width = bottom - top, right - left
    if height <= 0 or width <= 0 or height * width * planes > MAX_SAMPLES_PER_FILE_BYTE * max(file_bytes, 1):
        return None
    return (height, width) if planes == 1 else (height, width, planes)


MAX_SAMPLES_PER_FILE_BYTE = 1024  # as the reader itself bounds an image
MAX_PLANES = 32  # colour planes of a LinearRaw image develop renders


def enhanced_listed(source: Held) -> bool:
    """Whether the file has an enhanced image (which develop takes, without OpcodeList3)."""
    return any(e["kind"] == "enhanced" for e in _images.images(source))


def clean_floats(linear: np.ndarray) -> None:
    """Float samples that would spread through the demosaic and the colour
    steps, mapped where they stand: NaN and -inf to 0, +inf and values far
    past white to white. An image without one finite sample has nothing to
    render: DngError."""
    if linear.size and not any(np.isfinite(linear[y:y + 64]).any() for y in range(0, linear.shape[0], 64)):
        raise _core.DngError("the image holds no finite sample (every one is NaN or infinite)")
    np.nan_to_num(linear, copy=False, nan=0.0, posinf=1.0, neginf=0.0)
    linear[linear > _FAR_PAST_WHITE] = 1.0
    linear[linear < -_FAR_PAST_WHITE] = 0.0


_FAR_PAST_WHITE = 65536.0  # 16 stops over white: nothing a sensor or a merge records


# Keys of the colour tags that belong to a camera profile (the rest are the file's).
PROFILE_KEYS = (
    "profile_name", "calibration_illuminant_1", "calibration_illuminant_2", "calibration_illuminant_3",
    "color_matrix_1", "color_matrix_2", "color_matrix_3", "forward_matrix_1", "forward_matrix_2", "forward_matrix_3",
    "reduction_matrix_1", "reduction_matrix_2", "reduction_matrix_3", "profile_calibration_signature",
    "profile_hue_sat_map_dims", "profile_hue_sat_map_data_1", "profile_hue_sat_map_data_2",
    "profile_hue_sat_map_data_3", "profile_hue_sat_map_encoding", "profile_look_table_dims",
    "profile_look_table_data", "profile_look_table_encoding", "profile_tone_curve", "baseline_exposure_offset",
    "default_black_render", "rgb_tables", "illuminant_data_1", "illuminant_data_2", "illuminant_data_3",
    "profile_dynamic_range")


def with_profile(meta: dict[str, Any], name: Any) -> dict[str, Any]:
    """The metadata as the camera profile named (case-insensitive) would
    have it: IFD 0's profile, or one of ExtraCameraProfiles; or as a
    profile given as a dict of its keys would, were it embedded."""
    if name is None:
        return meta
    colour = meta["colour"]
    if isinstance(name, Mapping):
        own = {key: name.get(key) for key in PROFILE_KEYS + ("profile_gain_table_map",)}
    else:
        names = colour["profiles"]
        found = [k for k, n in enumerate(names) if n.casefold() == name.casefold()]
        if not found:
            raise ValueError(f"no camera profile named {name!r}; this file has " + ", ".join(repr(n) for n in names))
        if found[0] == 0:
            return meta
        own = colour["camera_profiles"][found[0] - 1]
    merged = dict(colour)
    merged.update({key: own[key] for key in PROFILE_KEYS})
    # The profile's own gain table map; else the raw image's (52525), which is the file's.
    file_map = colour["profile_gain_table_map"]
    merged["profile_gain_table_map"] = own["profile_gain_table_map"] or (
        file_map if file_map is not None and file_map["tag"] == 52525 else None)
    out = dict(meta)
    out["colour"] = merged
    for key in ("color_matrix_1", "color_matrix_2", "forward_matrix_1", "forward_matrix_2"):
        out[key] = own[key]
    for key in ("calibration_illuminant_1", "calibration_illuminant_2"):
        out[key] = own[key] or 0
    return out


def neutral_white(meta: dict[str, Any], white_balance: Any, planes: int) -> np.ndarray:
    """The camera's white without a colour matrix: the neutral given or shot
    with, scaled to 1 at its largest, else 1 in every channel."""
    given = white_balance_values(white_balance)
    if given is not None and len(given) == 2:
        raise _core.DngError(f"{_colour.Profile.NOT_USABLE}: a white balance by temperature needs them")
    neutral = given or meta["as_shot_neutral"]
    if neutral and len(neutral) == planes and max(neutral) > 0 and min(neutral) >= 0:
        return np.clip(np.asarray(neutral, dtype=np.float64) / max(neutral), 0.001, 1.0)
    return np.ones(planes)


def camera_channels(view: np.ndarray, white: np.ndarray, orientation: int, kind: str,
                    exposure: float) -> npt.NDArray[Any]:
    """Each camera channel clipped at its white and divided by it, for more
    planes than the renderer takes."""
    w = white.astype(np.float32)
    out = np.minimum(view, w) * (np.float32(2.0 ** exposure) / w)
    out = np.ascontiguousarray(_images.oriented(out, orientation))
    if kind == "uint16":
        coded: npt.NDArray[Any] = np.floor(np.clip(np.nan_to_num(out), 0, 1) * 65535 + 0.5).astype(np.uint16)
        return coded
    return out


def stage3_view(linear: np.ndarray, meta: dict[str, Any], rect: tuple[int, int, int, int], demosaic: str,
                list_3: Any, file_bytes: int, threads: int) -> np.ndarray:
    """Stage 3 (demosaiced, OpcodeList3) cropped to rect, as an (H, W, C) float32 view."""
    photometric = meta["photometric_interpretation"]
    cropped = False
    if photometric == _CFA:
        # Without OpcodeList3 (whose areas count in the whole image) only the
        # crop is demosaiced.
        region = None if list_3 else rect
        image = _core.demosaic(linear, tuple(int(c) for c in meta["cfa_pattern"]), demosaic, region, threads)
        cropped = region is not None
    elif linear.ndim == 2:
        image = np.repeat(linear[:, :, None], 3, axis=2)
    else:
        image = linear
    if list_3:
        unit = 1.0 if meta["sample_format"] == 3 else 1.0 / 65535.0
        scale = meta["colour"]["default_scale"]
        aspect = scale[0] / scale[1] if scale and len(scale) == 2 and scale[0] > 0 and scale[1] > 0 else 1.0
        _core.apply_opcode_list(image, bytes(list_3), "OpcodeList3", unit, aspect, file_bytes, threads)
    left, top, right, bottom = rect
    view: np.ndarray = image if cropped else image[top:bottom, left:right]
    return view


def fitted_size(final: tuple[int, int], size: int | None) -> tuple[int, int] | None:
    """(width, height) with the longer side at most size, the aspect kept;
    None when the picture already fits."""
    if size is None or max(final) <= size:
        return None
    k = size / max(final)
    return max(1, min(size, round(final[0] * k))), max(1, min(size, round(final[1] * k)))


def bin_cells(mosaic: np.ndarray, pattern: list[int]) -> np.ndarray:
    """One RGB pixel per 2x2 cell of a Bayer mosaic: its red, the mean of
    its greens, its blue (an odd last row or column is left out)."""
    h, w = mosaic.shape[0] // 2, mosaic.shape[1] // 2
    out: np.ndarray = _core.bin_resample(np.ascontiguousarray(mosaic, np.float32), pattern, (0, 0, w, h), w, h, 1)
    return out


def area_resample(image: np.ndarray, width: int, height: int, threads: int = 1) -> np.ndarray:
    """image (H, W, C) shrunk to width x height, each output pixel the mean
    of the source area it covers (fractions of pixels weighed by their share)."""
    if image.dtype != np.float32 or image.strides[-1] != 4 or image.strides[1] != 4 * image.shape[2]:
        image = np.ascontiguousarray(image, np.float32)
    out: np.ndarray = _core.area_resample(image, width, height, threads)
    return out


@dataclasses.dataclass(frozen=True)
class DevelopPlan:
    """What develop() will do with a file, decided before any rendering:
    the path its pixels take ("banded": demosaiced and rendered band by
    band; "binned": each 2x2 cell of the mosaic one pixel; "stage3": the
    whole stage-3 image, then cropped, scaled and resampled), the crop in
    stage-3 pixels (left, top, right, bottom), the picture's size before it
    is turned (width, height) and its Orientation, the profile, the white
    balance (white_xy; how: "as shot", "auto" grey world, "given") and the
    EV added to the file's own exposure (how: "given" or "auto"), the
    output, the semantic masks weighing RGB tables, and how a profile given
    by the caller differs from the file (its camera, its calibration
    signature; it renders anyway)."""

    path: str
    crop: tuple[int, int, int, int]
    size: tuple[int, int]
    orientation: int
    profile: str
    white_balance: str
    white_xy: tuple[float, float]
    exposure: float
    exposure_from: str
    space: str
    look: str
    dtype: str
    demosaic: str
    masks: tuple[str, ...]
    profile_mismatch: str = ""
    _work: Any = dataclasses.field(default=None, repr=False, compare=False)


@dataclasses.dataclass
class _Work:
    """What executing a plan needs beyond what it shows."""
    meta: dict[str, Any]
    model: Any
    linear: np.ndarray
    photometric: int
    to_xyz: np.ndarray | None
    camera_white: np.ndarray
    placement: tuple[float, float, float, float]
    final: tuple[int, int]
    small: tuple[int, int] | None
    scaled: bool
    kind: str
    file_bytes: int
    masks: dict[str, np.ndarray] | None
    auto_ev: bool


def develop(source: Held, *, threads: int, report: dict[str, Any] | None = None,
            **choices: Any) -> npt.NDArray[Any]:
    """The picture dng.develop makes; report["exposure"] gets the EV added."""
    chosen = plan(source, threads=threads, **choices)
    if report is not None:
        report["exposure"] = chosen.exposure
    return execute(chosen, threads)


def plan(source: Held, *, space: str, look: str, demosaic: str, white_balance: Any, exposure: Any,
         profile: str | None, crop: bool, orient: bool, dtype: Any, threads: int, size: int | None = None,
         enhanced: bool = True, wb_multipliers: Any = None) -> DevelopPlan:
    """Every choice of develop() made from the file and the caller's
    arguments; reads the linear image (the automatic choices look at it)."""
    _source._check(threads, None)
    if wb_multipliers is not None:
        if not (isinstance(white_balance, str) and white_balance == "as_shot"):
            raise ValueError("give white_balance or wb_multipliers, not both")
        white_balance = neutral_of_multipliers(wb_multipliers)
    kind = check_arguments(space, look, demosaic, white_balance, exposure, dtype)
    if size is not None and (isinstance(size, bool) or not isinstance(size, (int, np.integer)) or size <= 0):
        raise ValueError(f"size must be a number of pixels above 0, or None, not {size!r}")
    if profile is not None and not isinstance(profile, (str, Mapping)):
        raise TypeError(f"profile must be a name (str), a Profile, a .dcp file or None, not {type(profile).__name__}")
    meta = developable(source, with_profile(source.info(), profile), enhanced)
    model = _colour.Profile(meta)
    if not model.usable and space != "camera":
        raise _core.DngError(f"{_colour.Profile.NOT_USABLE}; look='linear' with space='camera' gives the camera's "
                             "own channels")
    linear, meta, photometric = stage2(source, meta, model, enhanced, threads)
    h, w = linear.shape[:2]
    rect = crop_rect(meta, w, h) if crop else (0, 0, w, h)
    scale = meta["colour"]["default_scale"]
    scaled = bool(crop and scale and len(scale) == 2 and tuple(scale) != (1.0, 1.0))
    final = scaled_size(scale, rect[2] - rect[0], rect[3] - rect[1]) if scaled else (rect[2] - rect[0],
                                                                                     rect[3] - rect[1])
    small = fitted_size(final, size)
    work = _Work(meta, model, linear, photometric, None, np.ones(1), (rect[0], rect[1], w, h), final, small, scaled,
                 kind, source.size, None, isinstance(exposure, str) and exposure == "auto")
    how_white, xy, ev = _white_and_exposure(work, rect, white_balance, exposure, space, look, threads)
    tables = meta["colour"]["rgb_tables"]
    named = {t["name"] for t in tables["tables"] if t["name"]} if look == "display" and tables else set()
    work.masks = _images.semantic_masks(source, threads, names=named, strict=False) if named else None
    return DevelopPlan(_path(work, rect), rect, small or final, int(meta["orientation"]) if orient else 1,
                       meta["colour"]["profile_name"] or "embedded", how_white, (float(xy[0]), float(xy[1])),
                       float(ev) + 0.0, "auto" if work.auto_ev else "given", space, look, kind, demosaic,
                       tuple(sorted(work.masks or ())), mismatch(source.info(), profile), work)


def mismatch(meta: dict[str, Any], profile: Any) -> str:
    """What differs between a profile given as a dict and the file it
    renders (it renders anyway: the caller chose it); "" when nothing does."""
    if not isinstance(profile, Mapping):
        return ""
    said = []
    made_for, camera = profile.get("unique_camera_model"), meta.get("unique_camera_model")
    if made_for and camera and made_for.strip() != camera.strip():
        said.append(f"made for {made_for!r}, the file is from {camera!r}")
    signature, own = profile.get("profile_calibration_signature"), meta["colour"]["camera_calibration_signature"]
    if (signature or "") != (own or ""):
        said.append(f"calibration signature {signature!r} against the file's {own!r}")
    return "; ".join(said)


def developable(source: Held, meta: dict[str, Any], enhanced: bool) -> dict[str, Any]:
    """meta, when its image is one develop renders; DngError saying why not."""
    photometric, planes = meta["photometric_interpretation"], meta["samples_per_pixel"]
    if photometric == _CFA:
        if planes != 1:
            raise _core.DngError(f"A CFA image of {planes} samples per pixel cannot be demosaiced; "
                                 "dng.develop takes one sample per pixel")
        if (meta["cfa_repeat_rows"], meta["cfa_repeat_cols"]) != (2, 2) or len(meta["cfa_pattern"]) != 4:
            raise _core.DngError(f"CFA pattern of {meta['cfa_repeat_rows']}x{meta['cfa_repeat_cols']} sites: "
                                 "dng.develop demosaics Bayer 2x2 patterns only")
        if meta["cfa_layout"] not in (0, 1):
            raise _core.DngError(f"CFALayout {meta['cfa_layout']} (not rectangular): dng.develop demosaics "
                                 "rectangular layouts only")
    elif photometric != _LINEAR_RAW:
        raise _core.DngError(f"PhotometricInterpretation {photometric} is not raw data (32803 CFA or 34892 "
                             "LinearRaw)")
    elif planes > MAX_PLANES:
        # The colour model holds planes x planes matrices: refused before they are made.
        raise _core.DngError(f"LinearRaw of {planes} samples per pixel: dng.develop renders 1 to {MAX_PLANES} planes")
    shape = linear_shape(meta, source.size)
    if meta["opcode_list_3"] and shape is not None and not (enhanced and enhanced_listed(source)):
        # The list's cost is known from the header: refused before any decoding.
        _core.check_opcode_list(bytes(meta["opcode_list_3"]), "OpcodeList3", shape[1], shape[0],
                                3 if photometric == _CFA or planes == 1 else planes, source.size)
    return meta


def stage2(source: Held, meta: dict[str, Any], model: Any, enhanced: bool,
           threads: int) -> tuple[np.ndarray, dict[str, Any], int]:
    """The linear image, its metadata and photometric interpretation: the
    enhanced image's where the file has one (demosaiced already, developed
    as LinearRaw with its own crop and scale, no OpcodeList3)."""
    stage3 = _images.enhanced_stage3(source, meta, threads) if enhanced else None
    if stage3 is not None:
        linear, meta = stage3
        if model.planes != linear.shape[2]:
            raise _core.DngError(f"the enhanced image has {linear.shape[2]} planes where the colour profile has "
                                 f"{model.planes} (enhanced=False develops the raw image)")
        photometric = _LINEAR_RAW
    else:
        shape = linear_shape(meta, source.size)
        linear = source.load(_source.LINEAR, threads, None if shape is None else _core.plain_float_array(shape))
        photometric = meta["photometric_interpretation"]
    if meta["sample_format"] == 3:
        clean_floats(linear)
    if linear.shape[0] == 0 or linear.shape[1] == 0:
        raise _core.DngError(f"a {linear.shape[1]}x{linear.shape[0]} image has no pixels to develop")
    return linear, meta, photometric


def _white_and_exposure(work: _Work, rect: tuple[int, int, int, int], white_balance: Any, exposure: Any,
                        space: str, look: str, threads: int) -> tuple[str, Any, float]:
    """How the white balance was chosen, its xy, and the EV: work gets the
    camera-to-XYZ matrix and the camera's white."""
    meta, model = work.meta, work.model
    auto_wb = isinstance(white_balance, str) and white_balance == "auto"
    glance = camera_glance(work.linear, meta, work.photometric, rect, threads) if auto_wb or work.auto_ev else None
    how = "given"
    if auto_wb:
        white_balance = grey_world(glance) or "as_shot"
        how = "auto" if not isinstance(white_balance, str) else "as shot"
    elif isinstance(white_balance, str):
        how = "as shot"
    try:
        if model.usable:
            xy = white_xy(model, meta, white_balance)
            work.to_xyz, work.camera_white = model.camera_to_xyz(xy)
        else:
            xy, work.camera_white = _colour.XY_D50, neutral_white(meta, white_balance, model.planes)
    except np.linalg.LinAlgError:
        raise _core.DngError("the colour matrices cannot be inverted at this white balance") from None
    if not work.auto_ev:
        return how, xy, float(exposure)

    def rendered(ev: float) -> np.ndarray:
        assert glance is not None
        steps = colour_steps(meta, model, xy, work.to_xyz, work.camera_white, space, look, ev,
                             (0, 0, glance.shape[1], glance.shape[0]), None, True)
        return np.asarray(_core.render(glance.copy(), steps, 1, _DTYPES[np.dtype(np.float32)], True, threads))

    baseline = exposure_of(meta) if look == "display" else 0.0
    # The display look rolls highlights off below exposure 0, keeping
    # white at white; the linear look scales by any EV.
    return how, xy, auto_exposure(glance, work.to_xyz, work.camera_white, baseline, rendered,
                                  -baseline if look == "display" else AUTO_RANGE[0])


def _path(work: _Work, rect: tuple[int, int, int, int]) -> str:
    """Which way the pixels go: see DevelopPlan."""
    crop_size = (rect[2] - rect[0], rect[3] - rect[1])
    cfa, list_3 = work.photometric == _CFA, work.meta["opcode_list_3"]
    if cfa and work.small is None and not list_3 and work.model.planes == 3 and work.final == crop_size:
        return "banded"
    if cfa and work.small is not None and not list_3 and 2 * max(work.small) <= max(work.final) \
            and min(crop_size) >= 2:
        return "binned"
    return "stage3"


def execute(chosen: DevelopPlan, threads: int) -> npt.NDArray[Any]:
    """The picture a plan describes."""
    work, rect = chosen._work, chosen.crop
    pattern = [int(c) for c in work.meta["cfa_pattern"]] if work.photometric == _CFA else []
    if chosen.path == "banded":
        # Demosaiced and rendered band by band: no demosaiced image is kept.
        out: npt.NDArray[Any] = _core.develop_mosaic(work.linear, pattern, chosen.demosaic, rect,
                                                     _steps(chosen, work, work.to_xyz, work.camera_white,
                                                            work.placement),
                                                     chosen.orientation, work.kind, threads)
        return gray_of(out) if chosen.space in _colour.GRAYS else out
    view, placement = _view(chosen, work, pattern, threads)
    to_xyz, camera_white = work.to_xyz, work.camera_white
    if work.model.planes > 3:
        if chosen.space == "camera":
            return camera_channels(view, camera_white, chosen.orientation, work.kind, chosen.exposure)
        # More planes than the renderer takes: to XYZ first, each clipped at its white.
        assert to_xyz is not None  # refused by plan() without a usable matrix
        view = np.einsum("ij,hwj->hwi", to_xyz.astype(np.float32),
                         np.minimum(view, camera_white.astype(np.float32)), dtype=np.float32)
        to_xyz, camera_white = np.eye(3), np.full(3, np.inf)
    # The image is this call's own: the colours can replace it where it stands.
    out = _core.render(view, _steps(chosen, work, to_xyz, camera_white, placement), chosen.orientation, work.kind,
                       view.flags.c_contiguous, threads)
    return gray_of(out) if chosen.space in _colour.GRAYS else out


def _view(chosen: DevelopPlan, work: _Work, pattern: list[int],
          threads: int) -> tuple[np.ndarray, tuple[float, float, float, float]]:
    """The picture's pixels in camera values, and where they lie in stage 3."""
    rect, linear = chosen.crop, work.linear
    crop_size = (rect[2] - rect[0], rect[3] - rect[1])
    if chosen.path == "binned":
        assert work.small is not None
        left, top = rect[0] // 2, rect[1] // 2
        cells = (left, top, max(1, crop_size[0] // 2), max(1, crop_size[1] // 2))
        view = _core.bin_resample(linear, pattern, cells, *work.small, threads)
        return view, scaled_placement((left, top, linear.shape[1] // 2, linear.shape[0] // 2), cells[2:], view)
    view = stage3_view(linear, work.meta, rect, chosen.demosaic, work.meta["opcode_list_3"], work.file_bytes,
                       threads)
    if work.scaled and work.final != (view.shape[1], view.shape[0]):
        view = resample(view, *work.final)
    if work.small is not None:
        view = area_resample(view, *work.small, threads=threads)
    return view, scaled_placement(work.placement, crop_size, view)


def _steps(chosen: DevelopPlan, work: _Work, to_xyz: Any, camera_white: Any,
           placement: tuple[float, float, float, float]) -> dict[str, Any]:
    return colour_steps(work.meta, work.model, chosen.white_xy, to_xyz, camera_white, chosen.space, chosen.look,
                        chosen.exposure, placement, work.masks, work.auto_ev)


# What develop glances at for its automatic choices: the picture binned
# to this longer side, in camera values.
GLANCE = 256
# Pixels with a channel this close to its clip are left out of the grey world.
NEAR_CLIP = 0.98
# exposure="auto": the share of pixels that may reach white in some
# channel, the grey the median luminance is lifted to, and the EVs it may
# choose.
AUTO_CLIPPED = 1.0
AUTO_TOLERATED = 2.0  # clipped at the file's own exposure, a frame is not darkened
MIDDLE_GREY = 0.18
AUTO_RANGE = (-6.0, 10.0)
AUTO_STEPS = 10  # halvings of the range: 1/64 EV
WHITE_FLOAT = 254.5 / 255


def neutral_of_multipliers(multipliers: Any) -> tuple[float, ...]:
    """rawpy's white balance multipliers (r, g, b[, g2]: each channel's
    gain, as LibRaw's camera_whitebalance and user_wb) as the camera neutral
    they undo: neutral_c = 1 / multiplier_c (the two greens averaged; a
    second green of 0 is the first, as LibRaw writes it)."""
    try:
        m = [float(v) for v in multipliers]
    except (TypeError, ValueError):
        m = []
    if len(m) == 4 and m[3] == 0:
        m[3] = m[1]  # LibRaw's word for a second green like the first
    if len(m) not in (3, 4) or not all(math.isfinite(v) and v > 0 for v in m):
        raise ValueError(f"wb_multipliers must be 3 or 4 numbers above 0 (r, g, b[, g2]), not {multipliers!r}")
    green = (m[1] + m[3]) / 2 if len(m) == 4 else m[1]
    return 1.0 / m[0], 1.0 / green, 1.0 / m[2]


def camera_glance(linear: np.ndarray, meta: dict[str, Any], photometric: int, rect: tuple[int, int, int, int],
                  threads: int) -> np.ndarray | None:
    """The cropped picture at most GLANCE pixels on its longer side, (h, w, 3)
    float32 camera values (a Bayer mosaic binned per 2x2 cell); None when it
    has not three planes."""
    left, top, right, bottom = rect
    if photometric == _CFA:
        cells = (left // 2, top // 2, max(1, (right - left) // 2), max(1, (bottom - top) // 2))
        w, h = fitted_size(cells[2:], GLANCE) or cells[2:]
        pattern = [int(c) for c in meta["cfa_pattern"]]
        if sorted(set(pattern)) != [0, 1, 2]:
            return None
        out: np.ndarray = _core.bin_resample(linear, pattern, cells, w, h, threads)
        return out
    if linear.ndim != 3 or linear.shape[2] != 3:
        return None
    view = linear[top:bottom, left:right]
    w, h = fitted_size((view.shape[1], view.shape[0]), GLANCE) or (view.shape[1], view.shape[0])
    return area_resample(view, w, h, threads)


def grey_world(glance: np.ndarray | None) -> tuple[float, float, float] | None:
    """The camera neutral of a grey world: each channel's mean over the
    pixels where no channel is within 2% of its clip (1) and every channel
    is above 0; None when no pixel qualifies."""
    if glance is None:
        return None
    px = glance.reshape(-1, 3).astype(np.float64)
    px = px[np.all(np.isfinite(px), axis=1) & (px.max(axis=1) < NEAR_CLIP) & (px.min(axis=1) > 0)]
    if not len(px):
        return None
    mean = px.mean(axis=0)
    return tuple(float(v) for v in mean / mean.max())  # type: ignore[return-value]


def auto_exposure(glance: np.ndarray | None, to_xyz: np.ndarray | None, camera_white: np.ndarray,
                  baseline: float, rendered: Callable[[float], np.ndarray], darkest: float) -> float:
    """EV added to the file's own exposure (baseline): no more than lifts
    the median luminance to middle grey (a frame whose mid-tones sit there
    or above is not brightened), and at most what keeps all but AUTO_CLIPPED
    % of the pixels below white in every channel of the rendered picture
    (rendered(ev): the glance through white balance, the profile and the
    tone curve) -- darker than the file's own exposure where it clips more,
    down to darkest (below which white stays white: only the mid-tones
    would darken) when it clips more than AUTO_TOLERATED %; where even
    darkest clips more, no more than it does. One gain for every pixel: hue
    is kept. 0 without a glance."""
    if glance is None or to_xyz is None or to_xyz.shape[1] != 3:
        return 0.0
    camera = np.minimum(glance.reshape(-1, 3), camera_white.astype(np.float32))
    y = (camera @ to_xyz[1].astype(np.float32))
    y = y[np.isfinite(y)]
    middle = float(np.median(y)) if y.size else 0.0
    lift = math.log2(MIDDLE_GREY / middle) - baseline if middle > 0 else AUTO_RANGE[1]
    low = min(max(darkest, AUTO_RANGE[0]), 0.0)
    high = min(max(lift, 0.0), AUTO_RANGE[1])

    def clipped(ev: float) -> float:
        picture = rendered(ev)
        return float(np.mean(np.any(picture.reshape(-1, picture.shape[-1]) >= WHITE_FLOAT, axis=1)))

    at_zero = clipped(0.0)
    if at_zero <= AUTO_TOLERATED / 100:
        low = 0.0  # about right already: not darkened
    allowed = max(clipped(low) if low < 0 else at_zero, AUTO_CLIPPED / 100)
    if clipped(high) <= allowed:
        return high
    for _ in range(AUTO_STEPS):  # the largest EV that clips no more than allowed
        ev = (low + high) / 2
        low, high = (ev, high) if clipped(ev) <= allowed else (low, ev)
    return low


def scaled_placement(placement: tuple[float, float, float, float], crop: tuple[int, int],
                     view: np.ndarray) -> tuple[float, float, float, float]:
    """Where the view's pixels lie in stage 3, in view pixels, when the crop
    (width, height) was resampled to the view's size."""
    kx, ky = view.shape[1] / max(crop[0], 1), view.shape[0] / max(crop[1], 1)
    left, top, width, height = placement
    return left * kx, top * ky, width * kx, height * ky


def colour_steps(meta: dict[str, Any], model: Any, xy: Any, to_xyz: Any, camera_white: Any, space: str, look: str,
                 exposure: float, placement: tuple[float, float, float, float],
                 masks: dict[str, np.ndarray] | None, scene_gain: bool = False) -> dict[str, Any]:
    try:
        return render_steps(meta, model, xy, to_xyz, camera_white, space, look, float(exposure), placement, masks,
                            scene_gain)
    except np.linalg.LinAlgError:
        raise _core.DngError("the colour matrices cannot be inverted at this white balance") from None


def gray_of(out: np.ndarray) -> np.ndarray:
    return np.ascontiguousarray(out[:, :, 0])  # the three channels are the same Y
