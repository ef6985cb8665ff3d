"""A Pillow plugin for DNG files: ``import dng.pillow`` and then

    Image.open("IMG_0001.dng")           # the developed picture, upright, sRGB
    im.draft("RGB", (512, 512))          # develops at that size instead
    im.info["icc_profile"]               # the sRGB profile the pixels are in
    im.getexif()                         # the capture's Exif (Orientation 1)

and imageio's Pillow plugin reads DNGs the same way
(``imageio.v3.imread("x.dng", plugin="pillow")``).

The picture is dng.develop's display rendering (8-bit sRGB), made when the
pixels are first needed; opening reads the directories only. A TIFF that is
no DNG (no DNGVersion) is left to Pillow's own TIFF plugin.
"""

from __future__ import annotations

import math
from typing import Any

from PIL import Image, ImageFile

from . import DngError
from ._pictures import icc as _icc
from ._pictures import save as _save
from ._render.develop import crop_rect, fitted_size, linear_shape, scaled_size
from ._handle import DngFile

FORMAT = "DNG"


def _accept(prefix: bytes) -> bool:
    return prefix[:4] in (b"II*\0", b"MM\0*")


def picture_size(f: DngFile) -> tuple[int, int] | None:
    """(width, height) of develop's full-size picture from the directories
    alone; None when only developing tells (a TrimBounds, say)."""
    meta = f._held.info()
    shape = linear_shape(meta, f._held.size)
    if shape is None:
        return None
    h, w = shape[:2]
    rect = crop_rect(meta, w, h)
    width, height = rect[2] - rect[0], rect[3] - rect[1]
    scale = meta["colour"]["default_scale"]
    if scale and len(scale) == 2 and tuple(scale) != (1.0, 1.0):
        width, height = scaled_size(scale, width, height)
    if 5 <= int(meta["orientation"]) <= 8:
        width, height = height, width
    return width, height


class DngImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "Adobe Digital Negative (developed)"

    def _open(self) -> None:
        try:
            f = DngFile(self.fp)
            if 50706 not in f.tags(0):
                f.close()
                raise SyntaxError("a TIFF without DNGVersion: not a DNG")
        except (DngError, OSError, ValueError, TypeError) as exc:
            raise SyntaxError(f"not a DNG file: {exc}") from None
        try:
            # The decode's work is the raw image's, which may be far larger
            # than the picture's size that Pillow checks.
            meta = f._held.info()
            Image._decompression_bomb_check((max(1, int(meta["width"])), max(1, int(meta["height"]))))
        except BaseException:
            f.close()
            raise
        self._dng = f
        self._side: int | None = None
        self._loaded = False
        self._picture: Any = None
        try:
            size = picture_size(f)
            if size is None:
                picture = f.develop()
                size = (picture.shape[1], picture.shape[0])
                self._picture = picture
            exif = _save.exif_block(f)
        except DngError as exc:
            f.close()
            raise SyntaxError(f"the DNG cannot be developed: {exc}") from None
        self._mode = "RGB"
        self._size = size
        self._full = size
        self.info["icc_profile"] = _icc.icc_profile("srgb")
        self.info["exif"] = b"Exif\0\0" + exif
        self.tile = []

    def draft(self, mode: str | None, size: tuple[int, int] | None) -> tuple[str, tuple[int, int, int, int]] | None:
        """Develops at the smallest size that still covers size (the aspect
        kept), much faster than the full picture; mode is always RGB."""
        if size is None or self._loaded:
            return None
        w, h = self._full
        k = max(size[0] / w, size[1] / h)
        if k >= 1:
            return None
        self._side = max(1, math.ceil(k * max(w, h)))
        fitted = fitted_size((w, h), self._side) or (w, h)
        self._size = fitted
        return self.mode, (0, 0, fitted[0], fitted[1])

    def load(self) -> Any:
        if not self._loaded:
            picture = self._picture
            if picture is None or self._side is not None:
                try:
                    picture = self._dng.develop(size=self._side)
                except DngError as exc:
                    raise OSError(f"the DNG cannot be developed: {exc}") from None
            self._picture = None
            loaded = Image.fromarray(picture, "RGB")
            self.im = loaded.im
            self._size = loaded.size
            self._loaded = True
            self._release()
        return Image.Image.load(self)

    def _release(self) -> None:
        """The file let go once the picture is made, as Pillow's own
        plugins let go of a file they opened themselves."""
        self._dng.close()
        if getattr(self, "_exclusive_fp", False) and getattr(self, "_close_exclusive_fp_after_loading", True) \
                and self.fp is not None:
            self.fp.close()
            self.fp = None

    def close(self) -> None:
        dng_file = getattr(self, "_dng", None)
        if dng_file is not None:
            dng_file.close()
        super().close()


def register() -> None:
    """Registers the plugin ahead of Pillow's TIFF plugin (a DNG is a TIFF)."""
    Image.init()
    Image.register_open(FORMAT, DngImageFile, _accept)
    Image.register_extensions(FORMAT, [".dng"])
    Image.register_mime(FORMAT, "image/x-adobe-dng")
    if FORMAT in Image.ID:
        Image.ID.remove(FORMAT)
    Image.ID.insert(0, FORMAT)


register()
