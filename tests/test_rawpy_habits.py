"""What rawpy users reach for: the visible raw area, its colours, white
balance multipliers, automatic brightness and white balance."""

import numpy as np
import pytest

import dng
from conftest import corpus_dir, listed

REAL = "real"


def mosaic_files():
    rows = [("sdk", n) for n in ("cfa_rggb_12bit_1000x700.dng", "cfa_bggr_16bit_513x347.dng",
                                 "cfa_rggb_14bit_6000x4000.dng")]
    rows += [(REAL, n) for n in ("bmpcc_cdng_ljpeg_pred6_subifd.dng", "ml_raw2dng_Canon_000000.dng",
                                 "pidng_RPi-GS-IMX296_image_0.dng", "tinydng_colorchart_ML_CanonKissX4.dng")]
    # Not the Pocket 4K CinemaDNG: LibRaw hands out a tenth of its samples
    # otherwise than its linearization table maps them.
    root = corpus_dir()
    return [root / sub / name for sub, name in rows]


def luminance(picture):
    return picture.astype(np.float64) @ [0.2126, 0.7152, 0.0722]


@pytest.mark.parametrize("path", listed(mosaic_files), ids=lambda p: p.name)
def test_visible_area_and_its_colours_as_rawpy_gives_them(path):
    rawpy = pytest.importorskip("rawpy")
    with dng.open(path) as f:
        visible, colours = f.raw_visible(), f.raw_colors()  # through the LinearizationTable, as LibRaw
    with rawpy.imread(str(path)) as r:
        assert np.array_equal(visible, r.raw_image_visible)
        assert colours.dtype == np.uint8 and np.array_equal(colours, r.raw_colors_visible)


def test_raw_colors_of_linear_raw_is_refused():
    with dng.open(corpus_dir() / "sdk" / "linear_rgb_12bit_1008x756.dng") as f:
        assert f.raw_visible().shape[2] == 3
        with pytest.raises(ValueError, match="not a colour filter array"):
            f.raw_colors()


def test_wb_multipliers_are_rawpys():
    rawpy = pytest.importorskip("rawpy")
    path = corpus_dir() / "sdk" / "cfa_rggb_12bit_1000x700.dng"
    with rawpy.imread(str(path)) as r:
        multipliers = list(r.camera_whitebalance)
    with dng.open(path) as f:
        as_shot = f.develop(size=200)
        neutral = f.info()["as_shot_neutral"]
        # rawpy's multipliers undo the neutral: the same white, the same picture.
        assert np.allclose(np.array(multipliers[:3]) * neutral, multipliers[1] * neutral[1], rtol=1e-3)
        given = f.develop(size=200, wb_multipliers=multipliers)
        assert np.abs(given.astype(int) - as_shot).max() <= 1
        scaled = f.develop(size=200, wb_multipliers=[3 * m for m in multipliers[:3]])
        assert np.array_equal(scaled, given)
        warmer = f.develop(size=200, wb_multipliers=(multipliers[0] * 1.5, multipliers[1], multipliers[2]))
        assert warmer[..., 0].mean() > as_shot[..., 0].mean() + 5
        for wrong in [(1, 2), (1, 0, 1), (1, float("nan"), 1), "rgb"]:
            with pytest.raises(ValueError, match="wb_multipliers"):
                f.develop(size=64, wb_multipliers=wrong)
        with pytest.raises(ValueError, match="not both"):
            f.develop(size=64, white_balance=(1, 1, 1), wb_multipliers=(1, 1, 1))


AUTO_CASES = [  # file, the default picture's median luminance is at most, auto's at least
    (REAL, "bmpcc_cdng_ljpeg_pred6_subifd.dng", 2, 30),
    (REAL, "tinydng_colorchart_ML_CanonKissX4.dng", 80, 150),
]


@pytest.mark.parametrize("sub,name,dark,lifted", AUTO_CASES)
def test_auto_exposure_lifts_a_dark_frame(sub, name, dark, lifted):
    with dng.open(corpus_dir() / sub / name) as f:
        before = luminance(f.develop(size=400))
        after = luminance(f.develop(size=400, exposure="auto"))
        assert f.last_exposure > 1
    assert np.median(before) <= dark and np.median(after) >= lifted
    # The 99th percentile lands at white (the tone curve's top).
    assert np.percentile(after, 99) >= 240


def test_auto_exposure_never_darkens():
    for path in (corpus_dir() / "sdk" / "cfa_rggb_12bit_1000x700.dng",
                 corpus_dir() / REAL / "pidng_RPi-GS-IMX296_image_0.dng"):
        with dng.open(path) as f:
            assert np.array_equal(f.develop(size=300, exposure="auto"), f.develop(size=300))
            assert f.last_exposure == 0.0
            f.develop(size=64, exposure=1.5)
            assert f.last_exposure == 1.5


def test_auto_white_balance_is_a_grey_world():
    with dng.open(corpus_dir() / "sdk" / "cfa_rggb_12bit_1000x700.dng") as f:
        shot = f.develop(size=300, look="linear").reshape(-1, 3)
        auto = f.develop(size=300, look="linear", white_balance="auto").reshape(-1, 3)
    spread = lambda px: np.ptp(px[(px.max(axis=1) < 0.9)].mean(axis=0))  # noqa: E731
    assert spread(auto) < 0.2 * spread(shot)
    # Every pixel clipped: nothing to average, the picture stays as shot.
    with dng.open(corpus_dir() / REAL / "pidng_RPi-GS-IMX296_image_0.dng") as f:
        assert np.array_equal(f.develop(size=200, white_balance="auto"), f.develop(size=200))


def test_raw_colors_is_bounded_by_the_file():
    """A header declaring a huge mosaic over a few bytes of data: refused
    before the colour map is made, as the samples would be."""
    from conftest import dng as make_dng, raw_tags
    from dngtools.tiffwriter import LONG, SHORT, Tag
    tags = raw_tags(200_000, 100_000, data_len=16) + [Tag(33421, SHORT, [2, 2]), Tag(33422, 1, [0, 1, 1, 2])]
    with dng.open(make_dng(tags, ifd0=[Tag(50706, 1, [1, 4, 0, 0])])) as f:
        with pytest.raises(dng.DngError, match="cannot come from a file of"):
            f.raw_colors()
    small = raw_tags(4, 2) + [Tag(33421, SHORT, [2, 2]), Tag(33422, 1, [2, 1, 1, 0]), Tag(50829, LONG, [0, 0, 2, 4])]
    with dng.open(make_dng(small, ifd0=[Tag(50706, 1, [1, 4, 0, 0])])) as f:
        assert f.raw_colors().tolist() == [[2, 3, 2, 3], [1, 0, 1, 0]]


@pytest.mark.parametrize("repeat,pattern", [([0, 2], [0, 1, 1, 2]), ([2, 0], [0, 1, 1, 2]), ([2, 3], [0, 1, 1, 2])],
                         ids=["no rows", "no columns", "repeat unlike the pattern"])
def test_raw_colors_of_a_damaged_pattern_is_a_dng_error(repeat, pattern):
    from conftest import dng as make_dng, raw_tags
    from dngtools.tiffwriter import SHORT, Tag
    tags = raw_tags(4, 2) + [Tag(33421, SHORT, repeat), Tag(33422, 1, pattern)]
    with dng.open(make_dng(tags, ifd0=[Tag(50706, 1, [1, 4, 0, 0])])) as f:
        with pytest.raises(dng.DngError):
            f.raw_colors()
