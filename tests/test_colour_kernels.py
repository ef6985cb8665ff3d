"""The display steps' row kernels (one build per instruction set) against
the per-pixel form they stand in for, and the banded develop (demosaic and
colour one band at a time) against demosaic-then-render."""
import struct

import numpy as np
import pytest
from colour_model import case_dng
from test_develop import (GAIN_SPEC, PURE, SINGLE, camera_ifd0, gain_table_map_bytes, mosaic_of, rgb_tables_bytes,
                          single_ifd0, twisted_table)

import dng
from dng import _core
from dng._render import develop as _develop
from fixtures.dngfile import make_dng
from fixtures.tiffwriter import FLOAT, LONG, SHORT, SRATIONAL, UNDEFINED, Tag


def vector_levels():
    """The kernel builds this CPU runs (asking for a wider one gives what it has)."""
    before = _core.simd()
    try:
        return [level for level in ("baseline", "avx2", "avx512") if _core.simd(level) == level]
    finally:
        _core.simd(before)


@pytest.fixture(autouse=True)
def level_kept():
    """The level in use before (DNG_SIMD may have set one) is the one after."""
    before = _core.simd()
    yield
    _core.simd(before)


def linear_raw(pixels, tags=(), raw=()):
    samples = np.round(np.clip(pixels, 0, 1) * 65535).astype(np.uint16)
    return make_dng(samples, ifd0_tags=sorted(single_ifd0() + list(tags), key=lambda t: t.tag),
                    raw_tags=[Tag(50717, SHORT, [65535] * 3), *raw])


def files():
    """A file for each step the kernels carry or hand to the per-pixel code."""
    pixels = np.random.default_rng(40).uniform(0.02, 0.9, (6, 7, 3))
    hue_sat = [Tag(50937, LONG, [6, 3, 1]), Tag(50938, FLOAT, [20.0, 0.8, 1.1] * 18)]
    look = [Tag(50981, LONG, [4, 2, 3]), Tag(50982, FLOAT, [-10.0, 1.2, 0.9] * 24)]
    gain = Tag(52544, UNDEFINED, gain_table_map_bytes(GAIN_SPEC["table"], GAIN_SPEC["spacing"], GAIN_SPEC["origin"],
                                                      GAIN_SPEC["weights"]))
    table = Tag(52543, UNDEFINED, rgb_tables_bytes([("", twisted_table(5, 1), 1, 1, 0, 1)]))
    hdr = [Tag(50730, SRATIONAL, [(1, 1)]), Tag(52551, UNDEFINED, struct.pack("<HHf", 1, 1, 8.0))]
    return {
        "default curve": case_dng(SINGLE, pixels),
        "pure transform": case_dng(SINGLE, pixels, ifd0_tags=PURE),
        "hue/sat map and look table": linear_raw(pixels, PURE + hue_sat + look),
        "gain table map": linear_raw(pixels, PURE + [gain]),
        "rgb table": linear_raw(pixels, PURE + [table]),
        "hdr": linear_raw(pixels, [Tag(51110, SHORT, [1])] + hdr),
        "exposure ramp with shadows": case_dng(SINGLE, pixels, ifd0_tags=[Tag(50730, SRATIONAL, [(-3, 2)])]),
        "rgb tables by a mask": masked_tables_file(pixels),
    }


def masked_tables_file(pixels):
    from fixtures.images import SEMANTIC_MASK, image_ifd
    from fixtures.tiffwriter import ASCII
    blob = rgb_tables_bytes([("", twisted_table(5, 1), 1, 1, 0, 0), ("sky", twisted_table(5, 2), 1, 1, 0, 1)])
    mask = image_ifd("m", np.linspace(0, 255, 12).astype(np.uint8).reshape(3, 4), subfile_type=SEMANTIC_MASK,
                     photometric=52527, tags=[Tag(52526, ASCII, b"sky\0")])
    samples = np.round(np.clip(pixels, 0, 1) * 65535).astype(np.uint16)
    return make_dng(samples, ifd0_tags=sorted(single_ifd0() + PURE + [Tag(52543, UNDEFINED, blob)],
                                              key=lambda t: t.tag),
                    raw_tags=[Tag(50717, SHORT, [65535] * 3)], sub_ifds=[mask.ifd], extra_ifds=mask.blobs)


def steps_of(data, **options):
    """The steps develop hands the renderer for this file."""
    seen = {}

    class Spy:
        def __getattr__(self, name):
            return getattr(_core, name)

        def render(self, view, steps, *rest):
            seen["steps"] = steps
            return _core.render(view, steps, *rest)

        def develop_mosaic(self, mosaic, pattern, method, rect, steps, *rest):
            seen["steps"] = steps
            return _core.develop_mosaic(mosaic, pattern, method, rect, steps, *rest)

    saved = _develop._core
    _develop._core = Spy()
    try:
        dng.develop(data, **options)
    finally:
        _develop._core = saved
    return seen["steps"]


