"""Quick-look rendering of a DNG's raw samples as an 8-bit sRGB image.

Not a raw developer: CFA data is binned (one output pixel per CFA repeat
cell, no demosaicing), LinearRaw planes are used directly, and opcodes are
not applied. Steps, in the DNG order: linearization table, crop to the
active area, black level (with its repeat pattern), scaling by the white
level, white balance by AsShotNeutral, camera to sRGB through ForwardMatrix1
or ColorMatrix1, sRGB gamma.
"""

from __future__ import annotations

import os
from typing import Any

import numpy as np

# Linear sRGB (D65) to XYZ, and XYZ (D50) to linear sRGB with Bradford adaptation.
SRGB_TO_XYZ_D65 = np.array([[0.4124564, 0.3575761, 0.1804375],
                            [0.2126729, 0.7151522, 0.0721750],
                            [0.0193339, 0.1191920, 0.9503041]])
XYZ_D50_TO_SRGB = np.array([[3.1338561, -1.6168667, -0.4906146],
                            [-0.9787684, 1.9161415, 0.0334540],
                            [0.0719453, -0.2289914, 1.4052427]])


class PreviewError(ValueError):
    pass


def _linearize(raw: np.ndarray, meta: dict[str, Any]) -> np.ndarray:
    table = meta["linearization_table"]
    if table:
        lut = np.asarray(table, dtype=np.float64)
        return lut[np.minimum(raw, len(lut) - 1)]
    return raw.astype(np.float64)


def _active(img: np.ndarray, meta: dict[str, Any]) -> np.ndarray:
    if not meta["has_active_area"]:
        return img
    top, left, bottom, right = meta["active_area"]
    h, w = img.shape[:2]
    if 0 <= top < bottom <= h and 0 <= left < right <= w:
        return img[top:bottom, left:right]
    return img


def _black_and_white(img: np.ndarray, meta: dict[str, Any]) -> np.ndarray:
    """Samples scaled to 0..1 between the black and white levels, per plane."""
    planes = img.shape[2]
    rows = meta["black_level_repeat_rows"] or 1
    cols = meta["black_level_repeat_cols"] or 1
    black = np.asarray(meta["black_level"] or [0.0], dtype=np.float64)
    if black.size == rows * cols * planes:
        pattern = black.reshape(rows, cols, planes)
    elif black.size == planes:
        pattern = black.reshape(1, 1, planes)
    else:
        pattern = np.full((1, 1, planes), black[0])
    h, w = img.shape[:2]
    reps = (-(-h // pattern.shape[0]), -(-w // pattern.shape[1]), 1)
    black_full = np.tile(pattern, reps)[:h, :w]
    whites = meta["white_level_per_sample"] or [meta["white_level"]]
    white = np.array([whites[p] if p < len(whites) else whites[0] for p in range(planes)], dtype=np.float64)
    if not white.any():
        white[:] = img.max() or 1.0
    out = (img - black_full) / np.maximum(white - black_full, 1e-9)
    return np.clip(out, 0.0, None)


def _bin_cfa(img: np.ndarray, meta: dict[str, Any]) -> np.ndarray:
    """One RGB pixel per CFA repeat cell: the mean of the cell's samples of each colour."""
    rows, cols = meta["cfa_repeat_rows"], meta["cfa_repeat_cols"]
    pattern = meta["cfa_pattern"]
    if rows == 0 or cols == 0 or len(pattern) < rows * cols:
        raise PreviewError("CFA image without a usable CFA pattern")
    codes = np.asarray(pattern[:rows * cols]).reshape(rows, cols)
    if not all((codes == c).any() for c in (0, 1, 2)):
        raise PreviewError(f"CFA pattern {pattern} is not made of red, green and blue")
    h, w = img.shape[0] // rows * rows, img.shape[1] // cols * cols
    if h == 0 or w == 0:
        raise PreviewError("image smaller than its CFA pattern")
    cells = img[:h, :w, 0].reshape(h // rows, rows, w // cols, cols)
    out = np.zeros((h // rows, w // cols, 3))
    for colour in range(3):
        rr, cc = np.nonzero(codes == colour)
        out[:, :, colour] = np.mean([cells[:, r, :, c] for r, c in zip(rr, cc)], axis=0)
    return out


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


def render(meta: dict[str, Any], max_size: int = 1024) -> np.ndarray:
    """(h, w, 3) uint8 sRGB preview of a load_dng result."""
    raw = meta["raw"]
    img = raw[:, :, None] if raw.ndim == 2 else raw
    if img.shape[0] == 0 or img.shape[1] == 0:
        raise PreviewError("empty image")
    img = _black_and_white(_active(_linearize(img, meta), meta), meta)
    if meta["photometric_interpretation"] == 32803 and img.shape[2] == 1:
        rgb = _bin_cfa(img, meta)
    elif img.shape[2] >= 3:
        rgb = img[:, :, :3]
    else:
        rgb = np.repeat(img[:, :, :1], 3, axis=2)
    neutral = np.asarray(meta["as_shot_neutral"][:3] or [1.0, 1.0, 1.0], dtype=np.float64)
    if neutral.size == 3 and (neutral > 0).all():
        rgb = rgb / neutral
    rgb = rgb @ camera_to_srgb(meta).T
    out = (srgb_gamma(rgb) * 255.0 + 0.5).astype(np.uint8)
    return _fit(out, max_size)


def _fit(img: np.ndarray, max_size: int) -> np.ndarray:
    from PIL import Image

    h, w = img.shape[:2]
    scale = max_size / max(h, w)
    if scale >= 1:
        return img
    size = (max(1, round(w * scale)), max(1, round(h * scale)))
    return np.asarray(Image.fromarray(img).resize(size, Image.Resampling.BOX))


def write_image(meta: dict[str, Any], path: str, max_size: int = 1024) -> tuple[int, int]:
    """Renders the preview and saves it in the format the file name asks for."""
    from PIL import Image

    extension = os.path.splitext(path)[1].lower()
    fmt = Image.registered_extensions().get(extension)
    if fmt is None or fmt not in Image.SAVE:
        raise PreviewError(f"cannot write a preview as {extension or 'a file without an extension'}:"
                           " name it .png, .jpg, .tif or another format Pillow writes")
    img = render(meta, max_size)
    Image.fromarray(img).save(path, format=fmt)
    return img.shape[1], img.shape[0]
