"""Images stored as interleaved fields (RowInterleaveFactor 50975,
ColumnInterleaveFactor 52547): read back in picture order for every
compression, by both faces; a factor of 1, 0 or not below its dimension
changes nothing."""
import numpy as np
import pytest

import _dng
import dng
from fixtures.bytecodecs import byte_dng
from fixtures.dngfile import make_dng, sample_image
from fixtures.tiffwriter import LONG, SHORT, Tag


def interleaved(a, rows, cols):
    """The picture as stored in fields: rows k, k + R, ... of field k, field
    after field; then the same for columns."""
    stored = np.concatenate([a[k::rows] for k in range(rows)], axis=0)
    return np.concatenate([stored[:, k::cols] for k in range(cols)], axis=1)


def factor_tags(rows, cols, kind=SHORT):
    return [Tag(50975, kind, [rows])] + ([Tag(52547, kind, [cols])] if cols is not None else [])


FACTORS = [(2, 1), (1, 2), (2, 2), (3, 2)]


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("rows,cols", FACTORS)
@pytest.mark.parametrize("compression", ["uncompressed", "ljpeg", "deflate"])
def test_fields_come_back_in_picture_order(compression, rows, cols, byteorder, write):
    picture = sample_image(11, 14, 1, 12, seed=rows * 3 + cols)  # sizes no factor divides
    stored = interleaved(picture, rows, cols)
    tags = factor_tags(rows, cols, LONG if byteorder == ">" else SHORT)
    if compression == "deflate":
        data = byte_dng(stored, bits=16, floats=False, byteorder=byteorder, raw_tags=tags, tile=(8, 8))
    else:
        data = make_dng(stored, byteorder=byteorder, raw_tags=tags, compression=7 if compression == "ljpeg" else 1,
                        tile=(8, 8) if compression == "ljpeg" else None, precision=12)
    assert np.array_equal(dng.load_raw(data), picture)
    assert np.array_equal(dng.load_raw(data, threads=2), picture)
    if compression != "deflate":  # the files _dng reads give it the same picture
        assert np.array_equal(_dng.load_dng(write(data))["raw"], picture)


def test_several_planes_and_floats_move_whole_pixels():
    picture = sample_image(7, 9, 3, 12, seed=4)
    data = make_dng(interleaved(picture, 2, 2), raw_tags=factor_tags(2, 2))
    assert np.array_equal(dng.load_raw(data), picture)
    floats = np.random.default_rng(5).uniform(0, 1, (6, 10)).astype(np.float32)
    data = byte_dng(interleaved(floats, 2, 3).view(np.uint32), bits=32, floats=True, raw_tags=factor_tags(2, 3))
    assert np.array_equal(dng.load_raw(data), floats)


@pytest.mark.parametrize("rows,cols", [(1, 1), (0, 0), (11, 14), (40, 99)])
def test_factors_that_do_nothing(rows, cols):
    picture = sample_image(11, 14, 1, 12, seed=9)
    assert np.array_equal(dng.load_raw(make_dng(picture, raw_tags=factor_tags(rows, cols))), picture)