def edge_pixels(width=300, height=5):
    """Values at and around the ends of [0, 1], NaN, infinities, negatives,
    ties between channels, and random ones; wider than one kernel block."""
    rng = np.random.default_rng(41)
    img = rng.uniform(-0.2, 1.3, (height, width, 3)).astype(np.float32)
    below, above = np.nextafter(np.float32(1), np.float32(0)), np.nextafter(np.float32(1), np.float32(2))
    specials = np.array([0, -0.0, 1, below, above, np.nan, np.inf, -np.inf, -0.5, 2, 1e-8, 0.5], np.float32)
    flat = img.reshape(-1, 3)
    k = 0
    for a in specials:
        for b in specials:
            flat[k] = (a, b, specials[(k * 7) % len(specials)])
            k += 1
    flat[k:k + 20] = 0.3  # grey: all channels tie
    flat[k + 20:k + 40, :2] = 0.6  # two channels tie at the top
    return img


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32])
@pytest.mark.parametrize("name", list(files()))
def test_vector_kernels_equal_the_per_pixel_form(name, dtype):
    levels = vector_levels()
    assert levels, "the baseline build runs everywhere"
    data = files()[name]
    img = edge_pixels()
    kind = np.dtype(dtype).name
    for space in ("srgb", "display-p3", "prophoto", "rec2020", "gray-2.2", "xyz-d50"):
        steps = steps_of(data, space=space)
        for orientation in (1, 6):
            _core.simd("scalar")
            want = _core.render(img, steps, orientation, kind, False, 1)
            for level in levels:
                _core.simd(level)
                got = _core.render(img, steps, orientation, kind, False, 2)
                assert np.array_equal(got, want, equal_nan=True), (name, space, orientation, level)


def test_asking_for_a_level_the_cpu_lacks_gives_what_it_has():
    widest = _core.simd("auto")
    assert widest in ("baseline", "avx2", "avx512")
    assert _core.simd("avx512") in ("baseline", "avx2", "avx512")
    assert _core.simd("scalar") == "scalar"
    with pytest.raises(ValueError, match="simd level must be auto, scalar"):
        _core.simd("sse9")


@pytest.mark.parametrize("method", ["bilinear", "directional"])
@pytest.mark.parametrize("orientation", [1, 3, 6, 8])
def test_banded_develop_equals_demosaic_then_render(method, orientation):
    # Taller than several bands, an odd crop, a gain map placed by the crop.
    rng = np.random.default_rng(42)
    y, x = np.mgrid[0:150, 0:90] / 150.0
    smooth = np.stack([0.2 + 0.5 * x, 0.1 + 0.6 * y, 0.3 + 0.2 * np.sin(9 * x * y)], -1)
    mosaic = (mosaic_of(smooth) + rng.normal(0, 0.01, (150, 90))).astype(np.float32)
    pattern = [0, 1, 1, 2]
    steps = steps_of(linear_raw(smooth[:6, :7], PURE + [Tag(52544, UNDEFINED, gain_table_map_bytes(
        GAIN_SPEC["table"], GAIN_SPEC["spacing"], GAIN_SPEC["origin"], GAIN_SPEC["weights"]))]))
    rect = (3, 5, 85, 141)
    for kind in ("uint8", "uint16", "float32"):
        for threads in (1, 2):
            view = _core.demosaic(mosaic, tuple(pattern), method, rect, 1)
            want = _core.render(view, steps, orientation, kind, False, 1)
            got = _core.develop_mosaic(mosaic, pattern, method, rect, steps, orientation, kind, threads)
            assert np.array_equal(got, want), (kind, threads)


def test_develop_of_a_mosaic_takes_the_banded_path_and_keeps_its_result():
    y, x = np.mgrid[0:40, 0:60] / 60.0
    smooth = np.stack([0.2 + 0.3 * x, 0.15 + 0.4 * y, 0.3 + 0.2 * np.sin(3 * x + y)], -1)
    data = make_dng(np.round(mosaic_of(smooth) * 4095).astype(np.uint16), ifd0_tags=camera_ifd0(),
                    raw_tags=[Tag(50717, SHORT, [4095])])
    linear = dng.linear(data)
    meta = dng.info(data)
    steps = steps_of(data)
    view = _core.demosaic(linear, tuple(meta["cfa_pattern"]), "directional", None, 1)
    assert np.array_equal(dng.develop(data), _core.render(view, steps, 1, "uint8", False, 1))
