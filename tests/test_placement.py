"""Where decoded tiles and strips land in the image."""
import struct

import numpy as np
import _dng
import pytest
from conftest import dng, raw_tags

from fixtures import ljpeg
from fixtures.dngfile import make_dng, pair_layout, pixel_layout, sample_image
from fixtures.tiffwriter import LONG, SHORT, Blob, Ref, Tag


def chunked(write, w, h, streams, *, spp=1, tile=None, rows_per_strip=None, tile_tags=True):
    """A compression-7 DNG whose chunks are the given streams, as tiles or strips."""
    tags = [t for t in raw_tags(w, h, compression=7, spp=spp, strips=False)]
    blobs = [Blob(f"c{i}", s) for i, s in enumerate(streams)]
    offsets = [Ref(b.name) for b in blobs]
    counts = [len(s) for s in streams]
    if tile is not None:
        tags += [Tag(322, LONG, [tile[0]]), Tag(323, LONG, [tile[1]])]
        if tile_tags:
            tags += [Tag(324, LONG, offsets), Tag(325, LONG, counts)]
    if tile is None or not tile_tags:
        tags += [Tag(273, LONG, offsets), Tag(279, LONG, counts)]
        if rows_per_strip is not None:
            tags.append(Tag(278, SHORT, [rows_per_strip]))
    return _dng.load_dng_raw_only(write(dng(tags, blobs=blobs)))


def enc(a, precision=16, predictor=1):
    return ljpeg.encode(np.asarray(a, dtype=np.uint16), precision, predictor)


GRIDS = [
    # width, height, tile, planes, layout
    (10, 7, (4, 4), 1, pixel_layout),      # 3 columns, edge tiles cropped
    (10, 7, (4, 4), 1, pair_layout),       # 2 components of half the tile width
    (9, 5, (8, 2), 1, pair_layout),
    (11, 6, (4, 3), 3, pixel_layout),      # LinearRaw, 3 components
    (12, 8, (4, 8), 4, pixel_layout),
    (8, 4, (8, 4), 1, pixel_layout),       # one tile
]


@pytest.mark.parametrize("w,h,tile,planes,layout", GRIDS)
def test_tile_grid(write, w, h, tile, planes, layout):
    img = sample_image(h, w, planes, 12, seed=w * h)
    data = make_dng(img, compression=7, tile=tile, precision=12, layout=layout, predictor=6)
    assert np.array_equal(_dng.load_dng_raw_only(write(data)), img)


def test_grid_of_1000_by_700_in_256_tiles(write):
    img = sample_image(700, 1000, 1, 14, seed=3)
    data = make_dng(img, compression=7, tile=(256, 256), precision=14, layout=pair_layout)
    assert np.array_equal(_dng.load_dng_raw_only(write(data)), img)


def test_tile_origins_follow_array_order(write):
    # Each 2x2 tile holds its own index: tile i lands at ((i mod 3) * 2, (i div 3) * 2).
    streams = [enc(np.full((2, 2), i + 1)) for i in range(6)]
    a = chunked(write, 5, 3, streams, tile=(2, 2))
    assert a.tolist() == [[1, 1, 2, 2, 3], [1, 1, 2, 2, 3], [4, 4, 5, 5, 6]]


RULES = [
    # name, image (w, h, C), tile, chunk arrays (Y, X, Nf), expected image
    ("three components in a C 1 image keep the first",
     (2, 1, 1), None, [np.array([[[1, 2, 3], [4, 5, 6]]])], [[1, 4]]),
    ("one component in a C 3 image fills plane 0",
     (2, 1, 3), None, [np.array([[[7], [8]]])], [[[7, 0, 0], [8, 0, 0]]]),
    ("smaller chunk leaves the rest of its cell",
     (4, 2, 1), (4, 2), [np.full((1, 3, 1), 5)], [[5, 5, 5, 0], [0, 0, 0, 0]]),
    ("wider chunk runs into the next cell and is cut at the edge",
     (5, 1, 1), (2, 1), [np.arange(1, 5).reshape(1, 4, 1), np.full((1, 2, 1), 9)], [[1, 2, 9, 9, 0]]),
    ("taller chunk runs into the row below, later chunks overwrite",
     (2, 3, 1), (2, 1), [np.full((3, 2, 1), 4), np.full((1, 2, 1), 6)], [[4, 4], [6, 6], [4, 4]]),
    ("two components of half width fill the whole cell",
     (4, 2, 1), (4, 2), [np.array([[[1, 2], [3, 4]], [[5, 6], [7, 8]]])], [[1, 2, 3, 4], [5, 6, 7, 8]]),
    ("a frame of two cell rows per line is poured row-major",
     (2, 4, 1), (2, 4), [np.array([[[1], [2], [3], [4]], [[5], [6], [7], [8]]])], [[1, 2], [3, 4], [5, 6], [7, 8]]),
    ("pouring clips at the right edge",
     (3, 2, 1), (2, 2), [np.array([[[1, 2]], [[3, 4]]]), np.array([[[5, 6]], [[7, 8]]])], [[1, 2, 5], [3, 4, 7]]),
    ("pouring clips at the bottom edge",
     (2, 1, 1), (2, 2), [np.array([[[1, 2]], [[3, 4]]])], [[1, 2]]),
    ("two components of 2 x 1 in a C 1 image of cell 1 x 1 keep the first",
     (2, 1, 1), (1, 1), [np.array([[[1, 2], [3, 4]]])], [[1, 3]]),
]


