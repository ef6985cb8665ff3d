"""Pictures the commands write: the format a file name asks for, and
dng.develop's picture saved in it, as a new file."""

from __future__ import annotations

import io
import os
from typing import Any

import numpy as np

from .output import new_file


class PictureError(ValueError):
    """The file name asks for a format no picture can be written in."""


def format_of(path: str) -> str:
    """The Pillow format a file name asks for, or PictureError."""
    from PIL import Image

    extension = os.path.splitext(path)[1].lower()
    fmt = Image.registered_extensions().get(extension)
    if fmt is None or fmt not in Image.SAVE:
        raise PictureError(f"cannot write a preview as {extension or 'a file without an extension'}:"
                           " name it .png, .jpg, .tif or another format Pillow writes")
    return fmt


def encoded(path: str, image: np.ndarray, source: Any = None) -> bytes:
    """image in the format path asks for: PNG (light compression: a full-size
    picture in a fraction of the time, a little larger), JPEG, WebP and TIFF
    with the sRGB profile and, from source, the capture's Exif; any other
    format Pillow writes as it writes it."""
    from dng._pictures import save as _save

    if os.path.splitext(path)[1].lower() in _save.FORMATS:
        return _save.encode(path, image, space="srgb", source=source, png_level=1)
    from PIL import Image

    fmt = format_of(path)
    out = io.BytesIO()
    Image.fromarray(image).save(out, format=fmt)
    return out.getvalue()


def write_developed(source: Any, path: str, max_size: int | None = None, threads: int = 0) -> tuple[int, int]:
    """dng.develop's display picture in sRGB, at full size (None) or fitted
    into max_size, written as a new file in the format its name asks for
    (16 bits a sample in a TIFF, 8 elsewhere); returns its size."""
    import dng

    deep = format_of(path) == "TIFF"
    img = dng.develop(source, look="display", dtype=np.uint16 if deep else np.uint8, threads=threads, size=max_size)
    data = encoded(path, img, source)
    with new_file(path, "--preview") as f:
        f.write(data)
    return img.shape[1], img.shape[0]
