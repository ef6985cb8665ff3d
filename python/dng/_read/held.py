"""One source held open: a descriptor read by offset, or the caller's bytes.
Every read of the package goes through one, so a path is opened once and
its directories parsed once however many answers are asked of it."""

from __future__ import annotations

import errno
import math
import os
import stat
import threading
from typing import Any

import numpy as np

from . import capture as _capture
from .. import _core
from . import source as _source

CLOSED = "I/O operation on closed DngFile"
EVERY_DIRECTORY = -2  # the walk's index for the tags of every directory


def _open_path(path: Any) -> tuple[int, str]:
    raw = os.fsencode(path)
    name = os.fsdecode(raw)
    # A NUL inside the path would name another file; the reader says so as
    # it says of any name that is not there.
    if b"\0" in raw:
        raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), name)
    try:
        # O_NONBLOCK: a FIFO without a writer must not wait; regular files ignore it.
        fd = os.open(raw, os.O_RDONLY | os.O_CLOEXEC | os.O_NOCTTY | os.O_NONBLOCK)
    except OSError as exc:
        raise OSError(exc.errno, exc.strerror, name) from None
    try:
        _check_regular(fd, name)
    except BaseException:
        os.close(fd)
        raise
    return fd, name


def _check_regular(fd: int, name: str) -> int:
    mode = os.fstat(fd)
    if stat.S_ISDIR(mode.st_mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
    if not stat.S_ISREG(mode.st_mode):
        raise OSError(errno.EINVAL, os.strerror(errno.EINVAL), name)
    return mode.st_size


class Held:
    """The source and what has been parsed of it (the metadata, the list of
    images), each parsed once and shared by every call; safe to use from
    several threads (reads by offset, caches under a lock). close() waits
    for no one: the descriptor is closed when the last call using it ends."""

    def __init__(self, source: Any) -> None:
        self._fd = -1
        self._buffer: Any = None
        self.name = "<bytes>"
        # For the hint when the content is no TIFF: only a short bytes
        # object can be a path given as bytes (nothing else is kept alive).
        self._given = source if _source._looks_like_a_path(source) else None
        self._start = _source._position(source)
        self._lock = threading.Lock()
        self._users = 0
        self._closed = False
        self._parsed: dict[str, Any] = {}
        if isinstance(source, (str, os.PathLike)):
            self._fd, self.name = _open_path(source)
            return
        try:
            memoryview(source).release()
        except TypeError:
            pass
        else:
            self._buffer = source
            return
        if callable(getattr(source, "read", None)):
            _source.check_binary(source)
            self.name = _source._name_of(source)
            fd = _source._regular_fd(source)
            if fd is not None:
                # A descriptor of our own: the caller may close the file object.
                self._fd = os.dup(fd)
                return
            data = source.read()
            if not isinstance(data, (bytes, bytearray)):
                raise TypeError("the file object must be opened in binary mode")
            self._buffer = data
            return
        raise TypeError(
            "source must be a path (str or os.PathLike), a bytes-like object holding the file's "
            f"content, or a binary file object, not {type(source).__name__}")

    # -- the life of the source -------------------------------------------
    @property
    def closed(self) -> bool:
        return self._closed

    def close(self) -> None:
        with self._lock:
            if self._closed:
                return
            self._closed = True
            last = self._users == 0
        if last:
            self._release()

    def __del__(self) -> None:
        # A handle dropped without close() lets its descriptor go with it.
        fd, self._fd = getattr(self, "_fd", -1), -1
        if fd >= 0:
            os.close(fd)

    def _release(self) -> None:
        fd, self._fd, self._buffer = self._fd, -1, None
        if fd >= 0:
            os.close(fd)

    def _enter(self) -> None:
        with self._lock:
            if self._closed:
                raise ValueError(CLOSED)
            self._users += 1

    def _leave(self) -> None:
        with self._lock:
            self._users -= 1
            last = self._closed and self._users == 0
        if last:
            self._release()

    @property
    def size(self) -> int:
        self._enter()
        try:
            if self._fd >= 0:
                return os.fstat(self._fd).st_size
            return memoryview(self._buffer).nbytes
        finally:
            self._leave()

    def read_range(self, offset: int, length: int) -> bytes:
        """length bytes from offset (fewer at the end of the file)."""
        self._enter()
        try:
            if self._fd >= 0:
                return os.pread(self._fd, length, offset)
            with memoryview(self._buffer) as m, m.cast("B") as b:
                return bytes(b[offset:offset + length])
        finally:
            self._leave()

    # -- the parser ---------------------------------------------------------
    def load(self, want: int, threads: int = 1, out: Any = None,
             linear: tuple[bool, bool, bool] = (True, True, True), image: int = -1) -> Any:
        """One call of the parser on the source; threads and out checked
        before anything is read."""
        _source._check(threads, out, ((np.float32 if linear[2] else np.uint16),) if want == _source.LINEAR
                       else (np.uint16, np.float32))
        try:
            return self._parse(lambda fd, name: _core.load_fd(fd, name, want, threads, out, linear, image),
                               lambda buffer: _core.load_buffer(buffer, want, threads, out, linear, image))
        except _core.DngError as exc:
            if want not in (_source.RAW, _source.ALL, _source.LINEAR):
                raise
            plainly = self._too_little_data()
            if plainly is None:
                raise
            raise _core.DngError(plainly) from exc

    def _too_little_data(self) -> str | None:
        """What to say of a raw image whose lossless JPEG data is too short
        to hold its samples (every sample takes a bit at least): a file whose
        data was stripped or cut, which the codec would only call invalid."""
        try:
            main = [r for r in self.listing() if r["kind"] == "main"]
            if not main or main[0]["compression"] != 7:
                return None
            r = main[0]
            tags = self.tag_values()[[path for path, _ in self.directories()].index(r["ifd"])]
        except (_core.DngError, ValueError, IndexError):
            return None
        counts = tags.get(325, tags.get(279))
        counts = counts if isinstance(counts, tuple) else (counts,)
        if not all(isinstance(n, int) for n in counts):
            return None
        data = min(sum(counts), self.size)
        samples = r["width"] * r["height"] * r["samples_per_pixel"]
        if 8 * data >= samples:
            return None
        return (f"{data} bytes of lossless JPEG data cannot hold {r['width']}x{r['height']} samples: "
                f"the raw image's data is cut or stripped")

    def _parse(self, by_fd: Any, by_buffer: Any) -> Any:
        """by_fd(fd, name) or by_buffer(buffer), with the source in use
        meanwhile; content that is no TIFF at all, where the caller may have
        meant something else, gets a hint."""
        self._enter()
        try:
            if self._fd >= 0:
                return by_fd(self._fd, os.fsencode(self.name))
            return by_buffer(self._buffer)
        except _core.DngError as exc:
            hinted = _source.hinted(exc, self._given, self._start)
            if hinted is None:
                raise
            raise hinted from None
        finally:
            self._leave()

    def _cached(self, key: str, make: Any) -> Any:
        """What make() parses of the source, made once (a failure is not kept:
        the next call says it again)."""
        if self._closed:
            raise ValueError(CLOSED)
        found = self._parsed.get(key)
        if found is None:
            found = make()
            with self._lock:
                found = self._parsed.setdefault(key, found)
        return found

    def info(self) -> Any:
        """dng.info's dict, parsed once; callers that change it take a copy."""
        return self._cached("info", lambda: self.finished(self.load(_source.INFO)))

    def finished(self, meta: Any) -> Any:
        """The parser's metadata completed: capture values shaped for users,
        and exposure values TIFF/EP writers (Raspberry Pi's) keep in IFD 0
        rather than in an Exif directory, where the Exif directory lacks them."""
        meta = _capture.finish(meta)
        if all(meta.get(key) for key in _IFD0_EXIF.values()):
            return meta
        try:
            ifd0 = self.tag_walk(0)[1] or {}
        except _core.DngError:
            return meta
        for tag, key in _IFD0_EXIF.items():
            value = ifd0.get(tag)
            value = value[0] if isinstance(value, tuple) and len(value) == 1 else value
            if not meta.get(key) and isinstance(value, (int, float)) and math.isfinite(value) and value > 0:
                meta[key] = float(value)
        return meta

    def listing(self) -> Any:
        """The core's list of the file's images, parsed once."""
        return self._cached("listing", lambda: self.load(_source.IMAGES))

    def tag_walk(self, index: int) -> Any:
        """([(path, kind)] of every directory, {tag: value} of directory index
        or None): one walk of the directories."""
        return self._parse(lambda fd, name: _core.tags_fd(fd, name, index),
                           lambda buffer: _core.tags_buffer(buffer, index))

    def directories(self) -> Any:
        """[(path, kind)] of every directory of the file, walked once."""
        return self._cached("directories", lambda: self.tag_walk(-1)[0])

    def tag_values(self) -> Any:
        """[{tag: value}] of every directory, read once (the values are
        immutable: str, bytes, numbers, tuples, read-only arrays)."""
        return self._cached("tags", lambda: self.tag_walk(EVERY_DIRECTORY)[1])


# ExposureTime, FNumber, ISOSpeedRatings, FocalLength
_IFD0_EXIF = {33434: "exposure_time", 33437: "f_number", 34855: "iso_speed", 37386: "focal_length"}


def held(source: Any) -> tuple[Held, bool]:
    """The Held of a DngFile, or a new one for any other source; and whether
    the caller made it (and so closes it)."""
    if isinstance(source, Held):
        return source, False
    own = getattr(source, "_held", None)
    if isinstance(own, Held):
        return own, False
    return Held(source), True


def private(value: Any) -> Any:
    """A copy the caller may change without changing what is held. The
    metadata's lists are either flat lists of numbers or strings (copied at
    C speed) or lists of lists and dicts (copied item by item)."""
    if isinstance(value, dict):
        return {k: private(v) for k, v in value.items()}
    if isinstance(value, list):
        if value and (isinstance(value[0], _NESTED) or isinstance(value[-1], _NESTED)):
            return [private(v) for v in value]
        return value.copy()
    if isinstance(value, np.ndarray):
        return value.copy()
    return value


_NESTED = (dict, list, np.ndarray)