@pytest.mark.parametrize("name,image,tile,chunks,expected", RULES, ids=[c[0] for c in RULES])
def test_placement_rules(write, name, image, tile, chunks, expected):
    w, h, c = image
    a = chunked(write, w, h, [enc(x) for x in chunks], spp=c, tile=tile)
    assert a.tolist() == expected


def test_strips_stack_by_rows_per_strip(write):
    img = sample_image(10, 6, 1, 12, seed=1)
    data = make_dng(img, compression=7, rows_per_strip=3, precision=12)
    assert np.array_equal(_dng.load_dng_raw_only(write(data)), img)


def test_strips_without_rows_per_strip_overlay_the_first_cell(write):
    top, bottom = np.full((2, 3), 1), np.full((2, 3), 2)
    a = chunked(write, 3, 4, [enc(top), enc(bottom)])
    # every strip's cell is the whole image: the second lands below it
    assert a.tolist() == [[1, 1, 1], [1, 1, 1], [0, 0, 0], [0, 0, 0]]
    b = chunked(write, 3, 4, [enc(top), enc(bottom)], rows_per_strip=2)
    assert b.tolist() == [[1, 1, 1], [1, 1, 1], [2, 2, 2], [2, 2, 2]]


def test_falls_back_to_strips_without_tile_byte_counts(write):
    tags = raw_tags(2, 1, compression=7, strips=False)
    s = enc([[3, 4]])
    tags += [Tag(324, LONG, [Ref("c")]), Tag(273, LONG, [Ref("c")]), Tag(279, LONG, [len(s)])]
    assert _dng.load_dng_raw_only(write(dng(tags, blobs=[Blob("c", s)]))).tolist() == [[3, 4]]


def test_no_chunks_leaves_zeros(write):
    tags = raw_tags(3, 2, compression=7, strips=False) + [Tag(324, LONG, [], count=0), Tag(325, LONG, [], count=0),
                                                         Tag(322, LONG, [2]), Tag(323, LONG, [2])]
    assert _dng.load_dng_raw_only(write(dng(tags, blobs=[]))).tolist() == [[0, 0, 0], [0, 0, 0]]


CHUNK_ERRORS = [
    ("byte count 0", lambda size: (0, 0), "Not a valid JPEG stream (no SOI marker)"),
    ("byte count past the end", lambda size: (size - 10, 0xFFFFFFFF), "Read failed at offset {off} len 4294967295"),
    ("offset past the end", lambda size: (size + 100, 10), "Read failed at offset {off} len 10"),
]


@pytest.mark.parametrize("name,where,message", CHUNK_ERRORS, ids=[c[0] for c in CHUNK_ERRORS])
def test_chunk_errors(write, name, where, message):
    def build(off, count):
        tags = raw_tags(2, 1, compression=7, strips=False) + [Tag(273, LONG, [off]), Tag(279, LONG, [count])]
        return dng(tags, blobs=[])
    size = len(build(0, 0))
    off, count = where(size)
    with pytest.raises(RuntimeError) as exc:
        _dng.load_dng_raw_only(write(build(off, count)))
    assert str(exc.value) == message.format(off=off)


def split_headers(stream):
    """(segments before the scan keyed by marker, scan header onwards)."""
    p, segments = 2, []
    while stream[p + 1] != 0xDA:
        n = struct.unpack(">H", stream[p + 2:p + 4])[0]
        segments.append(stream[p:p + 2 + n])
        p += 2 + n
    return segments, stream[p:]


