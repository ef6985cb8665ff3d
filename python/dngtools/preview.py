"""Quick-look rendering of a DNG's raw samples as an 8-bit sRGB image.

Not a raw developer: CFA data is binned (one output pixel per CFA repeat
cell, no demosaicing) and LinearRaw planes are used directly. Given the
image dng.linear makes, the opcode lists 1 and 2 (lens shading, bad pixels,
the maps of lossy files) and the black-level deltas are applied too. Rows are handled in bands and shrunk as they go, so memory
stays near the raw array's size. Steps, in the DNG order: linearization table, crop to the
active area, black level (with its repeat pattern), scaling by the white
level, white balance by AsShotNeutral, camera to sRGB through ForwardMatrix1
or ColorMatrix1, sRGB gamma; then DefaultCrop and Orientation, so the
picture is framed and turned as the camera meant it.
"""

from __future__ import annotations

import os
from typing import Any

import numpy as np

from .output import OutputError, new_file  # noqa: F401 (OutputError: what callers catch)

# Linear sRGB (D65) to XYZ, and XYZ (D50) to linear sRGB with Bradford adaptation.
SRGB_TO_XYZ_D65 = np.array([[0.4124564, 0.3575761, 0.1804375],
                            [0.2126729, 0.7151522, 0.0721750],
                            [0.0193339, 0.1191920, 0.9503041]])
XYZ_D50_TO_SRGB = np.array([[3.1338561, -1.6168667, -0.4906146],
                            [-0.9787684, 1.9161415, 0.0334540],
                            [0.0719453, -0.2289914, 1.4052427]])


class PreviewError(ValueError):
    pass


# Rows are processed in bands of about this many, so memory stays near the
# size of the raw array whatever the image's size.
BAND_ROWS = 256


def _active(img: np.ndarray, meta: dict[str, Any]) -> np.ndarray:
    if not meta["has_active_area"]:
        return img
    top, left, bottom, right = meta["active_area"]
    h, w = img.shape[:2]
    if 0 <= top < bottom <= h and 0 <= left < right <= w:
        return img[top:bottom, left:right]
    return img


def _default_crop(img: np.ndarray, meta: dict[str, Any]) -> np.ndarray:
    """The DefaultCrop rectangle of the active area, its origin moved back to
    a whole repeat of the CFA and black patterns so their phases still start
    at the top-left; a crop that does not fit is ignored."""
    (x, y), (w, h) = meta["default_crop_origin"], meta["default_crop_size"]
    if w <= 0 or h <= 0:
        return img
    cfa = meta["photometric_interpretation"] == 32803
    step_y = int(np.lcm(meta["cfa_repeat_rows"] if cfa else 1, meta["black_level_repeat_rows"]) or 1)
    step_x = int(np.lcm(meta["cfa_repeat_cols"] if cfa else 1, meta["black_level_repeat_cols"]) or 1)
    top, left = int(y) // step_y * step_y, int(x) // step_x * step_x
    bottom, right = int(np.ceil(y + h)), int(np.ceil(x + w))
    if not (0 <= top < bottom <= img.shape[0] and 0 <= left < right <= img.shape[1]):
        return img
    return img[top:bottom, left:right]


def orient(img: np.ndarray, orientation: int) -> np.ndarray:
    """The stored image turned as TIFF Orientation (1-8) says it is seen;
    any other value leaves it as stored."""
    turns = {2: lambda a: a[:, ::-1], 3: lambda a: a[::-1, ::-1], 4: lambda a: a[::-1],
             5: lambda a: a.swapaxes(0, 1), 6: lambda a: np.rot90(a, -1),
             7: lambda a: np.rot90(a, -1)[::-1], 8: lambda a: np.rot90(a, 1)}
    turn = turns.get(orientation)
    return np.ascontiguousarray(turn(img)) if turn else img


