"""Every image a DNG holds besides the raw one: the listing the core gives,
shaped for users, and the helpers over it (previews, depth, masks)."""

from __future__ import annotations

import math
import struct
from typing import Any

import numpy as np

from .. import _core
from . import source as _source
from .held import Held

# PreviewColorSpace by its code.
_PREVIEW_SPACES = {0: "unknown", 1: "gray-2.2", 2: "srgb", 3: "adobe-rgb", 4: "prophoto"}
# Tags whose value is one whole number; the others stay lists or floats.
_WHOLE = {"preview_color_space", "cache_version", "orientation", "depth_format", "depth_units",
          "depth_measure_type", "noise_reduction_applied", "jxl_effort", "jxl_decode_speed"}
_ONE = _WHOLE | {"raw_to_preview_gain", "depth_near", "depth_far", "best_quality_scale", "baseline_sharpness",
                 "jxl_distance"}
_PREVIEWS = ("preview", "alternative_preview")
_SAMPLES_PER_FILE_BYTE = 1024  # as the core bounds any image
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
            # A damaged area (not four whole numbers of 0 or more) is left
            # out: the mask is then taken as stored.
            if len(value) == 4 and all(math.isfinite(v) and v >= 0 and v == int(v) for v in value):
                tags[name] = [int(v) for v in value]
            else:
                del tags[name]
        elif name == "xmp" and isinstance(value, bytes):
            tags[name] = value.rstrip(b"\0").decode("utf-8", "replace")
    if entry["kind"] in _PREVIEWS:
        code = tags.get("preview_color_space", 1 if entry["samples_per_pixel"] == 1 else 2)
        tags["preview_color_space"] = _PREVIEW_SPACES.get(code, "unknown")
    return tags


def images(source: Held, coding: bool = False) -> list[dict[str, Any]]:
    """The listing of the file's images; with coding, each entry's coding
    read from its first chunk (a read of at most 64 KiB each), which only
    the listing shown to callers needs."""
    rows = source.listing()
    out = []
    for i, r in enumerate(rows):
        out.append({
            "index": i, "kind": r["kind"], "ifd": r["ifd"], "new_subfile_type": r["new_subfile_type"],
            "width": r["width"], "height": r["height"], "samples_per_pixel": r["samples_per_pixel"],
            "bits_per_sample": r["bits_per_sample"], "sample_format": r["sample_format"],
            "compression": r["compression"], "photometric_interpretation": r["photometric_interpretation"],
            "rendered": r["kind"] in _PREVIEWS and r["photometric_interpretation"] in _PICTURES,
            "data": r["data"], "tags": _tags(r)})
        if coding:
            out[-1]["coding"] = _coding(source, out[-1])
    return out


_CODINGS = {1: "uncompressed", 7: "lossless JPEG", 8: "Deflate", 32946: "Deflate", 34892: "lossy JPEG",
            52546: "JPEG XL", 9: "VC-5 (lossy wavelet)"}
_FRAME_BYTES = 1 << 16  # where a JPEG's frame header lies, past its tables


def _coding(source: Held, entry: dict[str, Any]) -> str:
    """What the image's data is: compression 7 holds lossless JPEG (SOF3)
    or DCT frames -- a picture's JPEG, or lossy raw data in some writers'
    files (Blackmagic's CinemaDNG); JPEG XL is lossy where a distance is
    given."""
    code = entry["compression"]
    name = _CODINGS.get(code, f"compression {code}")
    if code == 52546 and (entry["tags"].get("jxl_distance") or 0) > 0:
        return "lossy JPEG XL"
    if code != 7:
        return name
    first = entry["data"] or _first_chunk(source, entry["ifd"])
    if first is None:
        return name
    frame = _core.jpeg_frame(source.read_range(first[0], min(first[1], _FRAME_BYTES)))
    if frame is None or frame[0] == 0xC3:
        return name
    return "JPEG" if entry["rendered"] or entry["photometric_interpretation"] in _PICTURES else "lossy JPEG"


