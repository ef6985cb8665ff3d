"""dng.DngFile: one DNG held open, asked many questions."""

from __future__ import annotations

import dataclasses

from types import TracebackType
from typing import Any, Iterable, cast

import numpy as np
import numpy.typing as npt

from . import _core
from ._render import develop as _develop
from ._read import images as _images
from ._read import source as _source
from ._pictures import summary as _summary
from ._profiles import profile as _profiles
from ._read import tags as _tags
from ._read.tag_names import TAG_NAMES
from ._read.held import Held, held, private


class DngFile:
    """A DNG held open: its source kept (a descriptor read by offset, or the
    bytes given) and its directories parsed once, however many answers are
    asked of it. Made by dng.open(); a context manager.

    The methods take the options of the module functions of the same names
    and give the same results; threads defaults to the handle's. Several
    threads may call them at once. After close(), a call raises ValueError
    ("I/O operation on closed DngFile"), as a closed file does."""

    def __init__(self, source: Any, *, threads: int = 1, _shared: bool = True) -> None:
        _source._check(threads, None)
        self._held, self._owned = held(source)
        self.threads = threads
        # A handle of the caller's own hands out copies of what it holds; one
        # made for a single module call hands out the original.
        self._shared = _shared
        self.last_exposure: float | None = None

    # -- a file's manners -------------------------------------------------
    def __enter__(self) -> DngFile:
        return self

    def __exit__(self, kind: type[BaseException] | None, value: BaseException | None,
                 tb: TracebackType | None) -> None:
        self.close()

    def close(self) -> None:
        """Let the source go. Calls still running finish first."""
        if self._owned:
            self._held.close()

    @property
    def closed(self) -> bool:
        return self._held.closed

    @property
    def name(self) -> str:
        """The path (or the file object's name) read; "<bytes>" for content."""
        return self._held.name

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<dng.DngFile {self.name!r} ({state})>"

    def _repr_html_(self) -> str:
        """The camera, size, exposure and place, and a small picture (the
        embedded preview, else develop(size=256)), for notebooks."""
        return _summary.html(self)

    def _give(self, value: Any) -> Any:
        return private(value) if self._shared else value

    def _threads(self, threads: int | None) -> int:
        return self.threads if threads is None else threads

    # -- the answers --------------------------------------------------------
    def info(self) -> Any:
        """As dng.info(): every key of load() but raw, from the directories."""
        return self._give(self._held.info())

    def load(self, *, threads: int | None = None) -> Any:
        """As dng.load(): the raw samples and the metadata in one dict."""
        return self._held.finished(self._held.load(_source.ALL, self._threads(threads)))

    def raw(self, *, threads: int | None = None, out: npt.NDArray[Any] | None = None) -> npt.NDArray[Any]:
        """As dng.load_raw(): the stored samples."""
        return cast(npt.NDArray[Any], self._held.load(_source.RAW, self._threads(threads), out))

    def linear(self, *, opcodes: bool = True, clip: bool = True, dtype: npt.DTypeLike = np.float32,
               threads: int | None = None, out: npt.NDArray[Any] | None = None) -> npt.NDArray[Any]:
        """As dng.linear(): the linear raw image, 0 = black and 1 = white."""
        kind = np.dtype(dtype)
        if kind not in (np.dtype(np.float32), np.dtype(np.uint16)):
            raise TypeError(f"dtype must be numpy.float32 or numpy.uint16, not {kind}")
        return cast(npt.NDArray[Any], self._held.load(_source.LINEAR, self._threads(threads), out,
                                                       (bool(opcodes), bool(clip), kind == np.dtype(np.float32))))

    def develop(self, *, space: str = "srgb", look: str = "display", demosaic: str = "directional",
                white_balance: Any = "as_shot", exposure: float | str = 0.0, profile: Any = None,
                crop: bool = True, orient: bool = True, dtype: npt.DTypeLike | None = None,
                size: int | None = None, enhanced: bool = True, threads: int | None = None,
                wb_multipliers: Any = None) -> npt.NDArray[Any]:
        """As dng.develop(): the colour picture. The EV the call added to the
        file's exposure (chosen by exposure="auto", or as given) is kept in
        last_exposure (the last call's, when threads share the handle)."""
        threads = self._threads(threads)
        chosen = _develop.plan(self._held, space=space, look=look, demosaic=demosaic, white_balance=white_balance,
                               exposure=exposure, profile=_profiles.as_values(profile), crop=crop, orient=orient,
                               dtype=dtype,
                               threads=threads, size=size, enhanced=bool(enhanced), wb_multipliers=wb_multipliers)
        self.last_exposure = chosen.exposure
        return _develop.execute(chosen, threads)

    def develop_plan(self, *, space: str = "srgb", look: str = "display", demosaic: str = "directional",
                     white_balance: Any = "as_shot", exposure: float | str = 0.0, profile: Any = None,
                     crop: bool = True, orient: bool = True, dtype: npt.DTypeLike | None = None,
                     size: int | None = None, enhanced: bool = True, threads: int | None = None,
                     wb_multipliers: Any = None) -> _develop.DevelopPlan:
        """What develop() with the same arguments will do, as rawpy shows its
        Params: the path, crop, size, orientation, profile, white balance
        and exposure (how each was chosen), output and masks. The linear
        image is read (the automatic choices look at it); nothing is
        rendered."""
        chosen = _develop.plan(self._held, space=space, look=look, demosaic=demosaic, white_balance=white_balance,
                               exposure=exposure, profile=_profiles.as_values(profile), crop=crop, orient=orient,
                               dtype=dtype,
                               threads=self._threads(threads), size=size, enhanced=bool(enhanced),
                               wb_multipliers=wb_multipliers)
        return dataclasses.replace(chosen, _work=None)  # the pixels read are not kept

    def profiles(self) -> list[_profiles.Profile]:
        """The file's camera profiles as Profile objects: IFD 0's (the
        default) first, then its ExtraCameraProfiles, each with the very
        bytes of its block (dng.write embeds them unchanged)."""
        return _profiles.file_profiles(self._held, self._held.info().get("unique_camera_model"))

    def raw_visible(self, *, threads: int | None = None) -> npt.NDArray[Any]:
        """The samples inside ActiveArea as rawpy's raw_image_visible gives
        them: stored values mapped through the LinearizationTable where the
        file has one (indices past its end take its last entry), else the
        stored values; a view of a new array. raw() keeps the stored values."""
        raw = self.raw(threads=threads)
        top, left, bottom, right = self._active_area(raw.shape[0], raw.shape[1])
        visible = raw[top:bottom, left:right]
        table = self._held.info().get("linearization_table")
        if raw.dtype != np.uint16 or not table:
            return visible
        lut = np.asarray(table, np.float64)
        lut = np.clip(np.rint(lut), 0, 65535).astype(np.uint16)
        full = np.concatenate([lut, np.full(65536 - len(lut), lut[-1], np.uint16)]) if len(lut) < 65536 else lut
        out: npt.NDArray[Any] = full[visible]
        return out

    def raw_colors(self) -> npt.NDArray[np.uint8]:
        """The colour of each pixel of raw_visible(), as rawpy's
        raw_colors_visible numbers them: the CFA pattern's colours (0 red,
        1 green, 2 blue, ...) repeated from the active area's top-left, with
        the green of a red-and-blue Bayer pattern's second row as 3. A
        LinearRaw image (every colour at every pixel) is refused: ValueError."""
        meta = self._held.info()
        if meta["photometric_interpretation"] != 32803:
            raise ValueError("raw_colors: the image is not a colour filter array (every pixel holds every colour)")
        top, left, bottom, right = self._active_area(meta["height"], meta["width"])
        h, w = bottom - top, right - left
        # Bounded as the image itself: no more pixels than the file could hold.
        if h * w > _develop.MAX_SAMPLES_PER_FILE_BYTE * self._held.size:
            raise _core.DngError(f"An image of {w}x{h} samples cannot come from a file of {self._held.size} bytes")
        rows, cols = meta["cfa_repeat_rows"], meta["cfa_repeat_cols"]
        if not (rows >= 1 and cols >= 1 and len(meta["cfa_pattern"]) == rows * cols):
            raise _core.DngError(f"CFARepeatPatternDim {rows}x{cols} does not describe the "
                                 f"{len(meta['cfa_pattern'])} colours of CFAPattern")
        cell = np.asarray(meta["cfa_pattern"], np.uint8).reshape(rows, cols)
        if (rows, cols) == (2, 2) and sorted(cell.ravel().tolist()) == [0, 1, 1, 2]:
            cell = cell.copy()
            second = 0 if 2 in cell[0] else 1  # the row holding blue
            cell[second][cell[second] == 1] = 3
        out: npt.NDArray[np.uint8] = np.tile(cell, (-(-h // rows), -(-w // cols)))[:h, :w]
        return np.ascontiguousarray(out)

    def _active_area(self, height: int, width: int) -> tuple[int, int, int, int]:
        """ActiveArea (top, left, bottom, right) within the image; the whole
        image without one (or with one that does not fit)."""
        meta = self._held.info()
        if meta["has_active_area"]:
            top, left, bottom, right = (int(v) for v in meta["active_area"])
            if 0 <= top < bottom <= height and 0 <= left < right <= width:
                return top, left, bottom, right
        return 0, 0, height, width

    def images(self) -> list[Any]:
        """As dng.images(): every image the file holds, with its role."""
        listing: list[Any] = self._give(_images.images(self._held, coding=True))
        return listing

    def read_image(self, index: int, *, threads: int | None = None) -> npt.NDArray[Any]:
        """As dng.read_image(): the samples of image index of images()."""
        return _images.read_image(self._held, index, self._threads(threads))

    def preview(self, *, min_size: int | None = None, orient: bool = True,
                threads: int | None = None) -> npt.NDArray[Any] | None:
        """As dng.preview(): the largest rendered preview, upright."""
        return _images.preview(self._held, min_size, self._threads(threads), orient)

    def preview_bytes(self, *, min_size: int | None = None) -> tuple[bytes, str] | None:
        """As dng.preview_bytes(): the preview's stream, undecoded."""
        return _images.preview_bytes(self._held, min_size)

    def depth(self, *, threads: int | None = None) -> npt.NDArray[np.float32] | None:
        """As dng.depth(): the depth map in the file's units."""
        return _images.depth(self._held, self._threads(threads))

    def transparency(self, *, threads: int | None = None) -> npt.NDArray[Any] | None:
        """As dng.transparency(): the transparency mask as stored."""
        return _images.transparency(self._held, self._threads(threads))

    def semantic_masks(self, *, names: Iterable[str] | None = None,
                       threads: int | None = None) -> dict[str, npt.NDArray[Any]]:
        """As dng.semantic_masks(): {SemanticName: mask}."""
        return _images.semantic_masks(self._held, self._threads(threads), None if names is None else
                                      {names} if isinstance(names, str) else set(names))

    # -- tags -----------------------------------------------------------------
    def directories(self) -> list[str]:
        """The names of the file's directories, in file order: "IFD0",
        "IFD0/SubIFD 0", "IFD0/Exif", "IFD0/GPS", "IFD0/Exif/Interop",
        "IFD1", ... (the names dng.images gives in "ifd")."""
        return [path for path, _ in self._held.directories()]

    def tags(self, ifd: str | int = "raw", *, names: bool = False) -> dict[Any, Any]:
        """Every tag of one directory, {number: value} in file order (the
        first of a repeated tag).

        ifd: "raw" (the main raw image's directory), "exif", "gps",
        "interop" (IFD 0's; {} when the file has none), a name of
        directories(), or its index there (0 is IFD 0).
        names: key the values by tag name instead (dng.TAG_NAMES, or the GPS
        and Interoperability names in those directories; "Tag<number>" for
        a tag the table lacks).

        Values are typed as tifffile gives them: ASCII as str (up to its
        first NUL, spaces kept where tifffile strips them), BYTE and UNDEFINED data as bytes (one BYTE as an int),
        one number as int or float, several as a tuple, and more than 64 as
        a read-only NumPy array. RATIONAL and SRATIONAL values are floats
        (numerator / denominator: inf or NaN for a zero denominator) where
        tifffile gives the (numerator, denominator) pairs. A tag of an
        unknown type, or whose values lie outside the file (a truncated
        file), is left out, as tifffile leaves it out. The directories are
        read once, with every tag's values, and these hold no more bytes
        between them than the file (with the entries' own fields): more is a
        DngError naming the tag."""
        dirs = self._held.directories()
        index = self._directory(ifd, [path for path, _ in dirs])
        if index is None:
            return {}
        found: dict[Any, Any] = dict(self._held.tag_values()[index])
        if not names:
            return found
        table = _tags.names_for(dirs[index][1])
        return {table.get(tag, f"Tag{tag}"): value for tag, value in found.items()}

    @property
    def tag_names(self) -> dict[int, str]:
        """TIFF, Exif and DNG tag names by number (dng.TAG_NAMES)."""
        return TAG_NAMES

    def _directory(self, ifd: str | int, paths: list[str]) -> int | None:
        """The index in paths of the directory ifd names; None for an absent
        Exif, GPS or Interoperability directory."""
        if isinstance(ifd, (int, np.integer)) and not isinstance(ifd, bool):
            if not 0 <= ifd < len(paths):
                raise ValueError(f"ifd {ifd}: the file has {len(paths)} directories (0 to {len(paths) - 1})")
            return int(ifd)
        if ifd == "raw":
            main = [e["ifd"] for e in _images.images(self._held) if e["kind"] == "main"]
            if not main or main[0] not in paths:
                raise _core.DngError("the file has no raw image")
            return paths.index(main[0])
        if ifd in ("exif", "gps", "interop"):
            path = {"exif": "IFD0/Exif", "gps": "IFD0/GPS", "interop": "IFD0/Exif/Interop"}[ifd]
            return paths.index(path) if path in paths else None
        if isinstance(ifd, str) and ifd in paths:
            return paths.index(ifd)
        raise ValueError(f"ifd must be 'raw', 'exif', 'gps', 'interop', an index or one of {', '.join(paths)}; "
                         f"not {ifd!r}")


def temporary(source: Any) -> DngFile:
    """The handle one module call reads through: the caller's own DngFile
    as it is, else a new one closed when the call ends."""
    if isinstance(source, DngFile):
        return DngFile(source._held, threads=source.threads, _shared=True)
    return DngFile(source, _shared=False)


__all__ = ["DngFile", "Held", "temporary"]
