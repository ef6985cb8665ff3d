"""The lossless-JPEG encoder: streams that this project's decoder, an
independent model decoder, imagecodecs and rawpy read back exactly, in the
form DNG writers use (a Bayer tile as two components), with tables fitted
to each tile."""
import numpy as np
import pytest
from conftest import listed
from ljpeg_reference import decode as model_decode

import dng
from dng import _core
from fixtures.dngfile import make_dng, sample_image


def encode(samples, components, precision):
    return _core.encode_ljpeg(np.ascontiguousarray(samples, np.uint16), components, precision)


def frame_of(stream):
    """(precision, rows, cols, components) from the SOF3 header."""
    at = stream.index(b"\xff\xc3")
    return stream[at + 4], int.from_bytes(stream[at + 5:at + 7], "big"), int.from_bytes(stream[at + 7:at + 9], "big"), \
        stream[at + 9]


CASES = [  # rows, width in samples, components, precision
    (16, 32, 2, 16), (17, 30, 2, 12), (8, 8, 1, 8), (5, 12, 3, 14), (9, 16, 4, 16), (1, 2, 2, 2), (3, 1, 1, 16),
]


@pytest.mark.parametrize("rows,width,components,precision", CASES)
def test_round_trip_through_two_decoders(rows, width, components, precision):
    rng = np.random.default_rng(rows * width + precision)
    samples = rng.integers(0, 1 << precision, (rows, width), dtype=np.uint16)
    samples[rows // 2:] = samples[rows // 2:] // 7  # some smooth, some noisy rows
    stream = encode(samples, components, precision)
    assert frame_of(stream) == (precision, rows, width // components, components)
    decoded, p = model_decode(stream)
    assert p == precision and np.array_equal(decoded.reshape(rows, width), samples)
    imagecodecs = pytest.importorskip("imagecodecs")
    assert np.array_equal(np.asarray(imagecodecs.ljpeg_decode(stream)).reshape(rows, width), samples)


def test_extreme_differences_and_skewed_tables():
    # Differences of every category, 0 to 16 (a swing of 32768 sends no extra
    # bits), in counts that would need codes longer than 16 bits.
    steps = []
    for category in range(17):
        d = 0 if category == 0 else 1 << (category - 1)
        steps += [d] * (1 + (1 << (16 - category)) // 64)
    walk = (np.cumsum([0] + steps) % 65536).astype(np.uint16)
    for samples in (walk[None, :], np.array([[0, 32768, 0, 32768, 65535, 0]], np.uint16)):
        stream = encode(samples, 1, 16)
        assert np.array_equal(model_decode(stream)[0].reshape(samples.shape), samples)


def test_refusals():
    with pytest.raises(ValueError, match="does not fit the precision"):
        encode(np.array([[0, 256]]), 1, 8)
    with pytest.raises(ValueError, match="1 to 4 components of 2 to 16 bits"):
        encode(np.zeros((2, 10)), 5, 16)
    with pytest.raises(ValueError, match="width must be a multiple of the components"):
        encode(np.zeros((2, 5)), 2, 16)
    with pytest.raises(ValueError, match="C-contiguous uint16"):
        _core.encode_ljpeg(np.zeros((2, 4), np.float32), 2, 16)


@pytest.mark.parametrize("byteorder", ["<", ">"])
@pytest.mark.parametrize("bits", [12, 14, 16])
def test_bayer_tiles_read_back_by_every_reader(byteorder, bits, write):
    mosaic = sample_image(40, 56, 1, bits, seed=bits)
    data = make_dng(mosaic, byteorder=byteorder, compression=7, tile=(32, 16), precision=bits,
                    encode=lambda part: encode(part[:, :, 0], 2, bits))
    assert np.array_equal(dng.load_raw(data), mosaic)
    assert np.array_equal(dng.load_raw(data, threads=2), mosaic)
    import _dng
    path = write(data)
    assert np.array_equal(_dng.load_dng(path)["raw"], mosaic)
    rawpy = pytest.importorskip("rawpy")
    with rawpy.imread(path) as raw:
        assert np.array_equal(raw.raw_image, mosaic)


def test_linear_raw_planes_as_components():
    planes = sample_image(24, 20, 3, 14, seed=2)
    data = make_dng(planes, compression=7, tile=(16, 16), precision=14,
                    encode=lambda part: encode(part.reshape(part.shape[0], -1), 3, 14))
    assert np.array_equal(dng.load_raw(data), planes)


@pytest.mark.parametrize("shape,tile,components", [
    ((40, 56), (32, 16), 2),  # edge tiles padded on both sides
    ((16, 32), (32, 16), 2),  # one tile, exactly
    ((21, 18, 3), (16, 8), 3),  # LinearRaw: the planes are the components
])
def test_an_image_as_tiles_on_threads(shape, tile, components):
    image = sample_image(shape[0], shape[1], shape[2] if len(shape) == 3 else 1, 14, seed=6)
    tiles = _core.encode_ljpeg_tiles(image, tile[0], tile[1], components, 14, threads=1)
    assert _core.encode_ljpeg_tiles(image, tile[0], tile[1], components, 14, threads=3) == tiles
    streams = iter(tiles)
    data = make_dng(image, compression=7, tile=tile, precision=14, encode=lambda part: next(streams))
    assert next(streams, None) is None and np.array_equal(dng.load_raw(data), image)
    # each tile is the image's part, zeros past its edges
    w = tile[0] * (shape[2] if len(shape) == 3 else 1)
    corner = model_decode(tiles[-1])[0].reshape(tile[1], w)
    rows, cols = (shape[0] - 1) % tile[1] + 1, ((shape[1] - 1) % tile[0] + 1) * w // tile[0]
    assert not corner[rows:].any() and not corner[:, cols:].any()


def test_tiles_refuse_what_cannot_be_coded():
    with pytest.raises(ValueError, match="whole JPEG pixels"):
        _core.encode_ljpeg_tiles(np.zeros((8, 8), np.uint16), 5, 4, 2, 16)
    with pytest.raises(ValueError, match="does not fit the precision"):
        _core.encode_ljpeg_tiles(np.full((8, 8), 4096, np.uint16), 4, 4, 2, 12, threads=2)


def reference_tiles():
    from conftest import corpus_dir
    return [p for p in sorted(corpus_dir().glob("sdk/*.dng")) if "uncompressed" not in p.name]


@pytest.mark.parametrize("path", listed(reference_tiles), ids=lambda p: p.name)
def test_the_reference_writers_tiles_byte_for_byte(path):
    tifffile = pytest.importorskip("tifffile")
    mosaic = dng.load_raw(path)
    meta = dng.info(path)
    bits = 16  # the reference codes 9- to 16-bit data at precision 16
    with tifffile.TiffFile(path) as tf:
        page = next(p for p in [*tf.pages, *(s for p in tf.pages for s in (p.pages or []))]
                    if p.shape[:2] == mosaic.shape[:2] and p.compression == 7)
        stored = []
        for offset, count in zip(page.dataoffsets, page.databytecounts):
            tf.filehandle.seek(offset)
            stored.append(tf.filehandle.read(count))
    components = 2 if mosaic.ndim == 2 else mosaic.shape[2]  # a Bayer tile as two; LinearRaw: its planes
    ours = _core.encode_ljpeg_tiles(mosaic, page.tilewidth, page.tilelength, components, bits, threads=2)
    assert meta["compression"] == 7 and len(ours) == len(stored)
    assert ours == stored