def _first_chunk(source: Held, ifd: str) -> tuple[int, int] | None:
    """(offset, length) of a directory's first tile or strip, if its tags give one."""
    try:
        at = [path for path, _ in source.directories()].index(ifd)
        tags = source.tag_values()[at]
    except (ValueError, IndexError, _core.DngError):
        return None
    for offsets, counts in ((324, 325), (273, 279)):
        o, n = tags.get(offsets), tags.get(counts)
        o, n = (o[0] if isinstance(o, tuple) and o else o), (n[0] if isinstance(n, tuple) and n else n)
        if isinstance(o, int) and isinstance(n, int) and 0 <= o < source.size and n > 0:
            return o, min(n, source.size - o)
    return None


def read_image(data: Held, index: int, threads: int = 1) -> np.ndarray:
    if isinstance(index, bool) or not isinstance(index, (int, np.integer)) or index < 0:
        raise ValueError(f"index must be a number of 0 or more (an entry of dng.images), not {index!r}")
    listing = images(data)
    if index >= len(listing):
        raise IndexError(f"image {index}: the file holds {len(listing)} (0 to {len(listing) - 1})")
    return _read(data, listing[index], threads)


def _read(data: Held, entry: dict[str, Any], threads: int) -> np.ndarray:
    """The samples of a listed image."""
    whole = _one_jpeg_picture(data, entry)
    if whole is not None:
        return whole
    a: np.ndarray = data.load(_source.IMAGE, threads, image=int(entry["index"]))
    bits = entry["bits_per_sample"]
    if a.dtype == np.uint16 and bits and max(bits) <= 8:
        # A stream of more bits than the directory says keeps its values.
        top = int(a.max()) if a.size else 0
        if top > 255:
            raise _core.DngError(f"the image ({entry['ifd']}) holds samples up to {top} where "
                                 f"BitsPerSample says {max(bits)} bits")
        a = a.astype(np.uint8)
    return a


def _one_jpeg_picture(data: Held, entry: dict[str, Any]) -> np.ndarray | None:
    """An 8-bit picture stored as one DCT JPEG stream whose frame is the
    directory's: decoded by the codec straight into the array returned
    (no 16-bit copy on the way). None for anything else: the core reads it."""
    if (entry["compression"] not in (7, 34892) or entry["data"] is None or entry["photometric_interpretation"]
            not in _PICTURES or not entry["bits_per_sample"] or max(entry["bits_per_sample"]) > 8):
        return None
    try:
        import imagecodecs
    except ImportError:
        return None
    spp = entry["samples_per_pixel"]
    if entry["width"] * entry["height"] * spp > _SAMPLES_PER_FILE_BYTE * data.size:
        return None  # the core refuses it, as it refuses any image its file cannot hold
    offset, length = entry["data"]
    stream = data.read_range(offset, length)
    frame = _core.jpeg_frame(stream)
    if frame is None or frame[0] == 0xC3 or frame[1:4] != (entry["width"], entry["height"], spp):
        return None
    try:
        picture = np.asarray(imagecodecs.jpeg8_decode(stream))
    except Exception:
        return None  # the core says what is wrong with it
    want = (entry["height"], entry["width"]) + ((spp,) if spp > 1 else ())
    return picture if picture.dtype == np.uint8 and picture.shape == want else None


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


def preview(data: Held, min_size: int | None = None, threads: int = 1, orient: bool = True) -> np.ndarray | None:
    listing = images(data)
    chosen = _pick(listing, min_size)
    if chosen is None:
        return None
    picture = _read(data, chosen, threads)
    return np.ascontiguousarray(oriented(picture, _orientation(listing, chosen))) if orient else picture


_STREAMS = {7: "jpeg", 34892: "jpeg", 52546: "jxl"}
_SIGNATURES = {"jpeg": (b"\xff\xd8\xff",), "jxl": (b"\xff\x0a", b"\0\0\0\x0cJXL \r\n\x87\n")}