class _Levels:
    """Linearization table, black level pattern and white level of one image:
    turns a band of stored samples into 0..1 (float32)."""

    def __init__(self, meta: dict[str, Any], img: np.ndarray):
        planes = img.shape[2]
        table = meta["linearization_table"]
        self.lut = np.asarray(table, dtype=np.float32) if table else None
        rows = meta["black_level_repeat_rows"] or 1
        cols = meta["black_level_repeat_cols"] or 1
        black = np.asarray(meta["black_level"] or [0.0], dtype=np.float32)
        if black.size == rows * cols * planes:
            self.black = black.reshape(rows, cols, planes)
        elif black.size == planes:
            self.black = black.reshape(1, 1, planes)
        else:
            self.black = np.full((1, 1, planes), black[0], dtype=np.float32)
        whites = meta["white_level_per_sample"] or [meta["white_level"]]
        white = np.array([whites[p] if p < len(whites) else whites[0] for p in range(planes)], dtype=np.float32)
        if not white.any():
            white[:] = int(img.max()) or 1.0
        self.white = white

    def apply(self, band: np.ndarray, y0: int) -> np.ndarray:
        """band: (h, w, planes) stored samples whose first row is row y0."""
        if self.lut is not None:
            x = self.lut[np.minimum(band, len(self.lut) - 1)]
        else:
            x = band.astype(np.float32)
        # One pass per phase of the black pattern, on strided views.
        rows, cols = self.black.shape[:2]
        for r in range(rows):
            for c in range(cols):
                black = self.black[(y0 + r) % rows, c]
                part = x[r::rows, c::cols]
                part -= black
                part *= 1.0 / np.maximum(self.white - black, 1e-9)
        return np.maximum(x, 0.0, out=x)


def _cfa_codes(meta: dict[str, Any]) -> np.ndarray:
    rows, cols = meta["cfa_repeat_rows"], meta["cfa_repeat_cols"]
    pattern = meta["cfa_pattern"]
    if rows == 0 or cols == 0 or len(pattern) < rows * cols:
        raise PreviewError("CFA image without a usable CFA pattern")
    codes = np.asarray(pattern[:rows * cols]).reshape(rows, cols)
    if not all((codes == c).any() for c in (0, 1, 2)):
        raise PreviewError(f"CFA pattern {pattern} is not made of red, green and blue")
    return codes


