"""Pictures saved with their meaning: the ICC profile of their colour space
and the capture's Exif, as PNG, JPEG, WebP or TIFF."""

from __future__ import annotations

import io
import os
import struct
import zlib
from typing import Any

import numpy as np

from .. import _core
from .._read.held import held
from . import icc as _icc
from .._write import writer as _write
from .._write.tags_out import ASCII, BYTE, LONG, RATIONAL, SHORT, SRATIONAL, UNDEFINED, Directory

FORMATS = {".png": "png", ".jpg": "jpeg", ".jpeg": "jpeg", ".webp": "webp", ".tif": "tiff", ".tiff": "tiff"}

# What a saved picture carries of its capture, with each tag's type.
_IFD0 = {271: ASCII, 272: ASCII, 315: ASCII, 33432: ASCII}
_EXIF = {33434: RATIONAL, 33437: RATIONAL, 34850: SHORT, 34855: SHORT, 36867: ASCII, 36868: ASCII, 36880: ASCII,
         36881: ASCII, 36882: ASCII, 37377: SRATIONAL, 37378: RATIONAL, 37380: SRATIONAL, 37381: RATIONAL,
         37383: SHORT, 37384: SHORT, 37385: SHORT, 37386: RATIONAL, 37521: ASCII, 41986: SHORT, 41987: SHORT,
         41989: SHORT, 42034: RATIONAL, 42035: ASCII, 42036: ASCII}
_GPS = {0: BYTE, 1: ASCII, 2: RATIONAL, 3: ASCII, 4: RATIONAL, 5: BYTE, 6: RATIONAL, 7: RATIONAL, 8: ASCII,
        9: ASCII, 10: ASCII, 11: RATIONAL, 12: ASCII, 13: RATIONAL, 14: ASCII, 15: RATIONAL, 16: ASCII,
        17: RATIONAL, 18: ASCII, 29: ASCII, 31: RATIONAL}
_TIFF_EP_IN_IFD0 = (33434, 33437, 34855, 36867, 37386)  # older DNGs keep these in IFD 0


def _put(d: Directory, tag: int, kind: int, value: Any) -> None:
    """value as read by DngFile.tags, written with kind; skipped when it
    does not fit (a value of another type than the standard's)."""
    try:
        if kind == ASCII:
            if isinstance(value, str) and value.strip():
                d.put(tag, ASCII, value)
        elif kind == BYTE:
            d.put(tag, BYTE, bytes([value]) if isinstance(value, int) else bytes(value))
        else:
            values = list(value) if isinstance(value, (tuple, list, np.ndarray)) else [value]
            if kind == SHORT and not all(isinstance(v, int) and 0 <= v <= 0xFFFF for v in values):
                return
            d.put(tag, kind, values)
    except (ValueError, TypeError, struct.error, OverflowError):
        pass


def capture_directories(source: Any) -> tuple[Directory, Directory, Directory]:
    """IFD 0 (camera), Exif and GPS entries of the source's capture, for a
    picture that is upright (Orientation 1)."""
    ifd0, exif, gps = Directory(), Directory(), Directory()
    f, own = held(source)
    try:
        paths = [path for path, _ in f.directories()]
        values = f.tag_values()
        first, own_exif, own_gps = ({} if p not in paths else dict(values[paths.index(p)])
                                    for p in ("IFD0", "IFD0/Exif", "IFD0/GPS"))
    finally:
        if own:
            f.close()
    for tag, kind in _IFD0.items():
        if tag in first:
            _put(ifd0, tag, kind, first[tag])
    for tag, kind in _EXIF.items():
        value = own_exif.get(tag, first.get(tag) if tag in _TIFF_EP_IN_IFD0 else None)
        if value is not None:
            _put(exif, tag, kind, value)
    for tag, kind in _GPS.items():
        if tag in own_gps:
            _put(gps, tag, kind, own_gps[tag])
    return ifd0, exif, gps


def _software(d: Directory) -> None:
    d.put(305, ASCII, f"dng {_core.__version__}")
    d.put(274, SHORT, [1])


def exif_block(source: Any) -> bytes:
    """A TIFF-structured Exif block (as an Exif APP1 holds it after its
    "Exif\\0\\0"): IFD 0 with the camera and Orientation 1, the Exif and
    GPS directories."""
    ifd0, exif, gps = capture_directories(source) if source is not None else (Directory(), Directory(),
                                                                              Directory())
    _software(ifd0)
    exif.put(36864, UNDEFINED, b"0232")
    dirs = [ifd0, exif]
    ifd0.points(34665, LONG, [1], False)
    if gps.entries:
        ifd0.points(34853, LONG, [2], False)
        dirs.append(gps)
    return bytes(_core.lay_out_dng_head(True, [d.sorted() for d in dirs], []))


