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


def clipped_share(picture):
    return float(np.mean(np.any(picture.reshape(-1, picture.shape[-1]) >= 255, axis=1)))


# file, and what exposure="auto" does to it: "lifted" (a dark frame, now
# brighter), "darker" (a frame clipped at its own exposure), "kept" (white
# in the raw data already, which no exposure brings back: left as it is).
AUTO_CASES = [
    (REAL, "bmpcc_cdng_ljpeg_pred6_subifd.dng", "lifted"),
    (REAL, "tinydng_colorchart_ML_CanonKissX4.dng", "lifted"),
    (REAL, "ml_raw2dng_Canon_000000.dng", "lifted"),
    (REAL, "ml_rawmagic_Canon650D_M26-1615_00000.dng", "lifted"),
    (REAL, "rpicam-still_RPi-GS-IMX296_subifd16.dng", "lifted"),
    (REAL, "lightroom_jpeg2dng_linear_ljpeg8.dng", "lifted"),
    (REAL, "imageio_Blackmagic_PocketCinema4K_cdng.dng", "darker"),
    (REAL, "pidng_RPi-GS-IMX296_image_0.dng", "kept"),
    (REAL, "skia_sample_1mp_LG-H815_lossy.dng", "kept"),
    (REAL, "photoprism_canon_eos_6d_lossy.dng", "kept"),
]


@pytest.mark.parametrize("sub,name,effect", AUTO_CASES, ids=[c[1] for c in AUTO_CASES])
def test_auto_exposure_clips_about_one_percent(sub, name, effect):
    with dng.open(corpus_dir() / sub / name) as f:
        before = f.develop(size=400)
        after = f.develop(size=400, exposure="auto")
        ev = f.last_exposure
    if effect == "kept":
        assert ev == 0.0 and np.array_equal(before, after)
        return
    assert clipped_share(after) <= 0.02
    if effect == "lifted":
        assert ev > 0 and np.median(luminance(after)) >= np.median(luminance(before))
    else:
        assert ev < 0 and clipped_share(before) > 0.4 and np.median(luminance(after)) < np.median(luminance(before))


def _flat(tmp_path, srgb):
    """A LinearRaw file whose every pixel is the sRGB colour srgb (8-bit),
    its camera values being XYZ D50."""
    from dng._render import colour as _colour
    v = np.asarray(srgb) / 255
    linear = np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)
    xyz = _colour.rgb_to_xyz("srgb") @ linear
    path = tmp_path / f"flat{'-'.join(map(str, srgb))}.dng"
    dng.write(path, np.tile(xyz.astype(np.float32), (32, 32, 1)), as_shot_neutral=[0.9642, 1.0, 0.8249],
              preview=False)
    return path


def test_auto_exposure_keeps_flat_colours(tmp_path):
    with dng.open(_flat(tmp_path, (63, 71, 205))) as f:
        r, g, b = f.develop(exposure="auto").reshape(-1, 3).mean(axis=0)
        assert b > r + 60 and b > g + 60 and min(r, g) < 200  # blue, not pinkish white
    with dng.open(_flat(tmp_path, (118, 118, 118))) as f:
        picture = f.develop(exposure="auto").astype(int)
        assert np.ptp(picture.reshape(-1, 3).mean(axis=0)) <= 3 and picture.max() < 200  # grey, not white


def test_a_fixed_exposure_is_what_last_exposure_says():
    with dng.open(corpus_dir() / "sdk" / "cfa_rggb_12bit_1000x700.dng") as f:
        f.develop(size=64, exposure=1.5)
        assert f.last_exposure == 1.5
        f.develop(size=64)
        assert str(f.last_exposure) == "0.0"  # never -0.0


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
    from fixtures.tiffwriter import LONG, SHORT, Tag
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
    from fixtures.tiffwriter import SHORT, Tag
    tags = raw_tags(4, 2) + [Tag(33421, SHORT, repeat), Tag(33422, 1, pattern)]
    with dng.open(make_dng(tags, ifd0=[Tag(50706, 1, [1, 4, 0, 0])])) as f:
        with pytest.raises(dng.DngError):
            f.raw_colors()


@pytest.mark.parametrize("options,path", [({}, "banded"), ({"size": 200}, "binned"), ({"demosaic": "bilinear",
                                                                                       "size": 400}, "stage3")])
def test_the_plan_says_what_develop_does(options, path):
    with dng.open(corpus_dir() / "sdk" / "cfa_bggr_16bit_513x347.dng") as f:
        chosen = f.develop_plan(exposure="auto", **options)
        picture = f.develop(exposure="auto", **options)
        assert chosen.path == path and chosen.exposure == f.last_exposure and chosen.exposure_from == "auto"
        assert picture.shape[:2] == chosen.size[::-1] and chosen.crop == (0, 0, 513, 347)
        assert (chosen.profile, chosen.white_balance, chosen.space, chosen.dtype) == ("Embedded", "as shot", "srgb",
                                                                                   "uint8")
        assert "DevelopPlan(path=" in repr(chosen) and "_work" not in repr(chosen)