def _bin_cfa(img: np.ndarray, codes: np.ndarray) -> np.ndarray:
    """One RGB pixel per CFA repeat cell: the mean of the cell's samples of each colour."""
    rows, cols = codes.shape
    h, w = img.shape[0] // rows * rows, img.shape[1] // cols * cols
    cells = img[:h, :w, 0].reshape(h // rows, rows, w // cols, cols)
    out = np.zeros((h // rows, w // cols, 3), dtype=np.float32)
    for colour in range(3):
        rr, cc = np.nonzero(codes == colour)
        for r, c in zip(rr, cc):
            out[:, :, colour] += cells[:, r, :, c]
        out[:, :, colour] /= len(rr)
    return out


def _shrink(img: np.ndarray, f: int) -> np.ndarray:
    """Mean of each f x f block; a partial block at the edges is dropped."""
    if f == 1:
        return img
    h, w = img.shape[0] // f * f, img.shape[1] // f * f
    out = np.zeros((h // f, w // f, img.shape[2]), dtype=np.float32)
    for i in range(f):
        for j in range(f):
            out += img[i:h:f, j:w:f]
    out *= 1.0 / (f * f)
    return out


class _Prepared:
    """Levels of an image that dng.linear has already made linear."""

    def apply(self, band: np.ndarray, y0: int) -> np.ndarray:
        return np.clip(band, 0.0, None).astype(np.float32, copy=False)


def _linear_rgb(raw: np.ndarray, meta: dict[str, Any], max_size: int, linear: bool) -> np.ndarray:
    """Camera RGB, 0..1, binned to at least max_size on the long side, band by band.
    linear: raw is already the linear image of the active area."""
    img = _default_crop(raw if linear else _active(raw, meta), meta)
    planes = img.shape[2]
    levels: Any = _Prepared() if linear else _Levels(meta, img)
    cfa = meta["photometric_interpretation"] == 32803 and planes == 1
    codes = _cfa_codes(meta) if cfa else np.zeros((1, 1), dtype=int)
    cell_h, cell_w = codes.shape
    cells_h, cells_w = img.shape[0] // cell_h, img.shape[1] // cell_w
    if cells_h == 0 or cells_w == 0:
        raise PreviewError("image smaller than its CFA pattern")
    # Shrink by f x f cells while the long side stays at least max_size.
    f = max(1, min(max(cells_h, cells_w) // max_size, cells_h, cells_w))
    step = cell_h * f
    band = max(step, BAND_ROWS // step * step)
    parts = []
    for y0 in range(0, cells_h // f * step, band):
        x = levels.apply(img[y0:y0 + band], y0)
        if cfa:
            rgb = _bin_cfa(x, codes)
        elif planes >= 3:
            rgb = x[:, :, :3]
        else:
            rgb = np.repeat(x[:, :, :1], 3, axis=2)
        parts.append(_shrink(rgb, f))
    return np.concatenate(parts)


def camera_to_srgb(meta: dict[str, Any]) -> np.ndarray:
    """3x3 matrix from white-balanced camera RGB to linear sRGB."""
    if meta["forward_matrix_1"] is not None and np.asarray(meta["forward_matrix_1"]).any():
        # The forward matrix maps white-balanced camera RGB to XYZ (D50).
        return XYZ_D50_TO_SRGB @ np.asarray(meta["forward_matrix_1"], dtype=np.float64)
    cm = np.asarray(meta["color_matrix_1"], dtype=np.float64)
    if not cm.any():
        return np.eye(3)
    # XYZ -> camera times sRGB -> XYZ, rows normalised so white stays white.
    cam_rgb = cm @ SRGB_TO_XYZ_D65
    cam_rgb /= cam_rgb.sum(axis=1, keepdims=True)
    return np.linalg.pinv(cam_rgb)


def srgb_gamma(linear: np.ndarray) -> np.ndarray:
    x = np.clip(linear, 0.0, 1.0)
    return np.where(x <= 0.0031308, 12.92 * x, 1.055 * np.power(x, 1 / 2.4) - 0.055)


def render(meta: dict[str, Any], max_size: int = 1024, linear: np.ndarray | None = None) -> np.ndarray:
    """(h, w, 3) uint8 sRGB preview of a load result; from linear (what
    dng.linear gives: opcodes, black levels and white applied) when given,
    else from the stored samples and the levels in meta."""
    raw = meta["raw"] if linear is None else linear
    img = raw[:, :, None] if raw.ndim == 2 else raw
    if img.shape[0] == 0 or img.shape[1] == 0:
        raise PreviewError("empty image")
    rgb = _linear_rgb(img, meta, max_size, linear is not None)
    neutral = np.asarray(meta["as_shot_neutral"][:3] or [1.0, 1.0, 1.0], dtype=np.float32)
    if neutral.size == 3 and (neutral > 0).all():
        rgb = rgb / neutral
    rgb = rgb @ camera_to_srgb(meta).T.astype(np.float32)
    return orient(_fit(_srgb8(rgb), max_size), meta.get("orientation", 1))


# The sRGB curve at 16-bit steps of linear light, as 8-bit values.
_SRGB8 = (srgb_gamma(np.arange(65536) / 65535.0) * 255.0 + 0.5).astype(np.uint8)


def _srgb8(linear: np.ndarray) -> np.ndarray:
    x = np.clip(linear, 0.0, 1.0)
    x *= 65535.0
    x += 0.5
    return _SRGB8[x.astype(np.uint16)]


def _fit(img: np.ndarray, max_size: int) -> np.ndarray:
    from PIL import Image

    h, w = img.shape[:2]
    scale = max_size / max(h, w)
    if scale >= 1:
        return img
    size = (max(1, round(w * scale)), max(1, round(h * scale)))
    return np.asarray(Image.fromarray(img).resize(size, Image.Resampling.BOX))


def format_of(path: str) -> str:
    """The Pillow format a file name asks for, or PreviewError."""
    from PIL import Image

    extension = os.path.splitext(path)[1].lower()
    fmt = Image.registered_extensions().get(extension)
    if fmt is None or fmt not in Image.SAVE:
        raise PreviewError(f"cannot write a preview as {extension or 'a file without an extension'}:"
                           " name it .png, .jpg, .tif or another format Pillow writes")
    return fmt


def write_image(meta: dict[str, Any], path: str, max_size: int = 1024,
                linear: np.ndarray | None = None) -> tuple[int, int]:
    """Renders the preview and saves it, as a new file, in the format the
    file name asks for."""
    from PIL import Image

    fmt = format_of(path)
    img = render(meta, max_size, linear)
    with new_file(path, "--preview") as f:
        Image.fromarray(img).save(f, format=fmt)
    return img.shape[1], img.shape[0]


def write_developed(source: Any, path: str, max_size: int | None = None, threads: int = 0) -> tuple[int, int]:
    """dng.develop's display rendering in sRGB at full size (None) or fitted
    into max_size, saved in the format the file name asks for: a TIFF with
    16 bits per sample, others with 8 (PNG with light compression: a
    full-size picture is written in a fraction of the time, a little larger;
    JPEG and WebP at quality 92); PNG, JPEG, WebP and TIFF with the sRGB ICC
    profile and the capture's Exif."""
    import dng
    from dng import _save

    fmt = format_of(path)
    deep = fmt == "TIFF"
    img = dng.develop(source, look="display", dtype=np.uint16 if deep else np.uint8, threads=threads,
                      size=max_size)
    with new_file(path, "--preview") as f:
        if os.path.splitext(path)[1].lower() in _save.FORMATS:
            # With the sRGB profile and the capture's Exif.
            f.write(_save.encode(path, img, space="srgb", source=source, png_level=1))
        elif deep:
            write_tiff16_to(f, img)
        else:
            from PIL import Image
            options: dict[str, Any] = {"PNG": {"compress_level": 1}, "JPEG": {"quality": 92},
                                       "WEBP": {"quality": 92}}.get(fmt, {})
            Image.fromarray(img).save(f, format=fmt, **options)
    return img.shape[1], img.shape[0]


def write_tiff16_to(f: Any, img: np.ndarray) -> None:
    """The same to a binary file object: one uncompressed strip, the pixels
    written straight from the array."""
    from .tiffwriter import LONG, RATIONAL, SHORT, Blob, Ifd, Ref, Tag, build

    h, w = img.shape[:2]
    size = h * w * 6
    if size >= 2**32:
        raise PreviewError(f"a {w} x {h} picture of 16-bit samples does not fit in a TIFF strip")
    tags = [Tag(256, LONG, [w]), Tag(257, LONG, [h]), Tag(258, SHORT, [16, 16, 16]), Tag(259, SHORT, [1]),
            Tag(262, SHORT, [2]), Tag(273, LONG, [Ref("pixels")]), Tag(274, SHORT, [1]), Tag(277, SHORT, [3]),
            Tag(278, LONG, [h]), Tag(279, LONG, [size]), Tag(282, RATIONAL, [(72, 1)]),
            Tag(283, RATIONAL, [(72, 1)]), Tag(284, SHORT, [1]), Tag(296, SHORT, [2])]
    f.write(build([Ifd("0", tags), Blob("pixels", b"")], byteorder="<"))
    f.write(np.ascontiguousarray(img, "<u2").data)
