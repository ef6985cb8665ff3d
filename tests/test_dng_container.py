"""The DNG container laid out from directories and blocks: a file every
reader reads, with the reference writer's order and alignment."""
import struct

import numpy as np
import pytest

import dng
from dng import _core
from fixtures.dngfile import sample_image

BYTE, ASCII, SHORT, LONG, SRATIONAL = 1, 2, 3, 4, 10
VALUE, DIRECTORIES, BLOCKS = 0, 1, 2


def entry(bo, tag, kind, values):
    """(tag, type, count, value bytes, points, targets) of plain values."""
    if kind in (BYTE, ASCII):
        data = bytes(values)
        return tag, kind, len(data), data, VALUE, []
    if kind == SRATIONAL:
        return tag, kind, len(values), b"".join(struct.pack(bo + "ii", n, d) for n, d in values), VALUE, []
    code = {SHORT: "H", LONG: "I"}[kind]
    return tag, kind, len(values), struct.pack(bo + code * len(values), *values), VALUE, []


def raw_entries(bo, mosaic, tile, first_block, in_ifd0):
    h, w = mosaic.shape
    tiles = -(-w // tile) * -(-h // tile)
    return [entry(bo, 254, LONG, [0]), entry(bo, 256, LONG, [w]), entry(bo, 257, LONG, [h]),
            entry(bo, 258, SHORT, [16]), entry(bo, 259, SHORT, [7]), entry(bo, 262, SHORT, [32803]),
            *([entry(bo, 274, SHORT, [1])] if in_ifd0 else []),
            entry(bo, 277, SHORT, [1]), entry(bo, 322, LONG, [tile]), entry(bo, 323, LONG, [tile]),
            (324, LONG, tiles, b"", BLOCKS, list(range(first_block, first_block + tiles))),
            (325, LONG, tiles, b"", VALUE, []),  # filled below
            entry(bo, 33421, SHORT, [2, 2]), entry(bo, 33422, BYTE, [0, 1, 1, 2])]


def camera_entries(bo):
    cm = [(9124, 10000), (-3050, 10000), (-619, 10000), (-4618, 10000), (12494, 10000), (2374, 10000),
          (-609, 10000), (1426, 10000), (6849, 10000)]
    return [entry(bo, 50706, BYTE, [1, 4, 0, 0]), entry(bo, 50708, ASCII, b"Test Camera\0"),
            entry(bo, 50721, SRATIONAL, cm)]


def with_counts(entries, bo, blocks):
    out = []
    for e in entries:
        if e[0] == 325:
            counts = [len(blocks[i]) for i in next(x for x in entries if x[0] == 324)[5]]
            e = entry(bo, 325, LONG, counts)
        out.append(e)
    return out


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("in_ifd0", [True, False])
def test_a_laid_out_file_reads_back_everywhere(byteorder, in_ifd0, write):
    mosaic = sample_image(40, 56, 1, 14, seed=3)
    tiles = _core.encode_ljpeg_tiles(mosaic, 32, 32, 2, 16, threads=2)
    if in_ifd0:
        ifd0 = sorted(with_counts(raw_entries(byteorder, mosaic, 32, 0, True), byteorder, tiles)
                      + camera_entries(byteorder), key=lambda e: e[0])
        directories = [ifd0]
    else:
        ifd0 = sorted([entry(byteorder, 254, LONG, [1]), entry(byteorder, 274, SHORT, [1]),
                       (330, LONG, 1, b"", DIRECTORIES, [1])] + camera_entries(byteorder), key=lambda e: e[0])
        directories = [ifd0, with_counts(raw_entries(byteorder, mosaic, 32, 0, False), byteorder, tiles)]
    data = _core.lay_out_dng(byteorder == "<", directories, tiles)
    assert data[:4] == (b"II*\0" if byteorder == "<" else b"MM\0*")
    assert np.array_equal(dng.load_raw(data), mosaic)
    meta = dng.info(data)
    assert meta["raw_ifd"] == ("ifd0" if in_ifd0 else "subifd 0") and meta["unique_camera_model"] == "Test Camera"
    tifffile = pytest.importorskip("tifffile")
    with tifffile.TiffFile(write(data)) as tf:
        pages = [tf.pages[0]] if in_ifd0 else list(tf.pages[0].pages)
        assert np.array_equal(pages[0].asarray(), mosaic)
        # the reference's alignment: every directory and out-of-line value at an even offset
        for page in [tf.pages[0], *pages]:
            assert page.offset % 2 == 0
            assert [t.code for t in page.tags] == sorted(t.code for t in page.tags)
            assert all(t.valueoffset % 2 == 0 for t in page.tags if t.valuebytecount > 4)
    rawpy = pytest.importorskip("rawpy")
    with rawpy.imread(write(data)) as raw:
        assert np.array_equal(raw.raw_image, mosaic)
    if not in_ifd0:
        import _dng
        assert np.array_equal(_dng.load_dng(write(data))["raw"], mosaic)


@pytest.mark.parametrize("directories,message", [
    ([[(256, LONG, 1, b"\1\0\0\0", VALUE, []), (254, LONG, 1, b"\0" * 4, VALUE, [])]], "out of ascending order"),
    ([[(256, LONG, 1, b"\1\0\0\0", VALUE, []), (256, LONG, 1, b"\1\0\0\0", VALUE, [])]], "repeated"),
    ([[(256, LONG, 2, b"\1\0\0\0", VALUE, [])]], "4 value bytes for 2 values"),
    ([[(330, LONG, 1, b"", DIRECTORIES, [3])]], "points at nothing"),
    ([[(256, 99, 1, b"\1", VALUE, [])]], "unknown TIFF type 99"),
    ([], "needs IFD 0"),
])
def test_what_cannot_be_laid_out(directories, message):
    with pytest.raises(ValueError, match=message):
        _core.lay_out_dng(True, directories, [])
