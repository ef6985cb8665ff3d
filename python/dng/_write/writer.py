"""DNG files written from NumPy: the raw image in tiles of lossless JPEG,
JPEG XL, Deflate or none, its metadata as dng.load gives it, a rendered
preview and thumbnail, and the raw image's digest."""

from __future__ import annotations

import errno
import hashlib
import io
import math
import os
import struct
import tempfile
from concurrent.futures import ThreadPoolExecutor
from typing import IO, Any, Callable, Mapping, Sequence, Union

import numpy as np
import numpy.typing as npt

from .. import _core
from .._read.held import Held
from .._render.develop import develop
from . import opcode_bytes as _opcode_bytes
from . import profile_out as _profile_out
from . import keys as _write_keys
from .tags_out import (ASCII, BYTE, DOUBLE, FLOAT, LONG, RATIONAL, SHORT, SRATIONAL, UNDEFINED, Directory, as_floats,
                        integer_kind)

Target = Union[str, "os.PathLike[str]", IO[bytes]]

_IFD0_TEXT = [("make", 271), ("model", 272), ("unique_camera_model", 50708), ("serial_number", 50735)]
_RAW_VALUES = [("default_scale", 50718, RATIONAL), ("best_quality_scale", 50780, RATIONAL)]
_OTHER_KEYS = {
    "cfa_pattern", "cfa_repeat_rows", "cfa_repeat_cols", "cfa_layout", "black_level", "black_level_repeat_rows",
    "black_level_repeat_cols", "white_level", "white_level_per_sample", "linearization_table", "active_area",
    "default_crop_origin", "default_crop_size", "black_level_delta_h", "black_level_delta_v", "masked_areas",
    "orientation", "noise_profile", "opcode_list_1", "opcode_list_2", "opcode_list_3", "iso_speed",
    "exposure_time", "f_number", "focal_length", "datetime_original", "gps", "xmp", "camera_profiles"}
KEYS = frozenset([k for k, _, _ in _profile_out.VALUES] + [k for k, _ in _profile_out.TEXT]
                 + _profile_out.STRUCTURES + [k for k, _ in _IFD0_TEXT] + [k for k, _, _ in _RAW_VALUES]
                 ) | _OTHER_KEYS

_Pictures = tuple[np.ndarray, Union[bytes, None], tuple[int, int]]
_Encoded = tuple[int, Sequence[Union[bytes, memoryview]], int]
_COLOURS = {"R": 0, "G": 1, "B": 2, "C": 3, "M": 4, "Y": 5, "W": 6}
# Lossless JPEG XL: within 1% of the smallest files of efforts 1-9 on the
# corpus's real mosaics, in two thirds of effort 7's time
# (bench/bench_jxl_effort.py).
DEFAULT_JXL_EFFORT = 6
# Bytes a tile holds, as the reference sizes them.
_TILE_BUDGET = {"ljpeg": 128 << 10, "deflate": 512 << 10, "jxl": 1 << 20}


# Keys of which a file holds one or the other: a keyword drops the
# metadata's other.
_ALTERNATIVES = {"white_level": "white_level_per_sample", "white_level_per_sample": "white_level",
                 "as_shot_neutral": "as_shot_white_xy", "as_shot_white_xy": "as_shot_neutral"}


def _values(metadata: Mapping[str, Any] | None, overrides: Mapping[str, Any]) -> dict[str, Any]:
    """metadata's keys (the colour tags in full where dng.load gives them,
    unless the caller changed the top-level key), then the keywords."""
    if metadata is not None and not isinstance(metadata, Mapping):
        raise TypeError(f"metadata takes a dict as dng.load gives it, not {type(metadata).__name__}")
    out: dict[str, Any] = {}
    if metadata is not None:
        out.update({k: v for k, v in metadata.items() if k in KEYS})
        colour = metadata.get("colour") or {}
        if not isinstance(colour, Mapping):
            raise TypeError("metadata['colour'] takes a dict as dng.load gives it")
        for k, v in colour.items():
            if k in KEYS and not _edited(out.get(k), v):
                out[k] = v
        out = {k: v for k, v in out.items() if v is not None}
        if metadata.get("has_active_area") is False and not np.any(out.get("active_area", 0)):
            out.pop("active_area", None)  # the file had none; dng.load shows zeros
        white = out.get("white_level_per_sample")
        if white is not None and "white_level" in out and np.size(white) and np.ptp(np.asarray(white, float)) == 0:
            out.pop("white_level_per_sample")  # one level: the top-level key says it, edited or not
        if np.size(out.get("as_shot_neutral", [])) and "as_shot_white_xy" in out and "as_shot_white_xy" not in metadata:
            out.pop("as_shot_white_xy")  # dng.load's top level shows [] for a file of white xy: this was set
    for k in overrides:
        if k in _ALTERNATIVES and _ALTERNATIVES[k] not in overrides:
            out.pop(_ALTERNATIVES[k], None)
    out.update(overrides)
    _write_keys.check(out)
    return out


def _edited(top: Any, full: Any) -> bool:
    """Whether a top-level colour key of dng.load's dict holds something
    other than its colour dict's value: the file's tag at full precision, or
    None with the top level showing the default of a missing tag."""
    if top is None:
        return False
    if full is None:
        a = np.asarray(top)
        default = 255 if a.ndim == 0 else 0
        return a.dtype.kind not in "biuf" or bool(np.any(a != default))
    try:
        return not np.array_equal(np.asarray(top, np.float32).ravel(), np.asarray(full, np.float32).ravel())
    except (TypeError, ValueError):
        return True


