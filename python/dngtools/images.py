"""Directories of the other images a DNG holds (previews, masks, depth maps,
enhanced images), for tests and fixtures: each one strip, its data in a
blob of its own, listed through make_dng(..., sub_ifds=...).

    preview = image_ifd("pv", rgb8, subfile_type=1, photometric=6, compression=7, encode=jpeg)
    data = make_dng(raw, sub_ifds=[preview.ifd], extra_ifds=preview.blobs)
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Callable, Sequence

import numpy as np

from .dngfile import pack_rows
from .tiffwriter import LONG, SHORT, Blob, Ifd, Ref, Tag

# NewSubFileType of each kind.
PREVIEW, ALTERNATIVE_PREVIEW, TRANSPARENCY_MASK, PREVIEW_MASK = 1, 0x10001, 4, 5
DEPTH_MAP, PREVIEW_DEPTH_MAP, ENHANCED, SEMANTIC_MASK = 8, 9, 16, 0x10004


@dataclass
class ImageIfd:
    ifd: Ifd
    blobs: list[Blob]


def image_tags(samples: np.ndarray, *, photometric: int, compression: int, data: str, length: int,
               bits: int | None = None, sample_format: int = 1) -> list[Tag]:
    """The tags of a one-strip image whose data is the blob named data."""
    s = samples if samples.ndim == 3 else samples[:, :, None]
    h, w, c = s.shape
    bits = bits or s.dtype.itemsize * 8
    tags = [Tag(256, LONG, [w]), Tag(257, LONG, [h]), Tag(258, SHORT, [bits] * c), Tag(259, SHORT, [compression]),
            Tag(262, SHORT, [photometric]), Tag(273, LONG, [Ref(data)]), Tag(277, SHORT, [c]),
            Tag(278, LONG, [h]), Tag(279, LONG, [length])]
    if sample_format != 1:
        tags.append(Tag(339, SHORT, [sample_format] * c))
    return tags


def image_ifd(name: str, samples: np.ndarray, *, subfile_type: int | None, photometric: int, compression: int = 1,
              tags: Sequence[Tag] = (), encode: Callable[[np.ndarray], bytes] | None = None,
              byteorder: str = "<", bits: int | None = None) -> ImageIfd:
    """One image as one strip: uncompressed (8, 16 or 32-bit float samples
    in the byte order given), or as encode makes it (JPEG, JPEG XL)."""
    s = np.asarray(samples)
    if encode is not None:
        data = encode(s)
    elif s.dtype == np.float32:
        data = s.astype(byteorder + "f4").tobytes()
    else:
        data = pack_rows(s if s.ndim == 3 else s[:, :, None], bits or s.dtype.itemsize * 8, byteorder)
    blob = Blob(name + ".data", data)
    own = image_tags(s, photometric=photometric, compression=compression, data=blob.name, length=len(data),
                     bits=bits, sample_format=3 if s.dtype == np.float32 else 1)
    if subfile_type is not None:
        own.append(Tag(254, LONG, [subfile_type]))
    return ImageIfd(Ifd(name, sorted(own + list(tags), key=lambda t: t.tag)), [blob])
