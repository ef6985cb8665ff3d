"""Every image a DNG holds besides the raw one: the listing the core gives,
shaped for users, and the helpers over it (previews, depth, masks)."""

from __future__ import annotations

import math
import os
from typing import Any

import numpy as np

from . import _core, _source

# PreviewColorSpace by its code.
_PREVIEW_SPACES = {0: "unknown", 1: "gray-2.2", 2: "srgb", 3: "adobe-rgb", 4: "prophoto"}
# Tags whose value is one whole number; the others stay lists or floats.
_WHOLE = {"preview_color_space", "cache_version", "orientation", "depth_format", "depth_units",
          "depth_measure_type", "noise_reduction_applied", "jxl_effort", "jxl_decode_speed"}
_ONE = _WHOLE | {"raw_to_preview_gain", "depth_near", "depth_far", "best_quality_scale", "baseline_sharpness",
                 "jxl_distance"}
_PREVIEWS = ("preview", "alternative_preview")
_PICTURES = (1, 2, 6)  # gray, RGB, YCbCr; CFA or LinearRaw data would be a reduced raw preview


def _tags(entry: dict[str, Any]) -> dict[str, Any]:
    tags = dict(entry["tags"])
    for name, value in list(tags.items()):
        if name in _ONE and isinstance(value, list):
            if not value:
                del tags[name]
                continue
            tags[name] = int(value[0]) if name in _WHOLE and math.isfinite(value[0]) else float(value[0])
        elif name == "mask_sub_area" and isinstance(value, list):
            tags[name] = [int(v) for v in value]
        elif name == "xmp" and isinstance(value, bytes):
            tags[name] = value.rstrip(b"\0").decode("utf-8", "replace")
    if entry["kind"] in _PREVIEWS:
        code = tags.get("preview_color_space", 1 if entry["samples_per_pixel"] == 1 else 2)
        tags["preview_color_space"] = _PREVIEW_SPACES.get(code, "unknown")
    return tags


def images(source: Any) -> list[dict[str, Any]]:
    rows = _source.call(_core, source, _source.IMAGES)
    out = []
    for i, r in enumerate(rows):
        out.append({
            "index": i, "kind": r["kind"], "ifd": r["ifd"], "new_subfile_type": r["new_subfile_type"],
            "width": r["width"], "height": r["height"], "samples_per_pixel": r["samples_per_pixel"],
            "bits_per_sample": r["bits_per_sample"], "sample_format": r["sample_format"],
            "compression": r["compression"], "photometric_interpretation": r["photometric_interpretation"],
            "rendered": r["kind"] in _PREVIEWS and r["photometric_interpretation"] in _PICTURES,
            "data": r["data"], "tags": _tags(r)})
    return out


def read_image(source: Any, index: int, threads: int = 1) -> np.ndarray:
    if isinstance(index, bool) or not isinstance(index, (int, np.integer)) or index < 0:
        raise ValueError(f"index must be a number of 0 or more (an entry of dng.images), not {index!r}")
    data = _held(source)
    listing = images(data)
    if index >= len(listing):
        raise IndexError(f"image {index}: the file holds {len(listing)} (0 to {len(listing) - 1})")
    return _read(data, listing[index], threads)


def _read(data: Any, entry: dict[str, Any], threads: int) -> np.ndarray:
    """The samples of a listed image; data as _held gives it."""
    a: np.ndarray = _source.call(_core, data, _source.IMAGE, threads, image=int(entry["index"]))
    bits = entry["bits_per_sample"]
    if a.dtype == np.uint16 and bits and max(bits) <= 8:
        a = a.astype(np.uint8)
    return a


def _rendered_previews(listing: list[dict[str, Any]]) -> list[dict[str, Any]]:
    return [e for e in listing if e["kind"] == "preview" and e["rendered"] and e["width"] and e["height"]]


def _pick(listing: list[dict[str, Any]], min_size: int | None) -> dict[str, Any] | None:
    found = sorted(_rendered_previews(listing), key=lambda e: max(e["width"], e["height"]))
    if not found:
        return None
    if min_size is not None:
        if isinstance(min_size, bool) or not isinstance(min_size, int) or min_size < 1:
            raise ValueError(f"min_size must be a number of pixels above 0, not {min_size!r}")
        for e in found:
            if max(e["width"], e["height"]) >= min_size:
                return e
    return found[-1]


def preview(source: Any, min_size: int | None = None, threads: int = 1) -> np.ndarray | None:
    data = _held(source)
    chosen = _pick(images(data), min_size)
    return None if chosen is None else _read(data, chosen, threads)


_STREAMS = {7: "jpeg", 34892: "jpeg", 52546: "jxl"}


def preview_bytes(source: Any, min_size: int | None = None) -> tuple[bytes, str] | None:
    data = _held(source)
    chosen = _pick(images(data), min_size)
    if chosen is None:
        return None
    kind = _STREAMS.get(chosen["compression"])
    if kind is None or chosen["data"] is None:
        raise _core.DngError(f"the preview ({chosen['ifd']}) is stored with compression {chosen['compression']} "
                             "in more than one piece or not as a JPEG or JPEG XL stream: dng.preview decodes it")
    offset, length = chosen["data"]
    return bytes(_range(data, offset, length)), kind