def _cfa(values: dict[str, Any], given: Any) -> tuple[int, int, list[int]]:
    """(rows, cols, pattern) from cfa_pattern="RGGB", a flat list of 4, a
    nested list, or the metadata's pattern and repeat dims."""
    if given is None and values.get("cfa_pattern"):
        given = values["cfa_pattern"]
        rows, cols = int(values.get("cfa_repeat_rows") or 2), int(values.get("cfa_repeat_cols") or 2)
        flat = [int(x) for x in given]
    elif given is None or isinstance(given, str):
        text = (given or "RGGB").upper()
        if not text or any(ch not in _COLOURS for ch in text) or math.isqrt(len(text)) ** 2 != len(text):
            raise ValueError(f"cfa_pattern {given!r}: letters of RGBCMYW for a square pattern, such as 'RGGB'")
        rows = cols = math.isqrt(len(text))
        flat = [_COLOURS[ch] for ch in text]
    else:
        a = np.asarray(given)
        if a.ndim == 1 and a.size == 4:
            a = a.reshape(2, 2)
        if a.ndim != 2 or a.dtype.kind not in "iu":
            raise ValueError("cfa_pattern: a string like 'RGGB', 4 colour numbers, or rows of them")
        rows, cols = a.shape
        flat = [int(x) for x in a.ravel()]
    if not (1 <= rows <= 8 and 1 <= cols <= 8) or len(flat) != rows * cols:
        raise ValueError(f"cfa_pattern: {rows}x{cols} with {len(flat)} colours; 1 to 8 rows and columns")
    if any(not 0 <= c <= 6 for c in flat) or len(set(flat)) < 2:
        raise ValueError(f"cfa_pattern {flat}: colours 0-6 (R G B C M Y W), at least two of them")
    return rows, cols, flat