def without_tables(stream):
    segments, scan = split_headers(stream)
    return stream[:2] + b"".join(s for s in segments if s[1] != 0xC4) + scan


def with_invalid_codes(stream):
    # Entropy data of all ones (stuffed): no code of the table starts there.
    segments, scan = split_headers(stream)
    n = struct.unpack(">H", scan[2:4])[0]
    return stream[:2] + b"".join(segments) + scan[:2 + n] + b"\xff\x00" * 8 + b"\xff\xd9"


GOOD = enc(np.arange(6).reshape(2, 3), 12)
PAST_END = 1 << 30
# Chunks (streams, or PAST_END for one whose offset lies past the file):
# the first failure in file order decides, whatever kind it is.
ERROR_ORDER = [
    ("later chunk has no tables of its own", [GOOD, without_tables(GOOD)],
     "Huffman table not defined for component 0"),
    ("decode error before a range error", [with_invalid_codes(GOOD), PAST_END],
     "Invalid Huffman code in LJPEG stream"),
    ("decode error before a header error", [with_invalid_codes(GOOD), b"\xff\xd8\xff\xd9"],
     "Invalid Huffman code in LJPEG stream"),
    ("range error after a good chunk", [GOOD, PAST_END], f"Read failed at offset {PAST_END} len 10"),
]


@pytest.mark.parametrize("name,chunks,message", ERROR_ORDER, ids=[c[0] for c in ERROR_ORDER])
def test_first_failing_chunk_decides_the_error(write, name, chunks, message):
    blobs = [Blob(f"c{i}", c) for i, c in enumerate(chunks) if c is not PAST_END]
    offsets = [PAST_END if c is PAST_END else Ref(f"c{i}") for i, c in enumerate(chunks)]
    counts = [10 if c is PAST_END else len(c) for c in chunks]
    tags = raw_tags(3, 4, compression=7, strips=False)
    tags += [Tag(273, LONG, offsets), Tag(278, SHORT, [2]), Tag(279, LONG, counts)]
    with pytest.raises(RuntimeError) as exc:
        _dng.load_dng_raw_only(write(dng(tags, blobs=blobs)))
    assert str(exc.value) == message


def test_chunks_of_an_empty_image_are_still_decoded(write):
    good = enc([[1, 2]])
    a = chunked(write, 2, 0, [good])
    assert a.shape == (0, 2)
    with pytest.raises(RuntimeError, match="^SOS marker not found in LJPEG stream$"):
        chunked(write, 2, 0, [good, b"\xff\xd8\xff\xd9"])


def test_frame_far_larger_than_its_cell_is_refused(write):
    # A few hundred bytes claiming 16000 x 16000 samples in a 64 x 64 image.
    stream = ljpeg.encode(np.zeros((2, 2), np.uint16), 12, 1)
    stream = stream.replace(b"\x0c\x00\x02\x00\x02", b"\x0c" + struct.pack(">HH", 16000, 16000), 1)
    with pytest.raises(RuntimeError) as exc:
        chunked(write, 64, 64, [stream], tile=(64, 64))
    assert str(exc.value) == "LJPEG data far exceeds the size of a 64x64 image"


def test_one_chunk_listed_many_times_is_refused(write):
    # 200,000 tiles all pointing at one stream whose frame fills its 256 x 256 cell.
    stream = enc(np.zeros((256, 256)), 12)
    tags = raw_tags(256, 256, compression=7, strips=False)
    tags += [Tag(322, LONG, [256]), Tag(323, LONG, [256]),
             Tag(324, LONG, [Ref("c")] * 200_000), Tag(325, LONG, [len(stream)] * 200_000)]
    with pytest.raises(RuntimeError) as exc:
        _dng.load_dng_raw_only(write(dng(tags, blobs=[Blob("c", stream)])))
    assert str(exc.value) == "LJPEG data far exceeds the size of a 256x256 image"


def test_frames_with_more_components_than_planes_stay_within_bounds(write):
    # Four components per pixel of a one-plane image: four times the cell, still fine.
    img = sample_image(64, 64, 4, 12, seed=9)
    tiles = [ljpeg.encode(img[y:y + 32, x:x + 32], 12, 1) for y in (0, 32) for x in (0, 32)]
    a = chunked(write, 64, 64, tiles, tile=(32, 32))
    assert np.array_equal(a[:32, :32], img[:32, :32, 0])