def _png_chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def _png(image: np.ndarray, profile: bytes | None, exif: bytes, level: int | None = None) -> bytes:
    h, w = image.shape[:2]
    channels = 1 if image.ndim == 2 else image.shape[2]
    depth = 16 if image.dtype == np.uint16 else 8
    colour = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
    try:
        import imagecodecs
        stream = bytes(imagecodecs.png_encode(image, level=level))
        ihdr_end = 8 + 25
        head, rest = stream[:ihdr_end], stream[ihdr_end:]
    except (ImportError, AttributeError):
        rows = np.ascontiguousarray(image.astype(image.dtype.newbyteorder(">"), copy=False)).reshape(h, -1)
        raw = np.zeros((h, rows.strides[0] + 1), np.uint8)
        raw[:, 1:] = rows.view(np.uint8).reshape(h, -1)
        head = b"\x89PNG\r\n\x1a\n" + _png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0))
        rest = _png_chunk(b"IDAT", zlib.compress(raw.tobytes(), 6 if level is None else level)) + _png_chunk(
            b"IEND", b"")
    extra = b""
    if profile is not None:
        extra += _png_chunk(b"iCCP", b"ICC profile\0\0" + zlib.compress(profile, 9))
    if exif:
        extra += _png_chunk(b"eXIf", exif)
    return head + extra + rest


def _tiff(image: np.ndarray, profile: bytes | None, source: Any) -> bytes:
    h, w = image.shape[:2]
    channels = 1 if image.ndim == 2 else image.shape[2]
    ifd0, exif, gps = capture_directories(source) if source is not None else (Directory(), Directory(),
                                                                              Directory())
    _software(ifd0)
    exif.put(36864, UNDEFINED, b"0232")
    bits = image.dtype.itemsize * 8
    ifd0.put(256, LONG, [w])
    ifd0.put(257, LONG, [h])
    ifd0.put(258, SHORT, [bits] * channels)
    ifd0.put(259, SHORT, [1])
    ifd0.put(262, SHORT, [1 if channels <= 2 else 2])
    ifd0.put(277, SHORT, [channels])
    ifd0.put(278, LONG, [h])
    ifd0.put(279, LONG, [image.nbytes])
    ifd0.put(284, SHORT, [1])
    ifd0.put(339, SHORT, [3 if image.dtype == np.float32 else 1] * channels)
    if channels in (2, 4):
        ifd0.put(338, SHORT, [2])  # unassociated alpha
    if profile is not None:
        ifd0.put(34675, UNDEFINED, profile)
    ifd0.points(273, LONG, [0], True)
    dirs = [ifd0, exif]
    ifd0.points(34665, LONG, [1], False)
    if gps.entries:
        ifd0.points(34853, LONG, [2], False)
        dirs.append(gps)
    pixels = np.ascontiguousarray(image).astype(image.dtype.newbyteorder("<"), copy=False)
    return bytes(_core.lay_out_dng_head(True, [d.sorted() for d in dirs], [pixels.nbytes])) + pixels.tobytes()


def _pillow(image: np.ndarray, kind: str, profile: bytes | None, exif: bytes, quality: int) -> bytes:
    try:
        from PIL import Image
    except ImportError:
        raise ImportError(f"saving {kind.upper()} needs Pillow: pip install pillow") from None
    out = io.BytesIO()
    options: dict[str, Any] = {"quality": quality, "exif": b"Exif\0\0" + exif}
    if profile is not None:
        options["icc_profile"] = profile
    Image.fromarray(image).save(out, format=kind.upper(), **options)
    return out.getvalue()


def encode(name: Any, image: Any, *, space: str = "srgb", source: Any = None, quality: int = 92,
           png_level: int | None = None) -> bytes:
    """The file's bytes, in the format its name's extension asks for."""
    kind = FORMATS.get(os.path.splitext(os.fspath(name))[1].lower())
    if kind is None:
        raise ValueError(f"the file name must end in {', '.join(FORMATS)}: the format follows it, not {name!r}")
    a = np.asarray(image)
    if a.dtype not in (np.uint8, np.uint16, np.float32) or a.ndim not in (2, 3) or (
            a.ndim == 3 and a.shape[2] not in (1, 2, 3, 4)) or 0 in a.shape:
        raise ValueError(f"image must be (H, W) or (H, W, C) of 1 to 4 channels, uint8, uint16 or float32; "
                         f"not {a.dtype} {a.shape}")
    if a.ndim == 3 and a.shape[2] == 1:
        a = a[:, :, 0]
    if a.dtype == np.float32 and kind != "tiff":
        raise ValueError("float32 pictures are saved as TIFF only; PNG holds 8 or 16 bits, JPEG and WebP 8")
    if a.dtype == np.uint16 and kind in ("jpeg", "webp"):
        raise ValueError(f"{kind.upper()} holds 8 bits: save 16-bit pictures as PNG or TIFF, or develop with "
                         "dtype=numpy.uint8")
    if isinstance(quality, bool) or not isinstance(quality, int) or not 1 <= quality <= 100:
        raise ValueError(f"quality must be 1 to 100, not {quality!r}")
    planes = 1 if a.ndim == 2 else a.shape[2]
    profile = _icc.profile_for(space)
    if profile is not None and (profile[16:20] == b"GRAY") != (planes <= 2):
        raise ValueError(f"a picture of {planes} channel(s) cannot be in the space {space!r}")
    a = np.ascontiguousarray(a)
    if kind == "tiff":
        return _tiff(a, profile, source)
    exif = exif_block(source)
    return _png(a, profile, exif, png_level) if kind == "png" else _pillow(a, kind, profile, exif, quality)


def save(path: Any, image: Any, *, space: str = "srgb", source: Any = None, quality: int = 92,
         overwrite: bool = False) -> None:
    data = encode(path, image, space=space, source=source, quality=quality)
    _write._write_file(path, [data], overwrite)