def preview_bytes(data: Held, min_size: int | None = None) -> tuple[bytes, str] | None:
    listing = images(data)
    chosen = _pick(listing, min_size)
    if chosen is None:
        return None
    kind = _STREAMS.get(chosen["compression"])
    if kind is None or chosen["data"] is None:
        return None  # not one encoded stream: dng.preview decodes it
    offset, length = chosen["data"]
    stream = data.read_range(offset, length)
    if not stream.startswith(_SIGNATURES[kind]):
        raise _core.DngError(f"the preview ({chosen['ifd']}) is not a {'JPEG' if kind == 'jpeg' else 'JPEG XL'} "
                             f"stream: its data starts with {stream[:8].hex(' ') or 'nothing'}")
    if kind == "jpeg":
        stream = with_exif_orientation(stream, _orientation(listing, chosen))
    return stream, kind


def _orientation(listing: list[dict[str, Any]], entry: dict[str, Any]) -> int:
    """The preview's own Orientation, else the file's (IFD 0's); 1 when
    neither is one of 1 to 8."""
    for e in (entry, *(e for e in listing if e["ifd"] == "IFD0")):
        value = e["tags"].get("orientation")
        if value is not None:
            return value if value in range(1, 9) else 1
    return 1


def oriented(image: np.ndarray, orientation: int) -> np.ndarray:
    """Orientation (1 to 8) applied to an (H, W) or (H, W, C) picture, as a view."""
    turned = image.swapaxes(0, 1) if 5 <= orientation <= 8 else image
    rows, cols = {2: (1, -1), 3: (-1, -1), 4: (-1, 1), 6: (1, -1), 7: (-1, -1), 8: (-1, 1)}.get(orientation, (1, 1))
    return turned[::rows, ::cols]


def with_exif_orientation(stream: bytes, orientation: int) -> bytes:
    """A JPEG stream that displays upright: an Exif APP1 holding only the
    Orientation put after SOI (and after a JFIF APP0), the coded data
    untouched. Unchanged for orientation 1, or when the stream has an Exif
    segment of its own."""
    if orientation == 1 or _has_exif(stream):
        return stream
    tiff = (b"II*\0" + struct.pack("<IH", 8, 1) + struct.pack("<HHIHH", 0x112, 3, 1, orientation, 0)
            + struct.pack("<I", 0))
    app1 = b"\xff\xe1" + struct.pack(">H", 2 + 6 + len(tiff)) + b"Exif\0\0" + tiff
    at = 2
    if stream[2:4] == b"\xff\xe0" and len(stream) >= 6:
        at = min(len(stream), 4 + struct.unpack(">H", stream[4:6])[0])
    return stream[:at] + app1 + stream[at:]


def _has_exif(stream: bytes) -> bool:
    """An APP1 Exif among the segments before the first that is not APPn."""
    at = 2
    while at + 4 <= len(stream) and stream[at] == 0xFF and 0xE0 <= stream[at + 1] <= 0xEF:
        if stream[at + 1] == 0xE1 and stream[at + 4:at + 10] == b"Exif\0\0":
            return True
        at += 2 + struct.unpack(">H", stream[at + 2:at + 4])[0]
    return False


def _one(listing: list[dict[str, Any]], *kinds: str) -> dict[str, Any] | None:
    for kind in kinds:
        for e in listing:
            if e["kind"] == kind:
                return e
    return None