def _tile_size(width: int, height: int, sample_bytes: int, budget: int) -> tuple[int, int]:
    """The reference's tile for a budget of bytes: near square, balanced
    across the image, sides a multiple of 16 unless the image's."""
    samples = max(1, budget // sample_bytes)

    def balance(side: int, extent: int) -> int:
        n = -(-extent // side)
        side = -(-extent // n)
        return min(-(-side // 16) * 16, extent)

    tw = balance(min(width, round(math.sqrt(samples)), 32768), width)
    tl = balance(min(max(samples // tw, 1), height, 32768), height)
    return tw, tl


def _fields(image: np.ndarray, rows: int, cols: int) -> np.ndarray:
    """The image as stored interleaved: each field (one row and column phase
    of the pattern) a block of its own, field 0 first."""
    out = np.concatenate([image[k::rows] for k in range(rows)], axis=0)
    return np.ascontiguousarray(np.concatenate([out[:, k::cols] for k in range(cols)], axis=1))


def _pixel_digest(image: np.ndarray, threads: int, kind: str | None = None) -> bytes:
    """MD5 of the 256x256 tiles' MD5s, each tile hashed plane by plane in
    little-endian samples (floats as float32; integers as uint16 unless
    kind says otherwise)."""
    a = image if image.ndim == 3 else image[:, :, None]
    h, w, _ = a.shape
    kind = kind or ("<f4" if a.dtype.kind == "f" else "<u2")
    th, tw = min(256, h), min(256, w)
    boxes = [(y, x) for y in range(0, h, th) for x in range(0, w, tw)]

    def one(box: tuple[int, int]) -> bytes:
        y, x = box
        t = np.ascontiguousarray(a[y:y + th, x:x + tw].transpose(2, 0, 1), dtype=kind)
        return hashlib.md5(t.tobytes()).digest()

    with ThreadPoolExecutor(max(1, threads)) as pool:
        return hashlib.md5(b"".join(pool.map(one, boxes))).digest()


def raw_digest(samples: np.ndarray, threads: int, bits: int = 16, table_entries: int = 0) -> bytes:
    """NewRawImageDigest of stored samples as readers check it: data of at
    most 8 bits, or 16-bit data indexing a LinearizationTable of at most 256
    entries, hashed as 8-bit samples."""
    if samples.dtype == np.uint16 and (bits <= 8 or 0 < table_entries <= 256):
        return _pixel_digest(samples.astype(np.uint8), threads, "<u1")
    return _pixel_digest(samples, threads)


def _stream_digest(tiles: Sequence[Union[bytes, memoryview]]) -> bytes:
    return hashlib.md5(b"".join(hashlib.md5(t).digest() for t in tiles)).digest()


def _opcode_list(name: str, value: Any) -> bytes | None:
    if value is None:
        return None
    data = bytes(value) if isinstance(value, (bytes, bytearray, memoryview)) else _opcode_bytes.list_bytes(value)
    return data if len(data) > 4 or (len(data) == 4 and data != b"\0\0\0\0") else None


def _opcode_versions(data: bytes) -> list[tuple[int, ...]]:
    """The minimum versions of a list's opcodes that may not be skipped."""
    out, pos = [], 4
    for _ in range(struct.unpack_from(">I", data)[0]):
        version, flags, size = tuple(data[pos + 4:pos + 8]), *struct.unpack_from(">II", data, pos + 8)
        if not flags & 1:
            out.append(version)
        pos += 16 + size
    return out


def _exif_time(iso: str) -> tuple[str, str | None]:
    """ "YYYY-MM-DDTHH:MM:SS[+HH:MM]" as Exif's stamp and offset."""
    if len(iso) < 19 or iso[4] != "-" or iso[7] != "-" or iso[10] not in "T " or iso[13] != ":" or iso[16] != ":":
        raise ValueError(f"datetime_original {iso!r}: ISO 8601, YYYY-MM-DDTHH:MM:SS with an optional +HH:MM")
    rest = iso[19:]
    if rest and not (len(rest) == 6 and rest[0] in "+-" and rest[3] == ":"):
        raise ValueError(f"datetime_original {iso!r}: the offset is +HH:MM or -HH:MM")
    return iso[:10].replace("-", ":") + " " + iso[11:19], rest or None


class _Plan:
    """What the file holds, worked out and checked before any encoding."""

    def __init__(self, image: np.ndarray, values: dict[str, Any], cfa_pattern: Any, compression: str | None,
                 tile: Any) -> None:
        self.image = image
        self.values = values
        self.h, self.w = image.shape[:2]
        self.spp = image.shape[2] if image.ndim == 3 else 1
        self.float = image.dtype.kind == "f"
        self.cfa = image.ndim == 2
        if self.cfa:
            self.cfa_rows, self.cfa_cols, self.pattern = _cfa(values, cfa_pattern)
            self.planes = len(set(self.pattern))
        else:
            if cfa_pattern is not None:
                raise ValueError(f"cfa_pattern is for (H, W) mosaics; this image is {image.shape}")
            if not 1 <= self.spp <= 4:
                raise ValueError(f"a LinearRaw image has 1 to 4 samples a pixel, not {self.spp}")
            self.planes = self.spp
        if compression is None:
            compression = "deflate" if self.float else "ljpeg"
        if compression not in ("ljpeg", "jxl", "deflate", "none"):
            raise ValueError(f"compression {compression!r}: 'ljpeg', 'jxl', 'deflate' or 'none'")
        if self.float and compression in ("ljpeg", "jxl"):
            raise ValueError(f"{compression} holds integers; float32 samples take 'deflate' or 'none'")
        if not self.float and compression == "deflate":
            raise ValueError("Deflate is for float samples in DNG (readers flag 16-bit integer Deflate as an "
                             "error); uint16 samples take 'ljpeg', 'jxl' or 'none'")
        if compression == "jxl" and self.spp not in (1, 3):
            raise ValueError(f"JPEG XL tiles hold 1 or 3 samples a pixel, not {self.spp}")
        self.compression = compression
        self.interleave = (self.cfa_rows, self.cfa_cols) if (
            compression == "jxl" and self.cfa and (self.cfa_rows > 1 or self.cfa_cols > 1)
            and self.cfa_rows <= self.h and self.cfa_cols <= self.w) else (1, 1)
        self.tile = self._tiles(tile)

    def _tiles(self, tile: Any) -> tuple[int, int] | None:
        """(width, length) of the tiles, or None for one strip."""
        if tile is None:
            if self.compression == "none":
                return None
            sample_bytes = self.spp * (4 if self.float else 2)
            return _tile_size(self.w, self.h, sample_bytes, _TILE_BUDGET[self.compression])
        if isinstance(tile, int):
            tile = (tile, tile)
        tw, tl = (int(v) for v in tile)
        if not (1 <= tw <= 65535 and 1 <= tl <= 65535):
            raise ValueError(f"tile {tile}: width and length from 1 to 65535")
        return tw, tl


def _ifd0_tags(plan: _Plan, ifd0: Directory, raw: Directory) -> tuple[int, ...]:
    """IFD 0's camera and colour tags; returns the DNG version the content needs."""
    v = plan.values
    version = _profile_out.put_profile(v, ifd0, raw, plan.planes)
    if 50721 not in ifd0.entries and plan.planes > 1:
        if plan.planes != 3:
            raise ValueError(f"an image of {plan.planes} colour planes needs color_matrix_1 ({plan.planes}x3)")
        ifd0.put(50721, SRATIONAL, [1, 0, 0, 0, 1, 0, 0, 0, 1])  # XYZ as the camera's own: renders as given
    if 50728 in ifd0.entries and 50729 in ifd0.entries:
        raise ValueError("as_shot_neutral and as_shot_white_xy: one or the other")
    if 50728 not in ifd0.entries and 50729 not in ifd0.entries and plan.planes > 1:
        ifd0.put(50728, RATIONAL, [1.0] * plan.planes)
    if 50721 in ifd0.entries:
        ifd0.put(50941, LONG, [0])  # ProfileEmbedPolicy: allow copying
    for key, tag in _IFD0_TEXT:
        text = v.get(key)
        if text:
            ifd0.put(tag, ASCII, str(text).rstrip() if key == "unique_camera_model" else str(text))
    if 50708 not in ifd0.entries:
        name = " ".join(str(v.get(k) or "").strip() for k in ("make", "model")).strip()
        ifd0.put(50708, ASCII, name or "Unknown camera")
    orientation = int(v.get("orientation") or 1)
    if not 1 <= orientation <= 8:
        raise ValueError(f"orientation {orientation}: 1 to 8")
    ifd0.put(274, SHORT, [orientation])
    xmp = v.get("xmp")
    if xmp:
        ifd0.put(700, BYTE, xmp.encode("utf-8") if isinstance(xmp, str) else bytes(xmp))
    noise = v.get("noise_profile")
    if isinstance(noise, Mapping):
        noise = [noise["slope"], noise["offset"]] if noise.get("present") else None
    if noise is not None and np.size(noise):
        pairs = as_floats("noise_profile", noise)
        if len(pairs) % 2 or any(x < 0 for x in pairs):
            raise ValueError(f"noise_profile: (slope, offset) pairs of numbers >= 0, not {pairs}")
        ifd0.put(51041, DOUBLE, pairs)
        raw.put(51041, DOUBLE, pairs)
    return version


def _levels(plan: _Plan, raw: Directory) -> None:
    """Black, white, linearization, areas and crop of the raw directory."""
    levels = _black(plan, raw)
    whites = _white(plan, raw)
    for i, b in enumerate(levels):
        if b >= whites[i % plan.spp]:
            raise ValueError(f"black_level {b} is not below white_level {whites[i % plan.spp]}")
    aw, ah = _areas(plan, raw)
    _deltas_and_scales(plan, raw, aw, ah)


def _black(plan: _Plan, raw: Directory) -> list[float]:
    """BlackLevel and its repeat; the levels (0 for each sample without)."""
    v, spp = plan.values, plan.spp
    black = v.get("black_level")
    if black is not None and np.size(black):
        levels = as_floats("black_level", black)
        rows = int(v.get("black_level_repeat_rows") or 0)
        cols = int(v.get("black_level_repeat_cols") or 0)
        if not rows or not cols or rows * cols * spp != len(levels):
            if len(levels) == spp:
                rows = cols = 1
            elif plan.cfa and len(levels) == plan.cfa_rows * plan.cfa_cols * spp:
                rows, cols = plan.cfa_rows, plan.cfa_cols
            else:
                raise ValueError(f"black_level has {len(levels)} values; it takes one per sample, or one per "
                                 "sample of each cell of black_level_repeat_rows x _cols")
        if not (1 <= rows <= 8 and 1 <= cols <= 8) or any(x < 0 for x in levels):
            raise ValueError(f"black_level: values >= 0 over a repeat of 1 to 8 rows and columns, not {rows}x{cols}")
        if v.get("black_level_repeat_rows") or (rows, cols) != (1, 1):
            raw.put(50713, SHORT, [rows, cols])
        raw.put(50714, RATIONAL, levels)
    else:
        levels, rows, cols = [0.0] * spp, 1, 1
    return levels


def _white(plan: _Plan, raw: Directory) -> list[float]:
    """WhiteLevel and the LinearizationTable; the white of each sample."""
    v, spp = plan.values, plan.spp
    white = v.get("white_level_per_sample")
    if white is None or not np.size(white):
        white = v.get("white_level") or None  # 0: the file had none
    table = v.get("linearization_table")
    if table is not None and np.size(table):
        t = as_floats("linearization_table", table)
        if plan.float or not 2 <= len(t) <= 65536 or any(x != int(x) or not 0 <= x <= 65535 for x in t):
            raise ValueError("linearization_table: 2 to 65536 whole numbers 0-65535, for integer samples")
        raw.put(50712, SHORT, [int(x) for x in t])
    if white is not None and np.size(white):
        whites = as_floats("white_level", white)
        if len(whites) == 1:
            whites *= spp
        if len(whites) != spp:
            raise ValueError(f"white_level has {len(whites)} values for {spp} samples a pixel")
        top = math.inf if plan.float else 65535
        if any(x != int(x) or not 1 <= x <= top for x in whites):
            raise ValueError(f"white_level {whites}: whole numbers from 1 to 65535 for 16-bit samples")
        raw.put(50717, integer_kind([int(x) for x in whites]), [int(x) for x in whites])
    else:
        whites = [1.0 if plan.float else 65535.0] * spp
    return whites


def _areas(plan: _Plan, raw: Directory) -> tuple[int, int]:
    """ActiveArea and the default crop; the active area's width and height."""
    v = plan.values
    area = v.get("active_area")
    if area is not None and np.size(area):
        top, left, bottom, right = (int(x) for x in as_floats("active_area", area))
        if not (0 <= top < bottom <= plan.h and 0 <= left < right <= plan.w):
            raise ValueError(f"active_area {[top, left, bottom, right]} is not a box inside the {plan.w}x{plan.h} "
                             "image (top, left, bottom, right)")
        raw.put(50829, integer_kind([bottom, right]), [top, left, bottom, right])
    else:
        top, left, bottom, right = 0, 0, plan.h, plan.w
    aw, ah = right - left, bottom - top
    origin, size = v.get("default_crop_origin"), v.get("default_crop_size")
    if (origin is None) != (size is None):
        raise ValueError("default_crop_origin and default_crop_size go together")
    if origin is None:
        # Two pixels kept on each side of a mosaic for interpolation, as readers expect.
        margin = 2 if plan.cfa and aw > 4 and ah > 4 else 0
        origin, size = [margin, margin], [aw - 2 * margin, ah - 2 * margin]
    elif not np.any(size):
        origin, size = [0, 0], [aw, ah]  # the file had no crop: all of the active area
    ox, oy = as_floats("default_crop_origin", origin)
    sx, sy = as_floats("default_crop_size", size)
    if ox < 0 or oy < 0 or sx <= 0 or sy <= 0 or ox + sx > aw or oy + sy > ah:
        raise ValueError(f"the default crop at ({ox}, {oy}) of {sx}x{sy} does not fit the {aw}x{ah} active area")
    raw.put(50719, RATIONAL, [ox, oy])
    raw.put(50720, RATIONAL, [sx, sy])
    return aw, ah


def _deltas_and_scales(plan: _Plan, raw: Directory, aw: int, ah: int) -> None:
    """BlackLevelDeltaH/V, MaskedAreas, DefaultScale and BestQualityScale."""
    v = plan.values
    for key, tag, extent in (("black_level_delta_h", 50715, aw), ("black_level_delta_v", 50716, ah)):
        deltas = v.get(key)
        if deltas is not None and np.size(deltas):
            d = as_floats(key, deltas)
            if len(d) != extent:
                raise ValueError(f"{key} has {len(d)} values; the active area takes {extent}")
            raw.put(tag, SRATIONAL, d)
    masked = v.get("masked_areas")
    if masked is not None and np.size(masked):
        boxes = [int(x) for x in as_floats("masked_areas", masked)]
        if len(boxes) % 4 or len(boxes) > 16:
            raise ValueError("masked_areas: up to 4 boxes of (top, left, bottom, right)")
        raw.put(50830, integer_kind(boxes), boxes)
    for key, tag, kind in _RAW_VALUES:
        value = v.get(key)
        if value is not None and np.size(value):
            numbers = as_floats(key, value)
            if any(x <= 0 for x in numbers):
                raise ValueError(f"{key} takes numbers > 0: {numbers}")
            raw.put(tag, kind, numbers)


def _exif_and_gps(v: Mapping[str, Any]) -> tuple[Directory | None, Directory | None]:
    exif = Directory()
    for key, tag in (("exposure_time", 33434), ("f_number", 33437), ("focal_length", 37386)):
        x = v.get(key)
        if x:
            (value,) = as_floats(key, x)
            if value < 0:
                raise ValueError(f"{key} is {value}; it cannot be negative")
            exif.put(tag, RATIONAL, [value])
    iso = v.get("iso_speed")
    if iso:
        exif.put(34855, SHORT, [min(65535, max(0, int(round(float(iso)))))])
    stamp = v.get("datetime_original")
    if stamp:
        text, offset = _exif_time(str(stamp))
        exif.put(36867, ASCII, text)
        if offset:
            exif.put(36881, ASCII, offset)
    if exif.entries:
        exif.put(36864, UNDEFINED, b"0231")
    gps_values = v.get("gps")
    gps = None
    if gps_values:
        gps = Directory()
        gps.put(0, BYTE, [2, 3, 0, 0])
        for key, ref_tag, tag, refs in (("latitude", 1, 2, "NS"), ("longitude", 3, 4, "EW")):
            x = gps_values.get(key)
            if x is not None:
                (deg,) = as_floats(key, x)
                if abs(deg) > (90 if key == "latitude" else 180):
                    raise ValueError(f"gps {key} {deg} is out of range")
                gps.put(ref_tag, ASCII, refs[deg < 0])
                gps.put(tag, RATIONAL, [abs(deg), 0, 0])
        alt = gps_values.get("altitude")
        if alt is not None:
            (a,) = as_floats("altitude", alt)
            gps.put(5, BYTE, [1 if a < 0 else 0])
            gps.put(6, RATIONAL, [abs(a)])
        ts = gps_values.get("timestamp")
        if ts:
            ts = str(ts)
            if len(ts) < 19 or ts[10] != "T":
                raise ValueError(f"gps timestamp {ts!r}: YYYY-MM-DDTHH:MM:SSZ")
            gps.put(7, RATIONAL, [int(ts[11:13]), int(ts[14:16]), int(ts[17:19])])
            gps.put(29, ASCII, ts[:10].replace("-", ":"))
    return (exif if exif.entries else None), gps


def _raw_directory(plan: _Plan, raw: Directory, code: int, targets: list[int], predictor: int) -> None:
    image = plan.image
    raw.put(254, LONG, [0])
    raw.put(256, LONG, [plan.w])
    raw.put(257, LONG, [plan.h])
    raw.put(258, SHORT, [32 if plan.float else 16] * plan.spp)
    raw.put(259, SHORT, [code])
    raw.put(262, SHORT, [32803 if plan.cfa else 34892])
    raw.put(277, SHORT, [plan.spp])
    raw.put(284, SHORT, [1])
    if plan.tile is None:
        raw.put(278, LONG, [plan.h])
        raw.points(273, LONG, targets, True)
        raw.put(279, LONG, [image.nbytes])
    else:
        raw.put(322, LONG, [plan.tile[0]])
        raw.put(323, LONG, [plan.tile[1]])
        raw.points(324, LONG, targets, True)
    if predictor != 1:
        raw.put(317, SHORT, [predictor])
    if plan.float:
        raw.put(339, SHORT, [3] * plan.spp)
    if plan.cfa:
        raw.put(33421, SHORT, [plan.cfa_rows, plan.cfa_cols])
        raw.put(33422, BYTE, plan.pattern)
        colours = sorted(set(plan.pattern))
        raw.put(50710, BYTE, colours if colours != [0, 1, 2] else [0, 1, 2])
        layout = plan.values.get("cfa_layout")
        if layout:  # 0: the file had none (rectangular)
            if not 1 <= int(layout) <= 9:
                raise ValueError(f"cfa_layout {layout}: 1 to 9")
            raw.put(50711, SHORT, [int(layout)])
    if plan.interleave != (1, 1):
        raw.put(50975, SHORT, [plan.interleave[0]])
        raw.put(52547, SHORT, [plan.interleave[1]])


def _encode(plan: _Plan, threads: int, jxl_effort: int,
            jxl_distance: float) -> tuple[int, Sequence[Union[bytes, memoryview]], int]:
    """(compression code, blocks, predictor)."""
    image = np.ascontiguousarray(plan.image)
    if plan.compression == "none":
        if plan.tile is None:
            strip = np.ascontiguousarray(image, image.dtype.newbyteorder("<"))
            return 1, [strip.data.cast("B")], 1
        tw, tl = plan.tile
        return 1, _uncompressed_tiles(image, tw, tl), 1
    assert plan.tile is not None
    tw, tl = plan.tile
    if plan.compression == "ljpeg":
        if plan.cfa:
            components = plan.cfa_cols if plan.cfa_cols in (2, 4) and tw % plan.cfa_cols == 0 else 1
        else:
            components = plan.spp
        return 7, _core.encode_ljpeg_tiles(image, tw, tl, components, 16, threads=threads), 1
    if plan.compression == "deflate":
        predictor = 3
        if plan.cfa and plan.cfa_cols in (2, 4):
            predictor = 34894 if plan.cfa_cols == 2 else 34895
        return 8, _core.encode_deflate_tiles(image, tw, tl, predictor, 6, threads=threads), predictor
    return 52546, _jxl_tiles(_fields(image, *plan.interleave), tw, tl, threads, jxl_effort, jxl_distance), 1


def _uncompressed_tiles(image: np.ndarray, tw: int, tl: int) -> list[bytes]:
    h, w = image.shape[:2]
    out = []
    for y in range(0, h, tl):
        for x in range(0, w, tw):
            t = np.zeros((tl, tw) + image.shape[2:], image.dtype.newbyteorder("<"))
            part = image[y:y + tl, x:x + tw]
            t[:part.shape[0], :part.shape[1]] = part
            out.append(t.tobytes())
    return out


def _jxl_tiles(image: np.ndarray, tw: int, tl: int, threads: int, effort: int, distance: float) -> list[bytes]:
    try:
        import imagecodecs
    except ImportError as e:  # pragma: no cover - depends on the installation
        raise ValueError("compression='jxl' needs imagecodecs (pip install imagecodecs)") from e
    h, w = image.shape[:2]
    boxes = [(y, x) for y in range(0, h, tl) for x in range(0, w, tw)]

    def one(box: tuple[int, int]) -> bytes:
        y, x = box
        t = np.zeros((tl, tw) + image.shape[2:], image.dtype)
        part = image[y:y + tl, x:x + tw]
        t[:part.shape[0], :part.shape[1]] = part
        lossless = distance == 0
        return bytes(imagecodecs.jpegxl_encode(t, effort=effort, distance=None if lossless else distance,
                                               lossless=lossless, bitspersample=16, numthreads=1))

    with ThreadPoolExecutor(max(1, threads or os.cpu_count() or 1)) as pool:
        return list(pool.map(one, boxes))


def _sampling(jpeg: bytes) -> tuple[int, int]:
    """The luma sampling factors of a baseline JPEG's frame."""
    pos = 2
    while pos + 4 <= len(jpeg):
        marker, length = jpeg[pos + 1], struct.unpack_from(">H", jpeg, pos + 2)[0]
        if marker in (0xC0, 0xC1, 0xC2):
            factors = jpeg[pos + 11]
            return factors >> 4, factors & 15
        pos += 2 + length
    return 2, 2


def _jpeg(rgb: np.ndarray) -> bytes | None:
    try:
        import imagecodecs
        return bytes(imagecodecs.jpeg8_encode(rgb, level=90))
    except ImportError:
        pass
    try:
        from PIL import Image
    except ImportError:
        return None
    buf = io.BytesIO()
    Image.fromarray(rgb).save(buf, "JPEG", quality=90)
    return buf.getvalue()


def _preview_tags(d: Directory) -> None:
    d.put(50966, ASCII, "dng (Python)")
    d.put(50967, ASCII, _core.__version__)
    d.put(50968, ASCII, "Default")
    d.put(50970, LONG, [2])  # sRGB


def _picture(d: Directory, shape: tuple[int, ...], compression: int, nbytes: int, block: int) -> None:
    """An 8-bit RGB preview in one strip: uncompressed, or a JPEG (YCbCr)."""
    h, w = shape[:2]
    d.put(254, LONG, [1])
    d.put(256, LONG, [w])
    d.put(257, LONG, [h])
    d.put(258, SHORT, [8, 8, 8])
    d.put(259, SHORT, [compression])
    d.put(262, SHORT, [6 if compression == 7 else 2])
    d.put(277, SHORT, [3])
    d.put(278, LONG, [h])
    d.put(279, LONG, [nbytes])
    d.put(284, SHORT, [1])
    d.points(273, LONG, [block], True)
    _preview_tags(d)


def _pictures(plan: _Plan, ifd0: Directory, raw: Directory, threads: int) -> _Pictures | None:
    """The thumbnail (<= 256 px, 8-bit RGB) and the JPEG preview (<= 1024 px)
    rendered from the raw image as it is written, unrotated."""
    strip = Directory()
    strip.entries = {**ifd0.entries, **raw.entries}
    plain = np.ascontiguousarray(plan.image)
    saved = plan.tile, plan.interleave
    plan.tile, plan.interleave = None, (1, 1)
    _raw_directory(plan, strip, 1, [0], 1)
    plan.tile, plan.interleave = saved
    for tag in (317, 322, 323, 324, 325, 50975, 52547):
        strip.entries.pop(tag, None)
    pixels = plain.data.cast("B")
    data = b"".join([_core.lay_out_dng_head(True, [strip.sorted()], [pixels.nbytes]), pixels])
    written = Held(data)
    try:
        big = develop(written, space="srgb", look="display", demosaic="directional", white_balance="as_shot",
                      exposure=0.0, profile=None, crop=True, orient=False, dtype=None, threads=threads, size=1024)
    except (_core.DngError, ValueError):
        return None  # raw data no renderer can picture (a 1-pixel mosaic, all-infinite floats): kept without
    finally:
        written.close()
    h, w = big.shape[:2]
    scale = 256 / max(h, w)
    if scale < 1:
        small = _core.area_resample(big.astype(np.float32), max(1, round(w * scale)), max(1, round(h * scale)),
                                    threads)
        thumb = np.clip(np.rint(small), 0, 255).astype(np.uint8)
    else:
        thumb = big
    return thumb, _jpeg(np.ascontiguousarray(big)), big.shape[:2]


def _write_chunks(f: IO[bytes], chunks: Sequence[Union[bytes, memoryview]]) -> None:
    for chunk in chunks:
        f.write(chunk)
        if len(chunk) & 1:
            f.write(b"\0")  # every block at an even offset


def _write_file(target: Target, chunks: Sequence[Union[bytes, memoryview]], overwrite: bool,
                check: Callable[[str], None] | None = None) -> None:
    """The head and blocks written in order: straight to a file object, or
    to a file that appears at the path only when complete (and when check,
    given a path to read it by, returns). On Linux the file has no name
    until then (O_TMPFILE), so even a killed process leaves nothing behind;
    elsewhere it is written under a temporary name beside the path."""
    if hasattr(target, "write"):
        _write_chunks(target, chunks)  # type: ignore[arg-type]
        return
    path = os.fspath(target)
    if not overwrite and os.path.lexists(path):
        raise _exists(path)
    folder = os.path.dirname(os.path.abspath(path))
    fd = _unnamed_file(folder)
    if fd is None:
        _write_named(path, folder, chunks, overwrite, check)
        return
    try:
        with os.fdopen(fd, "wb", closefd=False) as f:
            _write_chunks(f, chunks)
            f.flush()
            _fsync(f.fileno())
        by_fd = f"/proc/self/fd/{fd}"
        if check is not None:
            check(by_fd)
        if not overwrite:
            try:
                _name(by_fd, path)  # fails rather than replace a file made meanwhile
            except FileExistsError:
                raise _exists(path) from None
            return
        # A name for the moment of the rename only: a link cannot replace.
        temp = os.path.join(folder, f".{os.path.basename(path)}.{os.urandom(6).hex()}.part")
        _name(by_fd, temp)
        try:
            os.replace(temp, path)
        except BaseException:
            os.unlink(temp)
            raise
    finally:
        os.close(fd)


def _name(by_fd: str, path: str) -> None:
    """linkat(..., AT_SYMLINK_FOLLOW): os.link takes that call, rather than
    link(), only when given a directory descriptor."""
    folder = os.open(os.path.dirname(os.path.abspath(path)), os.O_RDONLY | getattr(os, "O_DIRECTORY", 0))
    try:
        os.link(by_fd, os.path.basename(path), dst_dir_fd=folder, follow_symlinks=True)
    finally:
        os.close(folder)


def _unnamed_file(folder: str) -> int | None:
    """A descriptor of a new file in folder without a name, or None where
    the system or the file system has no such files."""
    if not hasattr(os, "O_TMPFILE") or not os.path.isdir("/proc/self/fd"):
        return None
    try:
        return os.open(folder, os.O_TMPFILE | os.O_RDWR | getattr(os, "O_CLOEXEC", 0), 0o666)
    except OSError as e:
        if e.errno in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL, errno.ENOTSUP):
            return None
        raise


def _write_named(path: str, folder: str, chunks: Sequence[Union[bytes, memoryview]], overwrite: bool,
                 check: Callable[[str], None] | None) -> None:
    fd, temp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".part", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            _write_chunks(f, chunks)
            f.flush()
            _fsync(f.fileno())
        if check is not None:
            check(temp)
        os.chmod(temp, 0o666 & ~_umask())
        if overwrite:
            os.replace(temp, path)
        else:
            try:
                os.link(temp, path)  # fails rather than replace a file made meanwhile
            except FileExistsError:
                raise _exists(path) from None
            except OSError:
                if os.path.lexists(path):
                    raise _exists(path) from None
                os.rename(temp, path)
                return
            os.unlink(temp)
    except BaseException:
        if os.path.lexists(temp):
            os.unlink(temp)
        raise


def _exists(path: str) -> FileExistsError:
    return FileExistsError(17, "exists; pass overwrite=True to replace it", path)


def _fsync(fd: int) -> None:
    os.fsync(fd)


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def write(target: Target, image: npt.ArrayLike, *, metadata: Mapping[str, Any] | None = None,
          cfa_pattern: Any = None, compression: str | None = None, tile: Any = None, threads: int = 1,
          preview: bool = True, digest: bool = True, overwrite: bool = False, jxl_effort: int = DEFAULT_JXL_EFFORT,
          jxl_distance: float = 0.0, **tags: Any) -> None:
    unknown = sorted(set(tags) - KEYS)
    if unknown:
        raise TypeError(f"write() got an unexpected keyword argument {unknown[0]!r}")
    if not hasattr(target, "write"):
        path = os.fspath(target)
        if not overwrite and os.path.lexists(path):
            raise _exists(path)
    a = np.asarray(image)
    if a.dtype not in (np.uint16, np.float32) or a.ndim not in (2, 3) or a.size == 0:
        raise ValueError(f"image: (H, W) for a mosaic or (H, W, C) for LinearRaw, uint16 or float32; got "
                         f"{a.dtype} {a.shape}")
    if not 1 <= jxl_effort <= 9 or jxl_distance < 0 or not math.isfinite(jxl_distance):
        raise ValueError("jxl_effort: 1 to 9; jxl_distance: 0 (lossless) or more")
    if jxl_distance:
        raise ValueError("jxl_distance must be 0: dng.write keeps every sample")
    try:
        values = _values(metadata, tags)
        plan = _Plan(a, values, cfa_pattern, compression, tile)
        ifd0, raw = Directory(), Directory()
        _tags(plan, ifd0, raw, jxl_effort, jxl_distance)
        exif, gps = _exif_and_gps(values)
        profiles = [bytes(p) if isinstance(p, (bytes, bytearray)) else _profile_out.profile_block(p, plan.planes)
                    for p in values.get("camera_profiles") or []]
    except (KeyError, AttributeError, IndexError) as e:
        # a structure of the metadata without a field it needs
        raise ValueError(f"metadata: a structure lacks its field {e}") from None
    pictures, code, tiles, predictor = _made(plan, ifd0, raw, threads, preview, digest, jxl_effort, jxl_distance)
    head, blocks = _assemble(plan, ifd0, raw, exif, gps, profiles, pictures, (code, tiles, predictor))
    _write_file(target, [head, *blocks], overwrite)


def _tags(plan: _Plan, ifd0: Directory, raw: Directory, jxl_effort: int, jxl_distance: float) -> None:
    """IFD 0's and the raw directory's tags but those of the data's place,
    with the versions they need."""
    values = plan.values
    version = _ifd0_tags(plan, ifd0, raw)
    _levels(plan, raw)
    backward: tuple[int, ...] = (1, 4, 0, 0) if plan.float else (1, 1, 0, 0)
    for n, tag in ((1, 51008), (2, 51009), (3, 51022)):
        data = _opcode_list(f"opcode_list_{n}", values.get(f"opcode_list_{n}"))
        if data is None:
            continue
        planes = plan.spp if not plan.cfa else 1
        try:
            _core.check_opcode_list(data, f"OpcodeList{n}", plan.w, plan.h, planes if n < 3 else plan.planes,
                                    max(len(data), plan.image.nbytes))
        except _core.DngError as e:
            raise ValueError(f"opcode_list_{n}: {e}") from None
        for v in _opcode_versions(data):
            backward = max(backward, v)
            if v >= (1, 6, 0, 0):
                version = max(version, (1, 6, 0, 0))
        raw.put(tag, UNDEFINED, data)
    if plan.compression == "jxl":
        version, backward = max(version, (1, 7, 0, 0)), max(backward, (1, 7, 0, 0))
        raw.put(52553, FLOAT, [float(jxl_distance)])
        raw.put(52554, LONG, [jxl_effort])
        raw.put(52555, LONG, [4])
    if plan.interleave[1] > 1:
        version, backward = max(version, (1, 7, 1, 0)), max(backward, (1, 7, 1, 0))
    elif plan.interleave[0] > 1:
        backward = max(backward, (1, 2, 0, 0))
    ifd0.put(50706, BYTE, list(max(version, backward)))
    ifd0.put(50707, BYTE, list(backward))
    ifd0.put(305, ASCII, f"dng {_core.__version__} (Python)")


def _made(plan: _Plan, ifd0: Directory, raw: Directory, threads: int, preview: bool, digest: bool,
          jxl_effort: int, jxl_distance: float) -> tuple[_Pictures | None, int, Sequence[Union[bytes, memoryview]],
                                                         int]:
    """The previews, the tiles and the digest. With more than one thread
    the previews and the samples' digest are made while the tiles are
    encoded (each step leaves the GIL)."""
    workers = threads if threads > 0 else os.cpu_count() or 1
    table = plan.values.get("linearization_table")
    table_entries = int(np.size(table)) if table is not None else 0
    with ThreadPoolExecutor(1) as side:
        pixel_digest = digest and plan.compression != "jxl"
        later = [side.submit(_pictures, plan, ifd0, raw, max(1, workers // 2)) if preview and workers > 1 else None,
                 side.submit(raw_digest, plan.image, 1, 16, table_entries) if pixel_digest and workers > 1 else None]
        pictures = _pictures(plan, ifd0, raw, threads) if preview and workers == 1 else None
        code, tiles, predictor = _encode(plan, threads, jxl_effort, jxl_distance)
        if later[0] is not None:
            pictures = later[0].result()
        if digest:
            found = later[1].result() if later[1] is not None else None
            ifd0.put(51111, BYTE, _stream_digest(tiles) if code == 52546 else
                     found or raw_digest(plan.image, threads, 16, table_entries))
    return pictures, code, tiles, predictor


def _assemble(plan: _Plan, ifd0: Directory, raw: Directory, exif: Directory | None, gps: Directory | None,
              profiles: list[bytes], pictures: _Pictures | None,
              encoded: _Encoded) -> tuple[bytes, list[Union[bytes, memoryview]]]:
    """The head and the blocks in the reference's order: extra profiles,
    thumbnail, preview, raw tiles. Every pointer to a block is the index
    add() gave it."""
    directories: list[Directory] = [ifd0]
    blocks: list[Union[bytes, memoryview]] = []

    def add(data: Sequence[Union[bytes, memoryview]]) -> list[int]:
        blocks.extend(data)
        return list(range(len(blocks) - len(data), len(blocks)))

    def directory(d: Directory) -> int:
        directories.append(d)
        return len(directories) - 1

    if profiles:
        ifd0.points(50933, LONG, add(profiles), True)
    if exif is not None:
        ifd0.points(34665, LONG, [directory(exif)], False)
    if gps is not None:
        ifd0.points(34853, LONG, [directory(gps)], False)
    code, tiles, predictor = encoded
    raw_dir = raw
    if pictures is None:
        raw_dir = ifd0
    else:
        thumb, jpeg, preview_shape = pictures
        _picture(ifd0, thumb.shape[:2], 1, thumb.nbytes, add([np.ascontiguousarray(thumb).data.cast("B")])[0])
        subifds = [directory(raw)]
        if jpeg is not None:
            prev = Directory()
            _picture(prev, preview_shape, 7, len(jpeg), add([jpeg])[0])
            prev.put(529, RATIONAL, [0.299, 0.587, 0.114])
            prev.put(530, SHORT, list(_sampling(jpeg)))
            prev.put(531, SHORT, [1])
            prev.put(532, RATIONAL, [0, 255, 128, 255, 128, 255])
            subifds.append(directory(prev))
        ifd0.points(330, LONG, subifds, False)
    _raw_directory(plan, raw, code, add(tiles), predictor)
    if raw_dir is ifd0:
        ifd0.entries.update(raw.entries)
    if plan.tile is not None:
        raw_dir.put(325, LONG, [len(t) for t in tiles])
    head = _core.lay_out_dng_head(True, [d.sorted() for d in directories], [len(b) for b in blocks])
    return head, blocks


