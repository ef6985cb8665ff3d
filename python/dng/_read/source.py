"""Turning whatever a caller hands over into one call of the parser."""

from __future__ import annotations

import io
import mmap
import os
import stat
from typing import Any

import numpy as np


def _name_of(f: Any) -> str:
    name = getattr(f, "name", None)
    return os.fsdecode(name) if isinstance(name, (str, bytes)) else "<file object>"


def _regular_fd(f: Any) -> int | None:
    """The descriptor of a file object open on a regular file at its start."""
    try:
        fd = f.fileno()
        if f.tell() != 0:
            return None
        return fd if stat.S_ISREG(os.fstat(fd).st_mode) else None
    except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
        return None


def _check(threads: Any, out: Any, dtypes: tuple[Any, ...] = (np.uint16, np.float32)) -> None:
    if not isinstance(threads, int) or isinstance(threads, bool):
        raise TypeError(f"threads must be an int, not {type(threads).__name__}")
    if not 0 <= threads <= 1024:
        raise ValueError(f"threads must be 0 (one per core) to 1024, not {threads}")
    if out is None:
        return
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy.ndarray, not {type(out).__name__}")
    if out.dtype not in dtypes:
        wanted = " or ".join(str(np.dtype(d)) for d in dtypes)
        raise TypeError(f"out must have dtype {wanted}, not {out.dtype}")
    if not out.flags.c_contiguous or not out.flags.writeable:
        raise ValueError("out must be C-contiguous and writeable")


# What a call returns: samples, both, metadata, the linear image, the list
# of the file's images, one of those images' samples.
RAW, ALL, INFO, LINEAR, IMAGES, IMAGE = 0, 1, 2, 3, 4, 5


def _not_tiff(message: str) -> bool:
    """The reader's word for content that is no TIFF at all."""
    return message.endswith("not a DNG") or message.startswith("Not a TIFF/DNG file")


def check_binary(source: Any) -> None:
    """A file object opened in text mode is refused, whatever would read it."""
    mode = getattr(source, "mode", None)
    if isinstance(source, io.TextIOBase) or (isinstance(mode, str) and mode and "b" not in mode):
        raise TypeError("the file object must be opened in binary mode")


def _looks_like_a_path(source: Any) -> bool:
    if not isinstance(source, (bytes, bytearray)) or len(source) > 4096 or b"\0" in source:
        return False
    return source.endswith((b".dng", b".DNG"))


def hinted(exc: Exception, source: Any, start: int) -> Exception | None:
    """exc with a hint when the content is no TIFF at all and the caller may
    have meant something else (a path given as bytes, a file object read
    from its middle); None when there is nothing to add."""
    message = str(exc)
    if not _not_tiff(message):
        return None
    if _looks_like_a_path(source):
        hint = "bytes are read as the file's content, not as a path: pass a str or pathlib.Path to open a file"
    elif start:
        hint = f"the file object was read from its position {start}, not from its start: seek(0) first"
    else:
        return None
    return type(exc)(f"{message} ({hint})")


def _position(source: Any) -> int:
    """Where a file object stands before it is read; 0 for anything else."""
    if isinstance(source, (str, os.PathLike, bytes, bytearray, memoryview, mmap.mmap)):
        return 0
    try:
        position = source.tell()
    except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
        return 0
    return position if isinstance(position, int) else 0
