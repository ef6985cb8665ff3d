"""Turning whatever a caller hands over into one call of the parser."""

from __future__ import annotations

import io
import os
import stat
from typing import Any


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


def call(core: Any, source: Any, full: bool) -> Any:
    if isinstance(source, (str, os.PathLike)):
        return core.load_path(os.fsencode(source), full)
    try:
        memoryview(source).release()
    except TypeError:
        pass
    else:
        return core.load_buffer(source, full)
    if callable(getattr(source, "read", None)):
        fd = _regular_fd(source)
        if fd is not None:
            return core.load_fd(fd, os.fsencode(_name_of(source)), full)
        data = source.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("the file object must be opened in binary mode")
        return core.load_buffer(data, full)
    raise TypeError(
        "source must be a path (str or os.PathLike), a bytes-like object holding the file's "
        f"content, or a binary file object, not {type(source).__name__}")