def _held(source: Any) -> Any:
    """A path stays a path (each call opens it); a file object is read once."""
    if isinstance(source, (str, os.PathLike)):
        return source
    try:
        memoryview(source).release()
        return source
    except TypeError:
        pass
    if callable(getattr(source, "read", None)):
        _source.check_binary(source)
        return source.read()
    return source


def _range(source: Any, offset: int, length: int) -> bytes:
    if isinstance(source, (str, os.PathLike)):
        with open(source, "rb") as f:
            f.seek(offset)
            return f.read(length)
    return bytes(memoryview(source).cast("B")[offset:offset + length])


def _one(listing: list[dict[str, Any]], *kinds: str) -> dict[str, Any] | None:
    for kind in kinds:
        for e in listing:
            if e["kind"] == kind:
                return e
    return None


def depth(source: Any, threads: int = 1) -> np.ndarray | None:
    data = _held(source)
    entry = _one(images(data), "depth_map", "preview_depth_map")
    if entry is None:
        return None
    codes = _read(data, entry, threads)
    top = float(2 ** max(entry["bits_per_sample"]) - 1)
    v = codes.astype(np.float64) / top
    t = entry["tags"]
    form, near, far = t.get("depth_format", 0), t.get("depth_near", math.nan), t.get("depth_far", math.nan)
    if form not in (1, 2) or not math.isfinite(near) or math.isnan(far) or far <= near:
        return np.full(codes.shape, np.nan, np.float32)
    with np.errstate(divide="ignore", invalid="ignore"):
        if math.isinf(far):  # far = 1/0: infinity
            d = np.where(v > 0, np.inf, near) if form == 1 else near / (1 - v)
        elif form == 1:
            d = near + v * (far - near)
        else:  # 1/d linear in the code
            d = near * far / (far - v * (far - near))
    return np.asarray(d, np.float32)


def transparency(source: Any, threads: int = 1) -> np.ndarray | None:
    data = _held(source)
    entry = _one(images(data), "transparency_mask")
    return None if entry is None else _read(data, entry, threads)


def semantic_masks(source: Any, threads: int = 1, names: Any = None) -> dict[str, np.ndarray]:
    """names: only these (all when None). The masks decoded hold at most
    1024 samples per byte of the file between them, as one image may: many
    directories pointing at one compressed stream cannot multiply it."""
    data = _held(source)
    out: dict[str, np.ndarray] = {}
    budget = 1024 * _size(data)
    for e in images(data):
        name = e["tags"].get("semantic_name")
        if e["kind"] != "semantic_mask" or not name or name in out or (names is not None and name not in names):
            continue
        budget -= e["width"] * e["height"] * e["samples_per_pixel"]
        if budget < 0:
            break
        try:
            mask = _read(data, e, threads)
        except _core.DngError:
            continue  # a damaged mask is left out; the others and the raw image stay readable
        out[name] = _placed(mask, e["tags"].get("mask_sub_area"))
    return out


def _size(data: Any) -> int:
    if isinstance(data, (str, os.PathLike)):
        return os.path.getsize(data)
    return memoryview(data).nbytes


def _placed(mask: np.ndarray, area: list[int] | None) -> np.ndarray:
    """The mask inside its full area (top, left, full width, full height),
    zero elsewhere; as stored when the area is absent or does not hold it."""
    if not area or len(area) != 4:
        return mask
    top, left, width, height = area
    h, w = mask.shape[:2]
    if top < 0 or left < 0 or top + h > height or left + w > width or width * height > 64 * max(1, h * w):
        return mask
    full = np.zeros((height, width) + mask.shape[2:], mask.dtype)
    full[top:top + h, left:left + w] = mask
    return full


def enhanced_stage3(source: Any, meta: dict[str, Any], threads: int) -> tuple[np.ndarray, dict[str, Any]] | None:
    """The enhanced image as develop's linear stage 3: float32 (H, W, C),
    black (its first BlackLevel) at 0 and full scale at 1; and the metadata
    with its own crop and scale where it has them, and no OpcodeList3. None
    when the file has none."""
    entry = _one(images(source), "enhanced")
    if entry is None:
        return None
    samples = _read(source, entry, threads)
    if samples.ndim == 2:
        samples = samples[:, :, None]
    t = entry["tags"]
    black = float(t["black_level"][0]) if t.get("black_level") else 0.0
    top = 1.0 if samples.dtype == np.float32 else float(2 ** max(entry["bits_per_sample"]) - 1)
    if not math.isfinite(black) or black >= top:
        black = 0.0
    linear = np.empty(samples.shape, np.float32)
    np.subtract(samples, black, out=linear, casting="unsafe")
    linear *= np.float32(1.0 / (top - black))
    meta = dict(meta, opcode_list_3=None, sample_format=3 if samples.dtype == np.float32 else 1,
                samples_per_pixel=samples.shape[2], photometric_interpretation=34892)
    if t.get("default_crop_origin") and t.get("default_crop_size"):
        meta["default_crop_origin"], meta["default_crop_size"] = t["default_crop_origin"], t["default_crop_size"]
    if t.get("default_scale"):
        meta["colour"] = dict(meta["colour"], default_scale=t["default_scale"])
    return linear, meta
