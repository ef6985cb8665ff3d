"""Synthetic DNG files: the layout cameras use (IFD0 with camera metadata,
the raw image in a SubIFD), uncompressed strips or lossless-JPEG tiles and
strips, in either byte order."""

from __future__ import annotations

from typing import Callable, Sequence

import numpy as np

from . import ljpeg
from .tiffwriter import ASCII, BYTE, LONG, RATIONAL, SHORT, SRATIONAL, Blob, Ifd, Ref, Tag, build

CFA, LINEAR_RAW = 32803, 34892

# Splits a tile (TL, TW, C) into the array a stream encodes (Y, X, Nf).
TileLayout = Callable[[np.ndarray], np.ndarray]


def pixel_layout(tile: np.ndarray) -> np.ndarray:
    """One stream pixel per image pixel."""
    return tile


def pair_layout(tile: np.ndarray) -> np.ndarray:
    """Two neighbouring pixels per stream pixel, as the reference writer
    codes CFA tiles (half the width, twice the components)."""
    tl, tw, c = tile.shape
    return tile.reshape(tl, tw // 2, 2 * c)


def pack_rows(samples: np.ndarray, bits: int, byteorder: str = "<") -> bytes:
    """Uncompressed rows of (H, W) or (H, W, C) samples: 16-bit in the file's
    byte order, 8-bit one byte each, other widths packed most significant bit
    first with every row starting on a byte boundary."""
    s = np.asarray(samples, dtype=np.uint16)
    rows = s.reshape(s.shape[0], -1)
    if bits == 16:
        return rows.astype(byteorder + "u2").tobytes()
    if bits == 8:
        return rows.astype(np.uint8).tobytes()
    shifts = np.arange(bits - 1, -1, -1, dtype=np.uint16)
    bitmap = ((rows[:, :, None] >> shifts) & 1).astype(np.uint8).reshape(rows.shape[0], -1)
    return np.packbits(bitmap, axis=1).tobytes()


def camera_ifd0_tags() -> list[Tag]:
    """Camera-wide metadata of a typical IFD0."""
    return [
        Tag(271, ASCII, b"TestMake\0"),
        Tag(272, ASCII, b"TestModel X1\0"),
        Tag(50706, BYTE, bytes([1, 4, 0, 0])),
        Tag(50708, ASCII, b"TestMake TestModel X1\0"),
        Tag(50721, SRATIONAL, [(9124, 10000), (-3050, 10000), (-619, 10000), (-4618, 10000),
                               (12494, 10000), (2374, 10000), (-609, 10000), (1426, 10000),
                               (6849, 10000)]),
        Tag(50728, RATIONAL, [(473100, 1000000), (1000000, 1000000), (652300, 1000000)]),
        Tag(50778, SHORT, [17]),
    ]


def make_dng(samples: np.ndarray, *, byteorder: str = "<", photometric: int | None = None,
             compression: int = 1, bits_per_sample: int | None = None,
             tile: tuple[int, int] | None = None, rows_per_strip: int | None = None,
             precision: int = 16, predictor: int = 1, point_transform: int = 0,
             layout: TileLayout = pixel_layout, cfa_pattern: Sequence[int] = (0, 1, 1, 2),
             ifd0_tags: Sequence[Tag] | None = None, raw_tags: Sequence[Tag] = (),
             exif_tags: Sequence[Tag] | None = None, samples_per_pixel: int | None = None,
             raw_in_ifd0: bool = False, extra_ifds: Sequence[Ifd | Blob] = (),
             encode: Callable[[np.ndarray], bytes] | None = None, sub_ifds: Sequence[Ifd] = ()) -> bytes:
    """A DNG holding samples (H, W) or (H, W, C).

    Compression 1 writes strips of rows_per_strip rows (one strip by
    default), or tiles when tile is given, of bits_per_sample bits (16 by
    default) as pack_rows lays them out. Compression 7 writes lossless-JPEG
    tiles of size tile (width, length), edge tiles padded to full size, or
    strips of rows_per_strip rows; layout maps each tile to the array its
    stream codes. raw_in_ifd0 puts the raw image in IFD0 itself, as
    CinemaDNG and many phones do, instead of in a SubIFD. extra_ifds are
    written too, for IFD0 tags that point at them (a GPS directory, say).
    sub_ifds are listed in IFD0's SubIFDs after the raw image (previews,
    masks: see dngtools.images).
    encode codes each tile or strip (H, W, C) for compressions the writer
    has no coder of its own for (JPEG XL, say).
    """
    s = np.asarray(samples)
    if s.dtype != np.uint32:  # 32-bit patterns (floats, FP24) go to encode as they are
        s = s.astype(np.uint16)
    if s.ndim == 2:
        s = s[:, :, None]
    h, w, c = s.shape
    spp = samples_per_pixel if samples_per_pixel is not None else c
    if photometric is None:
        photometric = CFA if c == 1 else LINEAR_RAW
    bo = byteorder
    blobs: list[Blob] = []
    raw: list[Tag] = [
        Tag(254, LONG, [0]),
        Tag(256, LONG, [w]),
        Tag(257, LONG, [h]),
        Tag(258, SHORT, [bits_per_sample or (16 if compression == 1 else precision)] * spp),
        Tag(259, SHORT, [compression]),
        Tag(262, SHORT, [photometric]),
        Tag(277, SHORT, [spp]),
    ]
    bits = bits_per_sample or 16

    def chunk(part: np.ndarray) -> bytes:
        if encode is not None:
            return encode(part)
        if compression == 7:
            return ljpeg.encode(layout(part), precision, predictor, point_transform)
        return pack_rows(part, bits, bo)

    if tile is not None:
        tw, tl = tile
        cols, rows = -(-w // tw), -(-h // tl)
        padded = np.zeros((rows * tl, cols * tw, c), dtype=s.dtype)
        padded[:h, :w] = s
        for ty in range(rows):
            for tx in range(cols):
                part = padded[ty * tl:(ty + 1) * tl, tx * tw:(tx + 1) * tw]
                blobs.append(Blob(f"chunk{len(blobs)}", chunk(part)))
        raw += [Tag(322, LONG, [tw]), Tag(323, LONG, [tl]),
                Tag(324, LONG, [Ref(b.name) for b in blobs]),
                Tag(325, LONG, [len(b.data) for b in blobs])]
    else:
        rps = rows_per_strip or max(h, 1)
        for y in range(0, max(h, 1), rps):
            blobs.append(Blob(f"chunk{len(blobs)}", chunk(s[y:y + rps])))
        raw += [Tag(273, LONG, [Ref(b.name) for b in blobs]),
                Tag(278, LONG, [rps]),
                Tag(279, LONG, [len(b.data) for b in blobs])]
    if photometric == CFA:
        raw += [Tag(33421, SHORT, [2, 2]), Tag(33422, BYTE, bytes(cfa_pattern)), Tag(50711, SHORT, [1])]
    raw += list(raw_tags)
    raw.sort(key=lambda t: t.tag)

    ifd0 = list(camera_ifd0_tags() if ifd0_tags is None else ifd0_tags)
    items: list = []
    if raw_in_ifd0:
        ifd0 += raw
        if sub_ifds:
            ifd0.append(Tag(330, LONG, [Ref(d.name) for d in sub_ifds]))
    else:
        ifd0 += [Tag(254, LONG, [1]), Tag(330, LONG, [Ref("raw")] + [Ref(d.name) for d in sub_ifds])]
        items.append(Ifd("raw", raw))
    items += list(sub_ifds)
    if exif_tags is not None:
        ifd0.append(Tag(34665, LONG, [Ref("exif")]))
        items.append(Ifd("exif", sorted(exif_tags, key=lambda t: t.tag)))
    items += list(extra_ifds)
    ifd0.sort(key=lambda t: t.tag)
    return build([Ifd("ifd0", ifd0), *items, *blobs], byteorder=bo, ifd0=Ref("ifd0"))


def sample_image(height: int = 64, width: int = 96, planes: int = 1, bits: int = 12,
                 seed: int = 0) -> np.ndarray:
    """A smooth gradient with noise, like a real sensor's output."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    base = (x * 7 + y * 3)[:, :, None] + np.arange(planes)[None, None, :] * 97
    img = (base % (1 << (bits - 1))) + rng.integers(0, 64, (height, width, planes))
    img = np.clip(img, 0, (1 << bits) - 1).astype(np.uint16)
    return img[:, :, 0] if planes == 1 else img


def camera_profile_block(tags: Sequence[Tag], byteorder: str = "<") -> bytes:
    """One block of ExtraCameraProfiles (50933): "IIRC" or "MMCR", the offset
    of a directory of profile tags, offsets counted from the block's start."""
    block = build([Ifd("profile", sorted(tags, key=lambda t: t.tag))], byteorder=byteorder)
    magic = b"IIRC" if byteorder == "<" else b"MMCR"
    return magic + block[4:]


__all__ = ["make_dng", "pack_rows", "sample_image", "pixel_layout", "pair_layout", "camera_ifd0_tags", "camera_profile_block",
           "CFA", "LINEAR_RAW"]