def depth(data: Held, threads: int = 1) -> np.ndarray | None:
    entry = _one(images(data), "depth_map", "preview_depth_map")
    if entry is None:
        return None
    bits = entry["bits_per_sample"]
    if entry["sample_format"] not in (0, 1) or not bits or max(bits) > 16:
        raise _core.DngError(f"the depth map ({entry['ifd']}) holds {'float' if entry['sample_format'] == 3 else ''}"
                             f"{bits} bits per sample: depth maps are 8 or 16-bit whole numbers")
    codes = _read(data, entry, threads)
    t = entry["tags"]
    form, near, far = t.get("depth_format", 0), t.get("depth_near", math.nan), t.get("depth_far", math.nan)
    # Distances are known for a known format and near < far, near at 0 or
    # beyond (beyond 0 for the inverse form, whose 1/d would not exist).
    known = form in (1, 2) and math.isfinite(near) and not math.isnan(far) and far > near
    if not known or near < 0 or form == 2 and near == 0:
        return np.full(codes.shape, np.nan, np.float32)
    # Every code's distance once (at most 65536 of them), then one lookup a
    # sample: the output is the one large array made.
    v = np.arange(2 ** max(bits), dtype=np.float64) / float(2 ** max(bits) - 1)
    with np.errstate(divide="ignore", invalid="ignore", over="ignore"):
        if math.isinf(far):  # far = 1/0: infinity
            table = np.where(v > 0, np.inf, near) if form == 1 else near / (1 - v)
        elif form == 1:
            table = near + v * (far - near)
        else:  # 1/d linear in the code
            table = near * far / (far - v * (far - near))
    table = table.astype(np.float32)
    out = np.empty(codes.shape, np.float32)
    for y in range(0, codes.shape[0], 256):  # in bands: the indices NumPy widens stay small
        np.take(table, codes[y:y + 256], out=out[y:y + 256])
    return out


def transparency(data: Held, threads: int = 1) -> np.ndarray | None:
    entry = _one(images(data), "transparency_mask")
    return None if entry is None else _read(data, entry, threads)


def semantic_masks(data: Held, threads: int = 1, names: Any = None, strict: bool = True) -> dict[str, np.ndarray]:
    """names: only these (all when None). The masks decoded, and the full
    areas they are placed in, hold at most 1024 samples per byte of the file
    between them, as one image may: many directories pointing at one
    compressed stream cannot multiply it. A mask that cannot be read (or
    placed within that bound) raises DngError when it was asked for by name
    (and strict: develop renders without it, as the reference does), and is
    left out otherwise."""
    if isinstance(names, str):
        names = {names}
    out: dict[str, np.ndarray] = {}
    budget = _SAMPLES_PER_FILE_BYTE * data.size
    for e in images(data):
        name = e["tags"].get("semantic_name")
        if e["kind"] != "semantic_mask" or not name or name in out or (names is not None and name not in names):
            continue
        try:
            area = _area(e)
            samples = max(e["width"] * e["height"], area[2] * area[3] if area else 0) * e["samples_per_pixel"]
            if samples > budget:
                raise _core.DngError(f"its {samples} samples are more than the file's size allows the masks "
                                     f"(1024 a byte, {budget} left)")
            budget -= samples
            out[name] = _placed(_read(data, e, threads), area)
        except _core.DngError as exc:
            if names is not None and strict:
                raise _core.DngError(f"the semantic mask {name!r} ({e['ifd']}) cannot be read: {exc}") from None
    return out


def _area(entry: dict[str, Any]) -> list[int] | None:
    """MaskSubArea (top, left, full width, full height) when it holds the
    stored mask; None when it is absent or does not (the mask is then taken
    as stored, as the reference takes it)."""
    area = entry["tags"].get("mask_sub_area")
    if not area:
        return None
    top, left, width, height = area
    if top + entry["height"] > height or left + entry["width"] > width:
        return None
    return area


def _placed(mask: np.ndarray, area: list[int] | None) -> np.ndarray:
    """The mask inside its full area, zero elsewhere; as stored without one."""
    if area is None:
        return mask
    top, left, width, height = area
    h, w = mask.shape[:2]
    full = np.zeros((height, width) + mask.shape[2:], mask.dtype)
    full[top:top + h, left:left + w] = mask
    return full


def enhanced_stage3(source: Held, meta: dict[str, Any], threads: int) -> tuple[np.ndarray, dict[str, Any]] | None:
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
