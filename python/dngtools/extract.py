"""dng-info --extract: one of a file's other images written to a new file,
the embedded stream byte for byte where the name asks for its format."""

from __future__ import annotations

import os
from typing import Any

import numpy as np

from .output import OutputError, new_file  # noqa: F401 (OutputError: what callers catch)

KINDS = ("preview", "depth", "transparency", "mask")
_STREAM_NAMES = {"jpeg": (".jpg", ".jpeg"), "jxl": (".jxl",)}


class ExtractError(Exception):
    """What was asked cannot be written; the message says why."""


def check(what: list[str], output: str | None, files: list[str]) -> str | None:
    """The command line's problem with --extract, or None."""
    if not output:
        return "--extract writes to -o FILE: give -o too"
    if len(files) != 1:
        return "--extract takes exactly one FILE"
    kind = what[0]
    if kind == "mask":
        if len(what) != 2:
            return "--extract mask takes the mask's name: --extract mask NAME"
    elif len(what) != 1:
        return f"--extract {kind} takes no name"
    elif kind not in KINDS and not kind.isdigit():
        return f"--extract takes preview, depth, transparency, mask NAME or an image's index, not {kind!r}"
    extension = os.path.splitext(output)[1].lower()
    if extension == ".npy" or kind == "preview" and _is_stream_name(extension):
        return None
    try:
        from . import pictures
        pictures.format_of(output)
    except ImportError:
        return None  # said when the image is written
    except pictures.PictureError:
        return (f"cannot write an image as {extension or 'a file without an extension'}: name -o .npy, .png, "
                ".tif or another format Pillow writes")
    return None


def write(source: Any, what: list[str], output: str) -> str:
    """Writes the image to output (which must not exist); returns what was
    written, for the summary."""
    import dng

    kind, extension = what[0], os.path.splitext(output)[1].lower()
    if kind == "preview":
        if extension != ".npy":
            stream = dng.preview_bytes(source) if _is_stream_name(extension) else None
            if stream is not None and extension in _STREAM_NAMES[stream[1]]:
                _new_file(output, stream[0])
                return f"the embedded {stream[1].upper()} stream, {len(stream[0])} bytes"
        image = dng.preview(source)
        if image is None:
            raise ExtractError("the file holds no rendered preview")
    elif kind == "depth":
        if extension == ".npy":
            image = dng.depth(source)
        else:
            entry = _entry(source, ("depth_map", "preview_depth_map"))
            image = dng.read_image(source, entry["index"]) if entry else None
        if image is None:
            raise ExtractError("the file holds no depth map")
    elif kind == "transparency":
        image = dng.transparency(source)
        if image is None:
            raise ExtractError("the file holds no transparency mask")
    elif kind == "mask":
        masks = dng.semantic_masks(source)
        if what[1] not in masks:
            names = ", ".join(repr(n) for n in masks) or "none"
            raise ExtractError(f"no semantic mask named {what[1]!r} (the file has {names})")
        image = masks[what[1]]
    else:
        try:
            image = dng.read_image(source, int(kind))
        except IndexError as exc:
            raise ExtractError(str(exc)) from None
    _save(output, extension, image)
    return f"{image.shape[1]} x {image.shape[0]}, {image.dtype}"


def _is_stream_name(extension: str) -> bool:
    return any(extension in names for names in _STREAM_NAMES.values())


def _entry(source: Any, kinds: tuple[str, ...]) -> dict[str, Any] | None:
    import dng
    for e in dng.images(source):
        if e["kind"] in kinds:
            return dict(e)
    return None


def _new_file(path: str, data: bytes) -> None:
    with new_file(path, "--extract") as f:
        f.write(data)


def _save(path: str, extension: str, image: np.ndarray) -> None:
    """The array as .npy, a 16-bit RGB TIFF, or whatever Pillow writes."""
    import io
    if extension == ".npy":
        buf = io.BytesIO()
        np.save(buf, image)
        _new_file(path, buf.getvalue())
        return
    from dng._pictures import save as _save

    from . import pictures
    if image.dtype == np.float32:
        raise ExtractError("float samples go to a .npy file")
    if image.dtype == np.uint16 and image.ndim == 3:
        if extension not in (".tif", ".tiff"):
            raise ExtractError("16-bit colour samples go to a .tif or .npy file")
        _new_file(path, _save.encode(path, image, space="none"))
        return
    from PIL import Image
    fmt = pictures.format_of(path)
    buf = io.BytesIO()
    Image.fromarray(image).save(buf, format=fmt)
    _new_file(path, buf.getvalue())
